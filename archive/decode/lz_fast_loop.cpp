// The LZ fast loop: every LZ iteration that needs no refill, no flush, no
// write past the window's end and no end-of-input guard, with the bit input,
// the write position and the match state in locals; compiled once for any
// x86-64 and once with BMI2.
#include <array>
#include <cstddef>
#include <cstring>

#include "archive/cpu/cpu_features.h"
#include "archive/decode/decode_steps.h"

namespace rar20 {

namespace {

// Bytes a fast copy may write past the end of its match (see copy_fast). A
// copy writes its first 32 bytes whatever its length (2 at least), then
// steps of at most 16 while it is short of its length.
constexpr uint32_t COPY_FIRST_STEP = 32;
constexpr uint32_t COPY_OVERSHOOT = COPY_FIRST_STEP - 2;
static_assert(COPY_OVERSHOOT >= 16 - 1, "the later steps overshoot less than the first");

uint64_t load64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

void store64(uint8_t* p, uint64_t v)
{
    std::memcpy(p, &v, 8);
}

typedef uint8_t Bytes16 __attribute__((vector_size(16)));

Bytes16 load16(const uint8_t* p)
{
    Bytes16 v;
    std::memcpy(&v, p, 16);
    return v;
}

void store16(uint8_t* p, Bytes16 v)
{
    std::memcpy(p, &v, 16);
}

// copy_match for a source that starts before the window's start (it wraps,
// or reads bytes not written since the entry start) or at distance 0, byte
// by byte: rare, and the loop's other copies take it for granted that the
// source is behind the write position inside the window.
inline void copy_wrapped(uint8_t* win, uint32_t wp, uint32_t length, uint32_t distance, bool window_filled)
{
    for (uint32_t i = 0; i < length; ++i) {
        const uint32_t p = wp + i;
        const bool unwritten = !window_filled && (distance == 0 || distance > p);
        win[p] = unwritten ? 0 : win[(p - distance) & WINDOW_MASK];
    }
}

// What the other symbols of the LZ fast loop take after their top-up leaves
// bits at hand for the next symbol's lookup: a match, with a second top-up
// after its length (code and extra bits), its distance (code and extra
// bits); a recent distance its code and a length; a short distance its code
// and extra bits; the last match and a literal with a long code their code.
static_assert(can_take_then_look_up(MAX_CODE_LENGTH + MAX_LENGTH_EXTRA, SMALL_LOOKUP_BITS) &&
                  can_take_then_look_up(MAX_CODE_LENGTH + MAX_DISTANCE_EXTRA, LITERAL_LOOKUP_BITS),
              "a match's second top-up covers its distance and the next lookup");
static_assert(can_take_then_look_up(MAX_CODE_LENGTH + MAX_CODE_LENGTH + MAX_LENGTH_EXTRA, LITERAL_LOOKUP_BITS) &&
                  can_take_then_look_up(MAX_CODE_LENGTH + MAX_SHORT_EXTRA, LITERAL_LOOKUP_BITS),
              "recent and short distances leave the next lookup's bits at hand");
// Any symbol may follow two literals of a run before its top-up: a match
// and a recent distance read their code, extra bits and the lookup of their
// distance or length before their top-up in the middle, a short distance,
// the last match and a literal with a long code their code, extra bits and
// the next lookup.
static_assert(can_take_then_look_up(2 * LITERAL_LOOKUP_BITS + MAX_CODE_LENGTH + MAX_LENGTH_EXTRA, SMALL_LOOKUP_BITS) &&
                  can_take_then_look_up(2 * LITERAL_LOOKUP_BITS + MAX_CODE_LENGTH + MAX_SHORT_EXTRA,
                                        LITERAL_LOOKUP_BITS),
              "two literals leave the bits any other symbol reads before its top-up");

// whole source is read before anything is written.
inline void copy16(uint8_t* dst, const uint8_t* src)
{
    uint8_t step[16];
    std::memcpy(step, src, 16);
    std::memcpy(dst, step, 16);
}

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// For d = 1..7: 8 mod d (a division would cost more than the copy), the
// mask of d bytes, and the factor that repeats d bytes over 8 (one 1 every d
// bytes: the copies land on bytes of their own, so nothing carries).
constexpr std::array<uint8_t, 8> EIGHT_MOD = {0, 0, 0, 2, 0, 3, 2, 1};
constexpr std::array<uint64_t, 8> period_masks()
{
    std::array<uint64_t, 8> m{};
    for (uint32_t d = 1; d < 8; ++d)
        m[d] = (uint64_t{1} << (8 * d)) - 1;
    return m;
}
constexpr std::array<uint64_t, 8> period_spreads()
{
    std::array<uint64_t, 8> m{};
    for (uint32_t d = 1; d < 8; ++d)
        for (uint32_t at = 0; at < 8; at += d)
            m[d] |= uint64_t{1} << (8 * at);
    return m;
}
constexpr auto PERIOD_MASK = period_masks();
constexpr auto PERIOD_SPREAD = period_spreads();
static_assert(PERIOD_SPREAD[1] == 0x0101010101010101u && PERIOD_SPREAD[3] == 0x0001000001000001u &&
                  PERIOD_SPREAD[7] == 0x0100000000000001u,
              "the spread factors");

// A copy from 1 to 7 bytes back repeats its first `distance` bytes (the
// source) with that period. The 8 bytes from the write position are the
// source spread over them by one multiply; each next 8 bytes are the same
// pattern moved on by 8 mod distance, which a shift each way makes in the
// register. No branch depends on the distance.
inline __attribute__((always_inline)) void copy_period(uint8_t* dst, uint32_t length, uint32_t distance)
{
    uint64_t word = (load64(dst - distance) & PERIOD_MASK[distance]) * PERIOD_SPREAD[distance];
    const uint32_t down = 8 * EIGHT_MOD[distance];
    const uint32_t up = 8 * distance - down;
    uint32_t i = 0;
    for (; i < COPY_FIRST_STEP; i += 8) {
        store64(dst + i, word);
        word = (word >> down) | (word << up);
    }
    for (; i < length; i += 8) {
        store64(dst + i, word);
        word = (word >> down) | (word << up);
    }
}
#endif

// A copy that may write up to COPY_OVERSHOOT bytes past its match. The
// first COPY_FIRST_STEP bytes go without a test of the length, which covers
// most matches. One test of the distance picks the form, as the distance
// class of the next match is hard to predict: 8-byte steps when the source
// is 8 or more back (longer matches go on in 16-byte steps when it is 16
// back), a repeated pattern when it is 1 to 7 back. Each step writes what
// the byte-by-byte copy would. The source starts inside the window, at or
// after its start.
inline __attribute__((always_inline)) void copy_overshooting(uint8_t* dst, uint32_t length, uint32_t distance)
{
    const uint8_t* src = dst - distance;
    static_assert(COPY_FIRST_STEP == 32, "the first steps below write 32 bytes");
    if (distance >= 8) {
        // Each step reads bytes written before it (by the step 8 or more
        // bytes before, or before the match). A match of 8 bytes or fewer
        // takes the bytes after its first step from a block of zeros
        // instead: they are scratch, and the source bytes there are often
        // among the latest written, still on their way to the cache, where
        // a load that overlaps them waits for them (most matches of LZ-packed
        // sound are that short). The choice is a conditional move, not a
        // branch.
        static const uint8_t zeros[COPY_FIRST_STEP] = {};
        const uint8_t* const rest = length > 8 ? src : zeros;
        store64(dst, load64(src));
        for (uint32_t i = 8; i < COPY_FIRST_STEP; i += 8)
            store64(dst + i, load64(rest + i));
        if (length <= COPY_FIRST_STEP)
            return;
        if (distance >= 16) {
            for (uint32_t i = COPY_FIRST_STEP; i < length; i += 16)
                copy16(dst + i, src + i);
        } else {
            for (uint32_t i = COPY_FIRST_STEP; i < length; i += 8)
                store64(dst + i, load64(src + i));
        }
    } else {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        copy_period(dst, length, distance);
#else
        for (uint32_t i = 0; i < length; ++i)
            dst[i] = src[i];
#endif
    }
}

// The bytes after a match that a copy in a filled window puts back: all it
// may write past the match.
constexpr uint32_t COPY_KEPT = COPY_FIRST_STEP;
static_assert(COPY_KEPT >= COPY_OVERSHOOT, "what a copy writes past its match is put back");

// copy_match for the fast loop. Its copies overshoot: while the window has
// not been filled once, the bytes after the write position are never read
// (they count as zero), so what lands there is scratch; once it has, they
// are the oldest history, which a match of the longest distance (or of
// distance 0) reads, so the copy keeps the COPY_KEPT bytes after the match
// in registers and puts them back. That costs less than a copy that stops
// exactly at its length, whose length tests the processor mispredicts. A
// source that starts before the window's start (or distance 0) takes the
// byte-by-byte form.
inline __attribute__((always_inline)) void copy_fast(uint8_t* win, uint32_t wp, uint32_t length,
                                                      uint32_t distance, bool filled)
{
    if (distance - 1 >= wp) {
        copy_wrapped(win, wp, length, distance, filled);
        return;
    }
    uint8_t* dst = win + wp;
    if (!filled) {
        copy_overshooting(dst, length, distance);
        return;
    }
    // Two vector registers (a byte array would go to the stack and back).
    static_assert(COPY_KEPT == 2 * sizeof(Bytes16), "two registers keep the bytes after the match");
    const Bytes16 kept_low = load16(dst + length);
    const Bytes16 kept_high = load16(dst + length + 16);
    copy_overshooting(dst, length, distance);
    store16(dst + length, kept_low);
    store16(dst + length + 16, kept_high);
}

// The match state of the LZ fast loop, in one local array out of reach of
// the window's stores: the recent distances (slots 0-3, indexed by the
// pushes so far), the pushes, the last distance and length. Matches alone
// use it; the ring's variable index keeps the whole array in memory, which
// leaves the registers to the bit input, the write position and the next
// action.
struct MatchState {
    enum : uint32_t { PUSHES = 4, LAST_DISTANCE, LAST_LENGTH, SIZE };
    uint32_t m[SIZE];

