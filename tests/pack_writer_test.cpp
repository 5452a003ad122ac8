// The archive writer: packing from a bounded window gives the same bytes as
// packing a whole stream held in memory; input that fails to read stops the
// archive with the reader's reason; Unicode names, the archive comment and
// volume sets, byte for byte.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/format/crc32.h"
#include "archive/read/reader.h"
#include "archive/lookup/mem_archive.h"
#include "archive/read/unicode_name.h"
#include "archive/pack/pack_archive.h"
#include "archive/pack/stream_encoder.h"
#include "archive/pack/unicode_name.h"
#include "tests/support/archive_builder.h"
#include "tests/support/noise.h"
#include "tests/support/testdata.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Text, samples and noise, long enough for the window to move.
Bytes mixed_stream()
{
    std::string text;
    for (int i = 0; text.size() < 900000; ++i)
        text += "row " + std::to_string(i % 5000) + " of the board: " + std::to_string(i * 37 % 1009) + "\n";
    Bytes s(text.begin(), text.end());
    Bytes wave(600000);
    for (size_t i = 0; i < wave.size(); ++i)
        wave[i] = static_cast<uint8_t>(128 + 100 * std::sin(static_cast<double>(i) * 0.01));
    s.insert(s.end(), wave.begin(), wave.end());
    const Bytes n = noise_bytes(200000, 7);
    s.insert(s.end(), n.begin(), n.end());
    s.insert(s.end(), text.begin(), text.begin() + 600000);
    return s;
}

uint32_t le(const Bytes& b, size_t at, int n)
{
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | b[at + static_cast<size_t>(i)];
    return v;
}

uint32_t crc_of(const Bytes& b, size_t from, size_t to)
{
    return crc32_of(b.data() + from, to - from);
}

// A file header (or a part of one) and where its data lies.
struct Part {
    uint16_t flags;
    uint32_t pack_size, unp_size, file_crc;
    uint8_t method;
    std::string name;
    Bytes data;
};

// The file headers of one archive or volume, checked: HEAD_CRC over the whole
// header, and nothing after the last block.
std::vector<Part> parts_of(const Bytes& a)
{
    std::vector<Part> out;
    size_t at = 7 + le(a, 12, 2);
    while (at < a.size()) {
        const uint32_t head_size = le(a, at + 5, 2);
        EXPECT_EQ(a[at + 2], 0x74);
        EXPECT_EQ(le(a, at, 2), crc_of(a, at + 2, at + head_size) & 0xFFFF) << "HEAD_CRC at " << at;
        Part p{static_cast<uint16_t>(le(a, at + 3, 2)), le(a, at + 7, 4), le(a, at + 11, 4), le(a, at + 16, 4),
               a[at + 25], std::string(a.begin() + static_cast<long>(at) + 32,
                                       a.begin() + static_cast<long>(at) + 32 + le(a, at + 26, 2)), {}};
        p.data.assign(a.begin() + static_cast<long>(at + head_size),
                      a.begin() + static_cast<long>(at + head_size + p.pack_size));
        out.push_back(p);
        at += head_size + p.pack_size;
    }
    EXPECT_EQ(at, a.size());
    return out;
}

// Decodes one packed stream through the reader, as a lone entry.
Bytes unpack_stream(const Bytes& packed, uint8_t method, uint32_t unp_size, uint32_t crc)
{
    TestEntry e;
    e.name = "x";
    e.data = packed;
    e.method = method;
    e.unp_size = unp_size;
    e.file_crc = crc;
    const Bytes archive = ArchiveBuilder().file(e).bytes();
    Bytes out;
    MemArchive a = open_archive(archive.data(), static_cast<uint32_t>(archive.size()));
    walk_archive(&a, true, [&](const ReaderEntry& w, const Bytes& data) {
        EXPECT_EQ(w.error, ArchiveError::NONE) << archive_error_text(w.error);
        out = data;
    });
    return out;
}

