// The decoder's inner steps shared by its files (the plain steps, the table
// building and the two fast loops): code lengths, action words, the bit
// buffer of the fast steps and the fast loops' bounds. Not for its users.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "archive/decode/unpack20_state.h"

namespace rar20 {

// Code length of a left-aligned 16-bit input w (bit 0 clear): the smallest L
// from `from` to 14 with w < limit[L], else 15.
inline uint32_t code_length(const DecodeTable& t, uint32_t w, uint32_t from)
{
    uint32_t L = from;
    while (L < 15 && w >= t.limit[L])
        ++L;
    return L;
}

inline uint32_t symbol_at(const DecodeTable& t, uint32_t w, uint32_t L)
{
    uint32_t i = ((w - t.limit[L - 1]) >> (16 - L)) + t.first_index[L];
    if (i >= t.symbol_count)
        i = 0;
    return t.symbols[i];
}

// The code length in an action word: 0 for a code longer than the lookup.
inline uint32_t action_code_length(uint32_t a)
{
    return (a & LOOKUP_LENGTH_MASK) - ((a >> ACTION_EXTRA_SHIFT) & 31);
}

// The value of action word a's extra bits. `bits` is the input (most
// significant bit first) from where a's bits start: at its code, or at its
// extra bits when the code was taken the long way. The extra bits are the
// last of the bits a takes.
inline uint32_t action_extra(uint64_t bits, uint32_t a)
{
    const uint32_t taken = a & LOOKUP_LENGTH_MASK;
    const uint32_t extra = (a >> ACTION_EXTRA_SHIFT) & 31;
    return static_cast<uint32_t>((bits >> 1) >> (63 - taken)) & ((1u << extra) - 1);
}


// ---- action words -----------------------------------------------------------

template <size_t N>
constexpr std::array<uint32_t, N> base_actions(const std::array<uint32_t, N>& base, uint32_t add,
                                               const std::array<uint8_t, N>& extra)
{
    std::array<uint32_t, N> a{};
    for (size_t i = 0; i < N; ++i)
        a[i] = uint32_t{extra[i]} | (uint32_t{extra[i]} << ACTION_EXTRA_SHIFT) | ((base[i] + add) << ACTION_VALUE_SHIFT);
    return a;
}

constexpr uint32_t kind(ActionKind k)
{
    return uint32_t{k} << ACTION_KIND_SHIFT;
}

// The action of each literal-table symbol, without its code length (the
// bits it takes count only its extra bits).
constexpr std::array<uint32_t, LITERAL_SYMBOLS> literal_symbol_actions()
{
    std::array<uint32_t, LITERAL_SYMBOLS> a{};
    for (uint32_t s = 0; s < 256; ++s)
        a[s] = kind(KIND_LITERAL) | (s << ACTION_VALUE_SHIFT);
    a[SYM_REPEAT_LAST] = kind(KIND_REPEAT);
    for (uint32_t j = 0; j < 4; ++j)
        a[SYM_RECENT_FIRST + j] = kind(KIND_RECENT) | (j << ACTION_VALUE_SHIFT);
    const auto shorts = base_actions(SHORT_DISTANCE_BASE, 1, SHORT_DISTANCE_BITS);
    for (size_t k = 0; k < shorts.size(); ++k)
        a[SYM_SHORT_FIRST + k] = kind(KIND_SHORT) | shorts[k];
    a[SYM_NEW_TABLES] = kind(KIND_TABLES);
    const auto matches = base_actions(LENGTH_BASE, 3, LENGTH_BITS);
    for (size_t k = 0; k < matches.size(); ++k)
        a[SYM_MATCH_FIRST + k] = kind(KIND_MATCH) | matches[k];
    return a;
}

inline constexpr auto LITERAL_SYMBOL_ACTIONS = literal_symbol_actions();
inline constexpr auto DISTANCE_SYMBOL_ACTIONS = base_actions(DISTANCE_BASE, 1, DISTANCE_BITS);
inline constexpr auto REPEAT_LENGTH_SYMBOL_ACTIONS = base_actions(LENGTH_BASE, 2, LENGTH_BITS);
static_assert(DISTANCE_BASE[47] + 1 < (1u << (32 - ACTION_VALUE_SHIFT)), "distances fit an action word");
static_assert(KIND_TABLES < 8 && 255 < (1u << (ACTION_KIND_SHIFT - ACTION_VALUE_SHIFT)), "kinds and values fit");
static_assert(MAX_CODE_LENGTH + 16 <= LOOKUP_LENGTH_MASK && 16 < (1 << (ACTION_VALUE_SHIFT - ACTION_EXTRA_SHIFT)),
              "a code and 16 extra bits fit an action word's bit count");

// ---- fast loops -------------------------------------------------------------
//
// The main loop proper runs in two forms. The fast loops below take every
// iteration that needs no refill, no flush, no write past the window's end
// and no end-of-input guard; they keep the bit position, write position and
// remaining count in locals and read fields out of one 8-byte load per
// symbol. At the first iteration that needs any of those they hand back to
// the plain iteration in main_loop, which is the steps exactly as written.

inline uint64_t load_be64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

// Bit budgets of the fast steps, the checks every static_assert on them
// names: a top-up leaves TOP_UP_BITS bits at hand; can_take(n): n bits can
// be taken after one top-up; can_take_then_look_up(n, k): after n bits are
// taken, a lookup of the next k bits needs no top-up first.
constexpr uint32_t TOP_UP_BITS = 56;
constexpr bool can_take(uint32_t n)
{
    return n <= TOP_UP_BITS;
}
constexpr bool can_take_then_look_up(uint32_t n, uint32_t k)
{
    return n + k <= TOP_UP_BITS;
}

// The most extra bits after a length, distance and short-distance symbol.
template <size_t N>
constexpr uint32_t most_of(const std::array<uint8_t, N>& bits)
{
    uint32_t m = 0;
    for (uint8_t b : bits)
        m = b > m ? b : m;
    return m;
}
constexpr uint32_t MAX_LENGTH_EXTRA = most_of(LENGTH_BITS);
constexpr uint32_t MAX_DISTANCE_EXTRA = most_of(DISTANCE_BITS);
constexpr uint32_t MAX_SHORT_EXTRA = most_of(SHORT_DISTANCE_BITS);
static_assert(MAX_LENGTH_EXTRA == 5 && MAX_DISTANCE_EXTRA == 16 && MAX_SHORT_EXTRA == 6, "the format's extra bits");

// The input from the current bit position on, most significant bit first,
// cached in a register. Invariants:
// - the top `avail` bits of `bits` are the next input bits; the bits below
//   them are either zero or the true input bits that follow, so topping up
//   with OR is exact, and a lookup of k <= avail bits needs no top-up;
// - `next` is the first byte not yet taken in, and the bit position is
//   pos() = 8 * (next - in_buf) - avail;
// - avail <= 63, and TOP_UP_BITS <= avail right after a top-up;
// - skip(n) and take(n) need n <= avail.
// A top-up reads 8 bytes at most 8 bytes past in_pos: inside in_buf and
// its padding.
struct BitBuffer {
    const uint8_t* next;
    uint64_t bits = 0;
    uint32_t avail = 0;

