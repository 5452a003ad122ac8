/*
 * Prices the symbols of an LZ table set and picks the cheapest way to send a match. A caller first
 * fills a Prices from code lengths or from symbol counts; both end in derive(), which works out
 * the per-length tables that the match prices read. encode_match then compares the forms possible
 * in the given LzState and writes the winner as an Op. It leaves the state as it was, so recording
 * the match there is up to the caller.
 */
#include "archive/pack/lz_model.h"

#include <algorithm>
#include <cmath>

namespace pack {

using namespace rar20;

namespace {

// Classes of coded lengths and short distances, built at compile time.
struct ClassTables {
    uint8_t length[256] = {};
    uint8_t short_distance[256] = {};

    constexpr ClassTables()
    {
        for (int c = 0; c < 28; ++c)
            for (uint32_t v = LENGTH_BASE[c]; v < LENGTH_BASE[c] + (1u << LENGTH_BITS[c]) && v < 256; ++v)
                length[v] = static_cast<uint8_t>(c);
        // With no upper bound here, the eight classes must fit in 256 slots: a write past the end
        // would stop the constant evaluation and so the build.
        for (int c = 0; c < 8; ++c)
            for (uint32_t v = SHORT_DISTANCE_BASE[c]; v < SHORT_DISTANCE_BASE[c] + (1u << SHORT_DISTANCE_BITS[c]); ++v)
                short_distance[v] = static_cast<uint8_t>(c);
    }
};

constexpr ClassTables class_tables{};

const ClassTables& tables()
{
    return class_tables;
}

}  // namespace

int length_class(uint32_t coded)
{
    return tables().length[coded];
}

int short_distance_class(uint32_t distance)
{
    // Slot 0 is distance 1 and slot 255 is distance 256; a distance of 0 would wrap round to a
    // huge index.
    return tables().short_distance[distance - 1];
}

void Prices::derive()
{
    for (uint32_t v = 0; v < 256; ++v) {
        const int lc = length_class(v);
        full_length[v] = flat[SYM_MATCH_FIRST + lc] + 16u * LENGTH_BITS[lc];
        recent_length[v] = flat[REPLEN_OFFSET + lc] + 16u * LENGTH_BITS[lc];
    }
    for (int v = 256; v < LENGTH_PRICES; ++v) {
        full_length[v] = full_length[255];
        recent_length[v] = recent_length[255];
    }
}

uint32_t Prices::short_match(uint32_t distance) const
{
    const int k = short_distance_class(distance);
    return flat[SYM_SHORT_FIRST + k] + 16u * SHORT_DISTANCE_BITS[k];
}

void prices_from_lengths(Prices& p, const uint8_t* lengths, uint32_t missing)
{
    // An absent code must not look free, hence `missing`. A 5-bit code is priced 80.
    for (int i = 0; i < LZ_TABLE_SET_SIZE; ++i)
        p.flat[i] = 16u * (lengths[i] ? lengths[i] : missing);
    p.derive();
}

void prices_from_counts(Prices& p, const uint32_t* counts)
{
    // Each alphabet has a code of its own, so its counts are weighed against its own total.
    const int ranges[3][2] = {{0, LITERAL_SYMBOLS}, {DIST_OFFSET, REPLEN_OFFSET},
                              {REPLEN_OFFSET, LZ_TABLE_SET_SIZE}};
    for (const auto& r : ranges) {
        uint64_t total = 0;
        for (int i = r[0]; i < r[1]; ++i)
            total += counts[i];
        for (int i = r[0]; i < r[1]; ++i) {
            // With a total of 8, a symbol seen once costs 3 bits, or 48; an unseen one costs
            // log2(10) + 2, about 5.32 bits, or 85. Adding 2 to the total keeps the logarithm
            // finite when nothing was counted.
            double bits = counts[i] ? std::log2(static_cast<double>(total) / counts[i])
                                    : std::log2(static_cast<double>(total) + 2) + 2;
            // A lone symbol would come out at 0 bits, yet its code still takes one.
            if (bits < 1)
                bits = 1;
            if (bits > 15)
                bits = 15;
            p.flat[i] = static_cast<uint32_t>(bits * 16 + 0.5);
        }
    }
    p.derive();
}

Op encode_literal(uint8_t byte)
{
    return Op{byte, NO_AUX, 0, 0, 0, 0, 0};
}

// Later forms must be strictly cheaper, so a tie keeps the earlier one. match_price tests the same
// conditions and must change along with these.
bool encode_match(const LzState& state, uint32_t length, uint32_t distance, const Prices& prices,
                  Op& op)
{
    uint32_t best = UINT32_MAX;
    if (length == state.last_length && distance == state.last_distance && length > 0) {
        best = prices.repeat_last();
        op = Op{SYM_REPEAT_LAST, NO_AUX, 0, 0, 0, 0, 0};
    }
    for (int j = 0; j < 4; ++j) {
        // The length is checked before pricing because the price lookup subtracts the minimum,
        // which would wrap for a shorter match.
        if (state.recent(j) != distance || length < min_recent_length(distance) ||
            length > max_recent_length(distance))
            continue;
        uint32_t price = prices.recent_match(j, length, distance);
        if (price < best) {
            best = price;
            const uint32_t coded = length - min_recent_length(distance);
            const int lc = length_class(coded);
            op = Op{static_cast<uint16_t>(SYM_RECENT_FIRST + j), static_cast<uint8_t>(lc),
                    static_cast<uint8_t>(coded - LENGTH_BASE[lc]), 0, LENGTH_BITS[lc], 0, 0};
        }
    }
    if (length == 2 && distance <= 256) {
        uint32_t price = prices.short_match(distance);
        if (price < best) {
            best = price;
            const int k = short_distance_class(distance);
            op = Op{static_cast<uint16_t>(SYM_SHORT_FIRST + k), NO_AUX,
                    static_cast<uint8_t>(distance - 1 - SHORT_DISTANCE_BASE[k]), 0,
                    SHORT_DISTANCE_BITS[k], 0, 0};
        }
    }
    if (length >= min_full_length(distance) && length <= max_full_length(distance)) {
        uint32_t price = prices.full_match(length, distance);
        if (price < best) {
            best = price;
            const uint32_t coded = length - min_full_length(distance);
            const int lc = length_class(coded);
            // Distance 100 gives v = 99, whose top bit is 6 with bit 5 set: class 13. The
            // remainder above the class's base goes into extra2.
            const int dc = distance_class(distance);
            op = Op{static_cast<uint16_t>(SYM_MATCH_FIRST + lc), static_cast<uint8_t>(dc),
                    static_cast<uint8_t>(coded - LENGTH_BASE[lc]),
                    static_cast<uint16_t>(distance - 1 - DISTANCE_BASE[dc]), LENGTH_BITS[lc], 0,
                    DISTANCE_BITS[dc]};
        }
    }
    // Length 2 at distance 300 fits neither the short nor the full form, so it fails unless the
    // state offers that distance; `op` is then left untouched.
    return best != UINT32_MAX;
}

}  // namespace pack