PackInput memory_input(const std::string& name, const Bytes& data)
{
    PackInput in;
    in.name = name;
    in.size = data.size();
    in.read = [&data](uint64_t offset, uint8_t* to, size_t n, std::string&) {
        if (n)
            std::memcpy(to, data.data() + offset, n);
        return true;
    };
    return in;
}

// The Unicode form's decoding, as readers do it.
std::vector<uint16_t> decode_name(const std::string& plain, const Bytes& e)
{
    std::vector<uint16_t> out;
    if (e.empty())
        return out;
    const uint16_t high = static_cast<uint16_t>(e[0] << 8);
    size_t pos = 1;
    unsigned flags = 0;
    int left = 0;
    const auto have = [&](size_t n) { return pos + n <= e.size(); };
    const auto p = [&](size_t i) { return static_cast<uint8_t>(i < plain.size() ? plain[i] : 0); };
    while (pos < e.size()) {
        if (left == 0) {
            flags = e[pos++];
            left = 4;
            if (!have(1))
                break;
        }
        const unsigned kind = (flags >> 6) & 3;
        flags <<= 2;
        --left;
        if (kind == 0 || kind == 1) {
            out.push_back(static_cast<uint16_t>(e[pos++] + (kind ? high : 0)));
        } else if (kind == 2) {
            if (!have(2))
                break;
            out.push_back(static_cast<uint16_t>(e[pos] | e[pos + 1] << 8));
            pos += 2;
        } else {
            const uint8_t l = e[pos++];
            if (l & 0x80) {
                if (!have(1))
                    break;
                const uint8_t c = e[pos++];
                for (int k = 0; k < (l & 0x7F) + 2; ++k)
                    out.push_back(static_cast<uint16_t>(((p(out.size()) + c) & 0xFF) + high));
            } else {
                for (int k = 0; k < l + 2; ++k)
                    out.push_back(p(out.size()));
            }
        }
    }
    return out;
}

// The fewest bytes any sequence of operations needs for `units` (tiny names only).
size_t shortest_by_search(const std::string& plain, const std::vector<uint16_t>& units)
{
    size_t best = SIZE_MAX;
    // Only a high byte some unit has can help, besides 0.
    std::vector<int> highs = {0};
    for (uint16_t u : units)
        highs.push_back(u >> 8);
    for (int high : highs) {
        // cost[i][s]: bytes to make units[0..i) with s operations in the open flag byte.
        std::vector<std::vector<size_t>> cost(units.size() + 1, std::vector<size_t>(4, SIZE_MAX));
        cost[0][0] = 0;
        for (size_t i = 0; i < units.size(); ++i)
            for (size_t s = 0; s < 4; ++s) {
                if (cost[i][s] == SIZE_MAX)
                    continue;
                const size_t base = cost[i][s] + (s == 0);
                const auto take = [&](size_t j, size_t bytes) {
                    cost[j][(s + 1) % 4] = std::min(cost[j][(s + 1) % 4], base + bytes);
                };
                const uint16_t u = units[i];
                take(i + 1, u < 0x100 || (u >> 8) == high ? 1 : 2);
                // A length operation at i: decode it alone, at the same index.
                std::string shifted(i, '\0');
                shifted += plain.substr(i);
                const auto makes = [&](const Bytes& e, size_t len) {
                    const std::vector<uint16_t> made = decode_name(shifted, e);
                    return made.size() >= i + len &&
                           std::equal(units.begin() + static_cast<long>(i), units.begin() + static_cast<long>(i + len),
                                      made.begin() + static_cast<long>(i));
                };
                for (size_t len = 2; i + len <= std::min(units.size(), plain.size()); ++len) {
                    // The length byte is given for every unit before i too; only those from i count.
                    const uint8_t l = static_cast<uint8_t>(i + len - 2);
                    if (makes({static_cast<uint8_t>(high), 0xC0, l}, len))
                        take(i + len, 1);
                    // The one correction that makes the first unit.
                    const uint8_t c = static_cast<uint8_t>((units[i] & 0xFF) - static_cast<uint8_t>(plain[i]));
                    if (makes({static_cast<uint8_t>(high), 0xC0, static_cast<uint8_t>(0x80 | l), c}, len))
                        take(i + len, 2);
                }
            }
        for (size_t c : cost[units.size()])
            best = std::min(best, c == SIZE_MAX ? SIZE_MAX : c + 1);
    }
    return best;
}

