// What the packer writes besides the round trip: the headers the game's
// archive needs, every symbol kind and table-set change, multimedia and solid
// behaviour, sizes against the original archiver, determinism, and refusals.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/format/crc32.h"
#include "archive/lookup/extract.h"
#include "archive/read/reader.h"
#include "archive/lookup/mem_archive.h"
#include "archive/pack/huffman.h"
#include "archive/pack/lz_model.h"
#include "archive/pack/pack_archive.h"
#include "tests/support/system.h"
#include "tests/support/noise.h"
#include "tests/support/testdata.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds the value from the highest byte down, so the bytes 0D 00 with n = 2 give 13. Needs n of
// at most 4 and at + n within b.
uint32_t le(const Bytes& b, size_t at, int n)
{
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | b[at + static_cast<size_t>(i)];
    return v;
}

// The file_headers function fills this by position, not by name: a member added or moved here must
// be added or moved in its initializer too.
struct Header {
    // Offset of the header's first byte in the archive, from which the tests reach fields not kept
    // here, such as the data's CRC at at + 16.
    size_t at;
    uint16_t head_crc, flags, head_size, name_size;
    uint8_t type, unp_ver, method;
    uint32_t pack_size, unp_size;
    std::string name;
};

// The file headers of an archive, read field by field; the walk must end
// exactly at the archive's last byte.
std::vector<Header> file_headers(const Bytes& a)
{
    std::vector<Header> out;
    // The first file header starts at byte 20, behind the 7 marker bytes and the 13-byte main
    // header.
    size_t at = 7 + 13;
    // 32 bytes is the fixed part of a file header, with the name right behind it. A shorter
    // remainder ends the loop and shows up in the check below.
    while (at + 32 <= a.size()) {
        Header h{at,
                 static_cast<uint16_t>(le(a, at, 2)),
                 static_cast<uint16_t>(le(a, at + 3, 2)),
                 static_cast<uint16_t>(le(a, at + 5, 2)),
                 static_cast<uint16_t>(le(a, at + 26, 2)),
                 a[at + 2],
                 a[at + 24],
                 a[at + 25],
                 le(a, at + 7, 4),
                 le(a, at + 11, 4),
                 std::string(a.begin() + static_cast<long>(at) + 32,
                             a.begin() + static_cast<long>(at) + 32 + le(a, at + 26, 2))};
        out.push_back(h);
        // The header size already counts the name, so an empty solid entry named "c" takes 33 + 0
        // bytes.
        at += h.head_size + h.pack_size;
    }
    // Also catches a packed size that is too large, since the walk then steps past the end. The
    // failure is not fatal: the headers read so far are still returned.
    EXPECT_EQ(at, a.size()) << "nothing may follow the last entry's data";
    return out;
}

// Gives the data of the entry of that name, or nothing when the entry is absent or its decoding
// reports an error. An empty result therefore can't tell an empty entry from a failed one, and
// tests compare against the bytes they expect.
Bytes unpack(const Bytes& archive, const std::string& name)
{
    Bytes out;
    MemArchive a = open_archive(archive.data(), static_cast<uint32_t>(archive.size()));
    // Goes through the whole archive from its start instead of seeking one entry, because a solid
    // entry may refer back to the data of those before it.
    walk_archive(&a, true, [&](const ReaderEntry& e, const Bytes& data) {
        if (compare_names(e.name.c_str(), name.c_str()) == 0 && e.error == ArchiveError::NONE)
            out = data;
    });
    return out;
}

// Keeps the order of the names, which lets a test match header i to entry i.
std::vector<PackEntry> pictures(const std::vector<std::string>& names)
{
    std::vector<PackEntry> out;
    for (const std::string& n : names)
        out.push_back({n, read_file(source_path("assets/pictures/" + n))});
    return out;
}

// Comes back empty if the WAV does not extract, so tests that judge sizes assert its length first.
Bytes real_wav()
{
    Bytes archive = read_file(testdata_path("lz-wav.rar"));
    return unpack(archive, "BoatModernEnglish.wav");
}

// Sums the entries' data alone. Headers and names are left out, so the length of an entry's name
// does not sway a size comparison.
uint64_t packed_data(const Bytes& archive)
{
    uint64_t n = 0;
    for (const Header& h : file_headers(archive))
        n += h.pack_size;
    return n;
}

}  // namespace

