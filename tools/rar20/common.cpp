#include "tools/rar20/common.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/rar20/commands.h"

void report_error(const std::string& text)
{
    std::fflush(stdout);
    std::fprintf(stderr, "rar20: %s\n", text.c_str());
}

int report_usage_error(const std::string& text)
{
    std::fflush(stdout);
    std::fprintf(stderr, "rar20: %s (try 'rar20 --help')\n", text.c_str());
    return EXIT_USAGE;
}

bool load_archive_file(const char* path, std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(path, "rb");
    if (!f) {
        const int err = errno;
        report_error("cannot open '" + printable_name(path) + "': " + std::strerror(err));
        return false;
    }
    bytes.clear();
    uint8_t chunk[65536];
    size_t n;
    bool too_large = false;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        if (bytes.size() + n > UINT32_MAX) {
            too_large = true;
            break;
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    const bool failed = std::ferror(f) != 0;
    const int err = errno;
    std::fclose(f);
    if (failed) {
        report_error("cannot read '" + printable_name(path) + "': " + std::strerror(err));
        return false;
    }
    if (too_large) {
        report_error("cannot read '" + printable_name(path) + "': larger than 4 GiB");
        return false;
    }
    return true;
}

namespace {

// One character of a name: a code point of well-formed UTF-8, or a byte
// that is not part of one (code point -1).
struct NameChar {
    int32_t code_point;
    size_t size;
};

NameChar next_char(const std::string& s, size_t i)
{
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80)
        return {c, 1};
    const size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (n == 0 || c > 0xF4 || i + n > s.size())
        return {-1, 1};
    int32_t cp = c & (0x3F >> (n - 1));
    for (size_t k = 1; k < n; ++k) {
        const unsigned char t = static_cast<unsigned char>(s[i + k]);
        if ((t & 0xC0) != 0x80)
            return {-1, 1};
        cp = (cp << 6) | (t & 0x3F);
    }
    static const int32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return {-1, 1};
    return {cp, n};
}

// Characters a terminal would act on instead of showing: C0 and C1
// controls, DEL, and the marks that reorder or break lines.
bool acts_on_terminal(int32_t cp)
{
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
           (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

void append_visible(std::string& out, const std::string& s, size_t i, NameChar ch)
{
    char esc[16];
    if (ch.code_point < 0 || (ch.size == 1 && acts_on_terminal(ch.code_point))) {
        std::snprintf(esc, sizeof esc, "\\x%02X", static_cast<unsigned char>(s[i]));
        out += esc;
    } else if (acts_on_terminal(ch.code_point)) {
        std::snprintf(esc, sizeof esc, "\\u%04X", static_cast<unsigned>(ch.code_point));
        out += esc;
    } else {
        out.append(s, i, ch.size);
    }
}

}  // namespace

std::string printable_name(const std::string& name)
{
    std::string out;
    for (size_t i = 0; i < name.size();) {
        const NameChar ch = next_char(name, i);
        append_visible(out, name, i, ch);
        i += ch.size;
    }
    return out;
}

std::string message_name(const std::string& name)
{
    std::string out;
    size_t count = 0;
    for (size_t i = 0; i < name.size(); ++count) {
        const NameChar ch = next_char(name, i);
        if (count < MESSAGE_NAME_MAX)
            append_visible(out, name, i, ch);
        i += ch.size;
    }
    if (count > MESSAGE_NAME_MAX)
        out += "... (" + std::to_string(count) + " characters)";
    return out;
}

int walk_archive_file(const char* path, bool decode, const std::function<void(const WalkEntry&)>& visit)
{
    std::vector<uint8_t> bytes;
    if (!load_archive_file(path, bytes))
        return EXIT_USAGE;
    return walk_archive_bytes(path, bytes, decode, visit);
}

int walk_archive_bytes(const char* path, const std::vector<uint8_t>& bytes, bool decode,
                       const std::function<void(const WalkEntry&)>& visit)
{
    MemArchive archive = open_archive(bytes.data(), static_cast<uint32_t>(bytes.size()));
    const ExtractError err = walk_archive(&archive, decode, [&](const WalkEntry& e) {
        if (!(e.header->HEAD_FLAGS & LONG_BLOCK))
            report_error(printable_name(path) + ": " + message_name(stored_name(e)) +
                         ": file header without LONG_BLOCK (0x8000); its PACK_SIZE bytes are taken as its data");
        visit(e);
    });
    switch (err) {
    case ExtractError::NONE:
        return EXIT_ALL_OK;
    case ExtractError::DAMAGED:
        report_error(printable_name(path) + ": damaged block after the last entry shown");
        return EXIT_ENTRY_FAILED;
    case ExtractError::HEADER_DAMAGED:
        report_error(printable_name(path) + ": header damaged after the last entry shown");
        return EXIT_ENTRY_FAILED;
    default:
        report_error(printable_name(path) + ": " + extract_error_text(err));
        return EXIT_ENTRY_FAILED;
    }
}

std::string stored_name(const WalkEntry& entry)
{
    return std::string(entry.name, entry.header->NAME_SIZE);
}