std::vector<uint16_t> utf16(const std::string& utf8)
{
    std::vector<uint16_t> u;
    EXPECT_TRUE(utf16_from_utf8(utf8, u)) << utf8;
    return u;
}

}  // namespace

// Entries of odd sizes across several windows, solid and not, LZ and audio:
// the streaming encoder reads every byte once, in order, and packs exactly
// what the whole-stream encoder packs.
TEST(PackWriter, StreamingPacksTheSameBytesAsTheWholeStream)
{
    const Bytes stream = mixed_stream();
    const uint32_t total = static_cast<uint32_t>(stream.size());
    // Slices start at 2 MiB and beyond in the last two entries: the window moves there.
    const std::vector<uint32_t> cuts = {0, 1, 1100001, 1100001, 2150000, total};
    // Level 2 with audio mode: lazy LZ, the quick look back of the mode choice, and audio.
    for (const pack::EncoderOptions& eo : {pack::EncoderOptions{2, true}}) {
        pack::StreamEncoder whole(stream.data(), total, eo);
        uint64_t handed = 0;
        pack::StreamEncoder window(
            total,
            [&](uint8_t* to, size_t n) {
                ASSERT_LE(handed + n, stream.size());
                std::memcpy(to, stream.data() + handed, n);
                handed += n;
            },
            eo);
        uint64_t handed_at_first_bytes = 0;
        for (size_t i = 0; i + 1 < cuts.size(); ++i) {
            const bool more = i + 2 < cuts.size();
            const Bytes expected = whole.encode_entry(cuts[i], cuts[i + 1], i > 0, more);
            Bytes got;
            window.encode_entry(cuts[i], cuts[i + 1], i > 0, more, [&](const uint8_t* b, size_t n) {
                if (i == 1 && got.empty())
                    handed_at_first_bytes = handed;
                got.insert(got.end(), b, b + n);
            });
            EXPECT_TRUE(got == expected) << "level " << eo.level << ", entry " << i;
        }
        EXPECT_EQ(handed, stream.size());
        // The long entry's first packed bytes come before its end was read.
        EXPECT_LT(handed_at_first_bytes, cuts[2]);
    }
}

TEST(PackWriter, AReadThatFailsStopsTheArchiveWithItsReason)
{
    for (const PackOptions& o : {PackOptions{0, false, false}, PackOptions{3, false, false},
                                 PackOptions{3, false, true}}) {
        PackInput in;
        in.name = "flaky.bin";
        in.size = 3u << 20;
        in.read = [](uint64_t offset, uint8_t* to, size_t n, std::string& why) {
            if (offset + n > (2u << 20)) {
                why = "cannot read 'flaky.bin': Input/output error";
                return false;
            }
            std::memset(to, 'a', n);
            return true;
        };
        MemorySink sink;
        const PackResult r = write_archive({in}, o, sink);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, "cannot read 'flaky.bin': Input/output error") << "level " << o.level;
    }
}

// The example of a real archive: "тест.txt" is stored as "????.txt", a zero
// byte and 04 55 42 35 41 42 C0 02.
TEST(PackWriter, UnicodeNameOfARealArchive)
{
    bool unicode = false;
    const std::string stored = stored_name("тест.txt", unicode);
    EXPECT_TRUE(unicode);
    const std::string expected("????.txt\0\x04\x55\x42\x35\x41\x42\xC0\x02", 17);
    EXPECT_EQ(stored, expected);
}

