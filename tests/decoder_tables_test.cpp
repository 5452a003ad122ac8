// Decode tables: canonical codes, the one-lookup path against the search
// over the limits, and what codes that are over-full or incomplete select.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "archive/decode/decode_steps.h"
#include "archive/decode/unpack20_state.h"
#include "tests/support/bit_writer.h"

using namespace rar20;

namespace {

struct Decoded {
    uint32_t symbol;
    uint32_t bits;  // bits consumed
};

// Decodes the symbol at the start of the 16 input bits w.
Decoded decode_at(const DecodeTable& t, uint32_t w)
{
    UnpackState& st = unpack_state();
    st.in_buf[0] = static_cast<uint8_t>(w >> 8);
    st.in_buf[1] = static_cast<uint8_t>(w);
    st.in_buf[2] = 0;
    st.in_pos = 0;
    st.in_bit = 0;
    const uint32_t s = decode_symbol(st, t);
    return {s, static_cast<uint32_t>(st.in_pos * 8 + st.in_bit)};
}

// The rule the lookup must agree with: the smallest length L whose limit is
// above the input (15 when none is), then the index within that length.
Decoded by_limits(const DecodeTable& t, uint32_t w)
{
    w &= 0xFFFE;
    uint32_t L = 1;
    while (L < 15 && w >= t.limit[L])
        ++L;
    uint32_t i = ((w - t.limit[L - 1]) >> (16 - L)) + t.first_index[L];
    if (i >= t.symbol_count)
        i = 0;
    return {t.symbols[i], L};
}

DecodeTable build(const std::vector<uint8_t>& lengths)
{
    DecodeTable t{};
    build_decode_table(lengths.data(), t, static_cast<uint32_t>(lengths.size()));
    return t;
}

// Random lengths up to 15 bits that fit a code, possibly an incomplete one:
// a length that would over-subscribe it becomes 0.
void fill_fitting_lengths(std::vector<uint8_t>& lengths, std::mt19937& rng)
{
    uint64_t kraft = 0;  // in units of 2^-15
    for (uint8_t& len : lengths) {
        len = static_cast<uint8_t>(rng() % 16);
        if (len && kraft + (uint64_t{1} << (15 - len)) > (1u << 15))
            len = 0;
        if (len)
            kraft += uint64_t{1} << (15 - len);
    }
}

}  // namespace

TEST(DecodeTable, EveryCodeDecodesToItsSymbol)
{
    std::mt19937 rng(1);
    for (int round = 0; round < 200; ++round) {
        const size_t count = 2 + rng() % LITERAL_SYMBOLS;
        std::vector<uint8_t> lengths(count);
        fill_fitting_lengths(lengths, rng);
        const DecodeTable t = build(lengths);
        const CanonicalCode code = canonical_code(lengths);
        for (size_t s = 0; s < count; ++s) {
            if (!lengths[s])
                continue;
            const uint32_t w = code.code[s] << (16 - lengths[s]);
            const Decoded d = decode_at(t, w | ((rng() & 0xFFFF) >> lengths[s]));
            ASSERT_EQ(d.symbol, s) << "round " << round;
            ASSERT_EQ(d.bits, lengths[s]) << "round " << round;
        }
    }
}

TEST(DecodeTable, LookupAgreesWithTheLimitsForEveryInput)
{
    std::mt19937 rng(2);
    DecodeTable t{};
    for (int round = 0; round < 60; ++round) {
        // Any lengths at all, over-full and sparse sets included; the table
        // is rebuilt in place so that stale symbol slots take part too.
        const uint32_t count = 1 + rng() % LITERAL_SYMBOLS;
        std::vector<uint8_t> lengths(count);
        const uint32_t max_len = 1 + rng() % 15;
        const uint32_t density = rng() % 4;
        for (uint8_t& len : lengths)
            len = rng() % 4 < density ? static_cast<uint8_t>(1 + rng() % max_len) : 0;
        build_decode_table(lengths.data(), t, count);
        for (uint32_t w = 0; w < 0x10000; ++w) {
            const Decoded got = decode_at(t, w);
            const Decoded want = by_limits(t, w);
            ASSERT_EQ(got.symbol, want.symbol) << "round " << round << " input " << w;
            ASSERT_EQ(got.bits, want.bits) << "round " << round << " input " << w;
        }
    }
}

