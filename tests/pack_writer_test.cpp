// The archive writer: packing from a bounded window gives the same bytes as
// packing a whole stream held in memory, and input that fails to read stops
// the archive with the reader's reason.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/extract.h"
#include "archive/mem_archive.h"
#include "archive/pack/pack_archive.h"
#include "archive/pack/stream_encoder.h"
#include "tests/support/testdata.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes noise(size_t n, uint32_t seed)
{
    Bytes b(n);
    for (auto& v : b) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<uint8_t>(seed >> 24);
    }
    return b;
}

// Text, samples and noise, long enough for the window to move several times.
Bytes mixed_stream()
{
    std::string text;
    for (int i = 0; text.size() < 1400000; ++i)
        text += "row " + std::to_string(i % 5000) + " of the board: " + std::to_string(i * 37 % 1009) + "\n";
    Bytes s(text.begin(), text.end());
    Bytes wave(700000);
    for (size_t i = 0; i < wave.size(); ++i)
        wave[i] = static_cast<uint8_t>(128 + 100 * std::sin(static_cast<double>(i) * 0.01));
    s.insert(s.end(), wave.begin(), wave.end());
    const Bytes n = noise(300000, 7);
    s.insert(s.end(), n.begin(), n.end());
    s.insert(s.end(), text.begin(), text.begin() + 900000);
    return s;
}

}  // namespace

// Entries of odd sizes across several windows, solid and not, LZ and audio:
// the streaming encoder reads every byte once, in order, and packs exactly
// what the whole-stream encoder packs.
TEST(PackWriter, StreamingPacksTheSameBytesAsTheWholeStream)
{
    const Bytes stream = mixed_stream();
    const uint32_t total = static_cast<uint32_t>(stream.size());
    const std::vector<uint32_t> cuts = {0, 1, 1500001, 1500001, 2200000, total};
    for (const pack::EncoderOptions& eo : {pack::EncoderOptions{2, true}, pack::EncoderOptions{1, false}}) {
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
        for (size_t i = 0; i + 1 < cuts.size(); ++i) {
            const bool more = i + 2 < cuts.size();
            const Bytes expected = whole.encode_entry(cuts[i], cuts[i + 1], i > 0, more);
            Bytes got;
            window.encode_entry(cuts[i], cuts[i + 1], i > 0, more,
                                [&](const uint8_t* b, size_t n) { got.insert(got.end(), b, b + n); });
            EXPECT_TRUE(got == expected) << "level " << eo.level << ", entry " << i;
        }
        EXPECT_EQ(handed, stream.size());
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