// Names of every kind decode back to their UTF-16 form; the plain name has
// '?' for each character beyond ASCII; the encoding is as short as any.
TEST(PackWriter, UnicodeNamesDecodeAndAreShortest)
{
    const std::vector<std::string> names = {
        "тест.txt", "café\\naïve.txt", "日本語のファイル.txt", "emoji 😀 x.txt", "Ωmega-αβγ-жук.bmp",
        "a" + std::string(300, 'x') + "é" + std::string(140, 'y'), "ѿѿѿѿѿѿ", std::string("ÿ") + "ÿÿ",
        [] { std::string n; for (int i = 0; i < 150; ++i) n += "ж"; return n; }(),
    };
    for (const std::string& name : names) {
        bool unicode = false;
        const std::string stored = stored_name(name, unicode);
        ASSERT_TRUE(unicode) << name;
        const size_t zero = stored.find('\0');
        ASSERT_NE(zero, std::string::npos);
        const std::string plain = stored.substr(0, zero);
        EXPECT_EQ(plain, ascii_plain_name(name));
        const Bytes e(stored.begin() + static_cast<long>(zero) + 1, stored.end());
        EXPECT_EQ(decode_name(plain, e), utf16(name)) << name;
        // The archive reader gives the name back.
        std::string read_back;
        EXPECT_EQ(decode_unicode_name(stored, read_back), 1) << name;
        EXPECT_EQ(read_back, std::string(name)) << name;
    }
    EXPECT_EQ(ascii_plain_name("Ωmega😀.txt"), "?mega?.txt");
    // Random names over characters that make every operation worth trying.
    const std::vector<std::string> alphabet = {"a", "?", ".", "é", "ÿ", "Ā", "ж", "Ж", "ѿ", "Ω", "日", "本", "😀"};
    uint32_t seed = 11;
    for (int k = 0; k < 500; ++k) {
        std::string name;
        seed = seed * 1664525u + 1013904223u;
        const int length = 1 + static_cast<int>(seed >> 26);
        for (int j = 0; j < length; ++j) {
            seed = seed * 1664525u + 1013904223u;
            // Runs of one character now and then.
            const std::string& c = alphabet[(seed >> 8) % alphabet.size()];
            for (uint32_t r = (seed >> 20) % 8 == 0 ? 40 : 1; r > 0; --r)
                name += c;
        }
        const std::string plain = ascii_plain_name(name);
        EXPECT_EQ(decode_name(plain, encode_unicode_name(plain, utf16(name))), utf16(name)) << name;
        bool unicode = false;
        const std::string stored = stored_name(name, unicode);
        std::string read_back = stored;
        if (unicode) {
            EXPECT_EQ(decode_unicode_name(stored, read_back), 1) << name;
        }
        EXPECT_EQ(read_back, name);
    }
    for (const char* tiny : {"тест", "ѿѿѿ", "aéb", "ж?ж", "Ωж.", "a😀", "ÿa", "Жжж"}) {
        const std::vector<uint16_t> u = utf16(tiny);
        const std::string plain = ascii_plain_name(tiny);
        EXPECT_EQ(encode_unicode_name(plain, u).size(), shortest_by_search(plain, u)) << tiny;
    }
}

TEST(PackWriter, NamesOfAsciiOrNotUtf8AreStoredAsTheyAre)
{
    for (const std::string& name : {std::string("plain.txt"), std::string("bad\xFF.txt"), std::string("\xC0\x80"),
                                    std::string("cut\xE2\x82"), std::string("\xED\xA0\x80surrogate")}) {
        bool unicode = true;
        EXPECT_EQ(stored_name(name, unicode), name);
        EXPECT_FALSE(unicode) << name;
    }
    // In a header: flag 0x200, the whole stored form in NAME.
    const Bytes data = to_bytes("hello");
    MemorySink sink;
    ASSERT_TRUE(write_archive({memory_input("dir/тест.txt", data)}, {0, false, false}, sink).ok);
    const std::vector<Part> parts = parts_of(sink.volumes[0]);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].flags, 0x8280);
    bool unicode = false;
    EXPECT_EQ(parts[0].name, stored_name("dir\\тест.txt", unicode));
}