TEST(DecodeTable, BadCodesSelectStaleSlotsOrTheFirstSymbol)
{
    DecodeTable t{};
    // Lengths 2, 2, 1 fill the slots with 2, 0, 1.
    const uint8_t before[] = {2, 2, 1};
    build_decode_table(before, t, 3);
    // Only symbol 2 has a code now (0); slots 1 and 2 keep 0 and 1.
    const uint8_t after[] = {0, 0, 1};
    build_decode_table(after, t, 3);

    struct Case {
        uint32_t input;
        Decoded want;
    };
    const Case cases[] = {
        {0x0000, {2, 1}},   // the one real code
        {0x8000, {0, 15}},  // past every limit: index 1, a stale slot
        {0x8002, {1, 15}},  // index 2, the other stale slot
        {0x8004, {2, 15}},  // index 3 is past the alphabet: symbols[0]
        {0xFFFE, {2, 15}},
    };
    for (const Case& c : cases) {
        const Decoded d = decode_at(t, c.input);
        EXPECT_EQ(d.symbol, c.want.symbol) << std::hex << c.input;
        EXPECT_EQ(d.bits, c.want.bits) << std::hex << c.input;
    }

    // Over-full: three codes of one bit. The limit is capped, so every input
    // has length 1, and the third symbol is never reached.
    const uint8_t overfull[] = {1, 1, 1};
    build_decode_table(overfull, t, 3);
    EXPECT_EQ(decode_at(t, 0x7FFF).symbol, 0u);
    EXPECT_EQ(decode_at(t, 0xFFFF).symbol, 1u);
    EXPECT_EQ(decode_at(t, 0xFFFF).bits, 1u);
}

namespace {

// The format's table building as written, in place: slots the lengths leave
// unfilled keep their old symbols.
void reference_build(const uint8_t* lengths, DecodeTable& t, uint32_t count)
{
    uint32_t cnt[16] = {};
    for (uint32_t k = 0; k < count; ++k)
        cnt[lengths[k] & 15] += 1;
    cnt[0] = 0;
    uint32_t next[16] = {};
    uint32_t n = 0;
    t.limit[0] = 0;
    t.first_index[0] = 0;
    for (uint32_t L = 1; L <= 15; ++L) {
        n = 2 * (n + cnt[L]);
        t.limit[L] = std::min<uint32_t>(n << (15 - L), 0xFFFF);
        t.first_index[L] = t.first_index[L - 1] + cnt[L - 1];
        next[L] = t.first_index[L];
    }
    for (uint32_t k = 0; k < count; ++k)
        if (lengths[k] & 15)
            t.symbols[next[lengths[k] & 15]++] = static_cast<uint16_t>(k);
    t.symbol_count = count;
}

// Lengths of one table in one of several shapes: a complete code (as real
// streams send), a code with room left, any lengths at all (over-full ones
// mostly), a few codes only, or none.
std::vector<uint8_t> random_lengths(std::mt19937& rng, uint32_t count)
{
    std::vector<uint8_t> lengths(count, 0);
    switch (rng() % 5) {
    case 0: {
        // Split random leaves of a code tree until it has `leaves` leaves.
        const uint32_t leaves = 1 + rng() % count;
        std::vector<uint8_t> depth = {0};
        while (depth.size() < leaves) {
            const size_t k = rng() % depth.size();
            if (depth[k] == MAX_CODE_LENGTH)
                continue;
            depth[k] += 1;
            depth.push_back(depth[k]);
        }
        if (leaves == 1)
            depth[0] = 1;
        std::vector<uint32_t> order(count);
        for (uint32_t s = 0; s < count; ++s)
            order[s] = s;
        std::shuffle(order.begin(), order.end(), rng);
        for (size_t k = 0; k < depth.size(); ++k)
            lengths[order[k]] = depth[k];
        break;
    }
    case 1: {
        fill_fitting_lengths(lengths, rng);
        break;
    }
    case 2:
        for (uint8_t& len : lengths)
            len = static_cast<uint8_t>(rng() % 16);
        break;
    case 3:
        for (int k = 0; k < 3; ++k)
            lengths[rng() % count] = static_cast<uint8_t>(1 + rng() % MAX_CODE_LENGTH);
        break;
    default:
        break;
    }
    return lengths;
}

// An LZ table's action word for every input against what the limits of the
// reference table decode there.
void expect_actions_agree(const DecodeTable& ref, const uint32_t* actions, uint32_t bits,
                          const uint32_t* action_of, const char* what, int round)
{
    for (uint32_t w = 0; w < 0x10000; w += 2) {
        const uint32_t a = actions[w >> (16 - bits)];
        const Decoded d = by_limits(ref, w);
        const uint32_t want = d.bits <= bits ? action_of[d.symbol] + d.bits : 0;
        if (a != want) {
            ADD_FAILURE() << what << ", round " << round << ", input " << w << ": action " << a << ", want " << want;
            return;
        }
    }
}

void expect_tables_equal(const DecodeTable& got, const DecodeTable& want, const char* what, int round)
{
    EXPECT_EQ(got.symbol_count, want.symbol_count) << what << ", round " << round;
    for (uint32_t L = 0; L < 16; ++L) {
        EXPECT_EQ(got.limit[L], want.limit[L]) << what << ", round " << round << ", length " << L;
        EXPECT_EQ(got.first_index[L], want.first_index[L]) << what << ", round " << round << ", length " << L;
    }
    for (uint32_t k = 0; k < want.symbol_count; ++k)
        ASSERT_EQ(got.symbols[k], want.symbols[k]) << what << ", round " << round << ", slot " << k;
}

}  // namespace

