/*
 * Checks how the archive code takes a RAR 2.0 container apart, mostly on small archives built in
 * memory, so that each test controls the bytes it feeds in. Most tests pass such an archive and a
 * name to expect_text or expect_fails, which go through extract and so judge result code, buffer,
 * size and error together. Others drive the lower layers directly: the CRC register, read_bytes
 * and the walk over all entries. The last ones read real archives from the test data and load a
 * picture through the global archive_source, which has to be set before load_image is called.
 */
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/format/crc32.h"
#include "archive/lookup/extract.h"
#include "archive/read/reader.h"
#include "archive/lookup/image.h"
#include "archive/lookup/mem_archive.h"
#include "assets/asset_archive.h"
#include "tests/support/archive_builder.h"
#include "tests/support/testdata.h"

namespace {

// Everything one extract_entry call left behind, copied out so that its buffer can be freed before
// the checks run. An empty text alone doesn't tell failure from an empty entry; data_null and ok
// do.
struct Extracted {
    int ok = 0;
    std::string text;
    int size = -1;
    bool data_null = false;
    ArchiveError error = ArchiveError::NONE;
};

Extracted extract(const std::vector<uint8_t>& archive, const std::string& name)
{
    MemArchive a = open_archive(archive.data(), static_cast<uint32_t>(archive.size()));
    // Both outputs start with values a lookup would not leave there, so a null pointer and a size
    // of 0 after a failure prove that extract_entry wrote them itself.
    uint8_t* data = reinterpret_cast<uint8_t*>(1);
    int size = -1;
    Extracted r;
    r.ok = extract_entry(&data, &size, name.c_str(), &a);
    r.size = size;
    r.data_null = data == nullptr;
    // The reason comes from a separate call rather than from extract_entry's outputs, so it is
    // fetched before another extraction is made.
    r.error = last_extract_error();
    if (data)
        r.text.assign(reinterpret_cast<char*>(data), static_cast<size_t>(size));
    // The caller owns the buffer and releases it with free. After a failure the pointer is null,
    // which free accepts, so both paths end here.
    std::free(data);
    return r;
}

// A failed extraction has to leave nothing usable: result 0, null data, size 0 and the exact
// reason. The checks don't stop the test, so a loop over several archives reports each one that is
// wrong.
void expect_fails(const std::vector<uint8_t>& archive, const std::string& name, ArchiveError why)
{
    Extracted r = extract(archive, name);
    EXPECT_EQ(r.ok, 0) << name;
    EXPECT_TRUE(r.data_null) << name;
    EXPECT_EQ(r.size, 0) << name;
    EXPECT_EQ(r.error, why) << name << ": " << archive_error_text(r.error);
}

void expect_text(const std::vector<uint8_t>& archive, const std::string& name, const std::string& text)
{
    Extracted r = extract(archive, name);
    EXPECT_EQ(r.ok, 1) << name << ": " << archive_error_text(r.error);
    EXPECT_EQ(r.text, text) << name;
    EXPECT_EQ(r.size, static_cast<int>(text.size())) << name;
}

// Laid out as 20 bytes of marker and main header, then 32 + 8 + 5 bytes for the first entry
// (header, name, data) and 32 + 13 + 6 for the second, 116 in all. CutArchives computes its cuts
// from these lengths, so changing a name or a text here moves them.
std::vector<uint8_t> two_files()
{
    return ArchiveBuilder().file("fond.bmp", "first").file("dir\\pic_a.bmp", "second").bytes();
}

}  // namespace

TEST(Crc32, StandardCheckValue)
{
    const std::string digits = "123456789";
    EXPECT_EQ(crc32_of(reinterpret_cast<const uint8_t*>(digits.data()), digits.size()), 0xCBF43926u);
}