    explicit MatchState(const UnpackState& st)
    {
        std::memcpy(m, st.recent_distances, sizeof st.recent_distances);
        m[PUSHES] = st.recent_index;
        m[LAST_DISTANCE] = st.last_distance;
        m[LAST_LENGTH] = st.last_length;
    }
    void put_back(UnpackState& st) const
    {
        std::memcpy(st.recent_distances, m, sizeof st.recent_distances);
        st.recent_index = m[PUSHES];
        st.last_distance = m[LAST_DISTANCE];
        st.last_length = m[LAST_LENGTH];
    }
    uint32_t recent(uint32_t age) const { return m[(m[PUSHES] - age - 1) & 3]; }
    uint32_t last_distance() const { return m[LAST_DISTANCE]; }
    uint32_t last_length() const { return m[LAST_LENGTH]; }
    void push(uint32_t d)
    {
        m[m[PUSHES] & 3] = d;
        m[PUSHES] += 1;
    }
    // A new match becomes the last match and the latest recent distance.
    void remember(uint32_t length, uint32_t distance)
    {
        m[LAST_DISTANCE] = distance;
        push(distance);
        m[LAST_LENGTH] = length;
    }
};

// What the bits after a symbol's code and extra bits ask for, in two of the
// tables: the literal table's action is the next symbol's if the symbol is
// a literal, a short distance or the last match, the distance table's the
// distance if it is a match. Both are looked up before the loop knows which
// kind the symbol is, so that when the processor has guessed the kind wrong,
// as it often must (the kinds follow the data), the lookup it needs is
// already on its way. A recent distance looks up its length after the test,
// as a third lookup for every symbol does not pay for itself (a choice that
// rests on decode_bench's corpora). The value of the symbol's extra bits is taken with
// them, beside the lookups, so that nothing of the bits from before the
// symbol has to live past the test.
struct Ahead {
    uint32_t extra, literal, distance;
};

// What a symbol other than a literal leaves to do: the match to copy (length
// 0: none) and the action of the next symbol.
struct Copy {
    uint32_t length, distance, next;
};

inline bool is_short_literal(uint32_t a)
{
    return a - 1 < (1u << ACTION_KIND_SHIFT) - 1;
}

inline uint32_t action_value(uint32_t a)
{
    return (a >> ACTION_VALUE_SHIFT) & ((1u << (ACTION_KIND_SHIFT - ACTION_VALUE_SHIFT)) - 1);
}

// The LZ iterations, each taking its symbol and everything after it from one
// top-up of the bit buffer, and what the literal table's code asks for from
// one lookup of its action word. `filled`: whether the window has been
// filled once (see copy_fast). Compiled once for any x86-64 and once with
// BMI2 (see lz_rounds_bmi2). Each pass starts with a top-up made after
// go_on() held, which covers the whole next symbol, and with the action of
// that symbol at hand.
template <bool filled>
struct LzRounds {
    UnpackState& __restrict st;
    // The state as the loop reaches its tables and input buffer: one
    // register, each table an offset from it. The compiler would otherwise
    // keep the address of each table in a register of its own, of which the
    // loop has too few (they would go to the stack and back every pass):
    // pin() at the start of each pass hides that the address stays the same.
    UnpackState* at;
    uint8_t* const win;
    Hot h;
    MatchState m;
    // The write position as a pointer (h.wp while the loop runs): a literal
    // is then stored without the window's address, which only a match's
    // test of its distance needs, so that the compiler may leave that
    // address on the stack and keep the input pointer in a register.
    uint8_t* out;
    // A pass starts only below run_out_end (wp_end) by room for a run of
    // literals, so that the run's literals need no test of the write
    // position: all of them, and any other symbol, start below wp_end.
    uint8_t* const run_out_end;

