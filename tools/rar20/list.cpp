// rar20 l: one line per file header, in archive order, and a total.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "tools/rar20/commands.h"
#include "tools/rar20/common.h"

namespace {

// S: continues the previous entry's stream; E: encrypted; D: directory.
std::string marks(const WalkEntry& e)
{
    std::string m;
    m += (e.header->HEAD_FLAGS & ENTRY_SOLID) ? 'S' : '.';
    m += (e.header->HEAD_FLAGS & ENTRY_ENCRYPTED) ? 'E' : '.';
    m += e.is_directory ? 'D' : '.';
    return m;
}

}  // namespace

int cmd_list(int argc, char** argv)
{
    if (argc != 1)
        return report_usage_error(argc == 0 ? "l: missing ARCHIVE" : "l: too many arguments");
    uint64_t total_unpacked = 0;
    uint64_t total_packed = 0;
    uint32_t entries = 0;
    // The header comes with the first entry, so that a file that is no
    // archive gets nothing but its error line.
    auto header = [&] {
        std::printf("%12s %12s  %-6s %3s  %-8s  %-5s %s\n", "Size", "Packed", "Method", "Ver", "CRC-32",
                    "Marks", "Name");
    };
    const int status = walk_archive_file(argv[0], false, [&](const WalkEntry& e) {
        if (entries == 0)
            header();
        const ArchiveEntry& h = *e.header;
        std::printf("%12" PRIu32 " %12" PRIu32 "  0x%02X   %3u  %08" PRIX32 "  %-5s %s\n", h.UNP_SIZE,
                    h.PACK_SIZE, h.METHOD, h.UNP_VER, h.FILE_CRC, marks(e).c_str(),
                    printable_name(stored_name(e)).c_str());
        total_unpacked += h.UNP_SIZE;
        total_packed += h.PACK_SIZE;
        ++entries;
    });
    if (entries == 0 && status != EXIT_ALL_OK)
        return status;
    if (entries == 0)
        header();
    std::printf("%12" PRIu64 " %12" PRIu64 "  %" PRIu32 " %s\n", total_unpacked, total_packed, entries,
                entries == 1 ? "entry" : "entries");
    return status;
}
