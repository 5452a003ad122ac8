// rar20 l: the archive comment, then one line per entry in archive order
// (with its file comment under it), and a total.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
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

// A comment's text, each line on a line of its own after `first` (and as
// far in), with every other control character made visible.
void print_comment(const Comment& c, const std::string& first)
{
    if (c.error != ArchiveError::NONE) {
        std::printf("%s(%s)\n", first.c_str(), c.why.c_str());
        return;
    }
    const std::string indent(first.size(), ' ');
    std::string line;
    bool any = false;
    for (size_t i = 0; i <= c.text.size(); ++i) {
        const char ch = i < c.text.size() ? c.text[i] : '\n';
        if (ch != '\r' && ch != '\n') {
            line += ch;
            continue;
        }
        if (ch == '\r' && i + 1 < c.text.size() && c.text[i + 1] == '\n')
            ++i;
        if (i >= c.text.size() && line.empty() && any)
            break;  // the text's own last line break
        std::printf("%s%s\n", any ? indent.c_str() : first.c_str(), printable_name(line).c_str());
        line.clear();
        any = true;
    }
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
    int status = EXIT_ALL_OK;
    if (r.comment.present)
        print_comment(r.comment, "Comment: ");
    if (comment_damaged(r.comment)) {
        report_error(printable_name(path) + ": archive " + r.comment.why);
        status = EXIT_ENTRY_FAILED;
    }
    std::printf("%12s %12s  %-6s %3s  %-8s  %-19s  %-10s  %-5s %s\n", "Size", "Packed", "Method", "Ver", "CRC-32",
                "Modified", "Attributes", "Marks", "Name");
    uint64_t total_unpacked = 0;
    uint64_t total_packed = 0;
    uint32_t entries = 0;
    while (next_entry(path, r)) {
        reader_finish_entry(r);  // the totals of a split entry
        const ReaderEntry& e = r.entry;
        const ArchiveEntry& h = e.header;
        std::printf("%12" PRIu32 " %12" PRIu64 "  0x%02X   %3u  %08" PRIX32 "  %-19s  %-10s  %-5s %s\n", h.UNP_SIZE,
                    e.packed_total, h.METHOD, h.UNP_VER, e.file_crc, dos_time_text(h.FTIME).c_str(),
                    attribute_text(h.HOST_OS, h.ATTR).c_str(), marks(e).c_str(), printable_name(e.name).c_str());
        if (e.comment.present)
            print_comment(e.comment, "    Comment: ");
        if (comment_damaged(e.comment)) {
            report_error(printable_name(path) + ": " + message_name(e.name) + ": " + e.comment.why);
            status = EXIT_ENTRY_FAILED;
        }
        if (e.error != ArchiveError::NONE) {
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

// rar20 c: the archive comment's bytes, exactly, on standard output.
int cmd_comment(int argc, char** argv)
{
    if (argc != 1)
        return report_usage_error(argc == 0 ? "c: missing ARCHIVE" : "c: too many arguments");
    const char* path = argv[0];
    ArchiveReader r;
    const int opened = open_archive_file(path, r);
    if (opened != EXIT_ALL_OK)
        return opened;
    reader_close(r);
    if (!r.comment.present) {
        report_error(printable_name(path) + ": no archive comment");
        return EXIT_ENTRY_FAILED;
    }
    if (r.comment.error != ArchiveError::NONE) {
        report_error(printable_name(path) + ": archive " + r.comment.why);
        return EXIT_ENTRY_FAILED;
    }
    const std::string& text = r.comment.text;
    if (!write_all(1, reinterpret_cast<const uint8_t*>(text.data()), text.size())) {
        report_error(std::string("cannot write: ") + std::strerror(errno));
        return EXIT_ENTRY_FAILED;
    }
    return EXIT_ALL_OK;
}