    explicit LzRounds(UnpackState& state)
        : st(state), at(&state), win(state.window), h(state, COPY_KEPT), m(state),
          out(win + h.wp), run_out_end(win + (h.wp_end > LITERAL_RUN - 1 ? h.wp_end - (LITERAL_RUN - 1) : 0))
    {
    }

    void pin() { asm("" : "+r"(at)); }
    bool go_on() const
    {
        return out < run_out_end && (h.in.next < h.next_end || h.in.pos(at->in_buf) < h.run_pos_end);
    }
    // The action of the next lookup_bits bits in the table `table_offset`
    // bytes into the state.
    uint32_t lookup(size_t table_offset, uint32_t lookup_bits) const
    {
        const auto* actions = reinterpret_cast<const uint32_t*>(reinterpret_cast<const char*>(at) + table_offset);
        return actions[h.in.bits >> (64 - lookup_bits)];
    }
    uint32_t next_literal() const { return lookup(offsetof(UnpackState, literal_actions), LITERAL_LOOKUP_BITS); }
    // The action of a code longer than the lookup, taking the code.
    uint32_t long_action(const DecodeTable& t, const uint32_t* action_of, uint32_t lookup_bits)
    {
        return action_of[h.in.long_symbol(t, lookup_bits + 1)];
    }
    // Skips what action word x has yet to take (its code, unless the long
    // way took it, and its extra bits) with one shift, so that the next
    // lookup waits on one step; the extra bits' value comes out of the bits
    // as they were, beside it.
    uint32_t consume(uint32_t x)
    {
        const uint64_t before = h.in.bits;
        h.in.skip(x & LOOKUP_LENGTH_MASK);
        return action_extra(before, x);
    }
    // consume(x), and the lookups of what follows (see Ahead).
    Ahead take(uint32_t x)
    {
        Ahead n;
        n.extra = consume(x);
        n.literal = next_literal();
        n.distance = lookup(offsetof(UnpackState, distance_actions), SMALL_LOOKUP_BITS);
        return n;
    }
    void put_literal(uint32_t x) { *out++ = static_cast<uint8_t>(x >> ACTION_VALUE_SHIFT); }

