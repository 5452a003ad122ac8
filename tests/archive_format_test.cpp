// The block layout's shared facts (archive/format/layout.h): the two walks'
// extent rules on one archive, volume names both ways, DOS times both ways
// and the attributes as listed.
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/format/layout.h"
#include "archive/lookup/extract.h"
#include "archive/read/reader.h"
#include "tests/support/archive_builder.h"
#include "tests/support/system.h"

namespace {

// What walk_archive (the reader's rule) lists of an archive, in order.
std::vector<std::string> listed(const std::vector<uint8_t>& bytes)
{
    std::vector<std::string> names;
    MemArchive a = open_archive(bytes.data(), static_cast<uint32_t>(bytes.size()));
    EXPECT_EQ(walk_archive(&a, true, [&](const ReaderEntry& e, const std::vector<uint8_t>&) {
                  EXPECT_EQ(e.error, ArchiveError::NONE) << e.name;
                  names.push_back(e.name);
              }),
              ArchiveError::NONE);
    return names;
}

std::string extracted(const std::vector<uint8_t>& bytes, const char* name)
{
    MemArchive a = open_archive(bytes.data(), static_cast<uint32_t>(bytes.size()));
    uint8_t* data = nullptr;
    int size = 0;
    if (!extract_entry(&data, &size, name, &a))
        return "(not extracted)";
    std::string text(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
    std::free(data);
    return text;
}

}  // namespace

// A file header without LONG_BLOCK whose data is another file header: the
// lookup steps over HEAD_SIZE alone and finds the inner entry, the reader
// takes PACK_SIZE as the data and never sees it.
TEST(ArchiveFormat, TheTwoWalksReadAFileHeaderWithoutLongBlockDifferently)
{
    const std::vector<uint8_t> inner_archive = ArchiveBuilder().file("hidden.txt", "boo").bytes();
    const std::vector<uint8_t> inner(inner_archive.begin() + MARKER_SIZE + MAIN_HEADER_SIZE, inner_archive.end());
    TestEntry outer;
    outer.name = "outer.bin";
    outer.data = inner;
    outer.flags = 0;
    const std::vector<uint8_t> bytes = ArchiveBuilder().file(outer).file("after.txt", "after").bytes();

    const uint8_t* head = bytes.data() + MARKER_SIZE + MAIN_HEADER_SIZE;
    const ArchiveEntry e = parse_file_header(head);
    const BlockHead h{e.HEAD_CRC, e.HEAD_TYPE, e.HEAD_FLAGS, e.HEAD_SIZE, e.PACK_SIZE};
    EXPECT_EQ(lookup_extent(h), e.HEAD_SIZE);
    EXPECT_EQ(reader_extent(h), e.HEAD_SIZE + inner.size());

    EXPECT_EQ(extracted(bytes, "hidden.txt"), "boo");
    EXPECT_EQ(extracted(bytes, "after.txt"), "after");
    EXPECT_EQ(listed(bytes), (std::vector<std::string>{"outer.bin", "after.txt"}));
}

// Both rules step over another block's data only with LONG_BLOCK.
TEST(ArchiveFormat, BothWalksStepOverOtherBlocksAlike)
{
    for (uint16_t flags : {uint16_t{0}, LONG_BLOCK}) {
        const BlockHead h{0, 0x7A, flags, 20, 1000};
        EXPECT_EQ(lookup_extent(h), reader_extent(h)) << flags;
        EXPECT_EQ(lookup_extent(h), flags ? 1020u : 20u);
    }
}

// The reader's way (any volume to the next) and the packer's (the first
// volume and an index) name the same set, up to NAME.z99 and no further.
TEST(ArchiveFormat, VolumeNamesAgreeBothWays)
{
    for (const std::string first : {"dir/set.rar", "SET.RAR"}) {
        uint32_t index = 0;
        for (; !volume_name(first, index + 1).empty(); ++index)
            ASSERT_EQ(next_volume_name(volume_name(first, index)), volume_name(first, index + 1)) << index;
        EXPECT_EQ(index, 900u);
        EXPECT_EQ(next_volume_name(volume_name(first, index)), "");
    }
    EXPECT_EQ(volume_name("dir/set.rar", 101), "dir/set.s00");
    EXPECT_EQ(next_volume_name("notes"), "notes.r00");
}

TEST(ArchiveFormat, DosTimesReadBackAsWritten)
{
    TimeZoneScope zone;
    for (const char* tz : {"UTC0", "XST-3"}) {
        zone.set(tz);
        for (int64_t seconds : {int64_t{315532800}, int64_t{1000000000}, int64_t{4000000000LL}}) {
            int64_t back = 0;
            ASSERT_TRUE(unix_time_from_dos(dos_time_from_unix(seconds), back)) << tz << " " << seconds;
            EXPECT_EQ(back, seconds) << tz;
        }
    }
    EXPECT_EQ(dos_time_text(0x2B290DD4), "2001-09-09 01:46:40");
    // Month 13, minute 60, day 0, 2001-02-31, 2100-02-29, second 60: no such
    // time, all alike; 2000-02-29 is one.
    int64_t unused = 0;
    for (uint32_t bad : {0x2BA90DD4u, 0x2B290F94u, 0x2B200DD4u, 0x2A5F0000u, 0xF05D0000u, 0x2B290DDEu, 0u}) {
        EXPECT_FALSE(dos_time_valid(bad)) << std::hex << bad;
        EXPECT_FALSE(unix_time_from_dos(bad, unused)) << std::hex << bad;
    }
    EXPECT_TRUE(unix_time_from_dos(0x285D0000u, unused));
    EXPECT_EQ(dos_time_text(0x2BA90DD4u), "invalid 0x2BA90DD4");
    EXPECT_EQ(dos_time_text(0x2A5F0000u), "invalid 0x2A5F0000");
}

TEST(ArchiveFormat, AttributesReadByTheSystemThatMadeTheEntry)
{
    EXPECT_EQ(attribute_text(HOST_UNIX, 0100644), "-rw-r--r--");
    EXPECT_EQ(attribute_text(HOST_UNIX, 040755), "drwxr-xr-x");
    EXPECT_EQ(attribute_text(HOST_UNIX, 0120777), "lrwxrwxrwx");
    EXPECT_EQ(attribute_text(HOST_MSDOS, DOS_READ_ONLY | DOS_ARCHIVE), "R...A");
    EXPECT_EQ(attribute_text(2, DOS_HIDDEN | DOS_SYSTEM | DOS_DIRECTORY), ".HSD.");
    EXPECT_EQ(unix_permissions(HOST_UNIX, 0104755), 0755);
    EXPECT_EQ(unix_permissions(HOST_MSDOS, 0644), -1);
    EXPECT_TRUE(dos_read_only(HOST_MSDOS, DOS_READ_ONLY));
    EXPECT_FALSE(dos_read_only(HOST_UNIX, 0100001));
}