TEST(PackFormat, HeadersAreThoseTheGamesArchiveNeeds)
{
    const std::vector<PackEntry> entries = pictures({"fond.bmp", "pionnoir.bmp", "txt_wins.bmp"});
    PackResult r = pack_archive(entries, {3, false, false});
    ASSERT_TRUE(r.ok) << r.error;
    const Bytes& a = r.bytes;
    const Bytes marker = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
    EXPECT_TRUE(std::equal(marker.begin(), marker.end(), a.begin()));
    // The main header starts at byte 7 with its two CRC bytes, which puts its type at 9, its flags
    // at 10 and its size at 12.
    EXPECT_EQ(a[9], 0x73);
    EXPECT_EQ(le(a, 10, 2), 0u) << "main HEAD_FLAGS";
    EXPECT_EQ(le(a, 12, 2), 13u) << "main HEAD_SIZE";
    // A header's CRC is the low 16 bits of a CRC-32 over everything behind the CRC field itself:
    // 13 - 2 = 11 bytes here, head_size - 2 with the name included for the file headers below.
    EXPECT_EQ(le(a, 7, 2), crc32_of(a.data() + 9, 11) & 0xFFFF) << "main HEAD_CRC";
    const std::vector<Header> hs = file_headers(a);
    ASSERT_EQ(hs.size(), entries.size());
    for (size_t i = 0; i < hs.size(); ++i) {
        const Header& h = hs[i];
        EXPECT_EQ(h.type, 0x74);
        EXPECT_EQ(h.flags, 0x8080);
        // The method is 0x30 plus the level, so level 3 gives 0x33; 0x30 alone marks a stored
        // entry.
        EXPECT_EQ(h.method, 0x33);
        EXPECT_EQ(h.unp_ver, 20);
        // No optional field may stand between the fixed part and the name; file_headers relies on
        // this when it reads the name at offset 32.
        EXPECT_EQ(h.head_size, 32 + h.name_size);
        EXPECT_EQ(h.name, entries[i].name);
        EXPECT_EQ(h.unp_size, entries[i].data.size());
        EXPECT_EQ(h.head_crc, crc32_of(a.data() + h.at + 2, h.head_size - 2u) & 0xFFFF) << h.name;
        // This CRC is taken over the original data, not over the packed bytes.
        EXPECT_EQ(le(a, h.at + 16, 4), crc32_of(entries[i].data.data(), entries[i].data.size()));
    }
}

TEST(PackFormat, SolidFlagsAndNamesWithDirectories)
{
    PackResult r = pack_archive({{"pics/a.bmp", Bytes(300, 1)}, {"pics/b.bmp", Bytes(300, 1)}, {"c", {}}},
                                {3, false, true});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(le(r.bytes, 10, 2), 0x08u);
    const std::vector<Header> hs = file_headers(r.bytes);
    ASSERT_EQ(hs.size(), 3u);
    // The first entry has nothing before it to build on, so it lacks the 0x10 that marks the later
    // ones as solid.
    EXPECT_EQ(hs[0].flags, 0x8080);
    EXPECT_EQ(hs[1].flags, 0x8090);
    EXPECT_EQ(hs[2].flags, 0x8090);
    EXPECT_EQ(hs[0].name, "pics\\a.bmp");
    EXPECT_EQ(hs[2].pack_size, 0u) << "an empty solid entry needs no bytes";
    // Asked for with a forward slash although it is stored with a backslash: the lookup has to
    // treat the two as the same name.
    EXPECT_EQ(unpack(r.bytes, "pics/b.bmp"), Bytes(300, 1));
}