// Long runs are folded 64 and 16 bytes at a time where the processor can,
// the rest go through the table: every length and alignment, from any
// register, must give what the register does bit by bit.
TEST(Crc32, EveryLengthAndAlignmentGivesTheBitwiseRegister)
{
    std::vector<uint8_t> data(1200);
    uint32_t seed = 1;
    for (uint8_t& b : data) {
        // A fixed seed gives the same bytes on every run. The top byte is used because the low
        // bits of such a generator repeat quickly; the lowest one merely alternates.
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(seed >> 24);
    }
    // The reference: the reflected CRC-32 polynomial applied one bit at a time, low bit first. It
    // inverts nothing at the start or the end, because crc32_update also works on the bare
    // register.
    auto bitwise = [](uint32_t reg, const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            reg ^= p[i];
            for (int k = 0; k < 8; ++k)
                reg = (reg & 1) ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
        }
        return reg;
    };
    // Lengths go up one by one to 300, which covers the changes between 64-byte, 16-byte and
    // single-byte handling. After that they step by 37, an odd number, so the remainders keep
    // varying while the test stays quick.
    for (size_t offset = 0; offset < 16; ++offset)
        for (size_t n = 0; n + offset <= data.size(); n += (n < 300 ? 1 : 37)) {
            // The starting register differs with each length, so a routine that assumed 0xFFFFFFFF
            // would be caught. For n = 0 the register has to come back unchanged.
            const uint32_t start = 0xFFFFFFFFu - static_cast<uint32_t>(n);
            ASSERT_EQ(crc32_update(start, data.data() + offset, n), bitwise(start, data.data() + offset, n))
                << n << " bytes at " << offset;
        }
}

TEST(ReadBytes, IsAllOrNothing)
{
    const uint8_t data[4] = {1, 2, 3, 4};
    uint8_t out[8] = {};
    MemArchive a = open_archive(data, 4);
    EXPECT_EQ(read_bytes(&a, out, 0), 0u);
    // Three bytes are left from here. The refused read of 4 must not move the position, or the
    // read of 3 after it would not deliver 2, 3, 4.
    a.pos = 1;
    EXPECT_EQ(read_bytes(&a, out, 4), 0u);  // one more than is left
    EXPECT_EQ(a.pos, 1u);
    EXPECT_EQ(read_bytes(&a, out, 3), 3u);  // exactly what is left
    EXPECT_EQ(a.pos, 4u);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[2], 4);
}

TEST(Lookup, FoldsCaseAndSeparators)
{
    const std::vector<uint8_t> archive = two_files();
    for (const char* name : {"fond.bmp", "FOND.BMP", "Fond.bmp"})
        expect_text(archive, name, "first");
    // The stored name is dir\pic_a.bmp. Slash, backslash and underscore count as the same
    // character on both sides, so even a backslash in place of the stored underscore matches.
    for (const char* name : {"dir\\pic_a.bmp", "dir/pic_a.bmp", "dir_pic_a.bmp", "DIR/PIC\\A.BMP"})
        expect_text(archive, name, "second");
    expect_fails(archive, "fond.bm", ArchiveError::NOT_FOUND);
    expect_fails(archive, "", ArchiveError::NOT_FOUND);
}

TEST(Lookup, LongNamesAreComparedWhole)
{
    // The two names differ only in their 601st character. A comparison that stopped at some
    // shorter limit would return "one" for the second name, and would take the bare stem for a
    // match.
    const std::string stem(600, 'a');
    const std::vector<uint8_t> archive =
        ArchiveBuilder().file(stem + "1", "one").file(stem + "2", "two").bytes();
    expect_text(archive, stem + "2", "two");
    expect_fails(archive, stem, ArchiveError::NOT_FOUND);
    EXPECT_NE(compare_names((stem + "x").c_str(), (stem + "y").c_str()), 0);
}

TEST(Lookup, FirstOfTwoEqualNamesWinsEvenWhenBad)
{
    // The wrong checksum sits on the first of two equal names. The lookup has to report it and not
    // go on to the good entry behind it.
    TestEntry bad;
    bad.name = "same.txt";
    bad.data = to_bytes("bad");
    bad.file_crc = 0x12345678;
    expect_text(ArchiveBuilder().file("SAME.TXT", "first").file("same.txt", "second").bytes(), "same.txt",
                "first");
    expect_fails(ArchiveBuilder().file(bad).file("same.txt", "good").bytes(), "same.txt",
                 ArchiveError::BAD_CRC);
}

