#include "archive/pack/table_set.h"

#include <algorithm>
#include <cstring>

#include "archive/pack/huffman.h"

namespace {

constexpr int REPEAT = 16;
constexpr int ZEROS_SHORT = 17;
constexpr int ZEROS_LONG = 18;

struct Choice {
    uint8_t symbol;
    uint8_t run;
};

// The least of best[j] over a window of j that slides towards 0, the
// smallest such j among equals: the long runs of zeros, whose 11 to 138
// choices would otherwise be tried one by one at every zero length. The
// window's candidates are kept in a ring, indices ascending and values
// falling from each to the next: an index that enters makes every larger
// one of no smaller value useless, as it stays in the window longer.
class WindowLeast {
public:
    explicit WindowLeast(const std::vector<uint64_t>& best) : best_(best) {}

    void clear() { front_ = back_ = 0; }
    // Adds index j, below every index added since the last clear.
    void add(uint32_t j)
    {
        while (front_ != back_ && best_[index_[front_ % RING]] >= best_[j])
            ++front_;
        index_[--front_ % RING] = j;
    }
    // Drops the indices above `top` (never the last one added).
    uint32_t least_up_to(uint32_t top)
    {
        while (index_[(back_ - 1) % RING] > top)
            --back_;
        return index_[(back_ - 1) % RING];
    }

private:
    static constexpr uint32_t RING = 256;  // more than a window's 128 candidates
    const std::vector<uint64_t>& best_;
    uint32_t index_[RING];
    uint32_t front_ = 0;  // wraps below 0 as indices enter: only differences and % RING count
    uint32_t back_ = 0;
};

// The symbols sending lengths[0..size) at the smallest cost under the given
// length-code costs (bits per symbol), found backwards from the end. Of
// equal costs the first tried is kept: a literal value, a repeat of 3 to 6,
// then runs of 3 and more zeros, shortest first.
std::vector<TableSetPlan::Step> cheapest_steps(const uint8_t* lengths, int size, const uint8_t* prev,
                                               const uint32_t (&cost)[19])
{
    std::vector<uint64_t> best(static_cast<size_t>(size) + 1, 0);
    std::vector<Choice> pick(static_cast<size_t>(size));
    WindowLeast long_zeros(best);
    int zeros = 0;  // the run of zero lengths from i on
    for (int i = size - 1; i >= 0; --i) {
        const uint8_t value = static_cast<uint8_t>((lengths[i] - (prev ? prev[i] : 0)) & 15);
        uint64_t b = cost[value] + best[static_cast<size_t>(i) + 1];
        Choice c{value, 1};
        if (i > 0) {
            for (int n = 1; n <= 6 && i + n <= size && lengths[i + n - 1] == lengths[i - 1]; ++n) {
                if (n < 3)
                    continue;
                uint64_t t = cost[REPEAT] + 2 + best[static_cast<size_t>(i + n)];
                if (t < b) {
                    b = t;
                    c = {REPEAT, static_cast<uint8_t>(n)};
                }
            }
        }
        if (lengths[i] != 0) {
            zeros = 0;
            long_zeros.clear();
        } else {
            ++zeros;
        }
        for (int n = 3; n <= 10 && n <= zeros; ++n) {
            uint64_t t = cost[ZEROS_SHORT] + 3 + best[static_cast<size_t>(i + n)];
            if (t < b) {
                b = t;
                c = {static_cast<uint8_t>(ZEROS_SHORT), static_cast<uint8_t>(n)};
            }
        }
        if (zeros >= 11) {
            long_zeros.add(static_cast<uint32_t>(i + 11));
            const uint32_t at = long_zeros.least_up_to(static_cast<uint32_t>(i + std::min(zeros, 138)));
            uint64_t t = cost[ZEROS_LONG] + 7 + best[at];
            if (t < b) {
                b = t;
                c = {static_cast<uint8_t>(ZEROS_LONG), static_cast<uint8_t>(at - static_cast<uint32_t>(i))};
            }
        }
        best[static_cast<size_t>(i)] = b;
        pick[static_cast<size_t>(i)] = c;
    }
    std::vector<TableSetPlan::Step> steps;
    for (int i = 0; i < size;) {
        const Choice c = pick[static_cast<size_t>(i)];
        switch (c.symbol) {
        case REPEAT: steps.push_back({REPEAT, 2, static_cast<uint8_t>(c.run - 3)}); break;
        case ZEROS_SHORT: steps.push_back({ZEROS_SHORT, 3, static_cast<uint8_t>(c.run - 3)}); break;
        case ZEROS_LONG: steps.push_back({ZEROS_LONG, 7, static_cast<uint8_t>(c.run - 11)}); break;
        default: steps.push_back({c.symbol, 0, 0}); break;
        }
        i += c.run;
    }
    return steps;
}

// Plans one way of sending the lengths: up to `rounds` rounds of choosing
// symbols under the current length code and rebuilding the code from their
// counts.
TableSetPlan plan_with(const uint8_t* lengths, int size, const uint8_t* prev, bool audio, int rounds)
{
    TableSetPlan plan;
    plan.keep = prev != nullptr;
    uint32_t cost[19];
    for (uint32_t& c : cost)
        c = 5;
    uint64_t best_bits = UINT64_MAX;
    for (int round = 0; round < rounds; ++round) {
        std::vector<TableSetPlan::Step> steps = cheapest_steps(lengths, size, prev, cost);
        uint32_t freq[19] = {};
        for (const auto& s : steps)
            ++freq[s.symbol];
        std::vector<uint8_t> code = limited_code_lengths(freq, 19, 15);
        uint64_t bits = (audio ? 4 : 2) + 19 * 4;
        for (const auto& s : steps)
            bits += code[s.symbol] + s.extra_bits;
        if (bits < best_bits) {
            best_bits = bits;
            plan.steps = std::move(steps);
            std::memcpy(plan.code_lengths, code.data(), 19);
        }
        // Costs that did not move choose the same symbols again: the
        // rounds left would only repeat this one.
        bool moved = false;
        for (int s = 0; s < 19; ++s) {
            const uint32_t c = code[static_cast<size_t>(s)] ? code[static_cast<size_t>(s)] : 15;
            moved |= c != cost[s];
            cost[s] = c;
        }
        if (!moved)
            break;
    }
    plan.bits = best_bits;
    return plan;
}

}  // namespace