    // Literals with short codes, up to LITERAL_RUN from one top-up, action
    // `a` first (three, not the four one top-up would cover: a choice that
    // rests on decode_bench's corpora). Written out, so that each
    // literal of a run has a branch of its own to predict. True when the
    // whole run was literals, `a` then the next symbol's action; otherwise
    // `a` is the action of the symbol that ended it, which take() has taken
    // into n. Any other symbol may come after the first two without a
    // top-up: two literals leave the bits it reads before its own top-up.
    inline __attribute__((always_inline)) bool literal_run(uint32_t& a, Ahead& n)
    {
        static_assert(LITERAL_RUN == 3, "three literals below");
        n = take(a);
        if (!is_short_literal(a))
            return false;
        put_literal(a);
        a = n.literal;
        n = take(a);
        if (!is_short_literal(a))
            return false;
        put_literal(a);
        a = n.literal;
        n = take(a);
        if (!is_short_literal(a))
            return false;
        // A run leaves the bits for the next lookup at hand, and a top-up
        // keeps the bits at hand: the action looked up last stays good
        // across it.
        put_literal(a);
        a = n.literal;
        return true;
    }

    // A match (symbols 270..297): its length from `a` and n, a top-up in the
    // middle, for its distance and the next symbol's lookup. The distance
    // was looked up from the bits before it (a top-up adds bits only below
    // those at hand), so neither waits for the other.
    inline __attribute__((always_inline)) Copy match(uint32_t a, const Ahead& n)
    {
        uint32_t length = action_value(a) + n.extra;
        uint32_t d = n.distance;
        h.in.refill();
        if (d == 0)
            d = long_action(at->distance_table, DISTANCE_SYMBOL_ACTIONS.data(), SMALL_LOOKUP_BITS);
        const uint32_t distance = (d >> ACTION_VALUE_SHIFT) + consume(d);
        length += (distance >= LONG_DISTANCE_2) + (distance >= LONG_DISTANCE_3);
        m.remember(length, distance);
        return {length, distance, next_literal()};
    }
    // A recent distance (257..260) and its length, with a top-up in the
    // middle as for a match.
    inline __attribute__((always_inline)) Copy recent(uint32_t a)
    {
        const uint32_t distance = m.recent(action_value(a));
        uint32_t r = lookup(offsetof(UnpackState, repeat_length_actions), SMALL_LOOKUP_BITS);
        h.in.refill();
        if (r == 0)
            r = long_action(at->repeat_length_table, REPEAT_LENGTH_SYMBOL_ACTIONS.data(), SMALL_LOOKUP_BITS);
        uint32_t length = (r >> ACTION_VALUE_SHIFT) + consume(r);
        length += (distance >= LONG_DISTANCE_1) + (distance >= LONG_DISTANCE_2) + (distance >= LONG_DISTANCE_3);
        m.remember(length, distance);
        return {length, distance, next_literal()};
    }
    // A short distance (261..268), length 2.
    Copy short_match(uint32_t a, const Ahead& n)
    {
        const uint32_t distance = action_value(a) + n.extra;
        m.remember(2, distance);
        return {2, distance, n.literal};
    }
    // The last match again (256); it stays the last match.
    Copy repeat(const Ahead& n)
    {
        m.push(m.last_distance());
        return {m.last_length(), m.last_distance(), n.literal};
    }
    // After a symbol: the next symbol's top-up goes before the copy, so
    // that it need not wait for its stores; the next lookup came before the
    // top-up, from the bits still at hand, so that it need not wait for it.
    // False where the loop stops.
    inline __attribute__((always_inline)) bool finish(const Copy& c, uint32_t& a)
    {
        uint8_t* const dst = out;
        out += c.length;
        const bool more = go_on();
        a = c.next;
        if (more)
            h.in.refill();
        if (c.length != 0)
            copy_fast(win, static_cast<uint32_t>(dst - win), c.length, c.distance, filled);
        return more;
    }

