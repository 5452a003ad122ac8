// Decode tables: canonical codes with their one-lookup tables, the LZ
// tables' action words, the audio pair tables, and the reading of a table
// set, which builds them.
#include <array>
#include <cstring>

#include "archive/decode/decode_steps.h"

namespace rar20 {

namespace {

// Stores the entries of `codes` codes of length L, whose symbols come in
// canonical order from `symbol` on: each code an aligned run of 2^shift
// entries from p on. The run is a constant, so its stores are too: 16 bytes
// a store from 16 bytes on.
template <uint32_t shift, typename Entry, typename EntryOf>
inline void fill_codes(Entry* p, const uint16_t* symbol, uint32_t codes, uint32_t L, EntryOf entry_of)
{
    constexpr uint32_t run = 1u << shift;
    constexpr uint32_t per_block = 16 / sizeof(Entry);
    static_assert(16 % sizeof(Entry) == 0, "whole entries in a 16-byte store");
    for (uint32_t k = 0; k < codes; ++k, p += run) {
        const Entry v = entry_of(symbol[k], L);
        if constexpr (run < per_block) {
            for (uint32_t i = 0; i < run; ++i)
                p[i] = v;
        } else {
            Entry block[per_block];
            for (Entry& e : block)
                e = v;
            for (uint32_t i = 0; i < run; i += per_block)
                std::memcpy(p + i, block, sizeof block);
        }
    }
}

// Fills a lookup by the next `bits` bits of input, from entry p on with the
// codes of length L and longer. The codes of length L at most `bits`, in
// canonical order, start at limit[L - 1] (uncapped, that is the end of the
// codes before them) and each one covers an aligned run of 2^(bits - L)
// entries, so walking the lengths in turn fills the lookup from its start
// without a gap. An over-full set of lengths runs past the lookup's end: the
// walk stops there, as the capped limits do. What no short code covers is 0:
// a longer code or none, both looked up the long way. entry_of(symbol, L)
// makes an entry.
template <uint32_t bits, uint32_t L, typename Entry, typename EntryOf>
inline void fill_lookup(const DecodeTable& t, const uint32_t* count_of_length, Entry* lookup, uint32_t p,
                        EntryOf entry_of)
{
    constexpr uint32_t entries = 1u << bits;
    if constexpr (L > bits) {
        std::memset(lookup + p, 0, (entries - p) * sizeof(Entry));
    } else {
        // p is a multiple of the run: every code before is at least as long.
        constexpr uint32_t shift = bits - L;
        const uint32_t room = (entries - p) >> shift;
        const uint32_t codes = count_of_length[L] < room ? count_of_length[L] : room;
        fill_codes<shift>(lookup + p, t.symbols + t.first_index[L], codes, L, entry_of);
        p += codes << shift;
        if (p != entries)
            fill_lookup<bits, L + 1>(t, count_of_length, lookup, p, entry_of);
    }
}

template <uint32_t bits, typename Entry, typename EntryOf>
void build_lookup(const DecodeTable& t, const uint32_t* count_of_length, Entry* lookup, EntryOf entry_of)
{
    fill_lookup<bits, 1>(t, count_of_length, lookup, 0, entry_of);
}

// The symbols of a table go in two halves, the first count / 2 and the
// rest, each with its own counts and its own places to go, so that a run
// of equal lengths does not make each count or place wait for the one
// before. Within a length, the first half's symbols go before the second
// half's. A table's counts are two rows, part[0] and part[1], of the counts
// of each length; those of length 0 are not used.
void count_halves(const uint8_t* lengths, uint32_t count, uint32_t (*part)[16])
{
    const uint32_t half = count / 2;
    for (uint32_t L = 0; L < 16; ++L)
        part[0][L] = part[1][L] = 0;
    for (uint32_t k = 0; k < half; ++k) {
        part[0][lengths[k] & 15] += 1;
        part[1][lengths[half + k] & 15] += 1;
    }
    if (2 * half < count)
        part[1][lengths[count - 1] & 15] += 1;
}

// The limits and the symbols in canonical order from the lengths and their
// counts by half; the codes of each length are counted into cnt.
void build_code(const uint8_t* lengths, DecodeTable& t, uint32_t count, const uint32_t (*part)[16],
                uint32_t (&cnt)[16])
{
    const uint32_t half = count / 2;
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
void build_action_table(const uint8_t* lengths, DecodeTable& t, uint32_t count, const uint32_t (*part)[16],
                        uint32_t* actions, const uint32_t* action_of)
{
    uint32_t cnt[16];
    build_code(lengths, t, count, part, cnt);
    build_lookup<bits>(t, cnt, actions, [action_of](uint32_t symbol, uint32_t L) { return action_of[symbol] + L; });
}

void build_counted_table(const uint8_t* lengths, DecodeTable& t, uint32_t count, const uint32_t (*part)[16])
{
    uint32_t cnt[16];
    build_code(lengths, t, count, part, cnt);
    build_lookup<DECODE_LOOKUP_BITS>(t, cnt, t.lookup, [](uint32_t symbol, uint32_t L) {
        return static_cast<uint16_t>((symbol << LOOKUP_SYMBOL_SHIFT) | L);
    });
}

// The three LZ tables from their lengths, counted by half: the rows from
// counts[2k] on for the k-th table.
void build_lz_tables(UnpackState& st, const uint8_t* lengths, const uint32_t (*counts)[16])
{
    build_action_table<LITERAL_LOOKUP_BITS>(lengths, st.literal_table, LITERAL_SYMBOLS, counts, st.literal_actions,
                                            LITERAL_SYMBOL_ACTIONS.data());
    build_action_table<SMALL_LOOKUP_BITS>(lengths + LITERAL_SYMBOLS, st.distance_table, DISTANCE_SYMBOLS, counts + 2,
                                          st.distance_actions, DISTANCE_SYMBOL_ACTIONS.data());
    build_action_table<SMALL_LOOKUP_BITS>(lengths + LITERAL_SYMBOLS + DISTANCE_SYMBOLS, st.repeat_length_table,
                                          REPEAT_LENGTH_SYMBOLS, counts + 4, st.repeat_length_actions,
                                          REPEAT_LENGTH_SYMBOL_ACTIONS.data());
}

// The row of counts each length of a table set counts in: 2k + half for
// the k-th table (the k-th channel's in audio mode).
template <size_t N>
constexpr std::array<uint8_t, N> halves_of(const uint32_t* table_sizes, uint32_t tables)
{
    std::array<uint8_t, N> h{};
    uint32_t at = 0;
    for (uint32_t k = 0; k < tables; ++k)
        for (uint32_t j = 0; j < table_sizes[k]; ++j)
            h[at++] = static_cast<uint8_t>(2 * k + (j >= table_sizes[k] / 2));
    return h;
}
constexpr uint32_t LZ_TABLE_SIZES[3] = {LITERAL_SYMBOLS, DISTANCE_SYMBOLS, REPEAT_LENGTH_SYMBOLS};
constexpr uint32_t AUDIO_TABLE_SIZES[4] = {AUDIO_SYMBOLS, AUDIO_SYMBOLS, AUDIO_SYMBOLS, AUDIO_SYMBOLS};
constexpr auto LZ_HALVES = halves_of<LZ_TABLE_SET_SIZE>(LZ_TABLE_SIZES, 3);
constexpr auto AUDIO_HALVES = halves_of<MAX_TABLE_SET_SIZE>(AUDIO_TABLE_SIZES, 4);
static_assert(LZ_TABLE_SIZES[0] + LZ_TABLE_SIZES[1] + LZ_TABLE_SIZES[2] == LZ_TABLE_SET_SIZE &&
                  4 * AUDIO_SYMBOLS == MAX_TABLE_SET_SIZE,
              "a table set's lengths fall in four tables at most, counted in two halves each");

}  // namespace

void build_decode_table(const uint8_t* lengths, DecodeTable& t, uint32_t count)
{
    uint32_t counts[2][16];
    count_halves(lengths, count, counts);
    build_counted_table(lengths, t, count, counts);
}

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


void build_lz_tables(UnpackState& st, const uint8_t* lengths)
{
    uint32_t counts[6][16];
    for (uint32_t k = 0, first = 0; k < 3; first += LZ_TABLE_SIZES[k], ++k)
        count_halves(lengths + first, LZ_TABLE_SIZES[k], counts + 2 * k);
    build_lz_tables(st, lengths, counts);
}

// The most extra bits after a code-length symbol: a long zero run's, and
// the most bits a length symbol takes.
constexpr uint32_t LENGTH_SYMBOL_MAX_EXTRA = 7;
constexpr uint32_t LENGTH_SYMBOL_MAX_BITS = MAX_CODE_LENGTH + LENGTH_SYMBOL_MAX_EXTRA;
// The longest run of one length symbol (11 + 127), and the bytes its stores
// may reach: whole 16-byte stores from where it starts.
constexpr uint32_t LENGTH_RUN_MAX = 11 + (1u << LENGTH_SYMBOL_MAX_EXTRA) - 1;
constexpr uint32_t LENGTH_RUN_REACH = (LENGTH_RUN_MAX + 15) / 16 * 16;
// The last bit position at which a length symbol starts without a refill.
constexpr uint32_t LENGTH_SYMBOL_LAST_UNCHECKED = (REFILL_LENGTH_SYMBOL + 1) * 8 - 1;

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

