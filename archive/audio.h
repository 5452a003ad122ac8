// The RAR 2.0 audio predictor: one adaptive linear predictor per channel.
// The decoder and the packer share this one implementation, so whatever the
// packer predicts is exactly what the decoder will predict. The per-byte
// steps are inline: the decoder runs them once for every byte of audio.
#pragma once
#include <cstdint>

// Bytes of one channel whose errors are recorded but not yet summed.
constexpr int AUDIO_ADAPT_INTERVAL = 32;

struct ChannelState {
    int32_t weight[5];      // k1..k5, within -17..16
    int32_t history[4];     // d1..d4
    int32_t last_delta;     // -128..127
    uint32_t error_sum[11]; // errors since the last adaptation, less the pending ones
    uint32_t byte_count;    // bytes of this channel since the last reset
    int32_t last_value;     // last output value before reduction to a byte
    // The errors of the bytes since the last adaptation, kept as the scaled
    // residual and the five predictor inputs of each byte; they are added to
    // error_sum (audio_sum_errors) when the weights adapt, which gives the
    // same sums as adding them byte by byte, at a fraction of the cost.
    uint32_t pending;
    int16_t pending_error[AUDIO_ADAPT_INTERVAL];
    int16_t pending_input[5][AUDIO_ADAPT_INTERVAL];
};

struct AudioState {
    ChannelState channels[4];
    int32_t channel_delta;  // last_delta of the most recent byte, any channel
};

// Adds the pending errors into error_sum: index 0 gets |e|, index 2j - 1
// gets |e - x_j| and 2j gets |e + x_j| for the inputs x_1..x_5 (d1..d4 and
// the channel delta), e being 8 times the residual as a signed byte.
void audio_sum_errors(ChannelState& v);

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
    // Every value fits 16 bits: e within -1024..1016, the inputs within -255..255.
    if (v.pending >= AUDIO_ADAPT_INTERVAL)  // only for a state not built by these steps
        audio_sum_errors(v);
    const uint32_t n = v.pending++;
    v.pending_error[n] = static_cast<int16_t>(e);
    for (int j = 0; j < 4; ++j)
        v.pending_input[j][n] = static_cast<int16_t>(v.history[j]);
    v.pending_input[4][n] = static_cast<int16_t>(channel_delta);
    v.last_delta = static_cast<int8_t>(static_cast<uint8_t>((value - v.last_value) & 0xFF));
    channel_delta = v.last_delta;
    v.last_value = value;
    if (v.byte_count % AUDIO_ADAPT_INTERVAL == 0)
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
