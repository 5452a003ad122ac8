// Packs arbitrary entries with arbitrary options into a volume set on disk,
// reads the set back with the archive tool's reader and compares: every
// volume within its size, and every entry, its name, time and attributes,
// and the archive comment exactly as given.
//
// The input: a byte of options (bits 0-2 the level, 6 and 7 folding to 3;
// bit 3 audio mode; bit 4 solid; bit 5 a comment; bits 6-7 the kind of
// names: ASCII, UTF-8 beyond ASCII, raw bytes (often not UTF-8), or a mix);
// two bytes of volume size (0: one archive); a byte whose bits 0-2 give the
// count of entries less one; four bytes of Unix time and one of attributes;
// a byte giving the comment's length (times 8, from what follows); one
// byte of length for each name and its bytes; the rest is the entries' data.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "archive/read/reader.h"
#include "fuzz/fuzz_files.h"

using fuzz_files::broken;

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
    uint8_t byte()
    {
        if (size == 0)
            return 0;
        --size;
        return *data++;
    }
    std::vector<uint8_t> bytes(size_t n)
    {
        n = std::min(n, size);
        std::vector<uint8_t> out(data, data + n);
        data += n;
        size -= n;
        return out;
    }
};

void append_utf8(std::string& s, uint32_t cp)
{
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (cp >> 18));
        s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// A name made of `raw`, of the kind chosen. Never empty, never a NUL byte.
std::string make_name(const std::vector<uint8_t>& raw, int kind, size_t index)
{
    static const char ASCII[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-/ \\~";
    std::string name;
    for (size_t i = 0; i < raw.size(); ++i) {
        const uint8_t b = raw[i];
        const int k = kind == 3 ? (b >> 6) % 3 : kind;
        if (k == 0) {
            name += ASCII[b % (sizeof ASCII - 1)];
        } else if (k == 1) {
            // Latin, Greek, CJK, a surrogate pair's worth beyond the BMP.
            static const uint32_t BASES[4] = {0xC0, 0x391, 0x4E00, 0x1F600};
            append_utf8(name, BASES[b & 3] + (b >> 2));
        } else {
            name += static_cast<char>(b == 0 ? 0xFF : b);
        }
    }
    return name + std::to_string(index);
}

struct Compare {
    const std::vector<uint8_t>* expected;
    size_t at;
    bool same;
};

int compare(void* context, const uint8_t* bytes, uint32_t count)
{
    Compare& c = *static_cast<Compare*>(context);
    if (c.at + count > c.expected->size() || std::memcmp(c.expected->data() + c.at, bytes, count) != 0)
        c.same = false;
    c.at += count;
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in{data, size};
    const uint8_t control = in.byte();
    PackOptions options;
    options.level = control & 7;
    if (options.level > 5)
        options.level = 3;
    options.multimedia = control & 8;
    options.solid = control & 16;
    options.has_comment = control & 32;
    const int kind = control >> 6;
    options.volume_size = in.byte();
    options.volume_size |= static_cast<uint64_t>(in.byte()) << 8;
    const size_t count = (in.byte() & 7u) + 1;
    uint32_t seconds = 0;
    for (int b = 0; b < 4; ++b)
        seconds |= static_cast<uint32_t>(in.byte()) << (8 * b);
    const uint32_t attr = in.byte();
    if (options.has_comment)
        options.comment = in.bytes(static_cast<size_t>(in.byte()) * 8);

    std::vector<PackEntry> entries(count);
    const uint32_t ftime = dos_time_from_unix(static_cast<int32_t>(seconds));
    for (size_t i = 0; i < count; ++i) {
        entries[i].name = make_name(in.bytes(in.byte() % 24), kind, i);
        entries[i].ftime = ftime;
        entries[i].attr = attr;
    }
    for (size_t i = 0; i < count; ++i) {
        const size_t from = in.size * i / count;
        const size_t to = in.size * (i + 1) / count;
        entries[i].data.assign(in.data + from, in.data + to);
    }

    std::vector<PackInput> inputs;
    for (const PackEntry& e : entries)
        inputs.push_back(memory_input(e));
    MemorySink sink;
    const PackResult packed = write_archive(inputs, options, sink);
    if (!packed.ok) {
        if (packed.error.empty())
            broken("packing failed without a why");
        // What the inputs and options allow is checked before anything is written;
        // a set too long for its names is the one thing found while writing.
        if (!sink.volumes.empty() && packed.error.find("volumes of") == std::string::npos)
            broken("packing failed while writing: " + packed.error);
        return 0;
    }
    if (sink.volumes.empty())
        broken("no volume written");
    if (volume_name("set.rar", static_cast<uint32_t>(sink.volumes.size() - 1)).empty())
        return 0;  // more volumes than names: the tool refuses it as it writes
    for (const auto& v : sink.volumes)
        if (options.volume_size && v.size() > options.volume_size)
            broken("a volume of " + std::to_string(v.size()) + " bytes, over its size");
    if (!options.volume_size && sink.volumes.size() != 1)
        broken("one archive written as a set");

    fuzz_files::TempDir dir;
    const std::vector<std::string> paths = fuzz_files::write_set(dir.path + "/set.rar", sink.volumes);
    ArchiveReader r;
    if (reader_open_file(r, paths[0]) != ArchiveError::NONE)
        broken("the set does not open: " + r.why);
    if (r.comment.present != options.has_comment ||
        (options.has_comment && (r.comment.error != ArchiveError::NONE ||
                                 r.comment.text != std::string(options.comment.begin(), options.comment.end()))))
        broken("the comment did not come back");
    size_t seen = 0;
    while (reader_next(r)) {
        if (seen >= count)
            broken("more entries than packed");
        const PackEntry& e = entries[seen];
        if (r.entry.name != archive_name(e.name))
            broken("entry " + std::to_string(seen) + "'s name did not come back");
        if (r.entry.header.FTIME != e.ftime || r.entry.header.ATTR != e.attr)
            broken("entry " + std::to_string(seen) + "'s time or attributes did not come back");
        Compare c{&e.data, 0, true};
        const UnpackSink check{compare, &c};
        if (reader_unpack(r, &check) != ArchiveError::NONE || !c.same || c.at != e.data.size())
            broken("entry " + std::to_string(seen) + " did not come back: " + r.entry.why);
        ++seen;
    }
    if (r.error != ArchiveError::NONE || seen != count)
        broken("the walk ended early: " + r.why);
    reader_close(r);
    return 0;
}
