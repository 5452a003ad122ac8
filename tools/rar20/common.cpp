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
        report_error(std::string("cannot open '") + path + "': " + std::strerror(errno));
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
        report_error(std::string("cannot read '") + path + "': " + std::strerror(err));
        return false;
    }
    if (too_large) {
        report_error(std::string("cannot read '") + path + "': larger than 4 GiB");
        return false;
    }
    return true;
}

std::string printable_name(const char* name)
{
    std::string out;
    for (const char* p = name; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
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
    const ExtractError err = walk_archive(&archive, decode, visit);
    switch (err) {
    case ExtractError::NONE:
        return EXIT_ALL_OK;
    case ExtractError::DAMAGED:
        report_error(std::string(path) + ": damaged block after the last entry shown");
        return EXIT_ENTRY_FAILED;
    case ExtractError::HEADER_DAMAGED:
        report_error(std::string(path) + ": header damaged after the last entry shown");
        return EXIT_ENTRY_FAILED;
    default:
        report_error(std::string(path) + ": " + extract_error_text(err));
        return EXIT_ENTRY_FAILED;
    }
}

bool name_has_nul(const WalkEntry& entry)
{
    return std::strlen(entry.name) != entry.header->NAME_SIZE;
}
