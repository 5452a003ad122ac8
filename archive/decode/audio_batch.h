// The audio decoder's batches: the predictor of audio_predictor.h run over
// rounds of one byte per channel, with the channels' state in registers,
// for the audio fast loop.
#pragma once
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "archive/decode/audio_predictor.h"

// ---- batches of rounds ------------------------------------------------------
//
// decode_audio_byte keeps d1..d4 and the exact last value up to date at
// every byte. The decoder's batches need neither: d2, d3 and d4 are
// differences of the d1 of the byte and of the three before it, which the
// records hold, and only the low 8 bits of the value count. So during a
// batch a channel's history is left alone and its last_value is kept loose
// (it may differ from the true value by a multiple of 256); audio_settle()
// puts both right afterwards. The prediction, less 8 times the last value, is
//   x = f0 d1 + f1 p1 + f2 p2 + f3 p3 + k5 cd
// with p1..p3 the d1 of the three bytes before and the folded weights
//   f0 = k1 + k2, f1 = k3 - k2, f2 = k4 - k3, f3 = -k4,
// which change only when the channel adapts. The byte's delta is
// (x >> 3) - s as a signed byte: bits 3..10 of x - 8 s.
//
// Only the delta is on the chain from one byte to the next, and only bits
// 0..10 of x count. So each channel keeps its deltas' terms for the coming
// bytes in one 64-bit word of four signed 16-bit fields: field j holds the
// sum of the terms for the byte j + 1 rounds ahead. A new delta adds all
// its terms at once, as one product with the folded weights packed in
// fields (f0 in field 0, f1 in field 1, ...), and the word moves on by one
// field a round, an arithmetic shift by 16. A field's sum is at most
// 4 * 34 * 128 < 2^15 either side of 0, so the word holds 2^15 above the
// sums: the shift then takes no borrow from the field it drops, and the
// 2^15 falls outside the 11 bits that count.
//
// With one channel d1 is the channel delta, on the chain itself: its term
// stays out of the word (f0 is 0 there) and is folded into cd's weight.
//
// The sum is worked out at 2^53 times its size, modulo 2^64: the delta's 8
// bits are then the top 8 bits of the sum, and one arithmetic shift takes
// them out with their sign, ready for the next multiplies.

constexpr int AUDIO_SCALE_SHIFT = 53;
constexpr uint64_t AUDIO_FIELD_ROUNDING = 1u << 15;
static_assert(4 * 34 * 128 < AUDIO_FIELD_ROUNDING, "a field's sum stays within its half of 16 bits");

// x, computed in full before it is used: the compiler may otherwise
// re-order a sum of wrapping terms so that the term on the chain is added
// first and waits for all the others.
inline uint64_t audio_settled(uint64_t x)
{
#if defined(__GNUC__)
    asm("" : "+r"(x));
#endif
    return x;
}

// p, as a value the compiler cannot see through: kept in a register as it is.
template <typename T>
inline T* audio_opaque(T* p)
{
#if defined(__GNUC__)
    asm("" : "+r"(p));
#endif
    return p;
}

inline uint64_t audio_scaled(int32_t x)
{
    return static_cast<uint64_t>(static_cast<int64_t>(x)) << AUDIO_SCALE_SHIFT;
}

// A word of terms moved on by one round, with the terms of a new delta added.
inline uint64_t audio_next_terms(uint64_t terms, int64_t delta, uint64_t packed)
{
    const uint64_t moved = static_cast<uint64_t>(static_cast<int64_t>(terms) >> 16);
    return moved + static_cast<uint64_t>(delta) * packed + AUDIO_FIELD_ROUNDING;
}

