#include "archive/pack/huffman.h"

#include <algorithm>
#include <numeric>

namespace {

// Package-merge: list 1 is the leaves by ascending weight; list k + 1 is the
// leaves merged with the packages of list k (consecutive pairs, their
// weights added), a leaf going first on equal weights. The first 2n - 2
// items of the last list give every symbol its length: the number of lists
// in which its leaf is among the items those expand to. Those items are,
// from the last list down, a prefix of each list; a prefix of a list holds a
// prefix of the leaves, and its packages stand for twice as many items of
// the list before. So only the order of leaves and packages in each list is
// kept, not the packages themselves.
void package_merge(const std::vector<int>& leaves, const uint32_t* freq, int max_len,
                   std::vector<uint8_t>& lengths)
{
    const size_t n = leaves.size();
    const size_t width = 2 * n;  // no list is longer
    std::vector<uint64_t> weight(width);
    std::vector<uint64_t> next(width);
    // is_leaf[k * width + i]: item i of list k + 1 is a leaf.
    std::vector<uint8_t> is_leaf(static_cast<size_t>(max_len) * width);
    size_t size = n;
    for (size_t i = 0; i < n; ++i) {
        weight[i] = freq[leaves[i]];
        is_leaf[i] = 1;
    }
    for (int k = 1; k < max_len; ++k) {
        const size_t packages = size / 2;
        uint8_t* flags = is_leaf.data() + static_cast<size_t>(k) * width;
        size_t i = 0;
        size_t j = 0;
        size_t out = 0;
        while (i < n || j < packages) {
            const uint64_t package = j < packages ? weight[2 * j] + weight[2 * j + 1] : 0;
            const bool take_leaf = j == packages || (i < n && freq[leaves[i]] <= package);
            next[out] = take_leaf ? freq[leaves[i]] : package;
            flags[out++] = take_leaf;
            if (take_leaf)
                ++i;
            else
                ++j;
        }
        size = out;
        weight.swap(next);
    }
    size_t take = 2 * n - 2;
    for (int k = max_len - 1; k >= 0; --k) {
        const uint8_t* flags = is_leaf.data() + static_cast<size_t>(k) * width;
        size_t leaf_count = 0;
        for (size_t i = 0; i < take; ++i)
            leaf_count += flags[i];
        for (size_t i = 0; i < leaf_count; ++i)
            ++lengths[static_cast<size_t>(leaves[i])];
        take = 2 * (take - leaf_count);
    }
}

}  // namespace

std::vector<uint8_t> limited_code_lengths(const uint32_t* freq, int count, int max_len)
{
    std::vector<uint8_t> lengths(static_cast<size_t>(count), 0);
    std::vector<int> leaves;
    for (int s = 0; s < count; ++s)
        if (freq[s] > 0)
            leaves.push_back(s);
    if (leaves.empty())
        return lengths;
    if (leaves.size() == 1) {
        lengths[static_cast<size_t>(leaves[0])] = 1;
        return lengths;
    }
    // By frequency, equal frequencies by symbol.
    std::vector<uint64_t> keys(leaves.size());
    for (size_t i = 0; i < leaves.size(); ++i)
        keys[i] = (uint64_t{freq[leaves[i]]} << 32) | static_cast<uint32_t>(leaves[i]);
    std::sort(keys.begin(), keys.end());
    for (size_t i = 0; i < leaves.size(); ++i)
        leaves[i] = static_cast<int>(keys[i] & 0xFFFFFFFFu);
    package_merge(leaves, freq, max_len, lengths);
    return lengths;
}

void canonical_codes(const uint8_t* lengths, int count, uint16_t* codes)
{
    uint32_t per_length[17] = {};
    for (int s = 0; s < count; ++s)
        ++per_length[lengths[s]];
    per_length[0] = 0;
    uint32_t next[17] = {};
    uint32_t code = 0;
    for (int len = 1; len <= 16; ++len) {
        code = (code + per_length[len - 1]) << 1;
        next[len] = code;
    }
    for (int s = 0; s < count; ++s)
        codes[s] = lengths[s] ? static_cast<uint16_t>(next[lengths[s]]++) : 0;
}

uint64_t coded_bits(const uint32_t* freq, const uint8_t* lengths, int count)
{
    uint64_t bits = 0;
    for (int s = 0; s < count; ++s)
        bits += uint64_t{freq[s]} * lengths[s];
    return bits;
}
