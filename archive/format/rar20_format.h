// Constants of the RAR 2.0 packed format, shared by the decoder and the packer.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace rar20 {

constexpr uint32_t UNPACK_WINDOW_SIZE = 0x100000;  // 1 MiB sliding window
constexpr uint32_t WINDOW_MASK = UNPACK_WINDOW_SIZE - 1;

// Alphabet sizes of an LZ table set and of one audio channel.
constexpr int LITERAL_SYMBOLS = 298;
constexpr int DISTANCE_SYMBOLS = 48;
constexpr int REPEAT_LENGTH_SYMBOLS = 28;
constexpr int LENGTH_CODE_SYMBOLS = 19;
constexpr int AUDIO_SYMBOLS = 257;
constexpr int LZ_TABLE_SET_SIZE = LITERAL_SYMBOLS + DISTANCE_SYMBOLS + REPEAT_LENGTH_SYMBOLS;  // 374
constexpr int MAX_TABLE_SET_SIZE = 4 * AUDIO_SYMBOLS;                                          // 1028
constexpr int MAX_CODE_LENGTH = 15;

// Literal-table symbols beyond the 256 literal bytes.
constexpr int SYM_REPEAT_LAST = 256;      // repeat the last match
constexpr int SYM_RECENT_FIRST = 257;     // 257..260: one of the four recent distances
constexpr int SYM_SHORT_FIRST = 261;      // 261..268: length 2 at a short distance
constexpr int SYM_NEW_TABLES = 269;       // a new table set follows
constexpr int SYM_MATCH_FIRST = 270;      // 270..297: length class, then a distance symbol
constexpr int SYM_AUDIO_NEW_TABLES = 256; // in an audio channel's alphabet

// Extra bits per class. The bases follow from them: each base is the
// previous base plus 2 to the power of the previous class's extra bits.
constexpr std::array<uint8_t, 28> LENGTH_BITS = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                                 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
constexpr std::array<uint8_t, 48> DISTANCE_BITS = {
    0,  0,  0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,  7,  7,  8,  8,  9,  9,  10, 10,
    11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
constexpr std::array<uint8_t, 8> SHORT_DISTANCE_BITS = {2, 2, 3, 4, 5, 6, 6, 6};

template <std::size_t N>
constexpr std::array<uint32_t, N> bases_from_bits(const std::array<uint8_t, N>& bits, uint32_t first)
{
    std::array<uint32_t, N> base{};
    base[0] = first;
    for (std::size_t i = 1; i < N; ++i)
        base[i] = base[i - 1] + (uint32_t{1} << bits[i - 1]);
    return base;
}

constexpr std::array<uint32_t, 28> LENGTH_BASE = bases_from_bits(LENGTH_BITS, 0);
constexpr std::array<uint32_t, 48> DISTANCE_BASE = bases_from_bits(DISTANCE_BITS, 0);
constexpr std::array<uint32_t, 8> SHORT_DISTANCE_BASE = bases_from_bits(SHORT_DISTANCE_BITS, 0);

static_assert(LENGTH_BASE[27] == 224, "length classes end at 224");
static_assert(DISTANCE_BASE[47] == 983040, "distance classes end at 983040");
static_assert(SHORT_DISTANCE_BASE[7] == 192, "short distances end at 192 + 64");
static_assert(DISTANCE_BASE[47] + 1 + 0xFFFF == UNPACK_WINDOW_SIZE, "longest distance is the window");

// Match length adjustments by distance.
constexpr uint32_t LONG_DISTANCE_1 = 257;     // only after symbols 257..260
constexpr uint32_t LONG_DISTANCE_2 = 8192;
constexpr uint32_t LONG_DISTANCE_3 = 262144;

}  // namespace rar20
