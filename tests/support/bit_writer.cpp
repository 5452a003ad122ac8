/*
 * Encodes RAR 2.0 bit streams by hand. TestBitWriter packs the bits, the table functions write
 * code lengths through it, and LzStream writes symbols in fixed widths that agree with
 * flat_lz_lengths(). A stream therefore needs tables() before its first symbol and again after
 * new_tables(). For matches LzStream takes off what the decoder adds to lengths and distances,
 * then splits the rest into a class and extra bits.
 */
#include "tests/support/bit_writer.h"

#include <algorithm>
#include <stdexcept>

#include "archive/format/rar20_format.h"

using namespace rar20;

// Bits of value above the given width are ignored, and a width of 0 writes nothing, which classes
// without extra bits rely on. On an empty writer put(5, 3) gives the byte 0xA0.
void TestBitWriter::put(uint32_t value, int bits)
{
    for (int i = bits - 1; i >= 0; --i) {
        if (bits_ % 8 == 0)
            bytes_.push_back(0);
        if ((value >> i) & 1)
            bytes_.back() |= static_cast<uint8_t>(0x80 >> (bits_ % 8));
        ++bits_;
    }
}

void TestBitWriter::align()
{
    if (bits_ % 8)
        put(0, 8 - static_cast<int>(bits_ % 8));
}

// Codes count up within a length and double on the step to the next. Lengths {2, 1, 2} give symbol
// 1 the code 0, then symbols 0 and 2 the codes 10 and 11 in binary.
CanonicalCode canonical_code(const std::vector<uint8_t>& lengths)
{
    CanonicalCode c;
    c.length = lengths;
    c.code.assign(lengths.size(), 0);
    uint32_t next = 0;
    for (int len = 1; len <= MAX_CODE_LENGTH; ++len) {
        for (size_t s = 0; s < lengths.size(); ++s)
            if (lengths[s] == len)
                c.code[s] = next++;
        next <<= 1;
    }
    return c;
}

// Throws for a symbol without a code, since writing zero bits would silently shift the meaning of
// the stream.
void put_symbol(TestBitWriter& w, const CanonicalCode& code, uint32_t symbol)
{
    if (symbol >= code.length.size() || code.length[symbol] == 0)
        throw std::logic_error("symbol has no code");
    w.put(code.code[symbol], code.length[symbol]);
}

void put_table_set_header(TestBitWriter& w, bool audio, bool keep, int channels)
{
    w.put(audio, 1);
    w.put(keep, 1);
    if (audio)
        w.put(static_cast<uint32_t>(channels - 1), 2);
}

void put_flat_length_code(TestBitWriter& w)
{
    for (int i = 0; i < LENGTH_CODE_SYMBOLS; ++i)
        w.put(5, 4);
}

void put_table_set(TestBitWriter& w, const std::vector<uint8_t>& lengths, bool audio, int channels,
                   bool keep, const std::vector<uint8_t>& previous)
{
    put_table_set_header(w, audio, keep, channels);
    put_flat_length_code(w);
    for (size_t i = 0; i < lengths.size(); ++i) {
        const uint8_t prev = keep && i < previous.size() ? previous[i] : 0;
        // The difference wraps modulo 16: going from 9 to 5 sends 12, and 9 + 12 = 21 is 5 again
        // in the low four bits.
        w.put((lengths[i] - prev) & 15, 5);
    }
}

std::vector<uint8_t> flat_lz_lengths()
{
    // Filled in place: GCC 12 takes growing inserts here for out-of-bounds copies.
    std::vector<uint8_t> lengths(LITERAL_SYMBOLS + DISTANCE_SYMBOLS + REPEAT_LENGTH_SYMBOLS, 5);
    std::fill_n(lengths.begin(), LITERAL_SYMBOLS, 9);
    std::fill_n(lengths.begin() + LITERAL_SYMBOLS, DISTANCE_SYMBOLS, 6);
    return lengths;
}

namespace {

// Finds the class whose range, base[k] up to base[k] + 2^bits[k] - 1, holds v. An argument too
// small for its caller's subtraction wraps to a huge v and ends in the throw.
template <size_t N>
int class_of(const std::array<uint32_t, N>& base, const std::array<uint8_t, N>& bits, uint32_t v)
{
    for (size_t k = 0; k < N; ++k)
        if (v >= base[k] && v - base[k] < (uint32_t{1} << bits[k]))
            return static_cast<int>(k);
    throw std::logic_error("value out of range");
}

void put_length(TestBitWriter& w, uint32_t value, uint32_t symbol_base, int symbol_bits)
{
    const int k = class_of(LENGTH_BASE, LENGTH_BITS, value);
    w.put(symbol_base + static_cast<uint32_t>(k), symbol_bits);
    w.put(value - LENGTH_BASE[k], LENGTH_BITS[k]);
}

}  // namespace

LzStream& LzStream::tables(bool keep)
{
    // The flat lengths also serve as the previous ones, so with keep every difference is 0. That
    // is right only if the tables in force before were flat as well.
    put_table_set(w, flat_lz_lengths(), false, 1, keep, flat_lz_lengths());
    return *this;
}

LzStream& LzStream::literal(uint8_t b)
{
    w.put(b, 9);
    return *this;
}

LzStream& LzStream::literals(const std::vector<uint8_t>& bytes)
{
    for (uint8_t b : bytes)
        literal(b);
    return *this;
}

LzStream& LzStream::repeat_last()
{
    w.put(SYM_REPEAT_LAST, 9);
    return *this;
}

LzStream& LzStream::recent(int age, uint32_t length)
{
    // The length follows as a repeat-length symbol; the decoder adds 2 and
    // one more for each long-distance step, which the caller accounts for.
    w.put(static_cast<uint32_t>(SYM_RECENT_FIRST + age), 9);
    put_length(w, length - 2, 0, 5);
    return *this;
}

LzStream& LzStream::short_match(uint32_t distance)
{
    const int k = class_of(SHORT_DISTANCE_BASE, SHORT_DISTANCE_BITS, distance - 1);
    w.put(static_cast<uint32_t>(SYM_SHORT_FIRST + k), 9);
    w.put(distance - 1 - SHORT_DISTANCE_BASE[k], SHORT_DISTANCE_BITS[k]);
    return *this;
}

LzStream& LzStream::match(uint32_t length, uint32_t distance)
{
    // The decoder lengthens far matches by one at each of these two thresholds. A length of 10
    // beyond both is sent as 10 - 3 - 2 = 5.
    const uint32_t bonus = (distance >= LONG_DISTANCE_2) + (distance >= LONG_DISTANCE_3);
    put_length(w, length - 3 - bonus, SYM_MATCH_FIRST, 9);
    const int c = class_of(DISTANCE_BASE, DISTANCE_BITS, distance - 1);
    w.put(static_cast<uint32_t>(c), 6);
    w.put(distance - 1 - DISTANCE_BASE[c], DISTANCE_BITS[c]);
    return *this;
}

LzStream& LzStream::new_tables()
{
    w.put(SYM_NEW_TABLES, 9);
    return *this;
}
