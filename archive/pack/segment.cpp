#include "archive/pack/segment.h"

#include <cmath>

#include "archive/pack/huffman.h"
#include "archive/pack/table_set.h"

namespace pack {

using namespace rar20;

namespace {

struct Alphabet {
    int begin;
    int end;
};

std::vector<Alphabet> alphabets(int size, bool audio)
{
    if (audio) {
        std::vector<Alphabet> a;
        for (int c = 0; c < size / AUDIO_SYMBOLS; ++c)
            a.push_back({c * AUDIO_SYMBOLS, (c + 1) * AUDIO_SYMBOLS});
        return a;
    }
    return {{0, LITERAL_SYMBOLS}, {DIST_OFFSET, REPLEN_OFFSET}, {REPLEN_OFFSET, LZ_TABLE_SET_SIZE}};
}

// Order-0 information content of the counts, with a rough table price.
uint64_t estimate_cost(const uint32_t* counts, int size, bool audio)
{
    double bits = audio ? 80 : 78;
    for (const Alphabet& a : alphabets(size, audio)) {
        uint64_t total = 0;
        for (int i = a.begin; i < a.end; ++i)
            total += counts[i];
        if (total == 0)
            continue;
        const double lt = std::log2(static_cast<double>(total));
        for (int i = a.begin; i < a.end; ++i)
            if (counts[i])
                bits += counts[i] * (lt - std::log2(static_cast<double>(counts[i]))) + 4.5;
    }
    return static_cast<uint64_t>(bits);
}

struct Piece {
    size_t begin;
    std::vector<uint32_t> counts;
    uint64_t cost;
};

}  // namespace

std::vector<uint8_t> lengths_for_counts(const uint32_t* counts, int size, bool audio)
{
    std::vector<uint8_t> lengths(static_cast<size_t>(size), 0);
    for (const Alphabet& a : alphabets(size, audio)) {
        std::vector<uint8_t> part = limited_code_lengths(counts + a.begin, a.end - a.begin, MAX_CODE_LENGTH);
        std::copy(part.begin(), part.end(), lengths.begin() + a.begin);
    }
    return lengths;
}

uint64_t block_cost(const uint32_t* counts, int size, bool audio, bool precise)
{
    if (!precise)
        return estimate_cost(counts, size, audio);
    std::vector<uint8_t> lengths = lengths_for_counts(counts, size, audio);
    TableSetPlan plan = plan_table_set(lengths.data(), size, nullptr, false, audio);
    return coded_bits(counts, lengths.data(), size) + plan.bits;
}

namespace {

// A precise split first takes the merges that the estimate says save this
// many bits or more on the estimate alone, and judges only the rest by
// precise costs, which take many times as long to work out. Merges rated
// that high are almost always ones the precise costs take too, so the
// output barely moves and much of the precise work is spared.
constexpr int64_t SURE_SAVING = 500;

// Repeatedly merges the neighbouring pair that saves the most under
// `precise` costs, until no merge saves `enough` bits or more.
void merge_pieces(std::vector<Piece>& pieces, int size, bool audio, bool precise, int64_t enough)
{
    for (Piece& p : pieces)
        p.cost = block_cost(p.counts.data(), size, audio, precise);
    auto merged_counts = [&](size_t i) {
        std::vector<uint32_t> c = pieces[i].counts;
        for (size_t k = 0; k < c.size(); ++k)
            c[k] += pieces[i + 1].counts[k];
        return c;
    };
    // saving[i]: what merging pieces i and i + 1 saves; merged_cost[i]: the merged block's cost.
    std::vector<int64_t> saving(pieces.size(), 0);
    std::vector<uint64_t> merged_cost(pieces.size(), 0);
    auto rate = [&](size_t i) {
        std::vector<uint32_t> c = merged_counts(i);
        merged_cost[i] = block_cost(c.data(), size, audio, precise);
        saving[i] = static_cast<int64_t>(pieces[i].cost + pieces[i + 1].cost) - static_cast<int64_t>(merged_cost[i]);
    };
    for (size_t i = 0; i + 1 < pieces.size(); ++i)
        rate(i);
    while (pieces.size() > 1) {
        size_t best = 0;
        for (size_t i = 1; i + 1 < pieces.size(); ++i)
            if (saving[i] > saving[best])
                best = i;
        if (saving[best] < enough)
            break;
        pieces[best].counts = merged_counts(best);
        pieces[best].cost = merged_cost[best];
        pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(best) + 1);
        saving.erase(saving.begin() + static_cast<std::ptrdiff_t>(best) + 1);
        merged_cost.erase(merged_cost.begin() + static_cast<std::ptrdiff_t>(best) + 1);
        if (best + 1 < pieces.size())
            rate(best);
        if (best > 0)
            rate(best - 1);
    }
}

}  // namespace

std::vector<size_t> split_blocks(const Op* ops, size_t n, int size, bool audio, size_t grain,
                                 bool precise)
{
    std::vector<Piece> pieces;
    for (size_t b = 0; b < n || b == 0; b += grain) {
        Piece p{b, std::vector<uint32_t>(static_cast<size_t>(size), 0), 0};
        for (size_t i = b; i < n && i < b + grain; ++i)
            count_step(ops[i], audio, p.counts.data());
        pieces.push_back(std::move(p));
        if (n == 0)
            break;
    }
    if (pieces.size() == 1)
        return {0};  // a short stretch: one block, nothing to weigh
    if (precise)
        merge_pieces(pieces, size, audio, false, SURE_SAVING);
    merge_pieces(pieces, size, audio, precise, 0);
    std::vector<size_t> starts;
    for (const Piece& p : pieces)
        starts.push_back(p.begin);
    return starts;
}

}  // namespace pack
