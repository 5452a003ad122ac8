// Builds RAR 2.0 packed streams bit by bit, for decoder tests that need cases
// real archives never reach.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// Writes fields most significant bit first, as the decoder reads them. (Not
// the packer's BitWriter: a test that uses both links both.)
class TestBitWriter {
public:
    void put(uint32_t value, int bits);
    // Zero bits up to the next byte boundary.
    void align();
    size_t bit_count() const { return bits_; }
    // The bytes written so far, the last one padded with zero bits.
    std::vector<uint8_t> bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    size_t bits_ = 0;
};

// Canonical codes for a list of code lengths (0: no code), assigned the way
// the decoder assigns them: shorter codes first, ascending symbols within a length.
struct CanonicalCode {
    std::vector<uint32_t> code;
    std::vector<uint8_t> length;
};
CanonicalCode canonical_code(const std::vector<uint8_t>& lengths);
void put_symbol(TestBitWriter& w, const CanonicalCode& code, uint32_t symbol);

// Table-set pieces. The header: audio flag, keep-previous-lengths flag, and
// for an audio set the channel count (1..4).
void put_table_set_header(TestBitWriter& w, bool audio, bool keep, int channels = 1);
// Nineteen 4-bit lengths giving every length-code symbol 5 bits, so that
// length-code symbol s is written as w.put(s, 5).
void put_flat_length_code(TestBitWriter& w);
// The whole table set with the flat length code, each length sent as
// (length - previous) & 15 when keep is set, as the length itself otherwise.
void put_table_set(TestBitWriter& w, const std::vector<uint8_t>& lengths, bool audio = false,
                   int channels = 1, bool keep = false,
                   const std::vector<uint8_t>& previous = {});

// The LZ code used by LzStream: every literal-table symbol 9 bits, every
// distance symbol 6 bits, every repeat-length symbol 5 bits. With equal
// lengths a symbol's code is its own number.
std::vector<uint8_t> flat_lz_lengths();

// An LZ stream written with the flat code. Lengths and distances are the ones
// the decoder ends up with; the writer picks the classes and extra bits.
class LzStream {
public:
    TestBitWriter w;

    LzStream& tables(bool keep = false);  // a table set of flat_lz_lengths()
    LzStream& literal(uint8_t b);
    LzStream& literals(const std::vector<uint8_t>& bytes);
    LzStream& repeat_last();                        // symbol 256
    LzStream& recent(int age, uint32_t length);     // 257 + age (0 the most recent)
    LzStream& short_match(uint32_t distance);       // 261..268, length 2
    LzStream& match(uint32_t length, uint32_t distance);  // 270..297
    LzStream& new_tables();                         // symbol 269 (write a table set next)
    std::vector<uint8_t> bytes() const { return w.bytes(); }
};
