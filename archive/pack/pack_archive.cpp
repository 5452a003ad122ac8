#include "archive/pack/pack_archive.h"

#include <ctime>
#include <memory>

#include "archive/crc32.h"
#include "archive/extract.h"
#include "archive/pack/stream_encoder.h"

namespace {

constexpr uint8_t HOST_MSDOS = 0;
constexpr uint8_t UNP_VER_WRITTEN = 20;
constexpr uint16_t DICTIONARY_1MB = 0x0080;
constexpr uint32_t MAX_NAME = 0xFFFF - FILE_HEADER_SIZE;

void put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// Fills in HEAD_CRC of the header that starts at `start`.
void seal_header(std::vector<uint8_t>& out, size_t start)
{
    const uint32_t crc = crc32_of(out.data() + start + 2, out.size() - start - 2);
    out[start] = static_cast<uint8_t>(crc);
    out[start + 1] = static_cast<uint8_t>(crc >> 8);
}

void write_main_header(std::vector<uint8_t>& out, bool solid)
{
    static const uint8_t MARKER[MARKER_SIZE] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
    for (uint8_t b : MARKER)
        out.push_back(b);
    const size_t start = out.size();
    put16(out, 0);
    out.push_back(BLOCK_MAIN);
    put16(out, solid ? ARCHIVE_SOLID : 0);
    put16(out, MAIN_HEADER_SIZE);
    put16(out, 0);
    put32(out, 0);
    seal_header(out, start);
}

struct FileHeader {
    uint16_t flags;
    uint32_t pack_size;
    uint8_t method;
};

void write_file(std::vector<uint8_t>& out, const PackEntry& e, const std::string& name,
                const FileHeader& h, const std::vector<uint8_t>& packed)
{
    const size_t start = out.size();
    put16(out, 0);
    out.push_back(BLOCK_FILE);
    put16(out, h.flags);
    put16(out, static_cast<uint32_t>(FILE_HEADER_SIZE + name.size()));
    put32(out, h.pack_size);
    put32(out, static_cast<uint32_t>(e.data.size()));
    out.push_back(HOST_MSDOS);
    put32(out, crc32_of(e.data.data(), e.data.size()));
    put32(out, e.ftime);
    out.push_back(UNP_VER_WRITTEN);
    out.push_back(h.method);
    put16(out, static_cast<uint32_t>(name.size()));
    put32(out, e.attr);
    out.insert(out.end(), name.begin(), name.end());
    seal_header(out, start);
    out.insert(out.end(), packed.begin(), packed.end());
}

std::string check_entries(const std::vector<PackEntry>& entries, std::vector<std::string>& names)
{
    for (const PackEntry& e : entries) {
        if (e.data.size() > PACK_MAX_ENTRY_SIZE)
            return "'" + e.name + "' is too large: entries must stay below 2 GiB (2^31 bytes)";
        std::string n = archive_name(e.name);
        if (n.empty())
            return "'" + e.name + "' can't be stored as a name in the archive";
        names.push_back(n);
    }
    return "";
}

PackResult fail(const std::string& why)
{
    PackResult r;
    r.error = why;
    return r;
}

}  // namespace

std::string archive_name(const std::string& path)
{
    std::string n = path;
    for (char& c : n)
        if (c == '/')
            c = '\\';
    for (;;) {
        if (!n.empty() && n[0] == '\\')
            n.erase(0, 1);
        else if (n.compare(0, 2, ".\\") == 0)
            n.erase(0, 2);
        else
            break;
    }
    if (n.empty() || n.size() > MAX_NAME)
        return "";
    // A ".." part would lead an extractor out of its folder.
    size_t part = 0;
    for (size_t i = 0; i <= n.size(); ++i) {
        if (i == n.size() || n[i] == '\\') {
            if (n.compare(part, i - part, "..") == 0)
                return "";
            part = i + 1;
        }
    }
    return n;
}

std::string volume_name(const std::string& first, uint32_t index)
{
    if (index == 0)
        return first;
    const size_t n = first.size();
    if (n < 4 || first[n - 4] != '.' || (first[n - 3] | 0x20) != 'r' || (first[n - 2] | 0x20) != 'a' ||
        (first[n - 1] | 0x20) != 'r')
        return "";
    const uint32_t k = index - 1;
    const char r = first[n - 3];
    if (k >= 100u * static_cast<uint32_t>((r == 'r' ? 'z' : 'Z') - r + 1))
        return "";
    std::string name = first.substr(0, n - 3);
    name += static_cast<char>(r + k / 100);
    name += static_cast<char>('0' + k / 10 % 10);
    name += static_cast<char>('0' + k % 10);
    return name;
}