TEST(Container, MarkersAndMainHeader)
{
    const std::vector<uint8_t> good = two_files();
    // "Morvak!" reads the same as the RAR marker.
    expect_text(ArchiveBuilder(0, 0, true).file("a.txt", "alpha").bytes(), "a.txt", "alpha");
    // A main header longer than its fixed part is skipped unread.
    expect_text(ArchiveBuilder(0, 9).file("a.txt", "alpha").bytes(), "a.txt", "alpha");

    // The last sample has 21 bytes, one more than marker and main header need, so its length can't
    // be the reason it is refused.
    const std::vector<std::vector<uint8_t>> not_archives = {
        {},
        std::vector<uint8_t>(good.begin(), good.begin() + 6),   // shorter than the marker
        std::vector<uint8_t>(good.begin(), good.begin() + 19),  // main header cut short
        {0x52, 0x45, 0x7E, 0x5E, 0x1E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},       // the older format
    };
    for (const auto& bytes : not_archives)
        expect_fails(bytes, "fond.bmp", ArchiveError::NOT_AN_ARCHIVE);
    // A marker and a main header but no file header.
    expect_fails(ArchiveBuilder().bytes(), "fond.bmp", ArchiveError::NOT_FOUND);
}

TEST(Container, BlockWalk)
{
    // Blocks of other types are stepped over by HEAD_SIZE, plus PACK_SIZE with LONG_BLOCK.
    expect_text(ArchiveBuilder()
                    .block(0x75, 0, 9)
                    .block(0x7A, 0x8000, 20, 100)
                    .file("a.txt", "alpha")
                    .bytes(),
                "a.txt", "alpha");
    // A sub-block before the wanted entry ends the lookup.
    const std::vector<uint8_t> sub =
        ArchiveBuilder().file("a.txt", "alpha").block(0x77, 0x8000, 32, 4).file("b.txt", "beta").bytes();
    // The entry ahead of the sub-block is still reachable. The one behind it counts as not found,
    // not as damage, although its bytes are there.
    expect_text(sub, "a.txt", "alpha");
    expect_fails(sub, "b.txt", ArchiveError::NOT_FOUND);
    // A block shorter than 7 bytes can't be stepped over: the archive is damaged.
    expect_fails(ArchiveBuilder().block(0x75, 0, 6).file("a.txt", "alpha").bytes(), "a.txt",
                 ArchiveError::DAMAGED);
    // An extent past 4 GiB ends the walk instead of wrapping around.
    expect_fails(ArchiveBuilder().block_claiming(0x7A, 11, 0xFFFFFFF0u).file("a.txt", "alpha").bytes(),
                 "a.txt", ArchiveError::DAMAGED);
}

TEST(Container, CutArchives)
{
    const std::vector<uint8_t> whole = two_files();
    // Cut after the first entry, or inside the second file header: the first
    // entry is still found; the second is not there, and the archive is
    // damaged when the cut falls inside a header.
    const size_t second_header = 20 + 32 + 8 + 5;
    // The cuts fall at 65, 75 and 96 bytes: exactly between two blocks, 10 bytes into the second
    // header, and one byte short of its 32.
    for (size_t cut : {second_header, second_header + 10, second_header + 31}) {
        std::vector<uint8_t> bytes(whole.begin(), whole.begin() + cut);
        expect_text(bytes, "fond.bmp", "first");
        expect_fails(bytes, "dir/pic_a.bmp", cut == second_header ? ArchiveError::NOT_FOUND : ArchiveError::DAMAGED);
    }
    // Cut inside the second name, and inside its data.
    expect_fails(std::vector<uint8_t>(whole.begin(), whole.begin() + second_header + 36),
                 "dir/pic_a.bmp", ArchiveError::DAMAGED);
    // Here the header is whole and only the last byte of "second" is gone, so the entry is found
    // and its data is what falls short.
    expect_fails(std::vector<uint8_t>(whole.begin(), whole.end() - 1), "dir/pic_a.bmp",
                 ArchiveError::SHORT_DATA);
}