    // From bit `bitpos` of in_buf on.
    BitBuffer(const uint8_t* in_buf, uint32_t bitpos) : next(in_buf + (bitpos >> 3))
    {
        refill();
        skip(bitpos & 7);
    }
    // From the state's bit position on.
    explicit BitBuffer(const UnpackState& st)
        : BitBuffer(st.in_buf, static_cast<uint32_t>(st.in_pos) * 8 + static_cast<uint32_t>(st.in_bit))
    {
    }

    // The bit position in in_buf.
    uint32_t pos(const uint8_t* in_buf) const { return static_cast<uint32_t>(next - in_buf) * 8 - avail; }
    // At least TOP_UP_BITS bits at hand afterwards, without a branch: the
    // load brings 64 - avail bits, of which whole bytes are taken.
    static_assert(TOP_UP_BITS == 64 - 8, "the whole bytes of a load count");
    void refill()
    {
        bits |= load_be64(next) >> avail;
        next += (63 - avail) >> 3;
        avail |= TOP_UP_BITS;
    }
    void skip(uint32_t n)
    {
        bits <<= n;
        avail -= n;
    }
    uint32_t take(uint32_t n)  // 0..16 bits
    {
        const uint32_t v = static_cast<uint32_t>((bits >> 1) >> (63 - n));
        skip(n);
        return v;
    }
    uint32_t lookup(const DecodeTable& t) const { return t.lookup[bits >> (64 - DECODE_LOOKUP_BITS)]; }
    // A code longer than the lookup covers (`from` bits or more).
    uint32_t long_symbol(const DecodeTable& t, uint32_t from = DECODE_LOOKUP_BITS + 1)
    {
        const uint32_t w = static_cast<uint32_t>(bits >> 48) & 0xFFFE;
        const uint32_t L = code_length(t, w, from);
        skip(L);
        return symbol_at(t, w, L);
    }
    uint32_t symbol(const DecodeTable& t)
    {
        const uint32_t hit = lookup(t);
        if (hit == 0)
            return long_symbol(t);
        skip(hit & LOOKUP_LENGTH_MASK);
        return hit >> LOOKUP_SYMBOL_SHIFT;
    }
};

// The most bits one main-loop symbol takes: a match's length code and extra
// bits, then its distance code and extra bits.
constexpr uint32_t MAX_SYMBOL_BITS = MAX_CODE_LENGTH + MAX_LENGTH_EXTRA + MAX_CODE_LENGTH + MAX_DISTANCE_EXTRA;
static_assert(can_take(MAX_SYMBOL_BITS), "one top-up covers a whole main-loop symbol");

// Write positions below this need no flush before the next symbol, and the
// symbol's up to 260 bytes, and `slack` bytes after them, don't reach the
// window's end nor bytes not yet handed out.
inline uint32_t fast_write_end(const UnpackState& st, uint32_t slack)
{
    const uint32_t margin = FLUSH_MARGIN - 1 + slack;
    if (st.flush_pos > st.win_pos)
        return st.flush_pos >= margin ? st.flush_pos - margin : 0;
    const uint32_t by_flush = UNPACK_WINDOW_SIZE + st.flush_pos - margin;
    const uint32_t by_end = UNPACK_WINDOW_SIZE - MAX_SYMBOL_OUTPUT - slack;
    return by_flush < by_end ? by_flush : by_end;
}

// in_pos up to this needs neither a refill nor the end-of-input guard.
inline int32_t fast_input_end(const UnpackState& st)
{
    return st.input_end < REFILL_MAIN_LOOP ? st.input_end : REFILL_MAIN_LOOP;
}

// Literals with short codes decoded from one top-up of the bit buffer.
constexpr uint32_t LITERAL_RUN = 3;
static_assert(can_take_then_look_up(LITERAL_RUN * LITERAL_LOOKUP_BITS, LITERAL_LOOKUP_BITS),
              "one top-up covers a run of literals and the lookup after it");

// The local copies the fast loops work on. While nothing but the window is
// written, remaining falls by exactly what win_pos rises by, so one bound on
// win_pos stands for both "remaining >= 0" and "no flush, no wrap".
struct Hot {
    UnpackState& st;
    BitBuffer in{st};
    uint32_t wp = st.win_pos;
    uint32_t wp_start = st.win_pos;
    int32_t rem_start = st.remaining;
    uint32_t slack;        // bytes a symbol may write past its end
    uint32_t wp_end = 0;   // iterations start only below these
    uint32_t pos_end = 0;
    // The input position is below pos_end by room for a run of literals
    // while the next byte to take into the bit buffer is below this.
    const uint8_t* next_end = st.in_buf;
    // The same for the input position itself: the run's last literal starts
    // below pos_end. Near the input's end, where next_end is too coarse.
    uint32_t run_pos_end = 0;

