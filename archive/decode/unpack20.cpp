// The RAR 2.0 decoder. The steps of the format are written out plainly
// (bit input, decode tables, table sets, the main-loop iteration, the
// window and its flushes); fast loops take over the common iterations and
// hand every unusual one back to the plain steps, so both give the same
// bytes and leave the same state.
#include "archive/decode/unpack20.h"

#include <array>
#include <cstring>
#include <utility>

#include "archive/cpu/cpu_features.h"
#include "archive/decode/unpack20_state.h"

namespace rar20 {

static_assert(LENGTH_BASE.size() == REPEAT_LENGTH_SYMBOLS, "one length class per repeat-length symbol");
static_assert(SYM_MATCH_FIRST + LENGTH_BASE.size() == LITERAL_SYMBOLS, "match symbols end the literal table");
static_assert(DISTANCE_BASE.size() == DISTANCE_SYMBOLS, "one distance class per distance symbol");
static_assert(SYM_SHORT_FIRST + SHORT_DISTANCE_BASE.size() == SYM_NEW_TABLES, "eight short-distance symbols");
static_assert(LENGTH_BASE[27] + 31 + 2 + 3 == MAX_SYMBOL_OUTPUT, "the longest match");

namespace {

// Code length of a left-aligned 16-bit input w (bit 0 clear): the smallest L
// from `from` to 14 with w < limit[L], else 15.
uint32_t code_length(const DecodeTable& t, uint32_t w, uint32_t from)
{
    uint32_t L = from;
    while (L < 15 && w >= t.limit[L])
        ++L;
    return L;
}

uint32_t symbol_at(const DecodeTable& t, uint32_t w, uint32_t L)
{
    uint32_t i = ((w - t.limit[L - 1]) >> (16 - L)) + t.first_index[L];
    if (i >= t.symbol_count)
        i = 0;
    return t.symbols[i];
}

// The code length in an action word: 0 for a code longer than the lookup.
uint32_t action_code_length(uint32_t a)
{
    return (a & LOOKUP_LENGTH_MASK) - ((a >> ACTION_EXTRA_SHIFT) & 31);
}

// The value of action word a's extra bits. `bits` is the input (most
// significant bit first) from where a's bits start: at its code, or at its
// extra bits when the code was taken the long way. The extra bits are the
// last of the bits a takes.
uint32_t action_extra(uint64_t bits, uint32_t a)
{
    const uint32_t taken = a & LOOKUP_LENGTH_MASK;
    const uint32_t extra = (a >> ACTION_EXTRA_SHIFT) & 31;
    return static_cast<uint32_t>((bits >> 1) >> (63 - taken)) & ((1u << extra) - 1);
}

// decode_symbol for an LZ table, whose action words stand in for the lookup.
// `bits`: the lookup bits of its action words.
template <uint32_t bits>
uint32_t decode_lz_symbol_of(UnpackState& st, const DecodeTable& t, const uint32_t* actions)
{
    const uint32_t w = peek_bits16(st) & 0xFFFE;
    const uint32_t short_length = action_code_length(actions[w >> (16 - bits)]);
    const uint32_t L = short_length ? short_length : code_length(t, w, bits + 1);
    skip_bits(st, L);
    return symbol_at(t, w, L);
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

constexpr auto LITERAL_SYMBOL_ACTIONS = literal_symbol_actions();
constexpr auto DISTANCE_SYMBOL_ACTIONS = base_actions(DISTANCE_BASE, 1, DISTANCE_BITS);
constexpr auto REPEAT_LENGTH_SYMBOL_ACTIONS = base_actions(LENGTH_BASE, 2, LENGTH_BITS);
static_assert(DISTANCE_BASE[47] + 1 < (1u << (32 - ACTION_VALUE_SHIFT)), "distances fit an action word");
static_assert(KIND_TABLES < 8 && 255 < (1u << (ACTION_KIND_SHIFT - ACTION_VALUE_SHIFT)), "kinds and values fit");
static_assert(MAX_CODE_LENGTH + 16 <= LOOKUP_LENGTH_MASK && 16 < (1 << (ACTION_VALUE_SHIFT - ACTION_EXTRA_SHIFT)),
              "a code and 16 extra bits fit an action word's bit count");

// ---- window ---------------------------------------------------------------

// The byte `distance` back from the write position. Positions not written
// since the last non-solid entry start read as zero (a cleared window).
uint8_t window_byte_back(const UnpackState& st, uint32_t distance)
{
    const uint32_t src = (st.win_pos - distance) & WINDOW_MASK;
    if (!st.window_filled && (distance == 0 || distance > st.win_pos))
        return 0;
    return st.window[src];
}

void put_byte(UnpackState& st, uint8_t b)
{
    st.window[st.win_pos] = b;
    st.win_pos = (st.win_pos + 1) & WINDOW_MASK;
    if (st.win_pos == 0)
        st.window_filled = true;
}

void copy_match(UnpackState& st, uint32_t length, uint32_t distance)
{
    for (uint32_t i = 0; i < length; ++i)
        put_byte(st, window_byte_back(st, distance));
}

void push_distance(UnpackState& st, uint32_t distance)
{
    st.recent_distances[st.recent_index & 3] = distance;
    st.recent_index += 1;
}

// Hands out the bytes written since the last flush to the sink, tail of the
// window first. When the last symbol ran past the entry's size (remaining
// below -1), none of them are handed out. A sink that refuses ends the entry.
void flush_window(UnpackState& st)
{
    if (st.sink && st.remaining >= -1 && st.win_pos != st.flush_pos) {
        const UnpackSink& sink = *st.sink;
        bool taken;
        if (st.win_pos < st.flush_pos) {
            taken = sink.write(sink.context, st.window + st.flush_pos, UNPACK_WINDOW_SIZE - st.flush_pos) &&
                    (st.win_pos == 0 || sink.write(sink.context, st.window, st.win_pos));
        } else {
            taken = sink.write(sink.context, st.window + st.flush_pos, st.win_pos - st.flush_pos);
        }
        if (!taken)
            st.remaining = -1;
    }
    st.flush_pos = st.win_pos;
}

bool flush_due(const UnpackState& st)
{
    return ((st.flush_pos - st.win_pos) & WINDOW_MASK) < FLUSH_MARGIN && st.flush_pos != st.win_pos;
}

// ---- entry ----------------------------------------------------------------

void reset_for_entry(UnpackState& st)
{
    st.current_channel = 0;
    st.audio = AudioState{};
    st.recent_index = 0;
    std::memset(st.recent_distances, 0, sizeof st.recent_distances);
    st.last_distance = 0;
    st.last_length = 0;
    st.window_filled = false;
    std::memset(st.prev_lengths, 0, sizeof st.prev_lengths);
    st.flush_pos = 0;
    st.win_pos = 0;
}

void decode_audio_symbol(UnpackState& st, uint32_t s)
{
    put_byte(st, decode_audio_byte(st.audio, static_cast<int>(st.current_channel), static_cast<int>(s)));
    st.current_channel += 1;
    if (st.current_channel == st.channel_count)
        st.current_channel = 0;
    st.remaining -= 1;
}

void decode_lz_symbol(UnpackState& st, uint32_t s)
{
    if (s < 256) {
        put_byte(st, static_cast<uint8_t>(s));
        st.remaining -= 1;
        return;
    }
    if (s == SYM_REPEAT_LAST) {
        st.remaining -= static_cast<int32_t>(st.last_length);
        push_distance(st, st.last_distance);
        copy_match(st, st.last_length, st.last_distance);
        return;
    }
    if (s == SYM_NEW_TABLES) {
        read_table_set(st);
        return;
    }
    uint32_t length;
    uint32_t distance;
    if (s < SYM_SHORT_FIRST) {
        distance = st.recent_distances[(st.recent_index - (s - SYM_RECENT_FIRST) - 1) & 3];
        const uint32_t c = decode_lz_symbol_of<SMALL_LOOKUP_BITS>(st, st.repeat_length_table, st.repeat_length_actions);
        length = LENGTH_BASE[c] + 2;
        if (LENGTH_BITS[c])
            length += read_bits(st, LENGTH_BITS[c]);
        length += (distance >= LONG_DISTANCE_1) + (distance >= LONG_DISTANCE_2) +
                  (distance >= LONG_DISTANCE_3);
    } else if (s < SYM_NEW_TABLES) {
        const uint32_t k = s - SYM_SHORT_FIRST;
        distance = SHORT_DISTANCE_BASE[k] + 1 + read_bits(st, SHORT_DISTANCE_BITS[k]);
        length = 2;
    } else {
        const uint32_t k = s - SYM_MATCH_FIRST;
        length = LENGTH_BASE[k] + 3;
        if (LENGTH_BITS[k])
            length += read_bits(st, LENGTH_BITS[k]);
        const uint32_t c = decode_lz_symbol_of<SMALL_LOOKUP_BITS>(st, st.distance_table, st.distance_actions);
        distance = DISTANCE_BASE[c] + 1;
        if (DISTANCE_BITS[c])
            distance += read_bits(st, DISTANCE_BITS[c]);
        length += (distance >= LONG_DISTANCE_2) + (distance >= LONG_DISTANCE_3);
    }
    st.last_distance = distance;
    push_distance(st, distance);
    st.remaining -= static_cast<int32_t>(length);
    st.last_length = length;
    copy_match(st, length, distance);
}

// ---- fast loops -------------------------------------------------------------
//
// The main loop proper runs in two forms. The fast loops below take every
// iteration that needs no refill, no flush, no write past the window's end
// and no end-of-input guard; they keep the bit position, write position and
// remaining count in locals and read fields out of one 8-byte load per
// symbol. At the first iteration that needs any of those they hand back to
// the plain iteration in main_loop, which is the steps exactly as written.

uint64_t load_be64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

// The input from the current bit position on, most significant bit first,
// cached in a register. Invariants:
// - the top `avail` bits of `bits` are the next input bits; the bits below
//   them are either zero or the true input bits that follow, so topping up
//   with OR is exact, and a lookup of k <= avail bits needs no top-up;
// - `next` is the first byte not yet taken in, and the bit position is
//   pos() = 8 * (next - in_buf) - avail;
// - avail <= 63, and 56 <= avail right after a top-up: the bits one top-up
//   covers are what every static_assert on "one top-up" below counts;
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
    // At least 56 bits at hand afterwards, without a branch.
    void refill()
    {
        bits |= load_be64(next) >> avail;
        next += (63 - avail) >> 3;
        avail |= 56;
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

// The most bits one main-loop symbol takes: 15 + 5 + 15 + 16.
constexpr uint32_t MAX_SYMBOL_BITS = 51;
static_assert(MAX_SYMBOL_BITS <= 56, "one top-up covers a whole main-loop symbol");

// Bytes a fast copy may write past the end of its match: scratch, written
// over by the bytes that follow before anything reads them. A copy writes
// its first 32 bytes whatever its length (2 at least), then steps of at most
// 16 while it is short of its length.
constexpr uint32_t COPY_FIRST_STEP = 32;
constexpr uint32_t COPY_OVERSHOOT = COPY_FIRST_STEP - 2;
static_assert(COPY_OVERSHOOT >= 16 - 1, "the later steps overshoot less than the first");

// Write positions below this need no flush before the next symbol, and the
// symbol's up to 260 bytes, and `slack` bytes after them, don't reach the
// window's end nor bytes not yet handed out.
uint32_t fast_write_end(const UnpackState& st, uint32_t slack)
{
    const uint32_t margin = FLUSH_MARGIN - 1 + slack;
    if (st.flush_pos > st.win_pos)
        return st.flush_pos >= margin ? st.flush_pos - margin : 0;
    const uint32_t by_flush = UNPACK_WINDOW_SIZE + st.flush_pos - margin;
    const uint32_t by_end = UNPACK_WINDOW_SIZE - MAX_SYMBOL_OUTPUT - slack;
    return by_flush < by_end ? by_flush : by_end;
}

// in_pos up to this needs neither a refill nor the end-of-input guard.
int32_t fast_input_end(const UnpackState& st)
{
    return st.input_end < REFILL_MAIN_LOOP ? st.input_end : REFILL_MAIN_LOOP;
}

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

// copy_match for a write that doesn't reach the window's end (so 8-byte
// steps from the write position stay inside the window).
inline __attribute__((always_inline)) void copy_unwrapped(uint8_t* win, uint32_t wp, uint32_t length,
                                                           uint32_t distance, bool window_filled)
{
    uint8_t* dst = win + wp;
    if (distance - 1 >= wp) {
        // Distance 0, or reaching before the window's start: wraps, or reads
        // bytes not written since the entry start.
        for (uint32_t i = 0; i < length; ++i) {
            const uint32_t p = wp + i;
            const bool unwritten = !window_filled && (distance == 0 || distance > p);
            dst[i] = unwritten ? 0 : win[(p - distance) & WINDOW_MASK];
        }
        return;
    }
    const uint8_t* src = dst - distance;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (length <= 8 && distance >= length) {
        // The source bytes are all written before the copy starts: one 8-byte
        // step, keeping the bytes after the match as they are.
        const uint64_t mask = length == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * length)) - 1;
        store64(dst, (load64(src) & mask) | (load64(dst) & ~mask));
        return;
    }
#endif
    if (distance >= 8) {
        // Each 8-byte step reads only bytes already final; the last one
        // overlaps the one before it with the same bytes.
        if (length < 8) {
            for (uint32_t i = 0; i < length; ++i)
                dst[i] = src[i];
            return;
        }
        uint32_t i = 0;
        if (distance >= 16) {
            for (; i + 16 <= length; i += 16) {
                const uint64_t a = load64(src + i);
                const uint64_t b = load64(src + i + 8);
                store64(dst + i, a);
                store64(dst + i + 8, b);
            }
        }
        for (; i + 8 <= length; i += 8)
            store64(dst + i, load64(src + i));
        if (i < length)
            store64(dst + length - 8, load64(src + length - 8));
    } else if (distance == 1 && length >= 8) {
        // The byte spread over 8, a store at a time (no call to memset: the
        // fast loop stays free of calls); the last store overlaps.
        const uint64_t spread = src[0] * 0x0101010101010101u;
        uint32_t i = 0;
        for (; i + 8 <= length; i += 8)
            store64(dst + i, spread);
        if (i < length)
            store64(dst + length - 8, spread);
    } else if (length < 16) {
        for (uint32_t i = 0; i < length; ++i)
            dst[i] = src[i];
    } else {
        // The bytes repeat with the period `distance`, so after the first
        // `step` bytes (a multiple of the period, 8 or more) they can be
        // copied 8 at a time from `step` back.
        const uint32_t step = distance * ((8 + distance - 1) / distance);
        for (uint32_t i = 0; i < step; ++i)
            dst[i] = src[i];
        uint32_t i = step;
        for (; i + 8 <= length; i += 8)
            store64(dst + i, load64(dst + i - step));
        if (i < length)
            store64(dst + length - 8, load64(dst + length - 8 - step));
    }
}

// Literals with short codes decoded from one top-up of the bit buffer.
constexpr uint32_t LITERAL_RUN = 3;
static_assert(LITERAL_RUN * LITERAL_LOOKUP_BITS + LITERAL_LOOKUP_BITS <= 56,
              "one top-up covers a run of literals and the lookup after it");
// What the other symbols of the LZ fast loop take after their top-up leaves
// bits at hand for the next symbol's lookup: a match, with a second top-up
// after its length (code and extra bits), its distance (code and extra
// bits); a recent distance its code and a length; a short distance its code
// and extra bits; the last match and a literal with a long code their code.
static_assert(MAX_CODE_LENGTH + 5 + SMALL_LOOKUP_BITS <= 56 && MAX_CODE_LENGTH + 16 + LITERAL_LOOKUP_BITS <= 56,
              "a match's second top-up covers its distance and the next lookup");
static_assert(MAX_CODE_LENGTH + MAX_CODE_LENGTH + 5 + LITERAL_LOOKUP_BITS <= 56 &&
                  MAX_CODE_LENGTH + 6 + LITERAL_LOOKUP_BITS <= 56,
              "recent and short distances leave the next lookup's bits at hand");
// Any symbol may follow two literals of a run before its top-up: a match
// and a recent distance read their code, extra bits and the lookup of their
// distance or length before their top-up in the middle, a short distance,
// the last match and a literal with a long code their code, extra bits and
// the next lookup.
static_assert(56 - 2 * LITERAL_LOOKUP_BITS >= MAX_CODE_LENGTH + 5 + SMALL_LOOKUP_BITS &&
                  56 - 2 * LITERAL_LOOKUP_BITS >= MAX_CODE_LENGTH + 6 + LITERAL_LOOKUP_BITS,
              "two literals leave the bits any other symbol reads before its top-up");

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

// One 16-byte step of a copy whose source is at least 16 bytes back: the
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

// copy_match for the fast loop, which may write up to COPY_OVERSHOOT bytes
// past the match when `overshoot` allows. The first COPY_FIRST_STEP bytes go
// without a test of the length, which covers most matches. One test of the
// distance picks the form, as the distance class of the next match is hard
// to predict: 8-byte steps when the source is 8 or more back (longer matches
// go on in 16-byte steps when it is 16 back), a repeated pattern when it is
// 1 to 7 back. Each step writes what the byte-by-byte copy would. Copies
// may overshoot exactly while the window has not been filled once (the
// bytes after the write position are then never read), so `overshoot` also
// says whether the window is still unfilled.
inline __attribute__((always_inline)) void copy_fast(uint8_t* win, uint32_t wp, uint32_t length,
                                                      uint32_t distance, bool overshoot)
{
    if (!overshoot || distance - 1 >= wp) {
        copy_unwrapped(win, wp, length, distance, !overshoot);
        return;
    }
    uint8_t* dst = win + wp;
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
        copy_unwrapped(win, wp, length, distance, !overshoot);
#endif
    }
}

// The LZ iterations, each taking its symbol and everything after it from one
// top-up of the bit buffer, and what the literal table's code asks for from
// one lookup of its action word.
// `overshoot`: whether copies may write past their match (see lz_fast_loop).
// Compiled once for any x86-64 and once with BMI2 (see lz_rounds_bmi2).
template <bool overshoot>
inline __attribute__((always_inline)) void lz_rounds_body(UnpackState& __restrict st)
{
    uint8_t* const win = st.window;
    Hot h(st, overshoot ? COPY_OVERSHOOT : 0);
    // The match state, in one local array out of reach of the window's
    // stores: the recent distances (slots 0-3, indexed by the pushes so far),
    // the pushes, the last distance and length. Matches alone use it; the
    // ring's variable index keeps the whole array in memory, which leaves the
    // registers to the bit input, the write position and the next action.
    enum : uint32_t { PUSHES = 4, LAST_DISTANCE, LAST_LENGTH, MATCH_STATE_SIZE };
    uint32_t m[MATCH_STATE_SIZE];
    std::memcpy(m, st.recent_distances, sizeof st.recent_distances);
    m[PUSHES] = st.recent_index;
    m[LAST_DISTANCE] = st.last_distance;
    m[LAST_LENGTH] = st.last_length;
    auto push = [&](uint32_t d) {
        m[m[PUSHES] & 3] = d;
        m[PUSHES] += 1;
    };
    // A new match becomes the last match and the latest recent distance.
    auto remember = [&](uint32_t length, uint32_t distance) {
        m[LAST_DISTANCE] = distance;
        push(distance);
        m[LAST_LENGTH] = length;
    };
    auto put_back = [&] {
        std::memcpy(st.recent_distances, m, sizeof st.recent_distances);
        st.recent_index = m[PUSHES];
        st.last_distance = m[LAST_DISTANCE];
        st.last_length = m[LAST_LENGTH];
    };
    auto long_action = [&](const DecodeTable& t, const uint32_t* action_of, uint32_t lookup_bits) {
        return action_of[h.in.long_symbol(t, lookup_bits + 1)];
    };
    auto lookup = [&](const uint32_t* actions, uint32_t lookup_bits) {
        return actions[h.in.bits >> (64 - lookup_bits)];
    };
    auto is_short_literal = [](uint32_t a) { return a - 1 < (1u << ACTION_KIND_SHIFT) - 1; };
    // Skips what action word x has yet to take (its code, unless the long
    // way took it, and its extra bits) with one shift, so that the next
    // lookup waits on one step; the extra bits' value comes out of the bits
    // as they were, beside it.
    auto consume = [&](uint32_t x) {
        const uint64_t before = h.in.bits;
        h.in.skip(x & LOOKUP_LENGTH_MASK);
        return action_extra(before, x);
    };
    uint32_t a = 0;  // the action of the next symbol
    bool tables = false;  // the loop ended at the table-set symbol
    // A pass starts only below wp_end by room for a run of literals, so
    // that the run's literals need no test of the write position: all of
    // them, and any other symbol, start below wp_end.
    const uint32_t run_wp_end = h.wp_end > LITERAL_RUN - 1 ? h.wp_end - (LITERAL_RUN - 1) : 0;
    auto go_on = [&] {
        return h.wp < run_wp_end && (h.in.next < h.next_end || h.in.pos(st.in_buf) < h.run_pos_end);
    };
    // What the bits after a symbol's code and extra bits ask for, in two
    // of the tables: the literal table's action is the next symbol's if the
    // symbol is a literal, a short distance or the last match, the distance
    // table's the distance if it is a match. Both are looked up before the
    // loop knows which kind the symbol is, so that when the processor has
    // guessed the kind wrong, as it often must (the kinds follow the data),
    // the lookup it needs is already on its way. A recent distance looks up
    // its length after the test: a third lookup for every symbol costs
    // more on LZ-packed sound than it saves. The value of the symbol's
    // extra bits is taken with them: a copy of the bits from before the
    // symbol, kept past the test instead, made GCC keep the bit buffer
    // itself on the stack.
    struct Ahead {
        uint32_t extra, literal, distance;
    };
    // Skips what action word x takes (its code, unless the long way took
    // it, and its extra bits) with one shift, and looks up what follows.
    auto take = [&](uint32_t x) {
        Ahead n;
        n.extra = consume(x);
        n.literal = lookup(st.literal_actions, LITERAL_LOOKUP_BITS);
        n.distance = lookup(st.distance_actions, SMALL_LOOKUP_BITS);
        return n;
    };
    auto put_literal = [&](uint32_t x) { win[h.wp++] = static_cast<uint8_t>(x >> ACTION_VALUE_SHIFT); };
    // Each pass starts with a top-up made after go_on() held, which covers
    // the whole next symbol, and `a`, the action of that symbol.
    if (!go_on()) {
        put_back();
        h.store();
        return;
    }
    h.in.refill();
    a = lookup(st.literal_actions, LITERAL_LOOKUP_BITS);
    for (;;) {
        // Literals with short codes, up to LITERAL_RUN from one top-up
        // (three, not the four it would cover: the shorter run is the
        // faster on the game's pictures). Written out, so that each
        // literal of a run has a branch of its own to predict. Any other
        // symbol may come after the first two without a top-up: two
        // literals leave at least 56 - 2 * LITERAL_LOOKUP_BITS bits at hand,
        // enough for what the other kinds read before their own top-up.
        static_assert(LITERAL_RUN == 3, "three literals below");
        Ahead n = take(a);
        if (is_short_literal(a)) {
            put_literal(a);
            a = n.literal;
            n = take(a);
            if (is_short_literal(a)) {
                put_literal(a);
                a = n.literal;
                n = take(a);
                if (is_short_literal(a)) {
                    // A run leaves at least 56 - LITERAL_RUN *
                    // LITERAL_LOOKUP_BITS bits at hand, enough for the
                    // next lookup, and a top-up keeps the bits at hand:
                    // the action looked up last stays good across it.
                    put_literal(a);
                    a = n.literal;
                    if (!go_on())
                        break;
                    h.in.refill();
                    continue;
                }
            }
        }
        if (a == 0) {
            // A code longer than the lookup: take() skipped nothing.
            a = long_action(st.literal_table, LITERAL_SYMBOL_ACTIONS.data(), LITERAL_LOOKUP_BITS);
            n = take(a);
        }
        const uint32_t value = (a >> ACTION_VALUE_SHIFT) & ((1u << (ACTION_KIND_SHIFT - ACTION_VALUE_SHIFT)) - 1);
        const uint32_t extra = n.extra;
        uint32_t length = 0;  // of the match to copy; 0: none
        uint32_t distance = 0;
        uint32_t next = n.literal;  // the next symbol's action
        // Tests in the order of how often the kinds come: a jump table
        // here would make one indirect branch of every match, which the
        // processor predicts worse than these.
        const uint32_t kind = a >> ACTION_KIND_SHIFT;
        if (kind == KIND_MATCH) {
            length = value + extra;
            // A top-up in the middle of the match, for its distance and the
            // next symbol's lookup. The distance was looked up from the bits
            // before it (a top-up adds bits only below those at hand), so
            // neither waits for the other.
            uint32_t d = n.distance;
            h.in.refill();
            if (d == 0)
                d = long_action(st.distance_table, DISTANCE_SYMBOL_ACTIONS.data(), SMALL_LOOKUP_BITS);
            distance = (d >> ACTION_VALUE_SHIFT) + consume(d);
            length += (distance >= LONG_DISTANCE_2) + (distance >= LONG_DISTANCE_3);
            remember(length, distance);
            next = lookup(st.literal_actions, LITERAL_LOOKUP_BITS);
        } else if (kind == KIND_RECENT) {
            distance = m[(m[PUSHES] - value - 1) & 3];
            // A top-up in the middle, as for a match.
            uint32_t r = lookup(st.repeat_length_actions, SMALL_LOOKUP_BITS);
            h.in.refill();
            if (r == 0)
                r = long_action(st.repeat_length_table, REPEAT_LENGTH_SYMBOL_ACTIONS.data(), SMALL_LOOKUP_BITS);
            length = (r >> ACTION_VALUE_SHIFT) + consume(r);
            length += (distance >= LONG_DISTANCE_1) + (distance >= LONG_DISTANCE_2) +
                      (distance >= LONG_DISTANCE_3);
            remember(length, distance);
            next = lookup(st.literal_actions, LITERAL_LOOKUP_BITS);
        } else if (kind == KIND_SHORT) {
            distance = value + extra;
            length = 2;
            remember(length, distance);
        } else if (kind == KIND_REPEAT) {
            // The last match again; it stays the last match.
            distance = m[LAST_DISTANCE];
            length = m[LAST_LENGTH];
            push(distance);
        } else if (kind == KIND_LITERAL) {
            win[h.wp++] = static_cast<uint8_t>(value);
        } else {  // KIND_TABLES
            // Read after the loop: a call inside it would make the compiler
            // keep the loop's state in memory across it.
            tables = true;
            break;
        }
        // The next symbol's top-up goes before the copy, so that it need
        // not wait for its stores; the lookup came before the top-up, from
        // the bits still at hand, so that it need not wait for it.
        const uint32_t at = h.wp;
        h.wp += length;
        const bool more = go_on();
        a = next;
        if (more)
            h.in.refill();
        if (length != 0)
            copy_fast(win, at, length, distance, overshoot);
        if (!more)
            break;
    }
    put_back();
    h.store();
    if (tables)
        read_table_set(st);
}

template <bool overshoot>
__attribute__((noinline)) void lz_rounds(UnpackState& st)
{
    lz_rounds_body<overshoot>(st);
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define QUINDORA_LZ_BMI2 1
// The same loop where the processor has BMI2: the bit buffer's shifts by a
// variable count become shlx and shrx, one micro-op each without a flags
// dependency, where shl and shr by %cl take up to three on Intel cores.
// The loop shifts the bit buffer several times a symbol.
template <bool overshoot>
__attribute__((noinline, target("bmi2"))) void lz_rounds_bmi2(UnpackState& st)
{
    lz_rounds_body<overshoot>(st);
}

bool bmi2_runs()
{
    return cpu::features().bmi2;
}
#endif

void lz_fast_loop(UnpackState& st, DecodeLoop way)
{
    // While the window has not been filled once, the bytes after the write
    // position are never read (they count as zero), so copies may overshoot.
#if defined(QUINDORA_LZ_BMI2)
    if (way == DecodeLoop::FAST_BMI2) {
        if (st.window_filled)
            lz_rounds_bmi2<false>(st);
        else
            lz_rounds_bmi2<true>(st);
        return;
    }
#else
    (void)way;
#endif
    if (st.window_filled)
        lz_rounds<false>(st);
    else
        lz_rounds<true>(st);
}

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

// The pair table of channels c and c + 1 (see audio_pairs). A code of at
// most DECODE_LOOKUP_BITS bits is decided by its own bits alone: its lookup
// entry is the same under every index that starts with them. So the second
// code is found by the lookup of the bits after the first, padded with
// zeros, whenever it is no longer than the bits known.
void build_audio_pairs(const DecodeTable& first, const DecodeTable& second, uint32_t* pairs)
{
    constexpr uint32_t mask = (1u << AUDIO_PAIR_BITS) - 1;
    constexpr uint32_t drop = AUDIO_PAIR_BITS - DECODE_LOOKUP_BITS;
    static_assert(AUDIO_PAIR_BITS >= DECODE_LOOKUP_BITS && AUDIO_PAIR_BITS < 2 * DECODE_LOOKUP_BITS,
                  "a pair's index covers a whole lookup, and the second code is looked up in one");
    // A short code, not the table-set symbol (0 is a longer code).
    auto usable = [](uint32_t hit) { return hit - 1 < (uint32_t{SYM_AUDIO_NEW_TABLES} << LOOKUP_SYMBOL_SHIFT) - 1; };
    // The second code's part of a pair entry, its length and symbol; a code
    // that cannot end a pair gets a length no pair fits.
    uint32_t seconds[1 << DECODE_LOOKUP_BITS];
    for (uint32_t j = 0; j < 1u << DECODE_LOOKUP_BITS; ++j) {
        const uint32_t b = second.lookup[j];
        seconds[j] = usable(b) ? (b & LOOKUP_LENGTH_MASK) | (b >> LOOKUP_SYMBOL_SHIFT) << 16 : 0xFF;
    }
    // The pair entries from j << drop on share the first code's lookup entry
    // j. A code of la bits fills an aligned run of 2^(10 - la) lookup
    // entries (see build_lookup), reached here at its first, so the loop
    // takes the pair entries of a whole code at once: entry k of them has
    // the second code's bits at k << la.
    for (uint32_t j = 0; j < 1u << DECODE_LOOKUP_BITS;) {
        const uint32_t a = first.lookup[j];
        uint32_t* const to = pairs + (j << drop);
        if (!usable(a)) {
            for (uint32_t i = 0; i < 1u << drop; ++i)
                to[i] = 0;
            j += 1;
            continue;
        }
        const uint32_t la = a & LOOKUP_LENGTH_MASK;  // at most DECODE_LOOKUP_BITS
        const uint32_t head = la | (a >> LOOKUP_SYMBOL_SHIFT) << 8;
        for (uint32_t k = 0; k < 1u << (AUDIO_PAIR_BITS - la); ++k) {
            const uint32_t b = seconds[((k << la) & mask) >> drop];
            to[k] = la + (b & 0xFF) <= AUDIO_PAIR_BITS ? head + b : 0;
        }
        j += 1u << (DECODE_LOOKUP_BITS - la);
    }
}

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
    static_assert(3 * MAX_AUDIO_SYMBOL_BITS <= 56, "one top-up covers three symbols");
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
    static_assert(56 - 3 * MAX_AUDIO_SYMBOL_BITS >= AUDIO_PAIR_BITS, "a pair's bits are at hand after any group");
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
static_assert(56 - AUDIO_KEPT_ROUNDS * AUDIO_PAIR_BITS >= AUDIO_PAIR_BITS && 2 * MAX_AUDIO_SYMBOL_BITS <= 56,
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
    // reach theirs (see AudioRounds::round).
    auto here = [&](uint32_t r) { return audio_opaque(run.symbols(st.audio, out + N * r, r)); };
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

void audio_fast_loop(UnpackState& st)
{
    switch (st.channel_count) {
    case 1: audio_rounds<1, true>(st); break;
    case 2: AudioRounds<2, true>::in_step(st.audio) ? audio_rounds<2, true>(st) : audio_rounds<2, false>(st); break;
    case 3: AudioRounds<3, true>::in_step(st.audio) ? audio_rounds<3, true>(st) : audio_rounds<3, false>(st); break;
    default: AudioRounds<4, true>::in_step(st.audio) ? audio_rounds<4, true>(st) : audio_rounds<4, false>(st); break;
    }
}

// One iteration exactly as written: refill, guard, flush, one symbol.
void plain_iteration(UnpackState& st)
{
    if (st.in_pos > REFILL_MAIN_LOOP)
        fill_input(st, false);
    if (st.in_pos > st.input_end) {
        // The packed bytes are used up: the stream is damaged.
        st.remaining = -1;
        return;
    }
    if (flush_due(st))
        flush_window(st);
    if (st.audio_mode) {
        const uint32_t s = decode_symbol(st, st.audio_tables[st.current_channel]);
        if (s == SYM_AUDIO_NEW_TABLES)
            read_table_set(st);
        else
            decode_audio_symbol(st, s);
    } else {
        decode_lz_symbol(st, decode_lz_symbol_of<LITERAL_LOOKUP_BITS>(st, st.literal_table, st.literal_actions));
    }
}

// `way`: the loops to take, WIDEST made definite.
void main_loop(UnpackState& st, DecodeLoop way)
{
    const bool fast = way != DecodeLoop::PLAIN;
    while (st.remaining >= 0) {
        if (fast) {
            if (st.audio_mode)
                audio_fast_loop(st);
            else
                lz_fast_loop(st, way);
            if (st.remaining < 0)
                break;
        }
        plain_iteration(st);
    }
}

// At least five unread bytes: one more symbol follows, which matters only
// when it announces the table set a following solid entry decodes with.
void end_of_entry(UnpackState& st)
{
    if (st.read_top >= st.in_pos + 5) {
        const uint32_t s = st.audio_mode ? decode_symbol(st, st.audio_tables[st.current_channel])
                                         : decode_lz_symbol_of<LITERAL_LOOKUP_BITS>(st, st.literal_table, st.literal_actions);
        if (s == static_cast<uint32_t>(st.audio_mode ? SYM_AUDIO_NEW_TABLES : SYM_NEW_TABLES))
            read_table_set(st);
    }
    flush_window(st);
}

}  // namespace

bool decode_loop_runs(DecodeLoop way)
{
#if defined(QUINDORA_LZ_BMI2)
    return way != DecodeLoop::FAST_BMI2 || bmi2_runs();
#else
    return way != DecodeLoop::FAST_BMI2;
#endif
}

DecodeLoop widest_decode_loop()
{
    return decode_loop_runs(DecodeLoop::FAST_BMI2) ? DecodeLoop::FAST_BMI2 : DecodeLoop::FAST;
}

// ---- bit input --------------------------------------------------------------

namespace {

// Up to n packed bytes from the state's source; none without one.
uint32_t read_source(UnpackState& st, uint8_t* dst, uint32_t n)
{
    return st.source.read ? st.source.read(st.source.context, dst, n) : 0;
}

}  // namespace

void fill_input(UnpackState& st, bool first)
{
    if (first) {
        const int32_t n = static_cast<int32_t>(read_source(st, st.in_buf, INPUT_BUFFER_SIZE));
        st.read_top = n;
        st.input_end = n;
        st.in_pos = 0;
        return;
    }
    st.in_pos &= INPUT_KEEP - 1;
    std::memmove(st.in_buf, st.in_buf + INPUT_REFILL_SIZE, INPUT_KEEP);
    const int32_t n = static_cast<int32_t>(read_source(st, st.in_buf + INPUT_KEEP, INPUT_REFILL_SIZE));
    if (n > 0) {
        st.read_top = n + INPUT_KEEP;
        st.input_end = st.read_top;
    } else {
        st.read_top = st.in_pos;
        st.input_end -= INPUT_REFILL_SIZE;
    }
}

uint32_t peek_bits16(const UnpackState& st)
{
    const uint8_t* b = st.in_buf + st.in_pos;
    const uint32_t bits = (uint32_t{b[0]} << 16) | (uint32_t{b[1]} << 8) | b[2];
    return (bits >> (8 - st.in_bit)) & 0xFFFF;
}

void skip_bits(UnpackState& st, uint32_t n)
{
    st.in_pos += static_cast<int32_t>((st.in_bit + n) >> 3);
    st.in_bit = static_cast<int32_t>((st.in_bit + n) & 7);
}

uint32_t read_bits(UnpackState& st, uint32_t n)
{
    const uint32_t v = peek_bits16(st) >> (16 - n);
    skip_bits(st, n);
    return v;
}

// ---- decode tables ------------------------------------------------------------

namespace {

// Stores `count` copies of v from p on; count is a power of two. Runs of
// 16 bytes or more go 16 bytes a store.
template <typename Entry>
void fill_run(Entry* p, Entry v, uint32_t count)
{
    constexpr uint32_t per_block = 16 / sizeof(Entry);
    if (count < per_block) {
        for (uint32_t i = 0; i < count; ++i)
            p[i] = v;
        return;
    }
    Entry block[per_block];
    for (Entry& e : block)
        e = v;
    for (uint32_t i = 0; i < count; i += per_block)
        std::memcpy(p + i, block, sizeof block);
}

// Fills a lookup by the next `bits` bits of input. The codes of
// length L at most `bits`, in canonical order, start at
// limit[L - 1] (uncapped, that is the end of the codes before them) and each
// one covers an aligned run of 2^(bits - L) entries, so walking the symbols
// in canonical order fills the lookup from its start without a gap. An
// over-full set of lengths runs past the lookup's end: the walk stops there,
// as the capped limits do. What no short code covers is 0: a longer code or
// none, both looked up the long way. entry_of(symbol, L) makes an entry.
template <uint32_t bits, typename Entry, typename EntryOf>
void build_lookup(const DecodeTable& t, const uint32_t* count_of_length, Entry* lookup, EntryOf entry_of)
{
    constexpr uint32_t entries = 1u << bits;
    uint32_t p = 0;
    for (uint32_t L = 1; L <= bits; ++L) {
        const uint32_t run = 1u << (bits - L);
        const uint16_t* symbol = t.symbols + t.first_index[L];
        for (uint32_t k = count_of_length[L]; k > 0; --k) {
            if (p == entries)
                return;
            fill_run(lookup + p, entry_of(*symbol++, L), run);
            p += run;
        }
    }
    std::memset(lookup + p, 0, (entries - p) * sizeof(Entry));
}

// The limits and the symbols in canonical order; the codes of each length
// are counted into cnt.
void build_code(const uint8_t* lengths, DecodeTable& t, uint32_t count, uint32_t (&cnt)[16])
{
    // The symbols in two halves, each with its own counts and its own
    // places to go, so that a run of equal lengths does not make each count
    // or place wait for the one before. Within a length, the first half's
    // symbols go before the second half's.
    const uint32_t half = count / 2;
    uint32_t part[2][16] = {};
    for (uint32_t k = 0; k < half; ++k) {
        part[0][lengths[k] & 15] += 1;
        part[1][lengths[half + k] & 15] += 1;
    }
    if (2 * half < count)
        part[1][lengths[count - 1] & 15] += 1;
    for (uint32_t L = 0; L < 16; ++L)
        cnt[L] = part[0][L] + part[1][L];
    cnt[0] = 0;
    // Where the next symbol of each length goes; those without a code go
    // to scratch, so that placing them needs no test.
    uint16_t scratch[2][LITERAL_SYMBOLS];
    uint16_t* next[2][16];
    next[0][0] = scratch[0];
    next[1][0] = scratch[1];
    uint32_t n = 0;
    t.limit[0] = 0;
    t.first_index[0] = 0;
    for (uint32_t L = 1; L <= 15; ++L) {
        n = 2 * (n + cnt[L]);
        const uint32_t limit = n << (15 - L);
        t.limit[L] = limit > 0xFFFF ? 0xFFFF : limit;
        t.first_index[L] = t.first_index[L - 1] + cnt[L - 1];
        next[0][L] = t.symbols + t.first_index[L];
        next[1][L] = next[0][L] + part[0][L];
    }
    for (uint32_t k = 0; k < half; ++k) {
        *next[0][lengths[k] & 15]++ = static_cast<uint16_t>(k);
        *next[1][lengths[half + k] & 15]++ = static_cast<uint16_t>(half + k);
    }
    if (2 * half < count)
        *next[1][lengths[count - 1] & 15]++ = static_cast<uint16_t>(count - 1);
    t.symbol_count = count;
}

// An LZ table: its code, and its action words in place of the lookup.
template <uint32_t bits>
void build_action_table(const uint8_t* lengths, DecodeTable& t, uint32_t count, uint32_t* actions,
                        const uint32_t* action_of)
{
    uint32_t cnt[16];
    build_code(lengths, t, count, cnt);
    build_lookup<bits>(t, cnt, actions, [action_of](uint32_t symbol, uint32_t L) { return action_of[symbol] + L; });
}

}  // namespace

void build_decode_table(const uint8_t* lengths, DecodeTable& t, uint32_t count)
{
    uint32_t cnt[16];
    build_code(lengths, t, count, cnt);
    build_lookup<DECODE_LOOKUP_BITS>(t, cnt, t.lookup, [](uint32_t symbol, uint32_t L) {
        return static_cast<uint16_t>((symbol << LOOKUP_SYMBOL_SHIFT) | L);
    });
}

uint32_t decode_symbol(UnpackState& st, const DecodeTable& t)
{
    const uint32_t w = peek_bits16(st) & 0xFFFE;
    const uint32_t hit = t.lookup[w >> (16 - DECODE_LOOKUP_BITS)];
    if (hit != 0) {
        skip_bits(st, hit & LOOKUP_LENGTH_MASK);
        return hit >> LOOKUP_SYMBOL_SHIFT;
    }
    const uint32_t L = code_length(t, w, DECODE_LOOKUP_BITS + 1);
    skip_bits(st, L);
    return symbol_at(t, w, L);
}

void read_table_set(UnpackState& st)
{
    if (st.in_pos > REFILL_TABLE_SET)
        fill_input(st, false);
    const uint32_t w = peek_bits16(st);
    st.audio_mode = (w & 0x8000) != 0;
    if ((w & 0x4000) == 0)
        std::memset(st.prev_lengths, 0, sizeof st.prev_lengths);
    skip_bits(st, 2);
    uint32_t size = LZ_TABLE_SET_SIZE;
    if (st.audio_mode) {
        st.channel_count = ((w >> 12) & 3) + 1;
        if (st.current_channel >= st.channel_count)
            st.current_channel = 0;
        skip_bits(st, 2);
        size = AUDIO_SYMBOLS * st.channel_count;
    }

    uint8_t length_code_lengths[LENGTH_CODE_SYMBOLS];
    for (uint8_t& len : length_code_lengths)
        len = static_cast<uint8_t>(read_bits(st, 4));
    build_decode_table(length_code_lengths, st.length_code_table, LENGTH_CODE_SYMBOLS);

    uint8_t lengths[MAX_TABLE_SET_SIZE];
    uint32_t i = 0;
    BitBuffer in(st);
    while (i < size) {
        if (in.pos(st.in_buf) >> 3 > static_cast<uint32_t>(REFILL_LENGTH_SYMBOL)) {
            st.in_pos = static_cast<int32_t>(in.pos(st.in_buf) >> 3);
            st.in_bit = static_cast<int32_t>(in.pos(st.in_buf) & 7);
            fill_input(st, false);
            in = BitBuffer(st);
        }
        // The lookup before the top-up, from the bits at hand, so that it
        // need not wait for it.
        static_assert(56 - (MAX_CODE_LENGTH + 7) >= DECODE_LOOKUP_BITS,
                      "a length symbol (code and up to 7 extra bits) leaves the next lookup's bits");
        const uint32_t hit = in.lookup(st.length_code_table);
        in.refill();
        uint32_t s;
        if (hit != 0) {
            in.skip(hit & LOOKUP_LENGTH_MASK);
            s = hit >> LOOKUP_SYMBOL_SHIFT;
        } else {
            s = in.long_symbol(st.length_code_table);
        }
        if (s < 16) {
            lengths[i] = static_cast<uint8_t>((s + st.prev_lengths[i]) & 15);
            i += 1;
            continue;
        }
        uint32_t n;
        uint8_t value = 0;
        if (s == 16) {
            n = 3 + in.take(2);
            // A repeat with nothing before it repeats a zero length.
            value = i > 0 ? lengths[i - 1] : 0;
        } else if (s == 17) {
            n = 3 + in.take(3);
        } else {
            n = 11 + in.take(7);
        }
        for (; n > 0 && i < size; --n)
            lengths[i++] = value;
    }
    st.in_pos = static_cast<int32_t>(in.pos(st.in_buf) >> 3);
    st.in_bit = static_cast<int32_t>(in.pos(st.in_buf) & 7);

    if (st.audio_mode) {
        for (uint32_t c = 0; c < st.channel_count; ++c)
            build_decode_table(lengths + AUDIO_SYMBOLS * c, st.audio_tables[c], AUDIO_SYMBOLS);
        for (uint32_t c = 0; c + 1 < st.channel_count; c += 2)
            build_audio_pairs(st.audio_tables[c], st.audio_tables[c + 1], st.audio_pairs[c / 2]);
    } else {
        build_action_table<LITERAL_LOOKUP_BITS>(lengths, st.literal_table, LITERAL_SYMBOLS, st.literal_actions,
                           LITERAL_SYMBOL_ACTIONS.data());
        build_action_table<SMALL_LOOKUP_BITS>(lengths + LITERAL_SYMBOLS, st.distance_table, DISTANCE_SYMBOLS, st.distance_actions,
                           DISTANCE_SYMBOL_ACTIONS.data());
        build_action_table<SMALL_LOOKUP_BITS>(lengths + LITERAL_SYMBOLS + DISTANCE_SYMBOLS, st.repeat_length_table,
                           REPEAT_LENGTH_SYMBOLS, st.repeat_length_actions, REPEAT_LENGTH_SYMBOL_ACTIONS.data());
    }
    // Lengths past this set's size keep their old values.
    std::memcpy(st.prev_lengths, lengths, size);
}

void decode_entry(UnpackState& st, uint8_t* window, uint32_t unpacked_size, int entry_solid, const UnpackSink* sink)
{
    st.in_bit = 0;
    st.in_pos = 0;
    st.window = window;
    st.remaining = static_cast<int32_t>(unpacked_size);
    st.sink = sink;
    if (!entry_solid)
        reset_for_entry(st);
    fill_input(st, true);
    if (!entry_solid)
        read_table_set(st);
    st.remaining -= 1;
    const bool chosen = st.loop != DecodeLoop::WIDEST && decode_loop_runs(st.loop);
    main_loop(st, chosen ? st.loop : widest_decode_loop());
    end_of_entry(st);
}

}  // namespace rar20

// ---- the game's decoder -------------------------------------------------------

namespace {

rar20::UnpackState game_state;

// The whole-block output: bytes appended to a block of known capacity.
struct BlockOutput {
    uint8_t* block;
    uint32_t capacity;
    uint32_t* produced;
};

int append_to_block(void* context, const uint8_t* bytes, uint32_t count)
{
    BlockOutput& out = *static_cast<BlockOutput*>(context);
    if (count > out.capacity - *out.produced)
        return 0;
    std::memcpy(out.block + *out.produced, bytes, count);
    *out.produced += count;
    return 1;
}

}  // namespace

rar20::UnpackState& rar20::unpack_state()
{
    return game_state;
}

void unpack20_input(rar20::PackedSource source)
{
    game_state.source = source;
}

void unpack20(uint8_t* window, uint32_t unpacked_size, int entry_solid, uint8_t* output,
              uint32_t* produced)
{
    BlockOutput out{output, unpacked_size, produced};
    const UnpackSink sink{append_to_block, &out};
    unpack20_to_sink(window, unpacked_size, entry_solid, output ? &sink : nullptr);
}

void unpack20_to_sink(uint8_t* window, uint32_t unpacked_size, int entry_solid, const UnpackSink* sink)
{
    rar20::decode_entry(game_state, window, unpacked_size, entry_solid, sink);
}
