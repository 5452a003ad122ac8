// The decoder on real archives: every test archive gives its listed outcome,
// through extract_entry and through one walk; damaged copies fail cleanly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "archive/format/crc32.h"
#include "archive/lookup/extract.h"
#include "archive/read/reader.h"
#include "tests/support/testdata.h"

namespace {

struct Expected {
    const char* name;
    ArchiveError error;  // NONE: extracts and passes its CRC-32
    // For entries expected to fail, size and crc are zero fillers that no test compares.
    uint32_t size;
    uint32_t crc;
};

struct ArchiveCase {
    const char* file;
    ArchiveError walk;   // what the walk as a whole reports
    std::vector<Expected> entries;
};

const std::vector<ArchiveCase>& archive_cases()
{
    using E = ArchiveError;
    static const std::vector<ArchiveCase> cases = {
        {"lz-wav.rar", E::NONE,
         {{"BoatModernEnglish.wav", E::NONE, 56464, 0x82D2ED89}, {"LICENSE.txt", E::NONE, 107, 0x8EAF20C4}}},
        {"multimedia-wav.rar", E::NONE,
         {{"BoatModernEnglish.wav", E::NONE, 56464, 0x82D2ED89}, {"LICENSE.txt", E::NONE, 107, 0x8EAF20C4}}},
        {"solid-pair.rar", E::NONE,
         {{"p5.bin", E::NONE, 16384, 0x10751ABA}, {"p5_solid.bin", E::NONE, 16384, 0x10751ABA}}},
        {"comments-stored.rar", E::NONE,
         {{"FILE1.TXT", E::NONE, 7, 0x7A197DBA}, {"FILE2.TXT", E::NONE, 7, 0x785FC3E3}}},
        {"subblock-after.rar", E::NONE, {{"file.txt", E::NONE, 4, 0x7E3265A8}}},
        {"encrypted.rar", E::NONE, {{"FILE1.TXT", E::ENCRYPTED, 0, 0}, {"FILE2.TXT", E::ENCRYPTED, 0, 0}}},
        {"version29.rar", E::NONE, {{"clam.exe", E::BAD_VERSION, 0, 0}}},
        {"old-format.rar", E::NOT_AN_ARCHIVE, {}},
        // The older compression of version 15 decodes to something else: the
        // check rejects it, whichever way it fails.
        {"version15.rar", E::NONE,
         {{"BoatModernEnglish.wav", E::BAD_CRC, 0, 0}, {"LICENSE.txt", E::SHORT_DATA, 0, 0}}},
    };
    return cases;
}

std::vector<uint8_t> load(const char* file)
{
    return read_file(testdata_path(file));
}

// Extracts one entry; checks that a failure hands out nothing.
ArchiveError extract(std::vector<uint8_t>& bytes, const char* name, std::vector<uint8_t>* out = nullptr)
{
    MemArchive archive = open_archive(bytes.data(), static_cast<uint32_t>(bytes.size()));
    uint8_t* data = reinterpret_cast<uint8_t*>(1);
    int size = -1;
    const int ok = extract_entry(&data, &size, name, &archive);
    if (!ok) {
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(size, 0);
        return last_extract_error();
    }
    if (out)
        out->assign(data, data + size);
    std::free(data);
    return ArchiveError::NONE;
}

}  // namespace

TEST(DecoderArchives, EachEntryByName)
{
    REQUIRE_TESTDATA();
    for (const ArchiveCase& a : archive_cases()) {
        std::vector<uint8_t> bytes = load(a.file);
        ASSERT_FALSE(bytes.empty()) << a.file;
        if (a.entries.empty()) {
            EXPECT_EQ(extract(bytes, "anything"), a.walk) << a.file;
        }
        for (const Expected& e : a.entries) {
            std::vector<uint8_t> out;
            const ArchiveError err = extract(bytes, e.name, &out);
            if (e.error == ArchiveError::NONE) {
                EXPECT_EQ(err, ArchiveError::NONE) << a.file << ": " << e.name;
                EXPECT_EQ(out.size(), e.size) << a.file << ": " << e.name;
                EXPECT_EQ(crc32_of(out.data(), out.size()), e.crc) << a.file << ": " << e.name;
            } else {
                EXPECT_NE(err, ArchiveError::NONE) << a.file << ": " << e.name;
            }
        }
    }
}

