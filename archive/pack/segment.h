// Where to start new table sets: splits a run of coded steps into blocks
// whose own codes pay for the tables that describe them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/pack/lz_model.h"

namespace pack {

// The flat table-set index of an audio step.
inline int audio_index(const Op& op)
{
    return 257 * op.channel + op.symbol;
}

inline void count_step(const Op& op, bool audio, uint32_t* counts)
{
    if (audio)
        ++counts[audio_index(op)];
    else
        count_op(op, counts);
}

// Code lengths for one table set's counts: each alphabet of the set
// (literal, distance, repeat length; or one per audio channel) on its own.
std::vector<uint8_t> lengths_for_counts(const uint32_t* counts, int size, bool audio);

// Bits of the steps' symbols (extra bits left out) plus an estimate of the
// table set that describes them.
uint64_t block_cost(const uint32_t* counts, int size, bool audio, bool precise);

// Splits ops[0..n) into blocks; returns their start indexes (the first is 0).
// `grain` is the number of steps of the smallest block considered.
std::vector<size_t> split_blocks(const Op* ops, size_t n, int size, bool audio, size_t grain,
                                 bool precise);

}  // namespace pack
