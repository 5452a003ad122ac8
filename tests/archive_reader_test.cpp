// The archive tool's reading of archives: header checks, the block walk's
// rules, entry names, and the entries it hands out.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "archive/format/crc32.h"
#include "archive/read/reader.h"
#include "archive/read/unicode_name.h"
#include "tests/support/archive_builder.h"
#include "tests/support/testdata.h"

namespace {

struct Walked {
    ArchiveError result;
    std::vector<std::string> good;  // entries that unpacked and checked out, in order
    size_t visited = 0;
};

Walked walk(const std::vector<uint8_t>& bytes)
{
    MemArchive a = open_archive(bytes.data(), static_cast<uint32_t>(bytes.size()));
    Walked w{};
    w.result = walk_archive(&a, true, [&](const ReaderEntry& e, const std::vector<uint8_t>&) {
        ++w.visited;
        if (e.error == ArchiveError::NONE)
            w.good.push_back(e.name);
    });
    return w;
}

TestEntry commented(const std::string& name, const std::string& text)
{
    TestEntry e;
    e.name = name;
    e.data = to_bytes(text);
    e.flags = 0x8008;
    e.extra = to_bytes("comment bytes");
    return e;
}

}  // namespace

// Every single-bit change of a byte that HEAD_CRC covers (and of the marker)
// stops the walk at that block; the entries before it stay good.
TEST(ReaderHeaders, EveryHeaderBitFlipIsCaught)
{
    ArchiveBuilder b;
    std::vector<std::pair<size_t, size_t>> covered = {{0, 7}, {7, 20}};  // marker, main header
    std::vector<size_t> entries_before;                                  // good entries before each range
    entries_before = {0, 0};
    auto add = [&](size_t covered_size, size_t entries) {
        covered.push_back({b.size(), b.size() + covered_size});
        entries_before.push_back(entries);
    };
    add(32 + 5, 0);
    b.file("a.txt", "alpha");
    add(32 + 5, 1);  // up to the end of the name: the comment is not covered
    b.file(commented("c.txt", "gamma"));
    add(32 + 3, 2);  // an old-style sub-block: its data is covered
    b.block(0x77, 0x8000, 32, 3);
    add(32 + 5, 2);
    b.file("b.txt", "beta");
    const std::vector<uint8_t> good = b.bytes();
    ASSERT_EQ(walk(good).good, (std::vector<std::string>{"a.txt", "c.txt", "b.txt"}));
    ASSERT_EQ(walk(good).result, ArchiveError::NONE);

    const std::vector<std::string> names = {"a.txt", "c.txt", "b.txt"};
    int flips = 0;
    for (size_t r = 0; r < covered.size(); ++r) {
        for (size_t at = covered[r].first; at < covered[r].second; ++at) {
            for (int bit = 0; bit < 8; ++bit) {
                std::vector<uint8_t> bytes = good;
                bytes[at] ^= static_cast<uint8_t>(1 << bit);
                const Walked w = walk(bytes);
                SCOPED_TRACE("byte " + std::to_string(at) + " bit " + std::to_string(bit));
                EXPECT_NE(w.result, ArchiveError::NONE);
                EXPECT_EQ(w.visited, entries_before[r]);
                EXPECT_EQ(w.good, std::vector<std::string>(names.begin(), names.begin() + entries_before[r]));
                ++flips;
            }
        }
    }
    EXPECT_EQ(flips, 8 * (7 + 13 + 37 + 37 + 35 + 37));
}

TEST(ReaderHeaders, TheRulesRealArchivesUseAreAccepted)
{
    const Walked main_comment = walk(ArchiveBuilder(0x02, 30).file("a", "1").bytes());
    EXPECT_EQ(main_comment.result, ArchiveError::NONE);
    EXPECT_EQ(main_comment.good, std::vector<std::string>{"a"});

    TestEntry wrong;
    wrong.name = "wrong";
    wrong.head_crc = 0x1234;
    const Walked w = walk(ArchiveBuilder().file("first", "1").file(wrong).file("after", "2").bytes());
    EXPECT_EQ(w.result, ArchiveError::HEADER_DAMAGED);
    EXPECT_EQ(w.good, std::vector<std::string>{"first"});

    // A main header with an archive comment, file headers with file comments,
    // an old-style sub-block and a block of another type after it.
    REQUIRE_TESTDATA();
    for (const char* file : {"comments-stored.rar", "subblock-after.rar", "lz-wav.rar", "version29.rar"}) {
        const Walked real = walk(read_file(testdata_path(file)));
        EXPECT_EQ(real.result, ArchiveError::NONE) << file;
        EXPECT_GT(real.visited, 0u) << file;
    }
}

// A main header shorter than its fields is damaged, whatever its flags say
// and even with a checksum that agrees.
TEST(ReaderHeaders, MainHeaderShorterThanItsFieldsIsDamaged)
{
    for (uint16_t flags : {0x0000, 0x8000}) {
        for (uint16_t size = 7; size < 13; ++size) {
            std::vector<uint8_t> bytes = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
            std::vector<uint8_t> head = {0, 0, 0x73, static_cast<uint8_t>(flags), static_cast<uint8_t>(flags >> 8),
                                         static_cast<uint8_t>(size), 0};
            head.resize(size, 0);
            const uint32_t crc = crc32_of(head.data() + 2, head.size() - 2);
            head[0] = static_cast<uint8_t>(crc);
            head[1] = static_cast<uint8_t>(crc >> 8);
            bytes.insert(bytes.end(), head.begin(), head.end());
            bytes.resize(bytes.size() + 32, 0);  // what follows is no concern of the header
            const Walked w = walk(bytes);
            EXPECT_NE(w.result, ArchiveError::NONE) << "flags " << flags << ", HEAD_SIZE " << size;
            EXPECT_EQ(w.visited, 0u);
        }
    }
}

