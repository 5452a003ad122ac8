#include "archive/pack/huffman.h"

#include <algorithm>
#include <numeric>

namespace {

// A node of the package-merge lists: a leaf (symbol >= 0) or a package of
// two items of the previous list.
struct Item {
    uint64_t weight;
    int symbol;
    int left;
    int right;
};

struct Merger {
    std::vector<Item> pool;
    std::vector<uint8_t>* lengths;

    void count(int index)
    {
        const Item& it = pool[static_cast<size_t>(index)];
        if (it.symbol >= 0) {
            ++(*lengths)[static_cast<size_t>(it.symbol)];
            return;
        }
        count(it.left);
        count(it.right);
    }
};

// Boundary-free package-merge: each of max_len rounds pairs up the previous
// list and merges the pairs with the leaves; the first 2n - 2 items of the
// last list give every symbol its length.
void package_merge(const std::vector<int>& leaves, const uint32_t* freq, int max_len,
                   std::vector<uint8_t>& lengths)
{
    Merger m;
    m.lengths = &lengths;
    std::vector<int> leaf_items;
    for (int s : leaves) {
        leaf_items.push_back(static_cast<int>(m.pool.size()));
        m.pool.push_back({freq[s], s, -1, -1});
    }
    std::vector<int> list = leaf_items;
    for (int round = 1; round < max_len; ++round) {
        std::vector<int> packages;
        for (size_t i = 0; i + 1 < list.size(); i += 2) {
            const Item& a = m.pool[static_cast<size_t>(list[i])];
            const Item& b = m.pool[static_cast<size_t>(list[i + 1])];
            packages.push_back(static_cast<int>(m.pool.size()));
            m.pool.push_back({a.weight + b.weight, -1, list[i], list[i + 1]});
        }
        std::vector<int> merged;
        merged.reserve(leaf_items.size() + packages.size());
        size_t i = 0;
        size_t j = 0;
        while (i < leaf_items.size() || j < packages.size()) {
            bool take_leaf = j == packages.size() ||
                             (i < leaf_items.size() &&
                              m.pool[static_cast<size_t>(leaf_items[i])].weight <=
                                  m.pool[static_cast<size_t>(packages[j])].weight);
            merged.push_back(take_leaf ? leaf_items[i++] : packages[j++]);
        }
        list.swap(merged);
    }
    const size_t take = 2 * leaves.size() - 2;
    for (size_t i = 0; i < take; ++i)
        m.count(list[i]);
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
    std::stable_sort(leaves.begin(), leaves.end(), [&](int a, int b) { return freq[a] < freq[b]; });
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
