// Arbitrary bytes as a volume set on disk, read as the archive tool reads it:
// the input is cut into up to eight volume files (fuzz_files.h), named
// NAME.rar, NAME.r00, .. or in capitals, and the set is read from its first
// volume or a later one, each entry streamed through the window to a sink or
// stepped over. Every name and comment goes through the tool's own name code,
// and one of the tool's commands (l, t, p, c) reads the set too.
//
// The first byte: bits 0-2 the count of volumes less one, bit 3 capitals,
// bits 4-6 the volume opened (counted from the first, modulo the count),
// bit 7 HEAD_CRC not compared. The second: bit 0 listing (entries stepped
// over, not unpacked), bits 1-2 the command (none, l, t, c), bits 3-6 where
// the wildcard of t is cut from the first entry's name, bit 7 the last
// volume a hard link to the one opened (a set that loops).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <unistd.h>

#include "archive/format/crc32.h"
#include "archive/read/unicode_name.h"
#include "archive/read/reader.h"
#include "fuzz/fuzz_files.h"
#include "tools/rar20/commands.h"
#include "tools/rar20/common.h"
#include "tools/rar20/names.h"
#include "fuzz/streamed.h"

using fuzz_files::broken;

namespace {

// What the tool shows of a name must not act on a terminal.
void check_printable(const std::string& shown)
{
    for (size_t i = 0; i < shown.size();) {
        const Utf8Char ch = utf8_char_at(shown, i);
        if (ch.code_point < 0x20 || (ch.code_point >= 0x7F && ch.code_point <= 0x9F) || ch.code_point == 0x200E ||
            ch.code_point == 0x200F || (ch.code_point >= 0x2028 && ch.code_point <= 0x202E) ||
            (ch.code_point >= 0x2066 && ch.code_point <= 0x2069) || ch.code_point == 0x061C)
            broken("a shown name holds a character a terminal acts on");
        i += ch.size;
    }
}

void check_name(const std::string& name)
{
    check_printable(printable_name(name));
    check_printable(message_name(name));
    std::vector<std::string> parts;
    std::string why;
    if (entry_path_parts(name, parts, why)) {
        if (parts.empty())
            broken("a name taken as a path has no parts");
        for (const std::string& p : parts)
            if (p.empty() || p == "." || p == ".." || p.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
                broken("a path part may not be written: '" + p + "'");
    } else if (why.empty()) {
        broken("a name refused as a path says not why");
    }
    if (!name_matches(name, name) || !name_matches("*", name))
        broken("a name is not chosen by itself or by '*'");
}

void check_comment(const Comment& c)
{
    if (!c.present)
        return;
    if (c.error != ArchiveError::NONE && c.why.empty())
        broken("a damaged comment says not why");
    check_printable(printable_name(c.text));
}

std::string first_name;

// `volumes`: how many volumes the set has from the one opened on.
void read_set(const std::string& path, bool check_headers, bool listing, uint32_t volumes)
{
    ArchiveReader r;
    r.check_headers = check_headers;
    r.decode_solid = !listing;
    if (reader_open_file(r, path) != ArchiveError::NONE) {
        if (r.why.empty())
            broken("a volume that can't be opened says not why");
        reader_close(r);
        return;
    }
    check_comment(r.comment);
    while (reader_next(r)) {
        const ReaderEntry& e = r.entry;
        if (first_name.empty())
            first_name = e.name;
        check_name(e.name);
        check_comment(e.comment);
        if (listing) {
            reader_finish_entry(r);
        } else {
            fuzz_sink::Streamed s;
            const UnpackSink sink{fuzz_sink::take, &s};
            const ArchiveError err = reader_unpack(r, &sink);
            if (s.count > e.header.UNP_SIZE)
                broken("more bytes than the entry holds");
            if (err == ArchiveError::NONE && !e.is_directory &&
                (s.count != e.header.UNP_SIZE || ~s.crc != e.file_crc))
                broken("bytes handed out that fail their own check");
            if (e.is_directory && s.count != 0)
                broken("a directory carries bytes");
            if (err != ArchiveError::NONE && e.why.empty())
                broken("a failed entry says not why");
        }
        if (e.volume >= volumes)
            broken("an entry in a volume past the set");
        check_printable(message_name(e.why));
    }
    if (r.error != ArchiveError::NONE && r.why.empty())
        broken("a walk ended early says not why");
    reader_close(r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t control = data[0];
    const uint8_t control2 = data[1];
    data += 2;
    size -= 2;
    const std::vector<std::vector<uint8_t>> volumes = fuzz_files::cut_volumes(control, data, size);

    fuzz_files::TempDir dir;
    const std::string first = dir.path + ((control & 8) ? "/SET.RAR" : "/set.rar");
    const std::vector<std::string> paths = fuzz_files::write_set(first, volumes);

    first_name.clear();
    const uint32_t opened_index = ((control >> 4) & 7u) % static_cast<uint32_t>(paths.size());
    const std::string& opened = paths[opened_index];
    if ((control2 & 0x80) && paths.size() > 1 && paths.back() != opened &&
        (::unlink(paths.back().c_str()) != 0 || ::link(opened.c_str(), paths.back().c_str()) != 0))
        broken("cannot link " + paths.back());
    read_set(opened, !(control & 0x80), control2 & 1, static_cast<uint32_t>(paths.size()) - opened_index);

    const std::string pattern = first_name.substr(0, ((control2 >> 3) & 15u) % (first_name.size() + 1)) + "*";
    int status = 0;
    switch ((control2 >> 1) & 3) {
    case 1:
        status = fuzz_files::run_tool(cmd_list, {opened});
        break;
    case 2:
        status = fuzz_files::run_tool(cmd_test, {opened, pattern});
        break;
    case 3:
        status = fuzz_files::run_tool(cmd_comment, {opened});
        break;
    default:
        return 0;
    }
    if (status < 0 || status > 2)
        broken("an exit status beyond 0, 1 and 2");
    return 0;
}
