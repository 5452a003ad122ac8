// The RAR 2.0 audio predictor: one adaptive linear predictor per channel.
// The decoder and the packer share this one implementation, so whatever the
// packer predicts is exactly what the decoder will predict. The per-byte
// steps are inline: the decoder runs them once for every byte of audio. The
// decoder's batches of bytes (audio_batch.h) are built on it.
#pragma once
#include <cstddef>
#include <cstdint>


// Bytes of one channel between two adaptations.
constexpr int AUDIO_ADAPT_INTERVAL = 32;

// Slots of record_d1 before the first byte of a window.
constexpr int AUDIO_LEAD = 4;

struct ChannelState {
    int32_t weight[5];      // k1..k5, within -17..16
    int32_t history[4];     // d1..d4
    int32_t last_delta;     // -128..127
    uint32_t error_sum[11]; // errors since the last adaptation, less the records not yet summed
    uint32_t byte_count;    // bytes of this channel since the last reset
    int32_t last_value;     // last output value before reduction to a byte
    // Records of the bytes since the last adaptation, from which the error
    // sums are made in one go when the weights adapt (or audio_sum_errors
    // asks): the byte that brought byte_count to b is record (b - 1) % 32.
    // It keeps its symbol, its channel delta and its d1 (its last_delta
    // before it); d2, d3 and d4 are differences of the d1 of the byte and
    // the three before it. record_d1 starts with AUDIO_LEAD slots that hold
    // the d1 of the previous window's last bytes, and ends with one spare
    // slot: each byte's delta is also written at once where the next byte's
    // record takes it, so the last byte of a window leaves its delta there.
    uint32_t summed;        // records of this window already added into error_sum
    int8_t record_symbol[AUDIO_ADAPT_INTERVAL];
    int8_t record_cross[AUDIO_ADAPT_INTERVAL];
    int8_t record_d1[AUDIO_LEAD + AUDIO_ADAPT_INTERVAL + 1];
};

struct AudioState {
    ChannelState channels[4];
    int32_t channel_delta;  // last_delta of the most recent byte, any channel
};

// Adds the records not yet summed into error_sum: index 0 gets |e|, index
// 2j - 1 gets |e - x_j| and 2j gets |e + x_j| for the inputs x_1..x_5 (d1..d4
// and the channel delta), e being 8 times the residual as a signed byte.
void audio_sum_errors(ChannelState& v);

// The ways to add up the errors of a whole window of records: one record
// at a time, or eight or sixteen at a time in vector registers. Adaptation
// takes the widest the processor runs; each one gives the same sums.
enum class AudioWindowSums { PLAIN, SSE2, AVX2 };
bool audio_window_sums_run(AudioWindowSums way);
// Adds the errors of all 32 records of v to sum, the way given (which must run).
void audio_window_sums(const ChannelState& v, uint32_t (&sum)[11], AudioWindowSums way);
// The index of the smallest of those sums alone (the lowest on ties), the way given.
int audio_window_pick(const ChannelState& v, AudioWindowSums way);

// After every 32nd byte of a channel: nudges the weight whose change would
// have given the smallest error sum (ties to the lower index), clears the sums.
void audio_adapt(ChannelState& v);
// audio_adapt for a channel none of whose errors were ever summed (error_sum
// all 0, summed 0), as the decoder has it: the window's records alone decide.
// Returns the nudge made: 2j + 1 for weight j down, 2j + 2 up, 0 for none.
int audio_adapt_window(ChannelState& v);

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

// Keeps the record of the byte that brought the channel's count to byte_count.
inline void audio_record(ChannelState& v, uint32_t byte_count, int s, int32_t d1, int32_t channel_delta)
{
    const uint32_t n = (byte_count - 1) % AUDIO_ADAPT_INTERVAL;
    v.record_symbol[n] = static_cast<int8_t>(s);
    v.record_cross[n] = static_cast<int8_t>(channel_delta);
    v.record_d1[AUDIO_LEAD + n] = static_cast<int8_t>(d1);
}

// Finishes the byte begun by audio_predict with residual symbol s (0..255):
// records its errors, updates the deltas, adapts every 32 bytes, and returns
// the output byte.
inline uint8_t audio_apply(ChannelState& v, int32_t& channel_delta, int predicted, int s)
{
    const int32_t value = predicted - s;
    audio_record(v, v.byte_count, s, v.history[0], channel_delta);
    v.last_delta = static_cast<int8_t>(static_cast<uint8_t>((value - v.last_value) & 0xFF));
    // The next byte's d1, where its record takes it (the decoder's batches
    // write it only here).
    v.record_d1[AUDIO_LEAD + (v.byte_count - 1) % AUDIO_ADAPT_INTERVAL + 1] = static_cast<int8_t>(v.last_delta);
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
