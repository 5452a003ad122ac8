// The RAR 2.0 audio predictor: one adaptive linear predictor per channel.
// The decoder and the packer share this one implementation, so whatever the
// packer predicts is exactly what the decoder will predict. The per-byte
// steps are inline: the decoder runs them once for every byte of audio.
#pragma once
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
    // the d1 of the previous window's last bytes.
    uint32_t summed;        // records of this window already added into error_sum
    int8_t record_symbol[AUDIO_ADAPT_INTERVAL];
    int8_t record_cross[AUDIO_ADAPT_INTERVAL];
    int8_t record_d1[AUDIO_LEAD + AUDIO_ADAPT_INTERVAL];
};

struct AudioState {
    ChannelState channels[4];
    int32_t channel_delta;  // last_delta of the most recent byte, any channel
};

// Adds the records not yet summed into error_sum: index 0 gets |e|, index
// 2j - 1 gets |e - x_j| and 2j gets |e + x_j| for the inputs x_1..x_5 (d1..d4
// and the channel delta), e being 8 times the residual as a signed byte.
void audio_sum_errors(ChannelState& v);

// After every 32nd byte of a channel: nudges the weight whose change would
// have given the smallest error sum (ties to the lower index), clears the sums.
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

// ---- runs of bytes ----------------------------------------------------------
//
// decode_audio_byte keeps d1..d4 and the exact last value up to date at
// every byte. The decoder's runs of bytes need neither: d2, d3 and d4 are
// differences of the d1 of the byte and of the three before it, which the
// records hold, and only the low 8 bits of the value count. So during a run
// a channel's history is left alone and its last_value is kept loose (it
// may differ from the true value by a multiple of 256, which saves a
// reduction on the chain from one byte to the next); audio_settle() puts
// both right afterwards. The prediction, less 8 times the last value, is
//   (k1 + k2) d1 + (k3 - k2) p1 + (k4 - k3) p2 - k4 p3 + k5 cd
// with p1..p3 the d1 of the three bytes before; these folded weights change
// only when the channel adapts.

inline void audio_fold(const ChannelState& v, int32_t (&w)[5])
{
    const int32_t* k = v.weight;
    w[0] = k[0] + k[1];
    w[1] = k[2] - k[1];
    w[2] = k[3] - k[2];
    w[3] = -k[3];
    w[4] = k[4];
}

// Finishes a byte of a run: records it, moves value and delta on, adapts
// every 32 bytes (folding the new weights into w). x is the prediction less
// 8 times the value (8 times that is a multiple of 8, so it passes through
// the shift whole), n the byte's record.
inline uint8_t audio_run_finish(ChannelState& v, int32_t (&w)[5], uint32_t n, int32_t& value, int32_t& ld,
                                int32_t& channel_delta, int32_t x, int s)
{
    v.record_symbol[n] = static_cast<int8_t>(s);
    v.record_cross[n] = static_cast<int8_t>(channel_delta);
    v.record_d1[AUDIO_LEAD + n] = static_cast<int8_t>(ld);
    const uint32_t next = (static_cast<uint32_t>(value) - static_cast<uint32_t>(s)) + static_cast<uint32_t>(x >> 3);
    ld = static_cast<int8_t>(static_cast<uint8_t>(next - static_cast<uint32_t>(value)));
    channel_delta = ld;
    value = static_cast<int32_t>(next);
    if (n == AUDIO_ADAPT_INTERVAL - 1) {
        audio_adapt(v);
        audio_fold(v, w);
    }
    return static_cast<uint8_t>(next);
}

// A byte of a run of several channels taken in turn, on the channel's state
// where it lies: a channel's own values are needed again only a round later.
inline uint8_t audio_run_step(ChannelState& v, int32_t (&w)[5], int32_t& channel_delta, int s)
{
    const uint32_t n = v.byte_count % AUDIO_ADAPT_INTERVAL;
    v.byte_count += 1;
    const int8_t* r = v.record_d1 + n;  // r[AUDIO_LEAD]: this byte
    const int32_t own = w[0] * v.last_delta + w[1] * r[3] + w[2] * r[2] + w[3] * r[1];
    return audio_run_finish(v, w, n, v.last_value, v.last_delta, channel_delta, own + w[4] * channel_delta, s);
}

// A run of one channel, whose every byte follows the one before on the
// chain: its value, delta and count are held in locals, and the weights of
// d1 and of the channel delta (the same value, as the last byte of the
// stream was the channel's own) fold into one multiply.
struct AudioLane {
    int32_t ld;
    int32_t value;
    uint32_t count;

    void load(const ChannelState& v)
    {
        ld = v.last_delta;
        value = v.last_value;
        count = v.byte_count;
    }
    void store(ChannelState& v) const
    {
        v.last_delta = ld;
        v.last_value = value;
        v.byte_count = count;
    }
    uint8_t step(ChannelState& v, int32_t (&w)[5], int32_t& channel_delta, int s)
    {
        const uint32_t n = count % AUDIO_ADAPT_INTERVAL;
        count += 1;
        const int8_t* r = v.record_d1 + n;
        const int32_t older = w[1] * r[3] + w[2] * r[2] + w[3] * r[1];
        return audio_run_finish(v, w, n, value, ld, channel_delta, (w[0] + w[4]) * ld + older, s);
    }
};

// After a run: the exact last value and the history, from the records.
void audio_settle(ChannelState& v);