TableSetPlan plan_table_set(const uint8_t* lengths, int size, const uint8_t* prev, bool prev_known,
                            bool audio, int rounds)
{
    TableSetPlan fresh = plan_with(lengths, size, nullptr, audio, rounds);
    // Differences to lengths of 0 are the lengths themselves, and cost the
    // same: the first set of a stream needs one plan only, which for small
    // entries is much of their packing time.
    if (!prev_known || std::all_of(prev, prev + size, [](uint8_t v) { return v == 0; }))
        return fresh;
    TableSetPlan kept = plan_with(lengths, size, prev, audio, rounds);
    return kept.bits < fresh.bits ? kept : fresh;
}

void write_table_set(pack::BitWriter& out, const TableSetPlan& plan, bool audio, int channels)
{
    out.put(audio ? 1 : 0, 1);
    out.put(plan.keep ? 1 : 0, 1);
    if (audio)
        out.put(static_cast<uint32_t>(channels - 1), 2);
    for (uint8_t len : plan.code_lengths)
        out.put(len, 4);
    uint16_t codes[19];
    canonical_codes(plan.code_lengths, 19, codes);
    for (const auto& s : plan.steps) {
        out.put(codes[s.symbol], plan.code_lengths[s.symbol]);
        if (s.extra_bits)
            out.put(s.extra, s.extra_bits);
    }
}