// The layout and checksums of a real archive's comment, which ours follow.
TEST(PackWriter, RealArchiveCommentLayout)
{
    REQUIRE_TESTDATA();
    const Bytes real = read_file(testdata_path("comments-stored.rar"));
    ASSERT_GT(real.size(), 40u);
    EXPECT_EQ(le(real, 10, 2) & 0x02, 0x02u);
    EXPECT_EQ(le(real, 7, 2), crc_of(real, 9, 20) & 0xFFFF) << "main HEAD_CRC: its first 13 bytes";
    EXPECT_EQ(real[22], 0x75);
    EXPECT_EQ(le(real, 20, 2), crc_of(real, 22, 33) & 0xFFFF) << "comment HEAD_CRC: its first 13 bytes";
    EXPECT_EQ(le(real, 12, 2), 13 + le(real, 25, 2));
}

TEST(PackWriter, ArchiveCommentInsideTheMainHeader)
{
    std::string long_text;
    for (int i = 0; i < 200; ++i)
        long_text += "A comment that says the same thing again and again.\n";
    const struct {
        const char* what;
        std::string text;
        int level;
        uint8_t method;
    } cases[] = {
        {"short, stored", "hi\n", 3, 0x30},
        {"long, packed", long_text, 3, 0x33},
        {"long at -m5", long_text, 5, 0x35},
        {"long at -m0, stored", long_text, 0, 0x30},
        {"empty", "", 3, 0x30},
    };
    const Bytes data = to_bytes("entry");
    for (const auto& c : cases) {
        PackOptions o{c.level, false, false};
        o.has_comment = true;
        o.comment = to_bytes(c.text);
        MemorySink sink;
        ASSERT_TRUE(write_archive({memory_input("e.txt", data)}, o, sink).ok) << c.what;
        const Bytes& a = sink.volumes[0];
        EXPECT_EQ(le(a, 10, 2), 0x02u) << c.what;
        const uint32_t block = le(a, 25, 2);
        EXPECT_EQ(le(a, 12, 2), 13 + block) << c.what;
        EXPECT_EQ(le(a, 7, 2), crc_of(a, 9, 20) & 0xFFFF) << c.what;
        EXPECT_EQ(le(a, 20, 2), crc_of(a, 22, 33) & 0xFFFF) << c.what;
        EXPECT_EQ(a[22], 0x75);
        EXPECT_EQ(le(a, 23, 2), 0u);
        EXPECT_EQ(le(a, 27, 2), c.text.size()) << c.what;
        EXPECT_EQ(a[29], 20);
        EXPECT_EQ(a[30], c.method) << c.what;
        EXPECT_EQ(le(a, 31, 2), crc32_of(o.comment.data(), o.comment.size()) & 0xFFFF) << c.what;
        const Bytes packed(a.begin() + 33, a.begin() + 20 + block);
        if (c.method == 0x30) {
            EXPECT_EQ(packed, o.comment) << c.what;
        } else {
            EXPECT_LT(packed.size(), c.text.size()) << c.what;
            EXPECT_EQ(unpack_stream(packed, c.method, static_cast<uint32_t>(c.text.size()),
                                    crc32_of(o.comment.data(), o.comment.size())),
                      o.comment)
                << c.what;
        }
        // The entries follow the main header, whole.
        const std::vector<Part> parts = parts_of(a);
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_EQ(parts[0].data, data);
    }

    // Too long for its fields, or for the main header once packed.
    for (const Bytes& too_long : {Bytes(65536, 'a'), noise_bytes(65520, 4)}) {
        PackOptions o;
        o.has_comment = true;
        o.comment = too_long;
        MemorySink sink;
        const PackResult r = write_archive({memory_input("e.txt", data)}, o, sink);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find("comment"), std::string::npos) << r.error;
        EXPECT_TRUE(sink.volumes.empty());
    }
}

