// The decoder's loops against each other: the plain steps alone, and each
// fast loop the processor runs, decode every archive to the same bytes and
// leave the same state after every entry, good archives and damaged ones.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/format/crc32.h"
#include "archive/read/reader.h"
#include "archive/pack/pack_archive.h"
#include "tests/support/decode_archive.h"
#include "tests/support/noise.h"
#include "tests/support/testdata.h"

namespace {

struct Named {
    std::string name;
    std::vector<uint8_t> bytes;
};

// The entries of an archive, decoded by the game's lookup.
std::vector<PackEntry> entries_of(const std::vector<uint8_t>& archive)
{
    std::vector<PackEntry> entries;
    MemArchive a = open_archive(archive.data(), static_cast<uint32_t>(archive.size()));
    walk_archive(&a, true, [&](const ReaderEntry& e, const std::vector<uint8_t>& data) {
        if (e.error == ArchiveError::NONE && !e.is_directory)
            entries.push_back({e.name, data});
    });
    return entries;
}

// The real archives, the game's, and what the packer makes of their
// contents at several levels, solid (the pictures twice over, so that the
// window wraps and copies may not overshoot) and in audio mode; then a few
// damaged copies of each.
std::vector<Named> archives()
{
    std::vector<Named> all;
    if (testdata_present()) {
        for (const auto& f : std::filesystem::directory_iterator(testdata_dir()))
            if (f.path().extension() == ".rar")
                all.push_back({f.path().filename().string(), read_file(f.path().string())});
    }
    all.push_back({"quindora.rar", read_file(source_path("assets/quindora.rar"))});
    std::vector<PackEntry> pictures = entries_of(all.back().bytes);
    for (size_t i = 0, n = pictures.size(); i < n; ++i)
        pictures.push_back({pictures[i].name + ".again", pictures[i].data});
    std::vector<PackEntry> sound = {{"noise.bin", noise_bytes(40000, 7)}};
    if (testdata_present())
        sound = entries_of(read_file(testdata_path("lz-wav.rar")));
    for (int level : {1, 3, 5}) {
        const PackResult solid = pack_archive(pictures, PackOptions{level, false, true});
        EXPECT_TRUE(solid.ok) << solid.error;
        all.push_back({"pictures -m" + std::to_string(level) + " solid", solid.bytes});
        const PackResult audio = pack_archive(sound, PackOptions{level, true, false});
        EXPECT_TRUE(audio.ok) << audio.error;
        all.push_back({"sound -m" + std::to_string(level) + " multimedia", audio.bytes});
    }
    for (size_t n = all.size(), k = 0; k < n; ++k) {
        const Named original = all[k];  // a copy: the pushes below move all's elements
        const std::vector<uint8_t>& whole = original.bytes;
        for (size_t at = 200; at < whole.size(); at += whole.size() / 5 + 1) {
            Named damaged = {original.name + " with byte " + std::to_string(at) + " changed", whole};
            damaged.bytes[at] ^= 0x5A;
            all.push_back(damaged);
        }
    }
    return all;
}

}  // namespace

TEST(DecoderLoops, EveryLoopDecodesEveryArchiveAlike)
{
    const std::vector<Named> all = archives();
    using rar20::DecodeLoop;
    for (const Named& a : all) {
        const DecodedArchive plain = decode_archive(a.bytes, DecodeLoop::PLAIN);
        for (DecodeLoop way : {DecodeLoop::FAST, DecodeLoop::FAST_BMI2}) {
            if (!rar20::decode_loop_runs(way))
                continue;
            const DecodedArchive fast = decode_archive(a.bytes, way);
            const std::string what = a.name + ", loop " + std::to_string(static_cast<int>(way));
            ASSERT_EQ(fast.bytes.size(), plain.bytes.size()) << what;
            for (size_t i = 0; i < plain.bytes.size(); ++i) {
                EXPECT_EQ(fast.bytes[i], plain.bytes[i]) << what << ", entry " << i;
                EXPECT_EQ(fast.states[i], plain.states[i]) << what << ", state after entry " << i;
            }
            EXPECT_TRUE(fast.window == plain.window) << what;
        }
    }
}

// The comparison stands on good ground: the plain steps give each entry of
// the real archives its CRC-32, in LZ and in audio mode.
TEST(DecoderLoops, ThePlainStepsDecodeTheRealArchives)
{
    REQUIRE_TESTDATA();
    for (const char* file : {"lz-wav.rar", "multimedia-wav.rar", "solid-pair.rar"}) {
        const DecodedArchive plain = decode_archive(read_file(testdata_path(file)), rar20::DecodeLoop::PLAIN);
        ASSERT_FALSE(plain.bytes.empty()) << file;
        for (size_t i = 0; i < plain.bytes.size(); ++i)
            EXPECT_EQ(crc32_of(plain.bytes[i].data(), plain.bytes[i].size()), plain.file_crcs[i]) << file << ", entry " << i;
    }
}
