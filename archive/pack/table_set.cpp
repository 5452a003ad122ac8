/*
 * Turns a list of code lengths into the cheapest length-code symbols it can find, then writes them
 * as bits. Planning alternates two steps: a backward search picks symbols under assumed costs, and
 * a length code rebuilt from their counts supplies the next costs. That is done for the plain
 * lengths and, when the previous set is known, again for differences; the smaller plan wins. The
 * writer only replays a plan, so the planned bit count holds only if both get the same audio flag.
 */
#include "archive/pack/table_set.h"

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

// The symbols sending lengths[0..size) at the smallest cost under the given
// length-code costs (bits per symbol), found backwards from the end.
std::vector<TableSetPlan::Step> cheapest_steps(const uint8_t* lengths, int size, const uint8_t* prev,
                                               const uint32_t (&cost)[19])
{
    // best[i] is the fewest bits for lengths[i..size), and the extra entry at the end stays 0.
    // Going backwards makes best[i + n] final before i needs it. With flat costs of 5, the lengths
    // 5,5,5,5 take 5 bits for the first and 5 + 2 for a repeat of three: 12 instead of 20.
    std::vector<uint64_t> best(static_cast<size_t>(size) + 1, 0);
    std::vector<Choice> pick(static_cast<size_t>(size));
    for (int i = size - 1; i >= 0; --i) {
        // Differences wrap modulo 16, so going from 5 to 3 is sent as 14.
        const uint8_t value = static_cast<uint8_t>((lengths[i] - (prev ? prev[i] : 0)) & 15);
        uint64_t b = cost[value] + best[static_cast<size_t>(i) + 1];
        Choice c{value, 1};
        // Index 0 has no length before it to repeat. Runs compare the lengths themselves, not the
        // differences, even when prev is given.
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
        for (int n = 1; n <= 138 && i + n <= size && lengths[i + n - 1] == 0; ++n) {
            if (n < 3)
                continue;
            uint64_t t = (n <= 10 ? cost[ZEROS_SHORT] + 3 : cost[ZEROS_LONG] + 7) +
                         best[static_cast<size_t>(i + n)];
            if (t < b) {
                b = t;
                c = {static_cast<uint8_t>(n <= 10 ? ZEROS_SHORT : ZEROS_LONG), static_cast<uint8_t>(n)};
            }
        }
        best[static_cast<size_t>(i)] = b;
        pick[static_cast<size_t>(i)] = c;
    }
    std::vector<TableSetPlan::Step> steps;
    for (int i = 0; i < size;) {
        const Choice c = pick[static_cast<size_t>(i)];
        switch (c.symbol) {
        // The extra bits hold the run less its minimum: 3-6 fits in 2 bits, 3-10 in 3 and 11-138
        // in 7.
        case REPEAT: steps.push_back({REPEAT, 2, static_cast<uint8_t>(c.run - 3)}); break;
        case ZEROS_SHORT: steps.push_back({ZEROS_SHORT, 3, static_cast<uint8_t>(c.run - 3)}); break;
        case ZEROS_LONG: steps.push_back({ZEROS_LONG, 7, static_cast<uint8_t>(c.run - 11)}); break;
        default: steps.push_back({c.symbol, 0, 0}); break;
        }
        i += c.run;
    }
    return steps;
}

// Plans one way of sending the lengths: a few rounds of choosing symbols
// under the current length code and rebuilding the code from their counts.
TableSetPlan plan_with(const uint8_t* lengths, int size, const uint8_t* prev, bool audio)
{
    TableSetPlan plan;
    plan.keep = prev != nullptr;
    uint32_t cost[19];
    for (uint32_t& c : cost)
        c = 5;
    uint64_t best_bits = UINT64_MAX;
    for (int round = 0; round < 3; ++round) {
        std::vector<TableSetPlan::Step> steps = cheapest_steps(lengths, size, prev, cost);
        uint32_t freq[19] = {};
        for (const auto& s : steps)
            ++freq[s.symbol];
        std::vector<uint8_t> code = limited_code_lengths(freq, 19, 15);
        // The fixed part: mode bits, with two more for an audio set's channel count, and 19
        // lengths of 4 bits, so 78 or 80 bits.
        uint64_t bits = (audio ? 4 : 2) + 19 * 4;
        for (const auto& s : steps)
            bits += code[s.symbol] + s.extra_bits;
        // A later round can come out larger, so the best one is kept, its steps together with the
        // code they were counted for.
        if (bits < best_bits) {
            best_bits = bits;
            plan.steps = std::move(steps);
            std::memcpy(plan.code_lengths, code.data(), 19);
        }
        // Costs that did not move choose the same symbols again: the
        // rounds left would only repeat this one.
        bool moved = false;
        for (int s = 0; s < 19; ++s) {
            // Length 0 means the symbol has no code; charging 15 keeps the next round from taking
            // it as free.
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
                            bool audio)
{
    TableSetPlan fresh = plan_with(lengths, size, nullptr, audio);
    if (!prev_known)
        return fresh;
    TableSetPlan kept = plan_with(lengths, size, prev, audio);
    // On a tie the plain lengths win.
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
