// Every archive the packer writes is read back through the decoder: each
// level and option over a table of inputs, entry by entry, byte for byte.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/read/reader.h"
#include "archive/lookup/mem_archive.h"
#include "archive/pack/lz_parse.h"
#include "archive/pack/pack_archive.h"
#include "tests/support/noise.h"
#include "tests/support/testdata.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Unpacked {
    ReaderEntry entry;
    Bytes data;
};

std::vector<Unpacked> unpack_all(const Bytes& archive, ArchiveError* walk_error = nullptr)
{
    std::vector<Unpacked> out;
    MemArchive a = open_archive(archive.data(), static_cast<uint32_t>(archive.size()));
    ArchiveError e = walk_archive(&a, true, [&](const ReaderEntry& w, const Bytes& data) {
        out.push_back({w, data});
    });
    if (walk_error)
        *walk_error = e;
    return out;
}

// Packs, unpacks and compares; returns the archive.
Bytes round_trip(const std::vector<PackEntry>& entries, const PackOptions& options, const std::string& what)
{
    PackResult r = pack_archive(entries, options);
    EXPECT_TRUE(r.ok) << what << ": " << r.error;
    ArchiveError walk = ArchiveError::NONE;
    std::vector<Unpacked> got = unpack_all(r.bytes, &walk);
    EXPECT_EQ(walk, ArchiveError::NONE) << what;
    EXPECT_EQ(got.size(), entries.size()) << what;
    for (size_t i = 0; i < got.size() && i < entries.size(); ++i) {
        EXPECT_EQ(got[i].entry.error, ArchiveError::NONE)
            << what << " entry " << i << ": " << archive_error_text(got[i].entry.error);
        EXPECT_TRUE(got[i].data == entries[i].data) << what << " entry " << i << " differs";
    }
    return r.bytes;
}

// ---- inputs ----

Bytes text_bytes(size_t size = 40000)
{
    const std::string words[] = {"the ", "board ", "of ", "Reversi ", "has ", "sixty-four ", "cells, ",
                                 "black ", "moves ", "first\n", "and ", "white ", "answers; "};
    std::string s;
    uint32_t x = 12345;
    while (s.size() < size) {
        x = x * 1103515245u + 12345u;
        s += words[(x >> 16) % 13];
    }
    return Bytes(s.begin(), s.end());
}

Bytes runs()
{
    Bytes b;
    for (int i = 0; i < 40; ++i)
        b.insert(b.end(), static_cast<size_t>(100 + i * 37), static_cast<uint8_t>(i % 3 ? 0 : 0xAA));
    return b;
}

// More than the 1 MiB window: text, a random stretch, the text again just
// under a window's length back, so that matches reach far back and the
// window wraps.
Bytes beyond_window()
{
    Bytes t = text_bytes();
    Bytes b = t;
    Bytes r = noise_bytes(1000000, 7);
    b.insert(b.end(), r.begin(), r.end());
    b.insert(b.end(), t.begin(), t.end());
    return b;
}

