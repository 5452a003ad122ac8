// Decode tables: canonical codes, the one-lookup path against the search
// over the limits, and what codes that are over-full or incomplete select.
#include <gtest/gtest.h>

#include <random>
#include <vector>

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

}  // namespace

TEST(DecodeTable, EveryCodeDecodesToItsSymbol)
{
    std::mt19937 rng(1);
    for (int round = 0; round < 200; ++round) {
        // Random lengths that fit a code (possibly incomplete), up to 15 bits.
        const size_t count = 2 + rng() % LITERAL_SYMBOLS;
        std::vector<uint8_t> lengths(count);
        uint64_t kraft = 0;  // in units of 2^-15
        for (uint8_t& len : lengths) {
            len = static_cast<uint8_t>(rng() % 16);
            if (len && kraft + (uint64_t{1} << (15 - len)) > (1u << 15))
                len = 0;
            if (len)
                kraft += uint64_t{1} << (15 - len);
        }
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
