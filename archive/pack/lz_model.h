// The LZ side of the packed format as the packer sees it: the decoder's
// match state (recent distances, last match), the symbols that can send a
// match in a given state, and their prices.
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

#include "archive/pack/big_alloc.h"
#include "archive/format/rar20_format.h"

namespace pack {

// Positions in one flat array of lengths: an LZ table set is the literal
// alphabet, then the distance classes, then the repeat-length classes; an
// audio set is 257 symbols per channel.
constexpr int DIST_OFFSET = rar20::LITERAL_SYMBOLS;
constexpr int REPLEN_OFFSET = rar20::LITERAL_SYMBOLS + rar20::DISTANCE_SYMBOLS;

constexpr uint32_t MIN_MATCH = 2;
constexpr uint32_t MAX_MATCH = 260;
constexpr uint32_t MAX_DISTANCE = rar20::UNPACK_WINDOW_SIZE;

// What the decoder remembers between matches.
struct LzState {
    uint32_t ring[4] = {0, 0, 0, 0};
    uint32_t ring_index = 0;
    uint32_t last_distance = 0;
    uint32_t last_length = 0;

    // The distance that symbol 257 + j would use.
    uint32_t recent(int j) const { return ring[(ring_index - 1 - static_cast<uint32_t>(j)) & 3]; }
    void push(uint32_t length, uint32_t distance)
    {
        ring[ring_index & 3] = distance;
        ++ring_index;
        last_distance = distance;
        last_length = length;
    }
};

// One coded step: a literal-table symbol and what follows it. Audio steps
// use `symbol` for the residual and `channel` for the alphabet. 8 bytes,
// as a slice holds one per step.
struct Op {
    uint16_t symbol;
    uint8_t aux;          // distance class or repeat-length class, NO_AUX when none
    uint8_t extra1;       // length bits (270+, 257-260) or short-distance bits (261-268)
    uint16_t extra2;      // distance bits (270+)
    uint8_t bits1 : 4;    // at most 6
    uint8_t channel : 4;  // at most 3
    uint8_t bits2;        // at most 16
};
static_assert(sizeof(Op) == 8, "a step takes 8 bytes");
// The coded steps of a stretch of a slice, reserved for a step per byte:
// in huge pages only when the stretch is long (512 KiB or more), so that
// the many short stretches a slice may be cut into (-mm) never hold a
// huge page each.
using OpList = std::vector<Op, BigAllocator<Op, size_t{4} << 20>>;
constexpr uint8_t NO_AUX = 0xFF;

// Length adjustments the decoder adds by distance.
inline uint32_t long_distance_bonus(uint32_t distance)
{
    return (distance >= rar20::LONG_DISTANCE_2) + (distance >= rar20::LONG_DISTANCE_3);
}
inline uint32_t recent_distance_bonus(uint32_t distance)
{
    return (distance >= rar20::LONG_DISTANCE_1) + long_distance_bonus(distance);
}

// Shortest and longest match a full match symbol (270-297) can send at this distance.
inline uint32_t min_full_length(uint32_t distance) { return 3 + long_distance_bonus(distance); }
inline uint32_t max_full_length(uint32_t distance) { return 258 + long_distance_bonus(distance); }
// Likewise for a recent-distance symbol (257-260).
inline uint32_t min_recent_length(uint32_t distance) { return 2 + recent_distance_bonus(distance); }
inline uint32_t max_recent_length(uint32_t distance) { return 257 + recent_distance_bonus(distance); }

int length_class(uint32_t coded);          // coded length 0..255 (after removing 3 or 2)
// Distance 1..1,048,576.
inline int distance_class(uint32_t distance)
{
    const uint32_t v = distance - 1;
    if (v < 4)
        return static_cast<int>(v);
    // Below 2^17 each power of two holds two classes, told apart by the bit
    // below the top one; above, every class spans 2^16.
    if (v < 131072) {
        const int top = 31 - __builtin_clz(v);
        return 2 * top + static_cast<int>((v >> (top - 1)) & 1);
    }
    return static_cast<int>(32 + (v >> 16));
}
int short_distance_class(uint32_t distance);  // distance 1..256

// Prices of every symbol of an LZ table set, in 1/16 bits, extra bits included
// where they are fixed by the symbol.
struct Prices {
    uint32_t flat[rar20::LZ_TABLE_SET_SIZE];
    // Derived from flat by derive(): the price of each coded length (length
    // symbol and its extra bits) after a full match or a recent distance.
    // Three more follow each, copies of the last: the priced parse reads
    // them four at a time.
    static constexpr int LENGTH_PRICES = 256 + 3;
    uint32_t full_length[LENGTH_PRICES];
    uint32_t recent_length[LENGTH_PRICES];

    void derive();
    uint32_t literal(uint8_t byte) const { return flat[byte]; }
    uint32_t distance(uint32_t distance) const;  // distance symbol and extra bits
    uint32_t full_match(uint32_t length, uint32_t distance) const
    {
        return full_length[length - min_full_length(distance)] + this->distance(distance);
    }
    uint32_t recent_match(int j, uint32_t length, uint32_t distance) const
    {
        return flat[rar20::SYM_RECENT_FIRST + j] + recent_length[length - min_recent_length(distance)];
    }
    uint32_t short_match(uint32_t distance) const;
    uint32_t repeat_last() const { return flat[rar20::SYM_REPEAT_LAST]; }
};

inline uint32_t Prices::distance(uint32_t distance) const
{
    const int dc = distance_class(distance);
    return flat[DIST_OFFSET + dc] + 16u * rar20::DISTANCE_BITS[dc];
}

// Prices from code lengths (0 = no code: priced as `missing` bits).
// Each of these fills flat and derives the rest.
void prices_from_lengths(Prices& p, const uint8_t* lengths, uint32_t missing);
// Prices from symbol counts, by their information content.
void prices_from_counts(Prices& p, const uint32_t* counts);

// The cheapest way to send a match of `length` at `distance` in `state`.
// Returns false when no symbol can send it.
bool encode_match(const LzState& state, uint32_t length, uint32_t distance, const Prices& prices,
                  Op& op);
Op encode_literal(uint8_t byte);

// The price of what encode_match would choose; UINT32_MAX when nothing can send it.
// Inline: the lazy parse prices a few candidates at every position it searches.
inline uint32_t match_price(const LzState& state, uint32_t length, uint32_t distance, const Prices& prices)
{
    uint32_t best = UINT32_MAX;
    if (length == state.last_length && distance == state.last_distance && length > 0)
        best = prices.repeat_last();
    if (length >= min_recent_length(distance) && length <= max_recent_length(distance))
        for (int j = 0; j < 4; ++j)
            if (state.recent(j) == distance)
                best = std::min(best, prices.recent_match(j, length, distance));
    if (length == 2 && distance <= 256)
        best = std::min(best, prices.short_match(distance));
    if (length >= min_full_length(distance) && length <= max_full_length(distance))
        best = std::min(best, prices.full_match(length, distance));
    return best;
}


// Adds the flat indexes that `op` sends to counts.
inline void count_op(const Op& op, uint32_t* counts)
{
    ++counts[op.symbol];
    if (op.aux != NO_AUX)
        ++counts[(op.symbol >= rar20::SYM_MATCH_FIRST ? DIST_OFFSET : REPLEN_OFFSET) + op.aux];
}

}  // namespace pack