void put_le(Bytes& b, uint32_t v, int n)
{
    for (int i = 0; i < n; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A BMP of w x h pixels at 8 or 24 bits per pixel, with smooth shapes.
Bytes bmp(int w, int h, int bpp)
{
    const int row = ((w * bpp / 8) + 3) & ~3;
    const int palette = bpp == 8 ? 1024 : 0;
    Bytes b = {'B', 'M'};
    put_le(b, static_cast<uint32_t>(54 + palette + row * h), 4);
    put_le(b, 0, 4);
    put_le(b, static_cast<uint32_t>(54 + palette), 4);
    put_le(b, 40, 4);
    put_le(b, static_cast<uint32_t>(w), 4);
    put_le(b, static_cast<uint32_t>(h), 4);
    put_le(b, 1, 2);
    put_le(b, static_cast<uint32_t>(bpp), 2);
    for (int i = 0; i < 6; ++i)
        put_le(b, i == 1 ? static_cast<uint32_t>(row * h) : 0, 4);
    for (int i = 0; i < palette / 4; ++i)
        put_le(b, static_cast<uint32_t>(i * 0x010101), 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < row; ++x) {
            const int cx = x / (bpp / 8) - w / 2;
            const int cy = y - h / 2;
            const bool disc = cx * cx + cy * cy < (h / 3) * (h / 3);
            b.push_back(static_cast<uint8_t>(disc ? 200 + (x % 3) * 20 : (x + y) / 4));
        }
    }
    return b;
}

Bytes wav_samples(int channels, size_t frames)
{
    Bytes b = {'R', 'I', 'F', 'F'};
    put_le(b, static_cast<uint32_t>(36 + frames * 2 * channels), 4);
    for (char c : std::string("WAVEfmt "))
        b.push_back(static_cast<uint8_t>(c));
    put_le(b, 16, 4);
    put_le(b, 1, 2);
    put_le(b, static_cast<uint32_t>(channels), 2);
    put_le(b, 22050, 4);
    put_le(b, static_cast<uint32_t>(22050 * 2 * channels), 4);
    put_le(b, static_cast<uint32_t>(2 * channels), 2);
    put_le(b, 16, 2);
    for (char c : std::string("data"))
        b.push_back(static_cast<uint8_t>(c));
    put_le(b, static_cast<uint32_t>(frames * 2 * channels), 4);
    uint32_t noise = 1;
    for (size_t i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            noise = noise * 1664525u + 1013904223u;
            const double t = static_cast<double>(i) / 22050.0;
            const double v = 9000 * std::sin(2 * M_PI * (220 + 110 * c) * t) * std::sin(2 * M_PI * 3 * t) +
                             static_cast<double>((noise >> 24) % 64) - 32;
            put_le(b, static_cast<uint32_t>(static_cast<int32_t>(v)) & 0xFFFF, 2);
        }
    }
    return b;
}

// The real WAV of the shared test archives (empty when it can't be read).
Bytes real_wav()
{
    static Bytes wav;
    if (wav.empty()) {
        Bytes archive = read_file(testdata_path("lz-wav.rar"));
        for (const Unpacked& u : unpack_all(archive))
            if (u.entry.name == "BoatModernEnglish.wav" && u.entry.error == ArchiveError::NONE)
                wav = u.data;
    }
    return wav;
}

struct Input {
    const char* name;
    Bytes data;
};

const std::vector<Input>& inputs()
{
    static const std::vector<Input> all = {
        {"empty", {}},
        {"one byte", {0x41}},
        {"two bytes", {0x00, 0x00}},
        {"long runs", runs()},
        {"text", text_bytes()},
        {"random", noise_bytes(30000, 99)},
        {"bmp 8-bit", bmp(160, 120, 8)},
        {"bmp 24-bit", bmp(96, 80, 24)},
        {"wav mono", wav_samples(1, 12000)},
        {"wav stereo", wav_samples(2, 6000)},
    };
    if (!testdata_present())
        return all;
    static const std::vector<Input> with_real_wav = [] {
        std::vector<Input> v = all;
        v.push_back({"real wav", real_wav()});
        return v;
    }();
    return with_real_wav;
}

// Without the real archives the generated inputs still run, and the test
// says it skipped the real WAV.
void real_wav_or_skip()
{
    if (!testdata_present()) {
        report_missing_testdata();
        return;
    }
    ASSERT_FALSE(real_wav().empty()) << "the WAV of lz-wav.rar did not extract";
}

struct Mode {
    int level;
    bool multimedia;
};

const Mode MODES[] = {{0, false}, {1, false}, {2, false}, {3, false}, {4, false},
                      {5, false}, {1, true},  {3, true},  {5, true}};

std::string describe(const Mode& m, bool solid)
{
    return "-m" + std::to_string(m.level) + (m.multimedia ? " -mm" : "") + (solid ? " -s" : "");
}

}  // namespace

TEST(PackRoundTrip, EveryInputAtEveryLevelAlone)
{
    real_wav_or_skip();
    for (const Mode& m : MODES)
        for (const Input& in : inputs())
            round_trip({{in.name, in.data}}, {m.level, m.multimedia, false},
                       std::string(in.name) + " " + describe(m, false));
}

TEST(PackRoundTrip, AllInputsInOneArchivePlainAndSolid)
{
    real_wav_or_skip();
    std::vector<PackEntry> entries;
    for (const Input& in : inputs())
        entries.push_back({std::string("dir/") + in.name, in.data});
    for (const Mode& m : MODES)
        for (bool solid : {false, true})
            round_trip(entries, {m.level, m.multimedia, solid}, describe(m, solid));
}