uint32_t dos_time_from_unix(int64_t seconds)
{
    const int64_t first = 315532800;    // 1980-01-01 00:00:00
    const int64_t last = 4354819198LL;  // 2107-12-31 23:59:58
    if (seconds < first)
        seconds = first;
    if (seconds > last)
        seconds = last;
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return (static_cast<uint32_t>(tm.tm_year - 80) << 25) | (static_cast<uint32_t>(tm.tm_mon + 1) << 21) |
           (static_cast<uint32_t>(tm.tm_mday) << 16) | (static_cast<uint32_t>(tm.tm_hour) << 11) |
           (static_cast<uint32_t>(tm.tm_min) << 5) | static_cast<uint32_t>(tm.tm_sec / 2);
}

namespace {

void add_stats(pack::PackStats& sum, const pack::PackStats& s)
{
    sum.literals += s.literals;
    sum.repeat_last += s.repeat_last;
    for (int j = 0; j < 4; ++j)
        sum.recent[j] += s.recent[j];
    sum.short_matches += s.short_matches;
    sum.full_matches += s.full_matches;
    sum.audio_bytes += s.audio_bytes;
    sum.table_sets += s.table_sets;
    sum.switches += s.switches;
    sum.kept_sets += s.kept_sets;
    sum.audio_sets += s.audio_sets;
    sum.lz_after_audio += s.lz_after_audio;
}

}  // namespace

PackResult pack_archive(const std::vector<PackEntry>& entries, const PackOptions& options,
                        pack::PackStats* stats)
{
    if (options.level < 0 || options.level > 5)
        return fail("the level must be 0 to 5");
    std::vector<std::string> names;
    const std::string bad = check_entries(entries, names);
    if (!bad.empty())
        return fail(bad);
    const bool solid = options.solid && options.level > 0;
    PackResult r;
    write_main_header(r.bytes, solid);

    // A solid archive is one stream over all entries; otherwise each entry
    // is a stream of its own.
    std::vector<uint8_t> stream;
    if (solid) {
        uint64_t total = 0;
        for (const PackEntry& e : entries)
            total += e.data.size();
        if (total > 0xFFFFFFF0u)
            return fail("a solid archive can hold at most 4 GiB in all");
        stream.reserve(total);
        for (const PackEntry& e : entries)
            stream.insert(stream.end(), e.data.begin(), e.data.end());
    }
    const pack::EncoderOptions eo{options.level, options.multimedia};
    std::unique_ptr<pack::StreamEncoder> solid_encoder;
    if (solid)
        solid_encoder = std::make_unique<pack::StreamEncoder>(stream.data(), static_cast<uint32_t>(stream.size()), eo);
    uint32_t offset = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const PackEntry& e = entries[i];
        const uint32_t n = static_cast<uint32_t>(e.data.size());
        FileHeader h{static_cast<uint16_t>(LONG_BLOCK | DICTIONARY_1MB), n, METHOD_STORE};
        std::vector<uint8_t> packed;
        if (solid) {
            packed = solid_encoder->encode_entry(offset, offset + n, i > 0, i + 1 < entries.size());
            offset += n;
            h.method = static_cast<uint8_t>(METHOD_STORE + options.level);
            if (i > 0)
                h.flags |= ENTRY_SOLID;
        } else if (options.level > 0 && n > 0) {
            pack::StreamEncoder enc(e.data.data(), n, eo);
            packed = enc.encode_entry(0, n, false, false);
            h.method = static_cast<uint8_t>(METHOD_STORE + options.level);
            // Data that does not shrink is stored as it is.
            if (packed.size() >= n)
                h.method = METHOD_STORE;
            else if (stats)
                add_stats(*stats, enc.stats());
        }
        if (h.method == METHOD_STORE)
            packed = e.data;
        h.pack_size = static_cast<uint32_t>(packed.size());
        write_file(r.bytes, e, names[i], h, packed);
    }
    if (solid_encoder && stats)
        add_stats(*stats, solid_encoder->stats());
    r.ok = true;
    return r;
}