TEST(DecoderArchives, OneWalkOverEveryEntry)
{
    REQUIRE_TESTDATA();
    for (const ArchiveCase& a : archive_cases()) {
        std::vector<uint8_t> bytes = load(a.file);
        ASSERT_FALSE(bytes.empty()) << a.file;
        MemArchive archive = open_archive(bytes.data(), static_cast<uint32_t>(bytes.size()));
        size_t i = 0;
        const ArchiveError walk = walk_archive(&archive, true, [&](const ReaderEntry& w, const std::vector<uint8_t>& data) {
            ASSERT_LT(i, a.entries.size()) << a.file;
            const Expected& e = a.entries[i++];
            EXPECT_EQ(w.name, e.name) << a.file;
            if (e.error == ArchiveError::NONE) {
                EXPECT_EQ(w.error, ArchiveError::NONE) << a.file << ": " << e.name;
                EXPECT_EQ(data.size(), e.size) << a.file << ": " << e.name;
                EXPECT_EQ(crc32_of(data.data(), data.size()), e.crc) << a.file << ": " << e.name;
            } else if (e.error == ArchiveError::BAD_VERSION || e.error == ArchiveError::ENCRYPTED) {
                EXPECT_EQ(w.error, e.error) << a.file << ": " << e.name;
            } else {
                EXPECT_NE(w.error, ArchiveError::NONE) << a.file << ": " << e.name;
            }
        });
        EXPECT_EQ(walk, a.walk) << a.file;
        EXPECT_EQ(i, a.entries.size()) << a.file;
    }
}

TEST(DecoderArchives, GameArchiveEntriesAllCheckOut)
{
    std::vector<uint8_t> bytes = read_file(source_path("assets/quindora.rar"));
    MemArchive archive = open_archive(bytes.data(), static_cast<uint32_t>(bytes.size()));
    int entries = 0;
    const ArchiveError walk = walk_archive(&archive, true, [&](const ReaderEntry& e, const std::vector<uint8_t>& data) {
        ++entries;
        EXPECT_EQ(e.error, ArchiveError::NONE) << e.name;
        EXPECT_EQ(data.size(), e.header.UNP_SIZE) << e.name;
    });
    EXPECT_EQ(walk, ArchiveError::NONE);
    EXPECT_EQ(entries, 25);
}

// Cut short or with bytes changed, the compressed entries fail cleanly (or,
// where a change falls in bits the stream never uses, still check out).
TEST(DecoderArchives, DamagedCopiesFailCleanly)
{
    REQUIRE_TESTDATA();
    for (const char* file : {"lz-wav.rar", "multimedia-wav.rar", "solid-pair.rar"}) {
        const std::vector<uint8_t> original = load(file);
        ASSERT_GT(original.size(), 2000u) << file;
        const char* name = std::string(file) == "solid-pair.rar" ? "p5_solid.bin" : "BoatModernEnglish.wav";
        for (size_t cut : {size_t{100}, size_t{2000}, original.size() / 2, original.size() - 300}) {
            std::vector<uint8_t> bytes(original.begin(), original.begin() + cut);
            EXPECT_NE(extract(bytes, name), ArchiveError::NONE) << file << " cut at " << cut;
        }
        for (size_t at = 80; at < original.size(); at += 997) {
            std::vector<uint8_t> bytes = original;
            bytes[at] ^= 0x5A;
            extract(bytes, name);  // whatever the outcome, a failure hands out nothing
        }
    }
}