TEST(Container, EntryChecks)
{
    // Builds an archive of one sound entry, 7 bytes of stored data, after `change` has altered it.
    // Each case spoils one thing, so the error can be traced to it.
    auto entry = [](auto change) {
        TestEntry e;
        e.name = "e.bin";
        e.data = to_bytes("payload");
        change(e);
        return ArchiveBuilder().file(e).bytes();
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> archive;
        ArchiveError error;
    };
    const Case cases[] = {
        {"wrong FILE_CRC", entry([](TestEntry& e) { e.file_crc = 0; }), ArchiveError::BAD_CRC},
        {"UNP_VER 29", entry([](TestEntry& e) { e.unp_ver = 29; }), ArchiveError::BAD_VERSION},
        {"UNP_VER 12", entry([](TestEntry& e) { e.unp_ver = 12; }), ArchiveError::BAD_VERSION},
        {"encrypted", entry([](TestEntry& e) { e.flags |= 0x04; }), ArchiveError::ENCRYPTED},
        {"stored data shorter than UNP_SIZE", entry([](TestEntry& e) { e.unp_size = 8; }),
         ArchiveError::SHORT_DATA},
        {"UNP_SIZE of 2 GiB", entry([](TestEntry& e) { e.unp_size = 0x80000000; }),
         ArchiveError::TOO_LARGE},
        {"more than the packed bytes can yield",
         entry([](TestEntry& e) {
             // 0x7FFFFFFF still fits an int, unlike the 2 GiB of the case before, so this refusal
             // has to come from weighing the size against the 7 packed bytes.
             e.method = 0x33;
             e.unp_size = 0x7FFFFFFF;
         }),
         ArchiveError::TOO_LARGE},
        {"HEAD_SIZE below 32 + NAME_SIZE", entry([](TestEntry& e) { e.head_size_delta = -1; }),
         ArchiveError::DAMAGED},
    };
    for (const Case& c : cases) {
        // Every case asks for the same "e.bin", so the name in a failure message would not tell
        // which one went wrong.
        SCOPED_TRACE(c.what);
        expect_fails(c.archive, "e.bin", c.error);
    }
    expect_text(entry([](TestEntry& e) { e.unp_ver = 13; }), "e.bin", "payload");
    // Stored data longer than UNP_SIZE: the first UNP_SIZE bytes are the entry.
    expect_fails(entry([](TestEntry& e) { e.unp_size = 3; }), "e.bin", ArchiveError::BAD_CRC);
}

TEST(Container, StoredEntries)
{
    TestEntry empty;
    empty.name = "empty";
    // Zero is the CRC-32 of no bytes at all, so this is the right checksum for an empty entry.
    empty.file_crc = 0;
    const std::vector<uint8_t> archive = ArchiveBuilder().file(empty).file("x", "x").bytes();
    Extracted r = extract(archive, "empty");
    EXPECT_EQ(r.ok, 1);
    EXPECT_EQ(r.size, 0);
    // An empty entry still yields a buffer, which keeps it distinct from a failed lookup.
    EXPECT_FALSE(r.data_null);

    // Bytes between the name and the data (a file comment) are not data.
    TestEntry commented;
    commented.name = "c.txt";
    commented.data = to_bytes("body");
    commented.extra = to_bytes("a comment of sorts");
    expect_text(ArchiveBuilder().file(commented).file("after", "next").bytes(), "c.txt", "body");
    // Finding the next entry shows that the 18 extra bytes are also counted when stepping to the
    // following header.
    expect_text(ArchiveBuilder().file(commented).file("after", "next").bytes(), "after", "next");
}