#if defined(__SSE2__)
// Writes the 64 bytes of a whole window of two channels in step: byte 2 r + c
// is channel c's value after its deltas d_c[0..r]. The deltas are laid out
// as the bytes go, two channels interleaved, and summed along each channel
// (a running sum with a stride of two bytes), 16 bytes at a time, each
// vector going on from the last pair of the one before. value[c] is the
// channel's value before the window and after it (its low 8 bits count).
inline void audio_write_pair_window(const int8_t* d0, const int8_t* d1, uint32_t (&value)[2], uint8_t* at)
{
    auto load = [](const int8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    const __m128i a_low = load(d0), a_high = load(d0 + 16);
    const __m128i b_low = load(d1), b_high = load(d1 + 16);
    const __m128i bytes[4] = {_mm_unpacklo_epi8(a_low, b_low), _mm_unpackhi_epi8(a_low, b_low),
                              _mm_unpacklo_epi8(a_high, b_high), _mm_unpackhi_epi8(a_high, b_high)};
    __m128i carry = _mm_set1_epi16(static_cast<int16_t>((value[0] & 0xFF) | (value[1] & 0xFF) << 8));
    for (int i = 0; i < 4; ++i) {
        __m128i x = bytes[i];
        x = _mm_add_epi8(x, _mm_slli_si128(x, 2));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 4));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 8));
        x = _mm_add_epi8(x, carry);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 16 * i), x);
        // The last pair, in every pair.
        carry = _mm_shuffle_epi32(_mm_shufflehi_epi16(x, 0xFF), 0xFF);
    }
    const uint32_t last = static_cast<uint32_t>(_mm_cvtsi128_si32(carry));
    value[0] = last & 0xFF;
    value[1] = last >> 8 & 0xFF;
}
#endif

// The change of a channel's folded weights (see AudioRounds) that one nudge
// of its weights makes: moved[i] the packed change moved down by i fields,
// so that moved[0] is the change of the packed weights, and the change of
// the scaled cross weight. One table for one channel, one for more.
struct AudioNudge {
    uint64_t moved[4];
    uint64_t cross;
};

constexpr AudioNudge audio_nudge(int nudge, bool one_channel)
{
    AudioNudge n{};
    if (nudge == 0)
        return n;
    const int j = (nudge - 1) / 2;  // weight k_{j+1}
    const int64_t step = nudge % 2 == 1 ? -1 : 1;
    // f0 = k1 + k2 (one channel: in the cross weight), f1 = k3 - k2, f2 = k4 - k3, f3 = -k4.
    const int64_t f[4] = {one_channel ? 0 : step * ((j == 0) + (j == 1)), step * ((j == 2) - (j == 1)),
                          step * ((j == 3) - (j == 2)), -step * (j == 3)};
    for (int i = 0; i < 4; ++i)
        for (int m = i; m < 4; ++m)
            n.moved[i] += static_cast<uint64_t>(f[m]) << (16 * (m - i));
    n.cross = static_cast<uint64_t>(step * ((j == 4) + (one_channel && j < 2))) << AUDIO_SCALE_SHIFT;
    return n;
}

template <bool OneChannel>
struct AudioNudges {
    AudioNudge of[11];
    constexpr AudioNudges() : of{}
    {
        for (int i = 0; i < 11; ++i)
            of[i] = audio_nudge(i, OneChannel);
    }
};

template <bool OneChannel>
constexpr AudioNudges<OneChannel> AUDIO_NUDGES{};

// A batch of rounds of channels 0..N-1 (one byte of each in turn), with the
// channels' state in locals, written back by store(). A batch ends at the
// latest where a channel's window of records is full; end_batch() adapts it there.
//
// Channels are in step when their windows are equally filled, as they stay
// once they are, the bytes going round the channels in order. Then the
// symbols are decoded straight into their records (the round's record is
// the same for every channel), and each byte writes its d1 and channel-delta
// records. Otherwise (the stream has changed its number of channels) the
// symbols wait in the window and each byte writes all its records.
//
// With two channels in step, the bytes themselves are written after each
// batch from the deltas in the records (write_out), in vectors, which
// takes an add and a store per byte, and two registers, out of the rounds.
template <uint32_t N, bool InStep>
struct AudioRounds {
    static constexpr bool late_output = InStep && N == 2;

    uint64_t terms[N];         // the fields of the coming bytes' terms
    uint64_t packed[N];        // f0 (more channels only) .. f3, one per field
    uint64_t cross_weight[N];  // scaled; one channel: f0 + k5
    uint32_t value[N];         // the loose last_value (late_output: as of the last write_out)
    uint32_t filled[N];        // records of the window so far: byte_count % 32
    int64_t cross;             // the channel delta