// The marker search reads the bytes once, however many fake markers they
// hold: here one every 16 bytes of the first MiB, each followed by a main
// header that claims 64 KiB and fails its HEAD_CRC; then the real archive.
TEST(ReaderHeaders, TheMarkerSearchReadsTheBytesOnce)
{
    std::vector<uint8_t> bytes(MARKER_SEARCH_SIZE - 64);
    const uint8_t fake[16] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00, 0x00, 0x00, 0x73, 0x00, 0x00, 0xFF, 0xFF, 0, 0};
    for (size_t at = 16; at + sizeof fake <= bytes.size(); at += sizeof fake)
        std::copy(fake, fake + sizeof fake, bytes.begin() + static_cast<std::ptrdiff_t>(at));
    const std::vector<uint8_t> archive = ArchiveBuilder().file("a.txt", "alpha").bytes();
    bytes.insert(bytes.end(), archive.begin(), archive.end());
    ArchiveReader r;
    ASSERT_EQ(reader_open_memory(r, bytes.data(), bytes.size()), ArchiveError::NONE);
    EXPECT_LE(r.source.bytes_read, 2 * bytes.size());
    ASSERT_EQ(reader_next(r), 1);
    EXPECT_EQ(r.entry.name, "a.txt");
    reader_close(r);
}

// One view of an archive: nothing after an end-of-archive block, and a file
// header's packed data is never read as headers, LONG_BLOCK or not.
TEST(ReaderWalk, OneViewOfTheArchive)
{
    const Walked ended =
        walk(ArchiveBuilder().file("a.txt", "1").block(0x7B, 0x4000, 7).file("hidden.txt", "2").bytes());
    EXPECT_EQ(ended.result, ArchiveError::NONE);
    EXPECT_EQ(ended.good, std::vector<std::string>{"a.txt"});
    EXPECT_EQ(ended.visited, 1u);

    const std::vector<uint8_t> inner = ArchiveBuilder().file("hidden.txt", "boo").bytes();
    TestEntry outer;
    outer.name = "outer.bin";
    outer.data.assign(inner.begin() + 20, inner.end());  // a whole file header and its data
    outer.flags = 0x0000;                                // no LONG_BLOCK
    const Walked w = walk(ArchiveBuilder().file(outer).file("after.txt", "3").bytes());
    EXPECT_EQ(w.result, ArchiveError::NONE);
    EXPECT_EQ(w.good, (std::vector<std::string>{"outer.bin", "after.txt"}));
}

// ---- names -------------------------------------------------------------------

namespace {

std::string bytes_string(std::initializer_list<int> bytes)
{
    std::string s;
    for (int b : bytes)
        s += static_cast<char>(b);
    return s;
}

}  // namespace

TEST(ReaderNames, UnicodeNamesDecode)
{
    struct Case {
        const char* what;
        std::string stored;
        const char* name;  // nullptr: malformed, the plain name is used
    };
    const Case cases[] = {
        // The example of a real archive: four units of kind 1, then ".txt" copied.
        {"real archive", bytes_string({0x3F, 0x3F, 0x3F, 0x3F, 0x2E, 0x74, 0x78, 0x74, 0x00, 0x04, 0x55, 0x42, 0x35,
                                       0x41, 0x42, 0xC0, 0x02}),
         "\xD1\x82\xD0\xB5\xD1\x81\xD1\x82.txt"},
        {"kind 0 and kind 2", bytes_string({'a', '?', 0, 0x00, 0x20, 'a', 0xAC, 0x20}), "a\xE2\x82\xAC"},
        {"kind 3 with a correction", bytes_string({'a', 'b', 0, 0x04, 0xC0, 0x80, 0x10}), "\xD1\xB1\xD1\xB2"},
        {"a surrogate pair", bytes_string({'?', '?', 0, 0x00, 0xA0, 0x3D, 0xD8, 0x00, 0xDE}), "\xF0\x9F\x98\x80"},
        {"a group cut short ends the name", bytes_string({'a', 'b', 0, 0x00, 0x20, 'a', 0x00}), "a"},
        {"a copy past the plain name", bytes_string({'a', 0, 0x00, 0xC0, 0x05}), nullptr},
        {"a lone surrogate", bytes_string({'?', 0, 0x00, 0x80, 0x00, 0xD8}), nullptr},
        {"a zero unit", bytes_string({'a', 'b', 0, 0x00, 0x00, 'a', 0}), nullptr},
        {"no encoded form", bytes_string({'p', 'l', 'a', 'i', 'n', 0}), nullptr},
        {"no zero byte", "plain", nullptr},
    };
    for (const Case& c : cases) {
        std::string name;
        EXPECT_EQ(decode_unicode_name(c.stored, name), c.name != nullptr) << c.what;
        if (c.name) {
            EXPECT_EQ(name, c.name) << c.what;
        }
    }
    EXPECT_EQ(plain_part(cases[0].stored), "????.txt");
    EXPECT_EQ(plain_part("plain"), "plain");
}

