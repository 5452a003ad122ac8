// A table set as the decoder reads it: the mode bits, the 19 lengths of the
// length code, then the code lengths themselves as length-code symbols
// (0-15 a length, or its difference to the previous set's; 16 repeat the
// previous length 3-6 times; 17 and 18 runs of 3-10 and 11-138 zeros).
#pragma once
#include <cstdint>
#include <vector>

#include "archive/pack/bit_writer.h"

struct TableSetPlan {
    bool keep = false;                 // lengths sent as differences to `prev`
    uint8_t code_lengths[19] = {};     // lengths of the length code
    struct Step {
        uint8_t symbol;
        uint8_t extra_bits;
        uint8_t extra;
    };
    std::vector<Step> steps;
    uint64_t bits = 0;                 // the whole set, mode bits included
};

// The cheaper way to send `lengths` (size entries) after a previous set
// `prev`. Differences are considered only when `prev_known` covers `size`.
// Each way is refined over up to `rounds` rounds (one is a quick plan).
TableSetPlan plan_table_set(const uint8_t* lengths, int size, const uint8_t* prev,
                            bool prev_known, bool audio, int rounds = 3);

// Writes the planned set. For an audio set `channels` is 1..4.
void write_table_set(pack::BitWriter& out, const TableSetPlan& plan, bool audio, int channels);