// The LZ tables and their action words, rebuilt in place round after round
// from lengths of every shape, against the format's steps as written and
// what their limits decode.
TEST(DecodeTable, LzTablesAndActionWordsAgreeWithTheFormatsSteps)
{
    std::mt19937 rng(3);
    static UnpackState st{};
    DecodeTable ref[3]{};
    struct Table {
        const char* what;
        uint32_t first;
        uint32_t count;
        DecodeTable UnpackState::*table;
        const uint32_t* actions;
        uint32_t bits;
        const uint32_t* action_of;
    };
    const Table tables[3] = {
        {"literal", 0, LITERAL_SYMBOLS, &UnpackState::literal_table, st.literal_actions, LITERAL_LOOKUP_BITS,
         LITERAL_SYMBOL_ACTIONS.data()},
        {"distance", LITERAL_SYMBOLS, DISTANCE_SYMBOLS, &UnpackState::distance_table, st.distance_actions,
         SMALL_LOOKUP_BITS, DISTANCE_SYMBOL_ACTIONS.data()},
        {"repeat length", LITERAL_SYMBOLS + DISTANCE_SYMBOLS, REPEAT_LENGTH_SYMBOLS, &UnpackState::repeat_length_table,
         st.repeat_length_actions, SMALL_LOOKUP_BITS, REPEAT_LENGTH_SYMBOL_ACTIONS.data()},
    };
    for (int round = 0; round < 150; ++round) {
        std::vector<uint8_t> lengths;
        for (const Table& t : tables) {
            const std::vector<uint8_t> part = random_lengths(rng, t.count);
            lengths.insert(lengths.end(), part.begin(), part.end());
        }
        build_lz_tables(st, lengths.data());
        for (int k = 0; k < 3; ++k) {
            const Table& t = tables[k];
            reference_build(lengths.data() + t.first, ref[k], t.count);
            expect_tables_equal(st.*t.table, ref[k], t.what, round);
            expect_actions_agree(ref[k], t.actions, t.bits, t.action_of, t.what, round);
        }
        if (HasFatalFailure())
            return;
    }
}
