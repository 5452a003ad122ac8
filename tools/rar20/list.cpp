// rar20 l: one line per entry, in archive order, and a total.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "tools/rar20/commands.h"
#include "tools/rar20/common.h"

namespace {

// S: continues the previous entry's stream; E: encrypted; D: directory;
// then V for an entry split over volumes, < for one that begins in an
// earlier volume than the walk has read.
std::string marks(const ReaderEntry& e)
{
    std::string m;
    m += (e.header.HEAD_FLAGS & ENTRY_SOLID) ? 'S' : '.';
    m += (e.header.HEAD_FLAGS & ENTRY_ENCRYPTED) ? 'E' : '.';
    m += e.is_directory ? 'D' : '.';
    m += e.begins_earlier ? '<' : e.parts > 1 ? 'V' : '.';
    return m;
}

void print_header()
{
    std::printf("%12s %12s  %-6s %3s  %-8s  %-5s %s\n", "Size", "Packed", "Method", "Ver", "CRC-32", "Marks",
                "Name");
}

}  // namespace

int cmd_list(int argc, char** argv)
{
    if (argc != 1)
        return report_usage_error(argc == 0 ? "l: missing ARCHIVE" : "l: too many arguments");
    const char* path = argv[0];
    ArchiveReader r;
    r.decode_solid = false;
    const int opened = open_archive_file(path, r);
    if (opened != EXIT_ALL_OK)
        return opened;
    print_header();
    uint64_t total_unpacked = 0;
    uint64_t total_packed = 0;
    uint32_t entries = 0;
    int status = EXIT_ALL_OK;
    while (next_entry(path, r)) {
        reader_finish_entry(r);  // the totals of a split entry
        const ReaderEntry& e = r.entry;
        const ArchiveEntry& h = e.header;
        std::printf("%12" PRIu32 " %12" PRIu64 "  0x%02X   %3u  %08" PRIX32 "  %-5s %s\n", h.UNP_SIZE,
                    e.packed_total, h.METHOD, h.UNP_VER, e.file_crc, marks(e).c_str(),
                    printable_name(e.name).c_str());
        if (e.error != ExtractError::NONE) {
            report_error(printable_name(path) + ": " + message_name(e.name) + ": " + message_name(e.why));
            status = EXIT_ENTRY_FAILED;
        }
        total_unpacked += h.UNP_SIZE;
        total_packed += e.packed_total;
        ++entries;
    }
    std::printf("%12" PRIu64 " %12" PRIu64 "  %" PRIu32 " %s\n", total_unpacked, total_packed, entries,
                entries == 1 ? "entry" : "entries");
    const int walk = finish_walk(path, r);
    return status != EXIT_ALL_OK ? status : walk;
}
