#include "archive/audio.h"

#include <cstdlib>

namespace {

// Index of the smallest error sum; ties go to the lower index.
int smallest_error(const uint32_t (&sums)[11])
{
    int pick = 0;
    for (int i = 1; i < 11; ++i)
        if (sums[i] < sums[pick])
            pick = i;
    return pick;
}

// Index 2j-1 lowers weight j-1 (0-based), index 2j raises it.
void adapt(ChannelState& v)
{
    int pick = smallest_error(v.error_sum);
    for (uint32_t& sum : v.error_sum)
        sum = 0;
    if (pick == 0)
        return;
    int32_t& k = v.weight[(pick - 1) / 2];
    if (pick % 2 == 1) {
        if (k >= -16)
            --k;
    } else if (k <= 15) {
        ++k;
    }
}

int32_t to_signed_byte(int32_t x)
{
    return static_cast<int8_t>(static_cast<uint8_t>(x & 0xFF));
}

}  // namespace

int audio_predict(ChannelState& v, int32_t channel_delta)
{
    v.byte_count += 1;
    int32_t* d = v.history;
    d[3] = d[2];
    d[2] = d[1];
    d[1] = v.last_delta - d[0];
    d[0] = v.last_delta;
    const int32_t* k = v.weight;
    int32_t p = 8 * v.last_value + k[0] * d[0] + k[1] * d[1] + k[2] * d[2] + k[3] * d[3] +
                k[4] * channel_delta;
    return (p >> 3) & 0xFF;
}

uint8_t audio_apply(ChannelState& v, int32_t& channel_delta, int predicted, int s)
{
    int32_t value = predicted - s;
    int32_t e = 8 * to_signed_byte(s);
    const int32_t* d = v.history;
    const int32_t inputs[5] = {d[0], d[1], d[2], d[3], channel_delta};
    v.error_sum[0] += std::abs(e);
    for (int j = 0; j < 5; ++j) {
        v.error_sum[2 * j + 1] += std::abs(e - inputs[j]);
        v.error_sum[2 * j + 2] += std::abs(e + inputs[j]);
    }
    v.last_delta = to_signed_byte(value - v.last_value);
    channel_delta = v.last_delta;
    v.last_value = value;
    if (v.byte_count % 32 == 0)
        adapt(v);
    return static_cast<uint8_t>(value & 0xFF);
}

uint8_t decode_audio_byte(AudioState& audio, int channel, int s)
{
    ChannelState& v = audio.channels[channel];
    int predicted = audio_predict(v, audio.channel_delta);
    return audio_apply(v, audio.channel_delta, predicted, s);
}