    // The passes, up to the first one the fast loop cannot take; then the
    // state goes back, and a table set is read where the loop met one
    // (after the loop: a call inside it would make the compiler keep the
    // loop's state in memory across it).
    inline __attribute__((always_inline)) void run()
    {
        bool tables = false;
        if (go_on()) {
            h.in.refill();
            uint32_t a = next_literal();  // the action of the next symbol
            for (;;) {
                pin();
                Ahead n;
                if (literal_run(a, n)) {
                    if (!go_on())
                        break;
                    h.in.refill();
                    continue;
                }
                if (a == 0) {
                    // A code longer than the lookup: take() skipped nothing.
                    a = long_action(at->literal_table, LITERAL_SYMBOL_ACTIONS.data(), LITERAL_LOOKUP_BITS);
                    n = take(a);
                }
                // Tests in the order of how often the kinds come: a jump
                // table here would make one indirect branch of every match,
                // which the processor predicts worse than these.
                const uint32_t kind = a >> ACTION_KIND_SHIFT;
                Copy c;
                if (kind == KIND_MATCH) {
                    c = match(a, n);
                } else if (kind == KIND_RECENT) {
                    c = recent(a);
                } else if (kind == KIND_SHORT) {
                    c = short_match(a, n);
                } else if (kind == KIND_REPEAT) {
                    c = repeat(n);
                } else if (kind == KIND_LITERAL) {
                    *out++ = static_cast<uint8_t>(action_value(a));
                    c = {0, 0, n.literal};
                } else {  // KIND_TABLES
                    tables = true;
                    break;
                }
                if (!finish(c, a))
                    break;
            }
        }
        h.wp = static_cast<uint32_t>(out - win);
        m.put_back(st);
        h.store();
        if (tables)
            read_table_set(st);
    }
};

template <bool filled>
inline __attribute__((always_inline)) void lz_rounds_body(UnpackState& __restrict st)
{
    LzRounds<filled>(st).run();
}

template <bool filled>
__attribute__((noinline)) void lz_rounds(UnpackState& st)
{
    lz_rounds_body<filled>(st);
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define QUINDORA_LZ_BMI2 1
// The same loop where the processor has BMI2: the bit buffer's shifts by a
// variable count become shlx and shrx, one micro-op each without a flags
// dependency, where shl and shr by %cl take up to three on Intel cores.
// The loop shifts the bit buffer several times a symbol.
template <bool filled>
__attribute__((noinline, target("bmi2"))) void lz_rounds_bmi2(UnpackState& st)
{
    lz_rounds_body<filled>(st);
}

#endif

}  // namespace

void lz_fast_loop(UnpackState& st, DecodeLoop way)
{
#if defined(QUINDORA_LZ_BMI2)
    if (way == DecodeLoop::FAST_BMI2) {
        if (st.window_filled)
            lz_rounds_bmi2<true>(st);
        else
            lz_rounds_bmi2<false>(st);
        return;
    }
#else
    (void)way;
#endif
    if (st.window_filled)
        lz_rounds<true>(st);
    else
        lz_rounds<false>(st);
}

bool bmi2_loop_runs()
{
#if defined(QUINDORA_LZ_BMI2)
    return cpu::features().bmi2;
#else
    return false;
#endif
}

}  // namespace rar20
