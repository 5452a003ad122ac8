// The audio predictor on its own: the example sequences, the error sums, the
// adaptation and its limits, and how channels inform one another.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "archive/decode/audio_predictor.h"

namespace {

std::vector<int> decode_channel0(const std::vector<int>& symbols)
{
    AudioState audio{};
    std::vector<int> out;
    for (int s : symbols)
        out.push_back(decode_audio_byte(audio, 0, s));
    return out;
}

}  // namespace

TEST(AudioPredictor, FreshChannelFollowsItsPreviousByte)
{
    EXPECT_EQ(decode_channel0({16, 240, 0, 8}), (std::vector<int>{240, 0, 0, 248}));
}

TEST(AudioPredictor, AdaptsAfterEvery32BytesOfAChannel)
{
    AudioState audio{};
    for (int i = 1; i <= 32; ++i)
        EXPECT_EQ(decode_audio_byte(audio, 0, 8), (256 - 8 * i) & 255) << "byte " << i;
    EXPECT_EQ(audio.channels[0].weight[0], 1);
    for (int j = 1; j < 5; ++j)
        EXPECT_EQ(audio.channels[0].weight[j], 0);
    for (uint32_t sum : audio.channels[0].error_sum)
        EXPECT_EQ(sum, 0u);
    EXPECT_EQ(decode_audio_byte(audio, 0, 8), 247);
}

TEST(AudioPredictor, HighSymbolsCountAsNegativeResiduals)
{
    // Symbol 200 is the residual -56: the error is 8 * -56, the byte 0 - 200.
    AudioState audio{};
    EXPECT_EQ(decode_audio_byte(audio, 0, 200), 56);
    audio_sum_errors(audio.channels[0]);
    EXPECT_EQ(audio.channels[0].error_sum[0], 448u);
    EXPECT_EQ(audio.channels[0].last_delta, 56);
    EXPECT_EQ(audio.channels[0].last_value, -200);
}

TEST(AudioPredictor, AdaptationPicksTheSmallestSumAndKeepsWeightsInRange)
{
    struct Case {
        const char* what;
        std::vector<uint32_t> sums;  // the eleven error sums before the 32nd byte
        int weight;                  // index of the weight under test
        int before;
        int after;
    };
    const uint32_t hi = 1000;
    const uint32_t top = 0xFFFFFFF0u;
    const std::vector<Case> cases = {
        {"k1 down from -16", {hi, 1, hi, hi, hi, hi, hi, hi, hi, hi, hi}, 0, -16, -17},
        {"k1 stays at -17", {hi, 1, hi, hi, hi, hi, hi, hi, hi, hi, hi}, 0, -17, -17},
        {"k2 up from 15", {hi, hi, hi, hi, 1, hi, hi, hi, hi, hi, hi}, 1, 15, 16},
        {"k2 stays at 16", {hi, hi, hi, hi, 1, hi, hi, hi, hi, hi, hi}, 1, 16, 16},
        {"k5 down", {hi, hi, hi, hi, hi, hi, hi, hi, hi, 1, hi}, 4, 3, 2},
        {"k5 up", {hi, hi, hi, hi, hi, hi, hi, hi, hi, hi, 1}, 4, 3, 4},
        {"tie goes to the lower index", {hi, hi, hi, 2, hi, hi, 2, hi, hi, hi, hi}, 1, 0, -1},
        {"tie with index 0 changes nothing", {2, hi, 2, 2, 2, 2, 2, 2, 2, 2, 2}, 0, 5, 5},
        {"unsigned comparison", {top, top, top, top, top, top, top, 0x7FFFFFFFu, top, top, top}, 3, 0, -1},
    };
    for (const Case& c : cases) {
        AudioState audio{};
        ChannelState& v = audio.channels[0];
        v.byte_count = 31;
        v.weight[c.weight] = c.before;
        for (int i = 0; i < 11; ++i)
            v.error_sum[i] = c.sums[i];
        // Symbol 0 with an all-zero history adds nothing to any sum.
        decode_audio_byte(audio, 0, 0);
        EXPECT_EQ(v.weight[c.weight], c.after) << c.what;
        for (uint32_t sum : v.error_sum)
            EXPECT_EQ(sum, 0u) << c.what;
    }
}

TEST(AudioPredictor, ChannelDeltaComesFromThePreviousByteOfAnyChannel)
{
    AudioState audio{};
    audio.channels[1].weight[4] = 8;  // channel 1 adds the last delta of the stream
    EXPECT_EQ(decode_audio_byte(audio, 0, 16), 240);  // channel 0: delta -16
    EXPECT_EQ(audio.channel_delta, -16);
    // Channel 1 predicts 0 + (-16) from channel 0's delta; residual 8 gives 232.
    EXPECT_EQ(decode_audio_byte(audio, 1, 8), 232);
    EXPECT_EQ(audio.channel_delta, -24);
    // Its error sums 9 and 10 use the delta from before the byte: |64 + 16|, |64 - 16|.
    audio_sum_errors(audio.channels[1]);
    EXPECT_EQ(audio.channels[1].error_sum[9], 80u);
    EXPECT_EQ(audio.channels[1].error_sum[10], 48u);
}

