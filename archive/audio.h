// The RAR 2.0 audio predictor: one adaptive linear predictor per channel.
// The decoder and the packer share this one implementation, so whatever the
// packer predicts is exactly what the decoder will predict. The per-byte
// steps are inline: the decoder runs them once for every byte of audio.
#pragma once
#include <cstdint>
#include <cstdlib>

struct ChannelState {
    int32_t weight[5];      // k1..k5, within -17..16
    int32_t history[4];     // d1..d4
    int32_t last_delta;     // -128..127
    uint32_t error_sum[11]; // errors since the last adaptation
    uint32_t byte_count;    // bytes of this channel since the last reset
    int32_t last_value;     // last output value before reduction to a byte
};

struct AudioState {
    ChannelState channels[4];
    int32_t channel_delta;  // last_delta of the most recent byte, any channel
};

// Every 32 bytes of a channel: nudges the weight whose change would have
// given the smallest error sum (ties to the lower index), clears the sums.
void audio_adapt(ChannelState& v);

// Starts the next byte of channel v: counts it, shifts the history and
// returns the predicted byte (0..255).
inline int audio_predict(ChannelState& v, int32_t channel_delta)
{
    v.byte_count += 1;
    int32_t* d = v.history;
    d[3] = d[2];
    d[2] = d[1];
    d[1] = v.last_delta - d[0];
    d[0] = v.last_delta;
    const int32_t* k = v.weight;
    const int32_t p = 8 * v.last_value + k[0] * d[0] + k[1] * d[1] + k[2] * d[2] + k[3] * d[3] +
                      k[4] * channel_delta;
    return (p >> 3) & 0xFF;
}

// Finishes the byte begun by audio_predict with residual symbol s (0..255):
// accumulates errors, updates the deltas, adapts every 32 bytes, and returns
// the output byte.
inline uint8_t audio_apply(ChannelState& v, int32_t& channel_delta, int predicted, int s)
{
    const int32_t value = predicted - s;
    const int32_t e = 8 * static_cast<int8_t>(static_cast<uint8_t>(s));  // s >= 128 is s - 256
    const int32_t* d = v.history;
    // Index 0: the current weights; 2j - 1 and 2j: weight j one lower, one higher.
    const int32_t input[11] = {0, d[0], -d[0], d[1], -d[1], d[2], -d[2], d[3], -d[3], channel_delta,
                               -channel_delta};
    for (int i = 0; i < 11; ++i)
        v.error_sum[i] += static_cast<uint32_t>(std::abs(e - input[i]));
    v.last_delta = static_cast<int8_t>(static_cast<uint8_t>((value - v.last_value) & 0xFF));
    channel_delta = v.last_delta;
    v.last_value = value;
    if (v.byte_count % 32 == 0)
        audio_adapt(v);
    return static_cast<uint8_t>(value & 0xFF);
}

// The residual that makes audio_apply produce `actual` after a prediction.
inline int audio_residual(int predicted, uint8_t actual)
{
    return (predicted - actual) & 0xFF;
}

// Decodes one residual symbol of `channel`.
inline uint8_t decode_audio_byte(AudioState& audio, int channel, int s)
{
    ChannelState& v = audio.channels[channel];
    const int predicted = audio_predict(v, audio.channel_delta);
    return audio_apply(v, audio.channel_delta, predicted, s);
}