    // With one channel, the stream's last byte must be its own (its d1 the
    // channel delta): the fold of the weights counts on it.
    void load(AudioState& a)
    {
        for (uint32_t c = 0; c < N; ++c) {
            ChannelState& v = a.channels[c];
            value[c] = static_cast<uint32_t>(v.last_value);
            filled[c] = v.byte_count % AUDIO_ADAPT_INTERVAL;
            // The coming byte's d1, where a batch's byte would have left it.
            v.record_d1[AUDIO_LEAD + filled[c]] = static_cast<int8_t>(v.last_delta);
            fold(v, c);
        }
        cross = a.channel_delta;
    }
    // Whether channels 0..N-1 are in step.
    static bool in_step(const AudioState& a)
    {
        for (uint32_t c = 1; c < N; ++c)
            if (a.channels[c].byte_count % AUDIO_ADAPT_INTERVAL != a.channels[0].byte_count % AUDIO_ADAPT_INTERVAL)
                return false;
        return true;
    }
    // The weights of channel c, and its coming bytes' terms worked out
    // anew from the d1 of its next byte and the three before.
    void fold(const ChannelState& v, uint32_t c)
    {
        const int32_t* k = v.weight;
        const int32_t f[4] = {N == 1 ? 0 : k[0] + k[1], k[2] - k[1], k[3] - k[2], -k[3]};
        packed[c] = 0;
        for (int j = 0; j < 4; ++j)
            packed[c] += static_cast<uint64_t>(static_cast<int64_t>(f[j])) << (16 * j);
        cross_weight[c] = audio_scaled(k[4] + (N == 1 ? k[0] + k[1] : 0));
        // Field j: the terms of the byte j + 1 rounds ahead from this d1
        // and the deltas before it, the sum of f[i + j] h[-i]: each h[-i]
        // times the packed weights moved down by i fields. Each field is
        // within 2^15 either side of 0, so with 2^15 added an arithmetic
        // shift by 16 drops the lowest without a borrow from the next.
        const int8_t* h = v.record_d1 + AUDIO_LEAD + filled[c];
        uint64_t moved = packed[c];
        terms[c] = AUDIO_FIELD_ROUNDING;
        for (int i = 0; i < 4; ++i) {
            terms[c] += static_cast<uint64_t>(int64_t{h[-i]}) * moved;
            moved = static_cast<uint64_t>(static_cast<int64_t>(moved + AUDIO_FIELD_ROUNDING) >> 16);
        }
    }
    // After channel c's adaptation made `nudge`, at the end of its window.
    // The folded weights and the terms are linear in the weights, and the
    // terms word is the fold of the weights before: so the nudge adds its
    // own part, the sum of h[-i] times its change moved by i fields, and the
    // adaptation's result need not wait for a fold anew.
    void nudge(const ChannelState& v, uint32_t c, int nudge)
    {
        const AudioNudge& n = AUDIO_NUDGES<N == 1>.of[nudge];
        const int8_t* h = v.record_d1 + AUDIO_LEAD + AUDIO_ADAPT_INTERVAL;  // the coming byte's d1
        packed[c] += n.moved[0];
        cross_weight[c] += n.cross;
        for (int i = 0; i < 4; ++i)
            terms[c] += static_cast<uint64_t>(int64_t{h[-i]}) * n.moved[i];
    }
    // Rounds until the first channel's window is full: 1..32.
    uint32_t rounds_to_adapt() const
    {
        uint32_t r = AUDIO_ADAPT_INTERVAL;
        for (uint32_t c = 0; c < N; ++c)
            r = AUDIO_ADAPT_INTERVAL - filled[c] < r ? AUDIO_ADAPT_INTERVAL - filled[c] : r;
        return r;
    }
    // The byte of channel c from symbol s (0..255), into value[c]
    // (late_output: only into the records); its delta goes to next_d1, the
    // d1 record of the channel's next byte.
    inline __attribute__((always_inline)) void step(uint32_t c, uint32_t s, int8_t* next_d1)
    {
        // The terms off the chain first; cd's product is added last.
        const uint64_t rest = (terms[c] << AUDIO_SCALE_SHIFT) - (uint64_t{s} << (AUDIO_SCALE_SHIFT + 3));
        const uint64_t y = audio_settled(rest) + cross_weight[c] * static_cast<uint64_t>(cross);
        const int64_t delta = static_cast<int64_t>(y) >> (AUDIO_SCALE_SHIFT + 3);
        // The next byte's d1.
        *next_d1 = static_cast<int8_t>(delta);
        terms[c] = audio_next_terms(terms[c], delta, packed[c]);
        cross = delta;
        if (!late_output)
            value[c] += static_cast<uint32_t>(delta);
    }
    // Where the symbols of round r of the batch go (see symbol_stride).
    uint8_t* symbols(AudioState& a, uint8_t* at, uint32_t r)
    {
        // Within the bytes of the whole array: the stride reaches the other channels.
        uint8_t* const records = reinterpret_cast<uint8_t*>(a.channels) + offsetof(ChannelState, record_symbol);
        return InStep ? records + filled[0] + r : at;
    }
    // From one channel's symbol to the next channel's, and from one round's
    // symbols to the next round's.
    static constexpr size_t symbol_stride = InStep ? sizeof(ChannelState) : 1;
    static constexpr size_t round_stride = InStep ? 1 : N;