    BitBuffer in(st);
    uint8_t length_code_lengths[LENGTH_CODE_SYMBOLS];
    constexpr uint32_t fields_per_top_up = 10;
    static_assert(can_take(4 * fields_per_top_up), "a top-up covers the length code's fields between two");
    for (uint32_t k = 0; k < LENGTH_CODE_SYMBOLS; ++k) {
        if (k % fields_per_top_up == 0)
            in.refill();
        length_code_lengths[k] = static_cast<uint8_t>(in.take(4));
    }
    build_decode_table(length_code_lengths, st.length_code_table, LENGTH_CODE_SYMBOLS);

    // A run is stored 16 bytes at a time, past its end and past the set's
    // end; what lies past the set's end is never read.
    uint8_t lengths[MAX_TABLE_SET_SIZE + LENGTH_RUN_REACH];
    // The lengths counted by table and half as they come (see build_code):
    // the loop waits on its input bits, not on the counts.
    uint32_t counts[8][16] = {};
    const uint8_t* const half_of = st.audio_mode ? AUDIO_HALVES.data() : LZ_HALVES.data();
    uint32_t i = 0;
    while (i < size) {
        uint32_t pos = in.pos(st.in_buf);
        if (pos >> 3 > static_cast<uint32_t>(REFILL_LENGTH_SYMBOL)) {
            st.in_pos = static_cast<int32_t>(pos >> 3);
            st.in_bit = static_cast<int32_t>(pos & 7);
            fill_input(st, false);
            in = BitBuffer(st);
            pos = in.pos(st.in_buf);
        }
        // The symbols from here on that start short of the refill point
        // whatever each one takes: they need no test of their own.
        uint32_t unchecked = (LENGTH_SYMBOL_LAST_UNCHECKED - pos) / LENGTH_SYMBOL_MAX_BITS + 1;
        do {
            // The lookup before the top-up, from the bits at hand, so that it
            // need not wait for it.
            static_assert(can_take_then_look_up(LENGTH_SYMBOL_MAX_BITS, DECODE_LOOKUP_BITS),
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
                const uint32_t len = (s + st.prev_lengths[i]) & 15;
                lengths[i] = static_cast<uint8_t>(len);
                counts[half_of[i]][len] += 1;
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
                n = 11 + in.take(LENGTH_SYMBOL_MAX_EXTRA);
            }
            uint8_t block[16];
            std::memset(block, value, sizeof block);
            for (uint32_t k = 0; k < n; k += 16)
                std::memcpy(lengths + i + k, block, sizeof block);
            // A run stops at the set's end. Zero lengths are not counted.
            const uint32_t run_end = i + n < size ? i + n : size;
            if (value != 0 && half_of[i] == half_of[run_end - 1]) {
                counts[half_of[i]][value] += run_end - i;
            } else if (value != 0) {
                for (uint32_t k = i; k < run_end; ++k)
                    counts[half_of[k]][value] += 1;
            }
            i = run_end;
        } while (--unchecked != 0 && i < size);
    }
    const uint32_t end = in.pos(st.in_buf);
    st.in_pos = static_cast<int32_t>(end >> 3);
    st.in_bit = static_cast<int32_t>(end & 7);

    if (st.audio_mode) {
        for (uint32_t c = 0; c < st.channel_count; ++c)
            build_counted_table(lengths + AUDIO_SYMBOLS * c, st.audio_tables[c], AUDIO_SYMBOLS, counts + 2 * c);
        for (uint32_t c = 0; c + 1 < st.channel_count; c += 2)
            build_audio_pairs(st.audio_tables[c], st.audio_tables[c + 1], st.audio_pairs[c / 2]);
    } else {
        build_lz_tables(st, lengths, counts);
    }
    // Lengths past this set's size keep their old values.
    std::memcpy(st.prev_lengths, lengths, size);
}

}  // namespace rar20