TEST(Container, WalkVisitsEveryEntryOnce)
{
    // A block of type 0x77 ends a lookup, as BlockWalk shows, but the walk steps over it and must
    // still reach "b".
    const std::vector<uint8_t> bytes =
        ArchiveBuilder().file("a", "1").block(0x77, 0x8000, 32, 3).file("b", "22").bytes();
    MemArchive a = open_archive(bytes.data(), static_cast<uint32_t>(bytes.size()));
    std::vector<std::string> seen;
    EXPECT_EQ(walk_archive(&a, true,
                           [&](const ReaderEntry& e, const std::vector<uint8_t>& data) {
                               EXPECT_EQ(e.error, ArchiveError::NONE);
                               seen.push_back(e.name + "=" + std::string(data.begin(), data.end()));
                           }),
              ArchiveError::NONE);
    EXPECT_EQ(seen, (std::vector<std::string>{"a=1", "b=22"}));

    std::vector<uint8_t> damaged = bytes;
    damaged.push_back(0);  // a stray byte after the last block
    // The archive is opened afresh because the vector is a different one and the earlier walk has
    // used up the old position. One leftover byte is too short for a block header, so the walk
    // ends as damaged.
    a = open_archive(damaged.data(), static_cast<uint32_t>(damaged.size()));
    EXPECT_EQ(walk_archive(&a, false, [](const ReaderEntry&, const std::vector<uint8_t>&) {}), ArchiveError::DAMAGED);
    const uint8_t junk[3] = {1, 2, 3};
    a = open_archive(junk, 3);
    EXPECT_EQ(walk_archive(&a, false, [](const ReaderEntry&, const std::vector<uint8_t>&) {}), ArchiveError::NOT_AN_ARCHIVE);
}

TEST(Container, DirectoryEntriesCarryNoBytes)
{
    // A directory header that claims data and a checksum: the walk hands out nothing for it.
    TestEntry dir;
    dir.name = "folder";
    // The three bits of 0xE0, all set, mark a directory; 0x8000 is LONG_BLOCK, by which the 22
    // claimed bytes are stepped over to reach "after".
    dir.flags = 0x80E0;
    dir.data = to_bytes("not really a directory");
    const std::vector<uint8_t> bytes = ArchiveBuilder().file(dir).file("after", "ok").bytes();
    MemArchive a = open_archive(bytes.data(), static_cast<uint32_t>(bytes.size()));
    int visited = 0;
    walk_archive(&a, true, [&](const ReaderEntry& e, const std::vector<uint8_t>& data) {
        ++visited;
        EXPECT_EQ(e.is_directory, e.name == "folder");
        EXPECT_EQ(e.error, ArchiveError::NONE);
        EXPECT_EQ(data.empty(), e.is_directory);
    });
    // The checks above run inside the callback and would pass unnoticed if it were not called, so
    // the visits are counted.
    EXPECT_EQ(visited, 2);
}

TEST(RealArchives, StoredAndRefused)
{
    REQUIRE_TESTDATA();
    const std::vector<uint8_t> comments = read_file(testdata_path("comments-stored.rar"));
    expect_text(comments, "FILE1.TXT", std::string("file1\r\n"));
    Extracted second = extract(comments, "file2.txt");
    EXPECT_EQ(second.ok, 1);
    EXPECT_EQ(second.size, 7);

    // The old format fails at the marker, whatever name is asked for. The next two archives open
    // normally, and it is the entry found that is refused, so those lookups need names that exist.
    expect_fails(read_file(testdata_path("old-format.rar")), "anything", ArchiveError::NOT_AN_ARCHIVE);
    expect_fails(read_file(testdata_path("version29.rar")), "clam.exe", ArchiveError::BAD_VERSION);
    expect_fails(read_file(testdata_path("encrypted.rar")), "FILE1.TXT", ArchiveError::ENCRYPTED);
    expect_fails(read_file(testdata_path("encrypted.rar")), "FILE2.TXT", ArchiveError::ENCRYPTED);
}

TEST(LoadImage, PicturesOfTheProgramArchive)
{
    MemArchive a = open_archive(asset_archive, asset_archive_size);
    // load_image takes its archive from this global. It points at a local of this test, which is
    // why it is set back to null at the end.
    archive_source = &a;
    SDL_Surface* title = load_image("titlescreen.bmp");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->w, 320);
    EXPECT_EQ(title->h, 240);
    SDL_FreeSurface(title);
    EXPECT_EQ(load_image("no-such-picture.bmp"), nullptr);
    archive_source = nullptr;
}