TEST(PackRoundTrip, WindowWrapsInOneEntryAndAcrossSolidEntries)
{
    const Bytes big = beyond_window();
    for (int level : {1, 4})
        round_trip({{"big.bin", big}}, {level, false, false}, "big -m" + std::to_string(level));
    const Bytes part(big.begin(), big.begin() + 600000);
    const Bytes rest(big.begin() + 600000, big.end());
    round_trip({{"a", part}, {"b", rest}, {"c", part}}, {3, true, true}, "big solid");
}

// The fast levels step over noise without searching it, but keep it in the
// finder: a copy of a stretch they stepped over costs little more than its
// match (the entry is not stored), and text after the noise is searched
// again.
TEST(PackRoundTrip, NoiseSteppedOverIsFoundWhenItComesAgain)
{
    const Bytes noise = noise_bytes(512 * 1024, 5);
    const Bytes text = text_bytes(65536);
    Bytes plain = noise;
    plain.insert(plain.end(), text.begin(), text.end());
    Bytes copied = noise;
    copied.insert(copied.end(), noise.begin() + 200000, noise.begin() + 200000 + 65536);
    copied.insert(copied.end(), text.begin(), text.end());
    for (int level : {1, 2, 3}) {
        const std::string what = "-m" + std::to_string(level);
        const Bytes without = round_trip({{"n", plain}}, {level, false, false}, "noise, text " + what);
        const Bytes with = round_trip({{"n", copied}}, {level, false, false}, "noise, a copy of it, text " + what);
        EXPECT_EQ(unpack_all(with).at(0).entry.header.METHOD, METHOD_STORE + level) << what;
        EXPECT_LT(with.size(), without.size() + 512) << what;
        EXPECT_LT(without.size(), noise.size() + text.size() / 3) << what;
    }
}

// A near pair is the nearest earlier copy of the two bytes at a position,
// within 256 bytes or a reach asked for: a chain finder looks back through
// the bytes, a tree finder keeps a table; both must give what a plain
// search gives, near the stream's start and at every distance.
TEST(PackRoundTrip, NearPairsAreTheNearestWithin256Bytes)
{
    Bytes data(5000);
    uint32_t seed = 7;
    for (uint8_t& b : data) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<uint8_t>((seed >> 24) % 23);  // pairs recur some 500 bytes apart
    }
    const auto check = [&](auto make) {
        for (uint32_t reach : {256u, 300u, 37u, 0u}) {
            auto finder = make();
            for (uint32_t pos = 0; pos < data.size(); ++pos) {
                uint32_t want = 0;
                for (uint32_t d = 1; want == 0 && d <= std::min(reach, 256u) && d <= pos && pos + 1 < data.size();
                     ++d)
                    if (data[pos - d] == data[pos] && data[pos + 1 - d] == data[pos + 1])
                        want = d;
                ASSERT_EQ(finder.near_pair(pos, reach), want) << "position " << pos << ", reach " << reach;
                finder.insert(pos);
            }
        }
    };
    check([&] { return pack::ChainFinder(data.data(), data.size(), 8, 32); });
    check([&] { return pack::RowFinder(data.data(), data.size(), 8, 32, 16, 20); });
    check([&] { return pack::TreeFinder(data.data(), data.size(), 8, 32); });
}

