// The audio fast loop: rounds of one symbol per channel, decoded one round
// ahead of the bytes predicted, in batches up to the next adaptation.
#include <cstddef>
#include <cstdint>

#include "archive/decode/audio_batch.h"
#include "archive/decode/decode_steps.h"

namespace rar20 {

namespace {

// The most bits one audio symbol takes.
constexpr uint32_t MAX_AUDIO_SYMBOL_BITS = 15;

// Audio mode with N channels. Decoding a symbol and predicting a byte are
// two chains, each step waiting for the one before: the next symbol's code
// starts where this one's ends, the next byte's prediction needs this byte.
// But the channel of every symbol is known without its byte, so the loop
// decodes one round of symbols ahead while it predicts the bytes of the
// round before, and the two chains run side by side. It goes in batches of
// rounds up to the next adaptation of a channel, so that the rounds within
// one have fixed weights and no test for an adaptation.
//
// A batch starts only where all its bytes are written below the fast
// bound, and a round is decoded only where all its symbols are read from
// below the input bound. The table-set symbol or the input bound ends the
// loop after the bytes already decoded, and the plain steps go on.

// The next audio symbol by table t into `symbol`; 0 (leaving it unread) at
// the table-set symbol.
inline __attribute__((always_inline)) bool audio_symbol(BitBuffer& in, const DecodeTable& t, uint8_t& symbol)
{
    uint32_t hit = in.lookup(t);
    // One test for both rare cases: a code longer than the lookup (0) and
    // the table-set symbol.
    if (__builtin_expect(hit - 1 >= (uint32_t{SYM_AUDIO_NEW_TABLES} << LOOKUP_SYMBOL_SHIFT) - 1, 0)) {
        if (hit == 0) {
            const uint32_t w = static_cast<uint32_t>(in.bits >> 48) & 0xFFFE;
            const uint32_t L = code_length(t, w, DECODE_LOOKUP_BITS + 1);
            hit = (symbol_at(t, w, L) << LOOKUP_SYMBOL_SHIFT) | L;
        }
        if (hit >> LOOKUP_SYMBOL_SHIFT >= SYM_AUDIO_NEW_TABLES)
            return false;
    }
    in.skip(hit & LOOKUP_LENGTH_MASK);
    symbol = static_cast<uint8_t>(hit >> LOOKUP_SYMBOL_SHIFT);
    return true;
}

// A group of up to three symbols (one top-up) starts at a bit below
// 8 * (next - in_buf), and its last symbol within 2 * 15 bits after that:
// a group starts only with next below pos_end / 8 - AUDIO_INPUT_LEAD, so
// that all its symbols start below pos_end.
constexpr ptrdiff_t AUDIO_INPUT_LEAD = 4;
static_assert(2 * MAX_AUDIO_SYMBOL_BITS < 8 * (AUDIO_INPUT_LEAD + 1), "a group stays below the input bound");

// The pair entry of channels c and c + 1 by the next bits.
inline uint32_t audio_pair_entry(const UnpackState& st, const BitBuffer& in, uint32_t c)
{
    return st.audio_pairs[c / 2][in.bits >> (64 - AUDIO_PAIR_BITS)];
}

// Decodes the symbols of channels c and c + 1 into symbols[0] and
// [stride]: in one step where their pair entry holds them, else one by
// one. Returns how many it decoded.
template <size_t stride>
inline __attribute__((always_inline)) uint32_t audio_pair(const UnpackState& st, BitBuffer& in, uint32_t c, uint32_t pair,
                                                         uint8_t* symbols)
{
    if (__builtin_expect(pair != 0, 1)) {
        in.skip(pair & 0xFF);
        symbols[0] = static_cast<uint8_t>(pair >> 8);
        symbols[stride] = static_cast<uint8_t>(pair >> 16);
        return 2;
    }
    if (!audio_symbol(in, st.audio_tables[c], symbols[0]))
        return 0;
    return audio_symbol(in, st.audio_tables[c + 1], symbols[stride]) ? 2 : 1;
}

// Groups of symbols (one top-up each) in a round of N channels.
template <uint32_t N>
constexpr uint32_t AUDIO_ROUND_GROUPS = N == 4 ? 2 : 1;

// Decodes the N symbols of one round into symbols[c * stride]: channels 0
// and 1 (and 2 and 3) in pairs, one top-up of the bit buffer for each group
// of up to three symbols. Returns how many it decoded: N, or fewer before
// the table-set symbol or (Checked) the input bound. Unchecked, the caller
// has made sure that the group starts below the bound.
template <uint32_t N, size_t stride, bool Checked = true>
inline __attribute__((always_inline)) uint32_t decode_audio_round(const UnpackState& st, BitBuffer& in,
                                                                  const uint8_t* next_end, uint8_t* symbols)
{
    static_assert(can_take(3 * MAX_AUDIO_SYMBOL_BITS), "one top-up covers three symbols");
    auto top_up = [&] {
        if (Checked && __builtin_expect(in.next >= next_end, 0))
            return false;
        in.refill();
        return true;
    };
    if (N == 1) {
        if (!top_up())
            return 0;
        return audio_symbol(in, st.audio_tables[0], symbols[0]) ? 1 : 0;
    }
    // A pair's entry is looked up before the top-up: it takes only the first
    // AUDIO_PAIR_BITS bits, which every group leaves at hand, so the lookup
    // need not wait for the top-up's load.
    static_assert(can_take_then_look_up(3 * MAX_AUDIO_SYMBOL_BITS, AUDIO_PAIR_BITS),
                  "a pair's bits are at hand after any group");
    const uint32_t first_pair = audio_pair_entry(st, in, 0);
    if (!top_up())
        return 0;
    const uint32_t first = audio_pair<stride>(st, in, 0, first_pair, symbols);
    if (N == 2 || first < 2)
        return first;
    if (N == 3)
        return audio_symbol(in, st.audio_tables[2], symbols[2 * stride]) ? 3 : 2;
    const uint32_t second_pair = audio_pair_entry(st, in, 2);
    if (!top_up())
        return 2;
    return 2 + audio_pair<stride>(st, in, 2, second_pair, symbols + 2 * stride);
}

// In a batch far from the input end, the rounds of two channels top up the
// bit buffer once in AUDIO_KEPT_ROUNDS rounds: a round whose symbols come
// from their pair entry takes at most AUDIO_PAIR_BITS bits, and a round that
// decodes them one by one tops up before and after. So at the pair lookup
// of each round, before any top-up, there are always AUDIO_PAIR_BITS bits
// at hand. Far from the input end, no top-up looks at the bound: however
// many top-ups the rounds make, a batch takes in no more input than its
// symbols' bits (2 * 15 a round) and one buffer of bits at hand, within
// the 7 bytes a round that such a batch has room for.
constexpr uint32_t AUDIO_KEPT_ROUNDS = 4;
static_assert(can_take_then_look_up(AUDIO_KEPT_ROUNDS * AUDIO_PAIR_BITS, AUDIO_PAIR_BITS) &&
                  can_take(2 * MAX_AUDIO_SYMBOL_BITS),
              "a group of rounds leaves a pair's bits at hand; two symbols one by one fit one top-up");

// Decodes the two symbols of a round into symbols[0] and [stride], topping
// up first where `top_up` says so (see AUDIO_KEPT_ROUNDS). Returns how many
// it decoded: 2, or fewer before the table-set symbol.
template <size_t stride>
inline __attribute__((always_inline)) uint32_t decode_kept_round(const UnpackState& st, BitBuffer& in, bool top_up,
                                                                 uint8_t* symbols)
{
    const uint32_t pair = audio_pair_entry(st, in, 0);
    if (top_up)
        in.refill();
    if (__builtin_expect(pair != 0, 1))
        return audio_pair<stride>(st, in, 0, pair, symbols);
    in.refill();
    const uint32_t got = audio_pair<stride>(st, in, 0, 0, symbols);
    in.refill();
    return got;
}

// Predicts a batch of `rounds` rounds whose first round is decoded, decoding
// each next one while the one before is predicted. The symbols wait where
// run.symbols() puts them: in their records, or in the window where their
// bytes go (the batch's room, not yet handed out nor read), each byte then
// taking the place of its symbol. Returns the rounds predicted; a round
// decoded in part ends the batch early, its symbols left after them, their
// count in `cut`.
template <uint32_t N, bool InStep, bool Checked>
inline __attribute__((always_inline)) uint32_t audio_batch(UnpackState& st, AudioRounds<N, InStep>& run, BitBuffer& in,
                                                           const uint8_t* next_end, uint8_t* out, uint32_t rounds,
                                                           uint32_t& cut)
{
    using Rounds = AudioRounds<N, InStep>;
    constexpr size_t stride = Rounds::symbol_stride;
    // Round r's symbols, from which the round and the decoding of the next
    // reach theirs (see AudioRounds::round): a stride a round from the first.
    uint8_t* const first = run.symbols(st.audio, out, 0);
    auto here = [&](uint32_t r) { return audio_opaque(first + size_t{r} * Rounds::round_stride); };
    uint32_t r = 0;
    if (N == 2 && !Checked) {
        // Rounds r + 1 .. r + AUDIO_KEPT_ROUNDS, the first one topping up.
        for (; r + AUDIO_KEPT_ROUNDS < rounds; r += AUDIO_KEPT_ROUNDS) {
#pragma GCC unroll 4
            for (uint32_t k = 0; k < AUDIO_KEPT_ROUNDS; ++k) {
                uint8_t* const symbols = here(r + k);
                const uint32_t got = decode_kept_round<stride>(st, in, k == 0, symbols + Rounds::round_stride);
                run.round(st.audio, out + N * (r + k), r + k, symbols);
                if (__builtin_expect(got < N, 0)) {
                    cut = got;
                    return r + k + 1;
                }
            }
        }
    }
    for (; r + 1 < rounds; ++r) {
        uint8_t* const symbols = here(r);
        const uint32_t got = decode_audio_round<N, stride, Checked>(st, in, next_end, symbols + Rounds::round_stride);
        run.round(st.audio, out + N * r, r, symbols);
        if (__builtin_expect(got < N, 0)) {
            cut = got;
            return r + 1;
        }
    }
    run.round(st.audio, out + N * (rounds - 1), rounds - 1, here(rounds - 1));
    return rounds;
}

template <uint32_t N, bool InStep>
__attribute__((noinline)) void audio_rounds(UnpackState& st)
{
    // Batches start at channel 0; the plain steps bring the stream there.
    if (st.current_channel != 0)
        return;
    // One channel folds d1's and cd's weights into one: cd must be its own.
    if (N == 1 && st.audio.channel_delta != st.audio.channels[0].last_delta)
        return;
    Hot h(st);
    const ptrdiff_t input_room = static_cast<ptrdiff_t>(h.pos_end / 8) - AUDIO_INPUT_LEAD;
    const uint8_t* const next_end = st.in_buf + (input_room > 0 ? input_room : 0);
    uint8_t* const win = st.window;
    using Rounds = AudioRounds<N, InStep>;
    Rounds run;
    run.load(st.audio);
    uint32_t cut = N;  // symbols decoded of a round cut short, at run.symbols(.., win + h.wp, 0)
    for (;;) {
        const uint32_t room = h.wp < h.wp_end ? (h.wp_end - h.wp) / N : 0;
        const uint32_t rounds = room < run.rounds_to_adapt() ? room : run.rounds_to_adapt();
        if (rounds == 0)
            break;
        cut = decode_audio_round<N, Rounds::symbol_stride>(st, h.in, next_end, run.symbols(st.audio, win + h.wp, 0));
        if (cut < N)
            break;
        // A top-up takes in at most 7 bytes: where the batch's last group
        // would still start below the bound, no group needs to look.
        const bool roomy = next_end - h.in.next > ptrdiff_t{7} * AUDIO_ROUND_GROUPS<N> * rounds;
        const uint32_t done = roomy ? audio_batch<N, InStep, false>(st, run, h.in, next_end, win + h.wp, rounds, cut)
                                    : audio_batch<N, InStep, true>(st, run, h.in, next_end, win + h.wp, rounds, cut);
        run.end_batch(st.audio, win + h.wp, done);
        h.wp += N * done;
        if (cut < N)
            break;
    }
    const uint8_t* const pending = run.symbols(st.audio, win + h.wp, 0);
    run.store(st.audio);
    // The symbols of a round cut short, one by one.
    const uint32_t left = cut < N ? cut : 0;
    for (uint32_t c = 0; c < left; ++c, ++h.wp)
        win[h.wp] = decode_audio_byte(st.audio, static_cast<int>(c), pending[c * Rounds::symbol_stride]);
    st.current_channel = left;
    h.store();
}

}  // namespace

void audio_fast_loop(UnpackState& st)
{
    switch (st.channel_count) {
    case 1: audio_rounds<1, true>(st); break;
    case 2: AudioRounds<2, true>::in_step(st.audio) ? audio_rounds<2, true>(st) : audio_rounds<2, false>(st); break;
    case 3: AudioRounds<3, true>::in_step(st.audio) ? audio_rounds<3, true>(st) : audio_rounds<3, false>(st); break;
    default: AudioRounds<4, true>::in_step(st.audio) ? audio_rounds<4, true>(st) : audio_rounds<4, false>(st); break;
    }
}

}  // namespace rar20