// The game's pictures at -m3 must use every kind of symbol and change tables
// inside entries, sending some sets as differences to the previous one.
TEST(PackFormat, PicturesUseEveryMatchKindAndTableSetsInsideEntries)
{
    const std::vector<PackEntry> entries =
        pictures({"titlescreen.bmp", "fond5.bmp", "fond.bmp", "txt_humvscom1.bmp", "pionblanc.bmp"});
    pack::PackStats s;
    PackResult r = pack_archive(entries, {3, false, false}, &s);
    ASSERT_TRUE(r.ok);
    EXPECT_GT(s.literals, 0u);
    EXPECT_GT(s.repeat_last, 0u);
    for (int j = 0; j < 4; ++j)
        EXPECT_GT(s.recent[j], 0u) << "symbol " << 257 + j;
    EXPECT_GT(s.short_matches, 0u);
    EXPECT_GT(s.full_matches, 0u);
    EXPECT_GT(s.switches, 0u) << "no table set inside an entry";
    EXPECT_GT(s.kept_sets, 0u) << "no table set sent as differences";
    // The counters tell what the packer sent; this shows that the decoder makes the same of it.
    for (const PackEntry& e : entries)
        EXPECT_EQ(unpack(r.bytes, e.name), e.data) << e.name;
}

TEST(PackFormat, WavBeatsTheOriginalArchiverInBothModes)
{
    REQUIRE_TESTDATA();
    const Bytes wav = real_wav();
    // Without this an empty WAV would pack to almost nothing and pass both size limits below.
    ASSERT_EQ(wav.size(), 56464u);
    pack::PackStats lz;
    PackResult plain = pack_archive({{"w.wav", wav}}, {5, false, false}, &lz);
    pack::PackStats mm;
    PackResult audio = pack_archive({{"w.wav", wav}}, {5, true, false}, &mm);
    ASSERT_TRUE(plain.ok && audio.ok);
    // The limits are strict: a result of exactly 42551 bytes fails.
    EXPECT_LT(packed_data(plain.bytes), 42551u);
    EXPECT_LT(packed_data(audio.bytes), 27902u);
    EXPECT_EQ(lz.audio_bytes, 0u);
    EXPECT_GT(mm.audio_sets, 0u);
    EXPECT_EQ(unpack(audio.bytes, "w.wav"), wav);
}

// Text, then samples, then text again: the audio stretch must switch back to
// LZ, whose matches still reach the first text across the audio bytes.
TEST(PackFormat, MultimediaSwitchesBetweenLzAndAudioInsideAnEntry)
{
    REQUIRE_TESTDATA();
    std::string text;
    // The number makes each line differ from the others, so the text is not one line repeated.
    for (int i = 0; i < 300; ++i)
        text += "Reversi: the board has sixty-four cells; " + std::to_string(i * 7) + "\n";
    Bytes data(text.begin(), text.end());
    const Bytes wav = real_wav();
    ASSERT_EQ(wav.size(), 56464u);
    // Leaves out the 44 header bytes and takes 30000 bytes of samples. The text is 13640 bytes
    // long, so its second copy lies 43640 bytes behind the first.
    data.insert(data.end(), wav.begin() + 44, wav.begin() + 30044);
    data.insert(data.end(), text.begin(), text.end());
    pack::PackStats s;
    PackResult r = pack_archive({{"mix", data}}, {5, true, false}, &s);
    ASSERT_TRUE(r.ok);
    EXPECT_GT(s.audio_sets, 0u);
    EXPECT_GT(s.lz_after_audio, 0u);
    EXPECT_GT(s.full_matches + s.recent[0], 0u);
    EXPECT_EQ(unpack(r.bytes, "mix"), data);
}

TEST(PackFormat, SolidEntryRepeatingTheLastOneIsTiny)
{
    const Bytes p = noise_bytes(16384, 5);
    PackResult r = pack_archive({{"p5.bin", p}, {"p5_solid.bin", p}}, {3, false, true});
    ASSERT_TRUE(r.ok);
    const std::vector<Header> hs = file_headers(r.bytes);
    ASSERT_EQ(hs.size(), 2u);
    // Noise does not shrink by itself, so a size this small can come only from matches into the
    // first entry. With the window cleared between entries it would be near 16384.
    EXPECT_LT(hs[1].pack_size, 64u);
    EXPECT_EQ(unpack(r.bytes, "p5_solid.bin"), p);
}

TEST(PackFormat, DataThatDoesNotShrinkIsStored)
{
    const Bytes n = noise_bytes(5000, 3);
    PackResult r = pack_archive({{"noise", n}, {"empty", {}}, {"text", Bytes(4000, 'a')}}, {3, false, false});
    ASSERT_TRUE(r.ok);
    const std::vector<Header> hs = file_headers(r.bytes);
    ASSERT_EQ(hs.size(), 3u);
    // The choice to store is made for each entry: the noise falls back to 0x30 while the text in
    // the same archive keeps the method of level 3.
    EXPECT_EQ(hs[0].method, 0x30);
    EXPECT_EQ(hs[0].pack_size, 5000u);
    EXPECT_EQ(hs[1].method, 0x30);
    EXPECT_EQ(hs[2].method, 0x33);
}