// Inside a long match from near by, the match table offers each position
// the match's rest only, and the tree leaves those positions out: a later
// copy of bytes from there is found at the match's source. A long match
// from afar does so only in a stream the window holds whole; in a longer
// one it leaves every position searched and in the tree.
TEST(PackRoundTrip, PositionsInsideANearLongMatchArePassedOver)
{
    struct Case {
        uint32_t gap;          // noise between a block and its copy
        uint64_t stream_size;  // of the stream the data stands for
        bool passed_over;
    };
    const uint64_t LONG = uint64_t{16} << 20;
    const uint64_t SHORT = 64 << 10;
    for (const Case& c : {Case{0, LONG, true}, Case{20000, LONG, false}, Case{20000, SHORT, true}}) {
        const Bytes block = noise_bytes(2000, 3);
        Bytes data = block;
        const Bytes gap = noise_bytes(c.gap, 5);
        data.insert(data.end(), gap.begin(), gap.end());
        const uint32_t copy = static_cast<uint32_t>(data.size());
        data.insert(data.end(), block.begin(), block.end());
        const uint32_t again = static_cast<uint32_t>(data.size());
        data.insert(data.end(), block.begin() + 500, block.begin() + 800);
        const uint32_t size = static_cast<uint32_t>(data.size());

        pack::TreeFinder finder(data.data(), data.size(), 64, 258);
        pack::MatchTable table;
        pack::collect_matches(finder, {data.data(), 0, size}, pack::MATCH_TABLE_BUDGET, pack::LONG_MATCH,
                              pack::pass_over_reach(c.stream_size), table);
        ASSERT_EQ(table.end, size);
        const std::string what = "gap " + std::to_string(c.gap) + ", stream " + std::to_string(c.stream_size);
        const auto longest = [&](uint32_t pos) { return pack::TableMatch(table.matches[table.first[pos + 1] - 1]); };
        for (uint32_t pos = copy + 1; pos + pack::LONG_MATCH <= again; ++pos) {
            const uint32_t count = table.first[pos + 1] - table.first[pos];
            EXPECT_EQ(longest(pos).distance(), copy) << what << ", position " << pos;
            EXPECT_EQ(longest(pos).length(), std::min<uint32_t>(again - pos, 258)) << what << ", position " << pos;
            if (c.passed_over) {
                ASSERT_EQ(count, 1u) << what << ", position " << pos;
            }
        }
        const uint32_t source = c.passed_over ? 500 : copy + 500;
        EXPECT_EQ(longest(again).distance(), again - source) << what;
        EXPECT_EQ(longest(again).length(), 258u) << what;
    }
}

// The lazy parse's look-ahead asks a chain finder only for a match longer
// than the one it has: the answer is the plain search's when that is
// longer, and none otherwise, up to the stream's last byte. The finder
// looks through whole chains here, so that the near table, which it asks
// only while the chain gave less than four bytes, adds no copy the chain
// would have given.
TEST(PackRoundTrip, LongestBeyondALengthIsThePlainSearchsOrNone)
{
    Bytes data(6000);
    uint32_t seed = 11;
    for (uint8_t& b : data) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<uint8_t>((seed >> 24) % 4);  // matches of every short length
    }
    pack::ChainFinder finder(data.data(), data.size(), 8192, 64);
    for (uint32_t pos = 0; pos < data.size(); ++pos) {
        const uint32_t room = std::min<uint32_t>(static_cast<uint32_t>(data.size()) - pos, 258);
        const pack::Match plain = finder.longest(pos, room);
        for (uint32_t beyond : {0u, 2u, 3u, 4u, 7u, room - 1, room}) {
            const pack::Match m = finder.longest(pos, room, finder.depth(), beyond);
            const pack::Match want = plain.length > beyond ? plain : pack::Match{0, 0};
            ASSERT_EQ(m.length, want.length) << "position " << pos << ", beyond " << beyond;
            ASSERT_EQ(m.distance, want.distance) << "position " << pos << ", beyond " << beyond;
        }
        finder.insert(pos);
    }
}

// A row finder forgets what its rows push out, but while they hold every
// position of their hashes it finds what whole chains find: the same
// longest match of four bytes or more, nearest first, at every position
// up to the stream's last byte, of either width; and asked for a match
// beyond a length, the plain search's or none. Where the chains give
// three bytes, both have a copy of three (the near table's).
TEST(PackRoundTrip, RowsThatHoldEveryPositionFindWhatChainsFind)
{
    // Four letters: matches of every short length, and few enough
    // positions that no row of 16 overflows.
    Bytes data(600);
    uint32_t seed = 11;
    for (uint8_t& b : data) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<uint8_t>("ACGT"[(seed >> 24) % 4]);
    }
    for (uint32_t ways : {16u, 32u}) {
        pack::ChainFinder chains(data.data(), data.size(), 8192, 258);
        pack::RowFinder rows(data.data(), data.size(), 64, 258, ways, 20);
        for (uint32_t pos = 0; pos < data.size(); ++pos) {
            const std::string at = "ways " + std::to_string(ways) + ", position " + std::to_string(pos);
            const uint32_t room = std::min<uint32_t>(static_cast<uint32_t>(data.size()) - pos, 258);
            const pack::Match want = chains.longest(pos, room);
            const pack::Match got = rows.longest(pos, room);
            if (want.length >= 4 || got.length >= 4) {
                ASSERT_EQ(got.length, want.length) << at;
                ASSERT_EQ(got.distance, want.distance) << at;
            } else {
                ASSERT_EQ(got.length != 0, want.length != 0) << at;
            }
            for (uint32_t beyond : {0u, 2u, 3u, 4u, 7u, room - 1, room}) {
                const pack::Match m = rows.longest(pos, room, rows.depth(), beyond);
                const pack::Match plain = got.length > beyond ? got : pack::Match{0, 0};
                ASSERT_EQ(m.length, plain.length) << at << ", beyond " << beyond;
                ASSERT_EQ(m.distance, plain.distance) << at << ", beyond " << beyond;
            }
            chains.insert(pos);
            rows.insert(pos);
        }
    }
}