TEST(AudioPredictor, ResidualRoundTripsThroughPrediction)
{
    AudioState encoder{};
    AudioState decoder{};
    for (int i = 0; i < 500; ++i) {
        const uint8_t actual = static_cast<uint8_t>((i * 37) ^ (i >> 2));
        const int channel = i % 3;
        ChannelState& v = encoder.channels[channel];
        const int predicted = audio_predict(v, encoder.channel_delta);
        const int s = audio_residual(predicted, actual);
        audio_apply(v, encoder.channel_delta, predicted, s);
        ASSERT_EQ(decode_audio_byte(decoder, channel, s), actual) << "byte " << i;
    }
}

TEST(AudioPredictor, ErrorSumsFollowTheirDefinitionByteByByte)
{
    // The sums are kept as records and added up when a channel adapts; at
    // any byte they must equal the sums of the definition.
    AudioState audio{};
    uint32_t want[2][11] = {};
    uint32_t seed = 9;
    for (int i = 0; i < 700; ++i) {
        const int ch = i % 2;
        ChannelState& v = audio.channels[ch];
        seed = seed * 1103515245u + 12345u;
        const int s = static_cast<int>((seed >> 16) & 0xFF) / (i % 5 + 1);  // residuals of many sizes
        const int32_t x[5] = {v.last_delta, v.last_delta - v.history[0], v.history[1], v.history[2],
                              audio.channel_delta};
        const int32_t e = 8 * static_cast<int8_t>(s);
        want[ch][0] += static_cast<uint32_t>(std::abs(e));
        for (int j = 0; j < 5; ++j) {
            want[ch][2 * j + 1] += static_cast<uint32_t>(std::abs(e - x[j]));
            want[ch][2 * j + 2] += static_cast<uint32_t>(std::abs(e + x[j]));
        }
        decode_audio_byte(audio, ch, s);
        if (v.byte_count % 32 == 0)
            std::fill(std::begin(want[ch]), std::end(want[ch]), 0u);
        ChannelState summed = v;
        audio_sum_errors(summed);
        for (int k = 0; k < 11; ++k)
            ASSERT_EQ(summed.error_sum[k], want[ch][k]) << "byte " << i << " sum " << k;
    }
}

TEST(AudioPredictor, EveryWayOfSummingAWindowGivesTheSameSumsAndPick)
{
    // Records at their extremes, all zero (every sum ties) and at random:
    // symbols as large residuals of either sign, deltas up to the byte's
    // limits, so that every 16-bit lane of the vector ways meets its largest
    // values. Random records with a small range make near ties.
    uint32_t seed = 5;
    auto next = [&seed](int range) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int8_t>(static_cast<int>(seed >> 16 & 0xFF) % range - range / 2);
    };
    for (int round = 0; round < 300; ++round) {
        const int range = round % 2 ? 256 : 5;
        ChannelState v{};
        for (int i = 0; i < AUDIO_ADAPT_INTERVAL; ++i) {
            v.record_symbol[i] = round == 0 ? int8_t{-128} : round == 1 ? int8_t{0} : next(range);
            v.record_cross[i] = round == 0 ? int8_t{127} : round == 1 ? int8_t{0} : next(range);
        }
        for (int8_t& d : v.record_d1)
            d = round == 0 ? static_cast<int8_t>((&d - v.record_d1) % 2 ? 127 : -128) : round == 1 ? int8_t{0} : next(range);
        uint32_t want[11] = {};
        audio_window_sums(v, want, AudioWindowSums::PLAIN);
        const int want_pick = static_cast<int>(std::min_element(std::begin(want), std::end(want)) - want);
        for (AudioWindowSums way : {AudioWindowSums::PLAIN, AudioWindowSums::SSE2, AudioWindowSums::AVX2}) {
            if (!audio_window_sums_run(way))
                continue;
            SCOPED_TRACE(testing::Message() << "way " << static_cast<int>(way) << " round " << round);
            uint32_t got[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};  // sums are added to
            audio_window_sums(v, got, way);
            for (int k = 0; k < 11; ++k)
                ASSERT_EQ(got[k], want[k] + static_cast<uint32_t>(k + 1)) << "sum " << k;
            ASSERT_EQ(audio_window_pick(v, way), want_pick);
        }
    }
}