// The classes the packer sends lengths and distances in are those whose
// base and extra bits the decoder adds up, over the whole range of each.
TEST(PackFormat, EveryLengthAndDistanceFallsInItsClass)
{
    for (uint32_t d = 1; d <= pack::MAX_DISTANCE; ++d) {
        const int c = pack::distance_class(d);
        // Checked before the class is used as an index into the tables below.
        ASSERT_TRUE(c >= 0 && c < 48) << d;
        // Distances start at 1 and the bases at 0, hence d - 1. The value must lie from the base
        // up to, but not including, base + 2^bits, or the extra bits could not express it.
        ASSERT_GE(d - 1, rar20::DISTANCE_BASE[c]) << d;
        ASSERT_LT(d - 1, rar20::DISTANCE_BASE[c] + (1u << rar20::DISTANCE_BITS[c])) << d;
    }
    for (uint32_t d = 1; d <= 256; ++d) {
        const int c = pack::short_distance_class(d);
        ASSERT_GE(d - 1, rar20::SHORT_DISTANCE_BASE[c]) << d;
        ASSERT_LT(d - 1, rar20::SHORT_DISTANCE_BASE[c] + (1u << rar20::SHORT_DISTANCE_BITS[c])) << d;
    }
    // These are length values already counted from 0, so nothing is subtracted.
    for (uint32_t v = 0; v < 256; ++v) {
        const int c = pack::length_class(v);
        ASSERT_GE(v, rar20::LENGTH_BASE[c]) << v;
        ASSERT_LT(v, rar20::LENGTH_BASE[c] + (1u << rar20::LENGTH_BITS[c])) << v;
    }
}

// Frequencies in a Fibonacci series make an unlimited Huffman code far
// deeper than 15 bits; the limited code must still be complete and decode.
TEST(PackFormat, CodeLengthsStayWithinFifteenBits)
{
    std::vector<uint32_t> freq(40);
    uint32_t a = 1, b = 1;
    for (auto& f : freq) {
        f = a;
        const uint32_t c = a + b;
        a = b;
        // The series passes the cap after 832040, so the last ten of the 40 frequencies are all
        // 1000000.
        b = c > 1000000 ? 1000000 : c;
    }
    std::vector<uint8_t> len = limited_code_lengths(freq.data(), 40, 15);
    double kraft = 0;
    for (uint8_t l : len) {
        EXPECT_GE(l, 1);
        EXPECT_LE(l, 15);
        kraft += std::ldexp(1.0, -l);
    }
    // The sum of 2^-length is 1 when the code is complete, as with lengths 1, 2, 2: 0.5 + 0.25 +
    // 0.25. More would mean codes that collide, less would leave some unused. The terms are binary
    // fractions, so the sum is exact.
    EXPECT_DOUBLE_EQ(kraft, 1.0);

    // The same skew in literals, through the decoder.
    Bytes data;
    uint32_t seed = 1;
    // The first 22 frequencies add up to 46367 bytes, and the largest value, 21 * 11 = 231, still
    // fits a byte.
    for (int s = 0; s < 22; ++s)
        for (uint32_t k = 0; k < freq[static_cast<size_t>(s)]; ++k)
            data.push_back(static_cast<uint8_t>(s * 11));
    // Shuffles with a fixed seed. Left in order, the data would be long runs that turn into
    // matches, and the skew would never reach the literal codes.
    for (size_t i = data.size(); i > 1; --i) {
        seed = seed * 1664525u + 1013904223u;
        std::swap(data[i - 1], data[seed % i]);
    }
    PackResult r = pack_archive({{"skew", data}}, {1, false, false});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(unpack(r.bytes, "skew"), data);
}

