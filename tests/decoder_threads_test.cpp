// Decoders share nothing: several threads decode different archives at the
// same time, through decoders of their own and through readers, and every
// byte and every state agrees with what one thread alone gets. Built with
// ThreadSanitizer too (QUINDORA_TSAN), which also sees any shared write.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "archive/format/crc32.h"
#include "archive/lookup/extract.h"
#include "archive/read/reader.h"
#include "tests/support/decode_archive.h"
#include "tests/support/testdata.h"

namespace {

// What the archive tool's walk gives: each entry's outcome, size and CRC-32.
std::vector<uint32_t> walked(const std::vector<uint8_t>& bytes)
{
    std::vector<uint32_t> seen;
    MemArchive a = open_archive(bytes.data(), static_cast<uint32_t>(bytes.size()));
    const ArchiveError walk = walk_archive(&a, true, [&](const WalkEntry& w) {
        seen.insert(seen.end(), {static_cast<uint32_t>(w.error), w.size, crc32_of(w.data, w.size)});
    });
    seen.push_back(static_cast<uint32_t>(walk));
    return seen;
}

struct Outcome {
    DecodedArchive decoded;
    std::vector<uint32_t> walk;
};

Outcome outcome_of(const std::vector<uint8_t>& bytes, rar20::DecodeLoop loop)
{
    return {decode_archive(bytes, loop), walked(bytes)};
}

void expect_same(const Outcome& got, const Outcome& want, const std::string& what)
{
    EXPECT_TRUE(got.decoded.bytes == want.decoded.bytes) << what;
    EXPECT_TRUE(got.decoded.states == want.decoded.states) << what;
    EXPECT_TRUE(got.decoded.window == want.decoded.window) << what;
    EXPECT_EQ(got.walk, want.walk) << what;
}

}  // namespace

TEST(DecoderThreads, DifferentArchivesAtOnceDecodeAsOnOneThread)
{
    std::vector<std::vector<uint8_t>> archives = {read_file(source_path("assets/quindora.rar"))};
    if (testdata_present()) {
        for (const char* file : {"lz-wav.rar", "multimedia-wav.rar", "solid-pair.rar", "comments-stored.rar"})
            archives.push_back(read_file(testdata_path(file)));
    }
    // Each thread its archive and its loops, so that the LZ loops, the audio
    // loop and the plain steps all run beside one another.
    using rar20::DecodeLoop;
    const DecodeLoop loops[] = {DecodeLoop::WIDEST, DecodeLoop::PLAIN, DecodeLoop::FAST};
    constexpr size_t THREADS = 6;
    std::vector<Outcome> alone;
    for (size_t t = 0; t < THREADS; ++t)
        alone.push_back(outcome_of(archives[t % archives.size()], loops[t % 3]));
    for (int round = 0; round < 2; ++round) {
        std::vector<Outcome> together(THREADS);
        std::vector<std::thread> threads;
        for (size_t t = 0; t < THREADS; ++t)
            threads.emplace_back([&, t] { together[t] = outcome_of(archives[t % archives.size()], loops[t % 3]); });
        for (std::thread& th : threads)
            th.join();
        for (size_t t = 0; t < THREADS; ++t)
            expect_same(together[t], alone[t], "thread " + std::to_string(t) + ", round " + std::to_string(round));
    }
}