    // Round r of a batch (r below rounds_to_adapt() at its start), its N
    // bytes to `at`, its symbols at `here` (symbols(a, at, r)). In step,
    // every record of the round is a constant away from `here`: the caller
    // hands it over as a value the compiler cannot see through (audio_opaque),
    // so that it is not worked out anew for each record, nor the stores of
    // several rounds merged through it.
    inline __attribute__((always_inline)) void round(AudioState& a, uint8_t* at, uint32_t r, uint8_t* here)
    {
        // N is a constant: the loop unrolls and the arrays stay in registers.
        for (uint32_t c = 0; c < N; ++c) {
            if (InStep) {
                uint8_t* const q = here + c * sizeof(ChannelState);  // the round's record_symbol
                constexpr size_t to_cross =
                    offsetof(ChannelState, record_cross) - offsetof(ChannelState, record_symbol);
                constexpr size_t to_next_d1 =
                    offsetof(ChannelState, record_d1) + AUDIO_LEAD + 1 - offsetof(ChannelState, record_symbol);
                q[to_cross] = static_cast<uint8_t>(cross);
                step(c, q[0], reinterpret_cast<int8_t*>(q + to_next_d1));
            } else {
                ChannelState& v = a.channels[c];
                const size_t m = size_t{filled[c]} + r;
                v.record_symbol[m] = static_cast<int8_t>(at[c]);
                v.record_cross[m] = static_cast<int8_t>(cross);
                step(c, at[c], v.record_d1 + m + AUDIO_LEAD + 1);
            }
            if (!late_output)
                at[c] = static_cast<uint8_t>(value[c]);
        }
    }
    // After a batch of `rounds` rounds whose bytes go to `at`: counts them,
    // and adapts the channels whose window is full.
    void end_batch(AudioState& a, uint8_t* at, uint32_t rounds)
    {
        const uint32_t from = filled[0];
        for (uint32_t c = 0; c < N; ++c) {
            ChannelState& v = a.channels[c];
            v.byte_count += rounds;
            filled[c] += rounds;
            if (filled[c] == AUDIO_ADAPT_INTERVAL) {
                nudge(v, c, audio_adapt_window(v));
                filled[c] = 0;
            }
        }
        // After the adaptation, which the next batch waits for: the
        // adaptation leaves the deltas of this batch's bytes as they were.
        if constexpr (late_output)
            write_out(a, at, from, rounds);
    }
    // The bytes of rounds [from, from + rounds) (late_output only), from the
    // deltas, each in the record after its byte's.
    void write_out(const AudioState& a, uint8_t* at, uint32_t from, uint32_t rounds)
    {
        const int8_t* d0 = a.channels[0].record_d1 + AUDIO_LEAD + 1 + from;
        const int8_t* d1 = a.channels[1].record_d1 + AUDIO_LEAD + 1 + from;
#if defined(__SSE2__)
        if (rounds == AUDIO_ADAPT_INTERVAL) {
            audio_write_pair_window(d0, d1, value, at);
            return;
        }
#endif
        for (uint32_t r = 0; r < rounds; ++r) {
            value[0] += static_cast<uint32_t>(d0[r]);
            value[1] += static_cast<uint32_t>(d1[r]);
            at[2 * r] = static_cast<uint8_t>(value[0]);
            at[2 * r + 1] = static_cast<uint8_t>(value[1]);
        }
    }
    void store(AudioState& a) const;
};

// After a batch: the exact last value and the history, from the records.
void audio_settle(ChannelState& v);

template <uint32_t N, bool InStep>
void AudioRounds<N, InStep>::store(AudioState& a) const
{
    for (uint32_t c = 0; c < N; ++c) {
        ChannelState& v = a.channels[c];
        v.last_delta = v.record_d1[AUDIO_LEAD + filled[c]];
        v.last_value = static_cast<int32_t>(value[c]);
        audio_settle(v);
    }
    a.channel_delta = static_cast<int32_t>(cross);
}
