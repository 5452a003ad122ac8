// Canonical Huffman codes limited to 15 bits, in the order the decoder
// builds them: shorter codes first, ascending symbols within one length.
#pragma once
#include <cstdint>
#include <vector>

// Optimal code lengths for the given symbol frequencies, none longer than
// max_len. Unused symbols get length 0; a lone used symbol gets length 1.
// Ties are broken by symbol number, so the result is deterministic.
std::vector<uint8_t> limited_code_lengths(const uint32_t* freq, int count, int max_len);

// The codes for a set of lengths (0 = no code), right-aligned in `codes`.
void canonical_codes(const uint8_t* lengths, int count, uint16_t* codes);

// Bits needed to send the symbols with these lengths.
uint64_t coded_bits(const uint32_t* freq, const uint8_t* lengths, int count);
