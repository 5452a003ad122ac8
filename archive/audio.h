// The RAR 2.0 audio predictor: one adaptive linear predictor per channel.
// The decoder and the packer share this one implementation, so whatever the
// packer predicts is exactly what the decoder will predict.
#pragma once
#include <cstdint>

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

// Starts the next byte of channel v: counts it, shifts the history and
// returns the predicted byte (0..255).
int audio_predict(ChannelState& v, int32_t channel_delta);

// Finishes the byte begun by audio_predict with residual symbol s (0..255):
// accumulates errors, updates the deltas, adapts every 32 bytes, and returns
// the output byte.
uint8_t audio_apply(ChannelState& v, int32_t& channel_delta, int predicted, int s);

// The residual that makes audio_apply produce `actual` after a prediction.
inline int audio_residual(int predicted, uint8_t actual)
{
    return (predicted - actual) & 0xFF;
}

// Decodes one residual symbol of `channel`.
uint8_t decode_audio_byte(AudioState& audio, int channel, int s);