    explicit Hot(UnpackState& state, uint32_t write_slack = 0) : st(state), slack(write_slack) { bounds(); }

    void bounds()
    {
        const uint32_t write_end = fast_write_end(st, slack);
        const uint32_t done_at = wp_start + static_cast<uint32_t>(rem_start) + 1;
        wp_end = rem_start < 0 ? 0 : (done_at < write_end ? done_at : write_end);
        const int32_t input_end = fast_input_end(st);
        pos_end = input_end < 0 ? 0 : static_cast<uint32_t>(input_end + 1) * 8;
        constexpr uint32_t run_bytes = (LITERAL_RUN * LITERAL_LOOKUP_BITS + 7) / 8;
        next_end = st.in_buf + (pos_end / 8 > run_bytes ? pos_end / 8 - run_bytes : 0);
        constexpr uint32_t run_start_bits = (LITERAL_RUN - 1) * LITERAL_LOOKUP_BITS;
        run_pos_end = pos_end > run_start_bits ? pos_end - run_start_bits : 0;
    }
    bool go_on() const { return wp < wp_end && in.pos(st.in_buf) < pos_end; }
    int32_t remaining() const { return rem_start - static_cast<int32_t>(wp - wp_start); }
    void store() const
    {
        const uint32_t pos = in.pos(st.in_buf);
        st.in_pos = static_cast<int32_t>(pos >> 3);
        st.in_bit = static_cast<int32_t>(pos & 7);
        st.remaining = remaining();
        st.win_pos = wp;
    }
};


// The fast loops, each up to the first iteration it leaves to the plain
// steps; `way` picks the form of the LZ loop.
void lz_fast_loop(UnpackState& st, DecodeLoop way);
void audio_fast_loop(UnpackState& st);
bool bmi2_loop_runs();

// The pair table of two audio tables (see UnpackState::audio_pairs).
void build_audio_pairs(const DecodeTable& first, const DecodeTable& second, uint32_t* pairs);

}  // namespace rar20