TEST(PackWriter, VolumeNames)
{
    const struct {
        const char* first;
        uint32_t index;
        const char* name;
    } cases[] = {
        {"set.rar", 0, "set.rar"}, {"set.rar", 1, "set.r00"},  {"set.rar", 2, "set.r01"},
        {"set.rar", 100, "set.r99"}, {"set.rar", 101, "set.s00"}, {"set.rar", 900, "set.z99"},
        {"set.rar", 901, ""},      {"dir/SET.RAR", 1, "dir/SET.R00"}, {"set.zip", 1, ""},
        {"rar", 1, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(volume_name(c.first, c.index), c.name) << c.first << " " << c.index;
}

// A set of 10,000-byte volumes: none is larger, each begins with the marker
// and a main header marked 0x01, split entries carry 0x02 / 0x01 per part,
// each part but the last the CRC-32 of its own bytes, the last the file's.
// The parts joined are the packed data the single archive holds, and decode.
TEST(PackWriter, VolumeSetsSplitEntriesIntoParts)
{
    std::string text;
    for (int i = 0; text.size() < 60000; ++i)
        text += "line " + std::to_string(i) + " of a text that goes on " + std::to_string(i * i % 997) + "\n";
    const Bytes noisy = noise_bytes(25000, 9);
    const Bytes texty = to_bytes(text);
    const Bytes empty;
    const Bytes small = to_bytes("x");
    const std::vector<PackInput> inputs = {memory_input("noise.bin", noisy), memory_input("text.txt", texty),
                                           memory_input("empty", empty), memory_input("small", small)};
    constexpr uint64_t SIZE = 10000;
    for (const bool solid : {false, true}) {
        PackOptions o{3, false, solid};
        MemorySink whole;
        ASSERT_TRUE(write_archive(inputs, o, whole).ok);
        const std::vector<Part> single = parts_of(whole.volumes[0]);
        o.volume_size = SIZE;
        MemorySink set;
        ASSERT_TRUE(write_archive(inputs, o, set).ok);
        ASSERT_GE(set.volumes.size(), 4u);

        std::vector<Part> joined;
        bool open = false;
        for (size_t v = 0; v < set.volumes.size(); ++v) {
            const Bytes& vol = set.volumes[v];
            EXPECT_LE(vol.size(), SIZE) << "volume " << v;
            EXPECT_EQ(le(vol, 10, 2), solid ? 0x09u : 0x01u) << "volume " << v;
            for (const Part& p : parts_of(vol)) {
                EXPECT_EQ((p.flags & 0x01) != 0, open) << "volume " << v << " " << p.name;
                if (p.flags & 0x02) {
                    EXPECT_EQ(p.file_crc, crc32_of(p.data.data(), p.data.size())) << "volume " << v;
                }
                if (open) {
                    Part& last = joined.back();
                    EXPECT_EQ(p.name, last.name);
                    EXPECT_EQ(p.unp_size, last.unp_size);
                    last.data.insert(last.data.end(), p.data.begin(), p.data.end());
                    last.file_crc = p.file_crc;
                    last.flags = p.flags;
                } else {
                    joined.push_back(p);
                }
                open = (p.flags & 0x02) != 0;
            }
            // A volume ends short only where the next header would not fit.
            if (v + 1 < set.volumes.size() && vol.size() < SIZE) {
                EXPECT_FALSE(open) << "volume " << v;
            }
        }
        EXPECT_FALSE(open);
        ASSERT_EQ(joined.size(), single.size());
        for (size_t i = 0; i < joined.size(); ++i) {
            EXPECT_EQ(joined[i].data, single[i].data) << "entry " << i;
            EXPECT_EQ(joined[i].file_crc, single[i].file_crc) << "entry " << i;
            EXPECT_EQ(joined[i].method, single[i].method) << "entry " << i;
            EXPECT_EQ(joined[i].flags & ~0x03, single[i].flags) << "entry " << i;
        }
        EXPECT_EQ(single[0].method, solid ? 0x33 : 0x30) << "noise is stored unless solid";
        // The joined entries, as one archive, decode.
        ArchiveBuilder b(solid ? 0x08 : 0);
        for (const Part& p : joined) {
            TestEntry e;
            e.name = p.name;
            e.data = p.data;
            e.method = p.method;
            e.flags = static_cast<uint16_t>(p.flags & ~0x03);
            e.unp_size = p.unp_size;
            e.file_crc = p.file_crc;
            b.file(e);
        }
        const Bytes archive = b.bytes();
        MemArchive a = open_archive(archive.data(), static_cast<uint32_t>(archive.size()));
        std::vector<Bytes> got;
        walk_archive(&a, true, [&](const ReaderEntry& w, const Bytes& data) {
            EXPECT_EQ(w.error, ArchiveError::NONE) << w.name << ": " << archive_error_text(w.error);
            got.push_back(data);
        });
        EXPECT_EQ(got, (std::vector<Bytes>{noisy, texty, empty, small})) << "solid " << solid;
    }
}

TEST(PackWriter, VolumesTooSmallForAHeaderAreRefusedBeforeWriting)
{
    const Bytes data = to_bytes("some data");
    for (const uint64_t size : {uint64_t{1}, uint64_t{20 + 32 + 9}}) {
        PackOptions o{3, false, false};
        o.volume_size = size;
        MemorySink sink;
        const PackResult r = write_archive({memory_input("long-name", data)}, o, sink);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find("can't hold the header of 'long-name'"), std::string::npos) << r.error;
        EXPECT_TRUE(sink.volumes.empty());
    }
    PackOptions o{3, false, false};
    o.volume_size = 20 + 32 + 9 + 1;
    MemorySink sink;
    ASSERT_TRUE(write_archive({memory_input("long-name", data)}, o, sink).ok);
    EXPECT_EQ(sink.volumes.size(), data.size());
}

// Entries packed on threads are written in order: the same archive, volume
// for volume, and the same counts, whatever the thread count; an entry past
// what the workers take (8 MiB) is packed by the writer between theirs. A
// read that fails in the middle gives one thread's error.
TEST(PackWriter, EntriesPackedOnThreadsGiveTheSameArchive)
{
    std::string text;
    for (int i = 0; text.size() < (8u << 20) + 4096; ++i)
        text += "row " + std::to_string(i % 5000) + " of the long entry\n";
    const Bytes big = to_bytes(text);
    std::vector<Bytes> data;
    for (int i = 0; i < 12; ++i)
        data.push_back(i % 4 == 1 ? noise_bytes(3000 + i * 500, i) : to_bytes(text.substr(i * 7000, 20000 + i * 3000)));
    data.insert(data.begin() + 6, Bytes{});
    std::vector<PackInput> inputs;
    for (size_t i = 0; i < data.size(); ++i)
        inputs.push_back(memory_input("e" + std::to_string(i), data[i]));
    inputs.insert(inputs.begin() + 4, memory_input("big", big));
    for (const uint64_t volume_size : {uint64_t{0}, uint64_t{40000}}) {
        PackOptions o{1, false, false};
        o.volume_size = volume_size;
        MemorySink one;
        pack::PackStats one_stats;
        ASSERT_TRUE(write_archive(inputs, o, one, &one_stats).ok);
        for (int threads : {2, 8}) {
            o.threads = threads;
            MemorySink many;
            pack::PackStats stats;
            ASSERT_TRUE(write_archive(inputs, o, many, &stats).ok);
            EXPECT_TRUE(many.volumes == one.volumes) << threads << " threads, volumes of " << volume_size;
            EXPECT_EQ(stats.literals, one_stats.literals);
            EXPECT_EQ(stats.full_matches, one_stats.full_matches);
            EXPECT_EQ(stats.table_sets, one_stats.table_sets);
        }
    }
    inputs.erase(inputs.begin() + 4);  // the long entry: not needed to fail
    inputs[7].read = [](uint64_t, uint8_t*, size_t, std::string& why) {
        why = "cannot read 'e7': Input/output error";
        return false;
    };
    for (int threads : {1, 2, 8}) {
        PackOptions o{3, false, false};
        o.threads = threads;
        MemorySink sink;
        const PackResult r = write_archive(inputs, o, sink);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, "cannot read 'e7': Input/output error") << threads << " threads";
    }
    PackOptions none{3, false, false};
    none.threads = 0;
    MemorySink sink;
    EXPECT_EQ(write_archive(inputs, none, sink).error, "at least one thread is needed");
}