TEST(PackFormat, SameInputsSameBytes)
{
    REQUIRE_TESTDATA();
    const std::vector<PackEntry> entries = {{"a.wav", real_wav()}, {"b", noise_bytes(3000, 9)}, {"c", Bytes(999, 7)}};
    for (const PackOptions& o : {PackOptions{5, true, true}, PackOptions{3, false, false}}) {
        // Puts the same bytes at other addresses, so output that depended on where the data lies
        // would differ.
        const std::vector<PackEntry> copy = entries;
        PackResult x = pack_archive(entries, o);
        PackResult y = pack_archive(copy, o);
        ASSERT_TRUE(x.ok && y.ok);
        EXPECT_EQ(x.bytes, y.bytes);
    }
}

TEST(PackFormat, NamesAreStoredRelativeWithBackslashes)
{
    const struct {
        const char* given;
        const char* stored;  // "" when refused
    } cases[] = {
        {"a.bmp", "a.bmp"},           {"dir/sub/a.bmp", "dir\\sub\\a.bmp"},
        {"/abs/a.bmp", "abs\\a.bmp"}, {"./a.bmp", "a.bmp"},
        {".//a", "a"},                {"..a/b..", "..a\\b.."},
        {"../a.bmp", ""},             {"dir/../a.bmp", ""},
        {"dir/..", ""},               {"", ""},
        {"/", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(archive_name(c.given), c.stored) << c.given;
    // The header size is a 16-bit field: 32 + 65503 = 65535 is the most it can hold, and one more
    // character must be refused.
    EXPECT_EQ(archive_name(std::string(65503, 'n')).size(), 65503u);
    EXPECT_EQ(archive_name(std::string(65504, 'n')), "");
}

TEST(PackFormat, RefusesWhatCannotBeStored)
{
    // Levels run from 0 to 5, so 6 and -1 are the nearest values outside. A refusal must leave no
    // bytes behind, and its message is matched by a part of it.
    const struct {
        std::vector<PackEntry> entries;
        PackOptions options;
        const char* says;
    } cases[] = {
        {{{"../x", {1}}}, {3, false, false}, "can't be stored as a name"},
        {{{"x", {1}}}, {6, false, false}, "level"},
        {{{"x", {1}}}, {-1, false, false}, "level"},
    };
    for (const auto& c : cases) {
        PackResult r = pack_archive(c.entries, c.options);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.bytes.empty());
        EXPECT_NE(r.error.find(c.says), std::string::npos) << r.error;
    }
}

// Times are stored in local time, as archivers write them, and clamped to
// what the format holds in local terms. XST-3 is three hours east of UTC.
TEST(PackFormat, DosTimesAreLocalAndClamped)
{
    TimeZoneScope zone;
    // The same second can fall on either side of a limit: 315529200 is clamped in UTC but is a
    // valid 02:00 three hours east.
    const struct {
        const char* tz;
        int64_t seconds;
        // The date is in the high half, as years since 1980, month and day; the time is in the low
        // half, with seconds halved. 0x2B29 is 21, 9, 9 and 0x0DD4 is 1, 46, 20: 2001-09-09
        // 01:46:40. Halved seconds make 58 the last one of a minute.
        uint32_t dos;
    } cases[] = {
        {"UTC0", 0, 0x00210000},             // before 1980: 1980-01-01 00:00:00
        {"UTC0", 315532800, 0x00210000},     // 1980-01-01 00:00:00
        {"UTC0", 315529200, 0x00210000},     // 1979-12-31 23:00:00
        {"UTC0", 1000000000, 0x2B290DD4},    // 2001-09-09 01:46:40
        {"UTC0", 4354819198LL, 0xFF9FBF7D},  // 2107-12-31 23:59:58
        {"UTC0", 9999999999LL, 0xFF9FBF7D},
        {"XST-3", 1000000000, 0x2B2925D4},   // 04:46:40 there
        {"XST-3", 315529200, 0x00211000},    // 1980-01-01 02:00:00 there
        {"XST-3", 4354819198LL - 7200, 0xFF9FBF7D},  // 2108-01-01 there: clamped
        {"XST-3", -5000000000LL, 0x00210000},
    };
    for (const auto& c : cases) {
        // Must come before the conversion, which reads the zone in force at the time of the call.
        zone.set(c.tz);
        EXPECT_EQ(dos_time_from_unix(c.seconds), c.dos) << c.tz << " " << c.seconds;
    }
}