// The tags of a row are compared sixteen at a time where SSE2 is there:
// the bits are the portable loop's, for every tag, at either width and
// any alignment.
TEST(PackRoundTrip, TagHitsAreThePortableLoops)
{
    Bytes tags(64 + 15);
    uint32_t seed = 5;
    for (uint8_t& b : tags) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<uint8_t>((seed >> 24) % 6 == 0 ? 0xA5 : seed >> 16);  // many hits on 0xA5
    }
    for (uint32_t ways : {16u, 32u})
        for (size_t from = 0; from < 16; ++from)
            for (int tag = 0; tag < 256; ++tag)
                ASSERT_EQ(pack::tag_hits(tags.data() + from, static_cast<uint8_t>(tag), ways),
                          pack::tag_hits_portable(tags.data() + from, static_cast<uint8_t>(tag), ways))
                    << "ways " << ways << ", from " << from << ", tag " << tag;
}

// The slow levels' large arrays live on the heap while small and in
// mappings of their own from 1 MiB on: a vector grown through both and
// shrunk back keeps its contents at every move, and each block goes back
// the way it came.
TEST(PackRoundTrip, BigArraysKeepTheirContentsWhereverTheyLive)
{
    std::vector<uint32_t, pack::BigAllocator<uint32_t>> v;
    const uint32_t count = (5u << 20) / 4 + 3;  // past 4 MiB, off any page boundary
    auto value = [](uint32_t i) { return i * 2654435761u; };
    for (uint32_t i = 0; i < count; ++i)
        v.push_back(value(i));
    for (uint32_t i = 0; i < count; ++i)
        ASSERT_EQ(v[i], value(i)) << i;
    v.resize(1000);
    v.shrink_to_fit();
    for (uint32_t i = 0; i < 1000; ++i)
        ASSERT_EQ(v[i], value(i)) << i;
}

// Repetitive text offers many matches at every position, so a long entry
// of it fills the slow levels' match table several times over: the table
// is held a piece at a time, and the pieces join into one good stream.
TEST(PackRoundTrip, MatchTableHeldAPieceAtATime)
{
    const Bytes text = text_bytes(400000);
    const uint32_t size = static_cast<uint32_t>(text.size());
    pack::ChainFinder finder(text.data(), text.size(), 256, 258);
    pack::MatchTable full;
    pack::collect_matches(finder, {text.data(), 0, size}, pack::MATCH_TABLE_BUDGET, pack::LONG_MATCH, 16384, full);
    ASSERT_LT(full.end, size) << "the text does not fill the table";
    EXPECT_LT(full.matches.size(), pack::MATCH_TABLE_BUDGET + pack::MAX_MATCH + 1);
    EXPECT_EQ(full.first.size(), size_t{full.end} + 1);
    EXPECT_EQ(full.first.back(), full.matches.size());
    // A budget below one position's matches still takes that position.
    pack::MatchTable one;
    pack::collect_matches(finder, {text.data(), full.end, size}, 1, pack::LONG_MATCH, 16384, one);
    EXPECT_EQ(one.end, full.end + 1);
    EXPECT_GT(one.matches.size(), 1u);

    for (int level : {4, 5})
        round_trip({{"text.txt", text}}, {level, false, false}, "long text -m" + std::to_string(level));
}
