#include "archive/pack/lz_parse.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pack {

using namespace rar20;

namespace {

// Literal prices summed over a stretch of the range, so that what a match
// saves against literals is one subtraction. The stretch moves along with
// the parse, which asks about ascending positions, so the sums take little
// memory whatever the range's size.
class LiteralSums {
public:
    LiteralSums(const ParseRange& r, const Prices& prices)
        : range_(r), prices_(prices), sum_(new uint32_t[std::min(r.end - r.begin, STRETCH + MAX_MATCH) + 1])
    {
        slide(r.begin);
    }
    // The price of `length` literals from pos (length at most MAX_MATCH).
    int64_t of(uint32_t pos, uint32_t length)
    {
        if (pos < base_ || pos + length > base_ + filled_)
            slide(pos);
        return static_cast<int64_t>(sum_[pos - base_ + length] - sum_[pos - base_]);
    }

private:
    static constexpr uint32_t STRETCH = 16384;  // 64 KiB of sums

    void slide(uint32_t pos)
    {
        base_ = pos;
        filled_ = std::min(range_.end - pos, STRETCH + MAX_MATCH);
        sum_[0] = 0;
        for (uint32_t i = 0; i < filled_; ++i)
            sum_[i + 1] = sum_[i] + prices_.literal(range_.data[pos + i]);
    }

    const ParseRange& range_;
    const Prices& prices_;
    std::unique_ptr<uint32_t[]> sum_;  // written before it is read: not cleared
    uint32_t base_ = 0;
    uint32_t filled_ = 0;  // sum_[i] is the price of [base_, base_ + i) for i <= filled_
};

struct Candidate {
    Step step{1, 0};
    int64_t gain = 0;
};

// The most profitable match at pos: recent distances, the finder's longest
// match, and a two-byte match at a short distance.
Candidate best_at(const MatchFinder& finder, const ParseRange& r, uint32_t pos, const LzState& st,
                  const Prices& prices, LiteralSums& literals, int depth)
{
    Candidate best;
    const uint32_t room = std::min<uint32_t>(r.end - pos, MAX_MATCH);
    if (room < 2)
        return best;
    auto consider = [&](uint32_t length, uint32_t distance) {
        if (length < 2)
            return;
        const uint32_t price = match_price(st, length, distance, prices);
        if (price == UINT32_MAX)
            return;
        const int64_t g = literals.of(pos, length) - static_cast<int64_t>(price);
        if (g > best.gain) {
            best.gain = g;
            best.step = {length, distance};
        }
    };
    const uint8_t* here = r.data + pos;
    for (int j = 0; j < 4; ++j) {
        const uint32_t d = st.recent(j);
        if (d == 0 || d > pos || here[0] != here[-static_cast<int64_t>(d)] ||
            here[1] != here[1 - static_cast<int64_t>(d)])
            continue;
        uint32_t len = finder.match_length(pos, d, std::min(room, max_recent_length(d)));
        consider(len, d);
        if (len > 2 && d <= 256)
            consider(2, d);
    }
    Match m = finder.longest(pos, std::min<uint32_t>(room, 258), depth);
    if (m.length)
        consider(m.length, m.distance);
    if (best.step.distance == 0)
        if (const uint32_t d = finder.near_pair(pos))
            consider(2, d);
    return best;
}

}  // namespace

namespace {

// Appends one step at pos to the parse's output; matches are coded in the
// state before them, which the caller then advances.
void emit(const ParseOutput& out, const uint8_t* data, uint32_t pos, Step step, const LzState& st,
          const Prices& prices)
{
    if (out.steps)
        out.steps->push_back(step);
    if (!out.ops)
        return;
    if (step.distance == 0) {
        out.ops->push_back(encode_literal(data[pos]));
        return;
    }
    Op op{};
    encode_match(st, step.length, step.distance, prices, op);
    out.ops->push_back(op);
}

}  // namespace

void lazy_parse(MatchFinder& finder, const ParseRange& r, LzState& st, const Prices& prices,
                const LazyConfig& config, const ParseOutput& out)
{
    const int depth = finder.depth();
    LiteralSums literals(r, prices);
    uint32_t pos = r.begin;
    Candidate cur;
    bool have_cur = false;
    while (pos < r.end) {
        // The next search is at pos + 1 (after a literal, or looking ahead)
        // or past a match; its chain's head is asked for before it is needed.
        finder.prefetch(pos + 1);
        if (!have_cur)
            cur = best_at(finder, r, pos, st, prices, literals, depth);
        have_cur = false;
        finder.insert(pos);
        if (cur.step.distance == 0) {
            emit(out, r.data, pos, cur.step, st, prices);
            ++pos;
            continue;
        }
        if (config.lazy && cur.step.length < config.lazy_below && pos + 1 < r.end) {
            Candidate next = best_at(finder, r, pos + 1, st, prices, literals, depth);
            if (next.gain > cur.gain) {
                emit(out, r.data, pos, {1, 0}, st, prices);
                ++pos;
                cur = next;
                have_cur = true;
                continue;
            }
        }
        emit(out, r.data, pos, cur.step, st, prices);
        st.push(cur.step.length, cur.step.distance);
        finder.prefetch(pos + cur.step.length);
        finder.insert_range(pos + 1, pos + cur.step.length);
        pos += cur.step.length;
    }
}

void collect_matches(MatchFinder& finder, const ParseRange& r, size_t budget, MatchTable& t)
{
    static_assert(MATCH_TABLE_BUDGET >= 4 * (MAX_MATCH + 1), "a full table covers a few positions");
    t.first.clear();
    t.matches.clear();
    // Room for the whole budget up front keeps the table from being copied
    // as it grows; pages it never writes cost nothing.
    t.first.reserve(std::min<size_t>(r.end - r.begin, budget) + 1);
    t.matches.reserve(budget + MAX_MATCH + 1);
    Match buf[MAX_MATCH + 1];
    uint32_t pos = r.begin;
    for (; pos < r.end && t.matches.size() < budget; ++pos) {
        const uint32_t room = std::min<uint32_t>(r.end - pos, 258);
        // Asked before pos is inserted, which would make pos its own nearest pair.
        const uint32_t pair = finder.near_pair(pos);
        const int n = finder.all_and_insert(pos, room, buf);
        t.first.push_back(static_cast<uint32_t>(t.matches.size()));
        if (pair != 0 && (n == 0 || buf[0].distance != pair))
            t.matches.emplace_back(2, pair);
        for (int k = 0; k < n; ++k)
            t.matches.emplace_back(buf[k].length, buf[k].distance);
    }
    t.first.push_back(static_cast<uint32_t>(t.matches.size()));
    t.end = pos;
}

namespace {

constexpr uint32_t UNREACHED = UINT32_MAX;

// Offers `count` steps from one position: length first + t at a price of
// base + price[t], reaching position at + t. Most offers lose, so the prices
// are compared four at a time where SSE2 is there; the few that win are
// then written one by one, as the plain loop does (the offers reach
// different positions, so their order does not matter).
struct Relaxer {
    ParseMemory& m;

    void one(uint32_t at, uint32_t cost, uint32_t length, uint32_t distance)
    {
        if (cost >= m.cost[at])
            return;
        m.cost[at] = cost;
        m.node[at] = {length, distance};
    }

    void run(uint32_t at, uint32_t base, const uint32_t* price, uint32_t count, uint32_t first,
             uint32_t distance)
    {
        uint32_t t = 0;
#if defined(__SSE2__)
        // Unsigned comparison through signed lanes: both sides flipped in
        // their top bit. Prices stay far below 2^31, so base + price[t] does
        // not wrap; UNREACHED compares as the largest value, as it should.
        const __m128i flip = _mm_set1_epi32(INT32_MIN);
        const __m128i offered_base = _mm_set1_epi32(static_cast<int32_t>(base ^ 0x80000000u));
        for (; t + 4 <= count; t += 4) {
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(price + t));
            const __m128i held = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m.cost.data() + at + t));
            const __m128i less = _mm_cmplt_epi32(_mm_add_epi32(offered_base, p), _mm_xor_si128(held, flip));
            int wins = _mm_movemask_ps(_mm_castsi128_ps(less));
            while (wins) {
                const uint32_t k = t + static_cast<uint32_t>(__builtin_ctz(static_cast<unsigned>(wins)));
                one(at + k, base + price[k], first + k, distance);
                wins &= wins - 1;
            }
        }
#endif
        for (; t < count; ++t)
            one(at + t, base + price[t], first + t, distance);
    }
};

// The decoder's state at position i (above 0) that the parse expands: that
// of the expanded position its step starts from, advanced by the step.
LzState state_after(const ParseMemory& m, uint32_t i)
{
    const ParseNode& how = m.node[i];
    LzState st = m.state[i - how.length];
    if (how.distance)
        st.push(how.length, how.distance);
    return st;
}

// Which recent distances (bit j for symbol 257 + j) are worth measuring at
// pos: each distinct one that lies within the data and whose first two
// bytes agree with pos's. Most fail, and unpredictably, so all four are
// tested without branches.
unsigned recent_to_measure(const LzState& st, const uint8_t* data, uint32_t pos)
{
    uint16_t here;
    std::memcpy(&here, data + pos, 2);
    unsigned mask = 0;
    for (int j = 0; j < 4; ++j) {
        const uint32_t d = st.recent(j);
        bool ok = d != 0 && d <= pos;
        for (int k = 0; k < j; ++k)
            ok &= st.recent(k) != d;
        uint16_t there;
        std::memcpy(&there, data + pos - (ok ? d : 0), 2);  // pos itself when out of reach
        ok &= there == here;
        mask |= static_cast<unsigned>(ok) << j;
    }
    return mask;
}

}  // namespace

void priced_parse(const MatchTable& table, const MatchFinder& finder, const ParseRange& r, uint32_t from,
                  uint32_t to, const LzState& state, const Prices& prices, ParseMemory& memory,
                  uint32_t long_match, std::vector<Step>& steps)
{
    const uint32_t n = to - from;
    memory.cost.assign(n + 1, UNREACHED);
    if (memory.node.size() < n + 1) {
        memory.node.resize(n + 1);
        memory.state.resize(n + 1);
    }
    memory.cost[0] = 0;
    memory.state[0] = state;
    Relaxer relax{memory};
    uint32_t skip_until = 0;
    for (uint32_t i = 0; i < n; ++i) {
        // Inside a long match taken whole, positions are not expanded.
        if (i < skip_until)
            continue;
        const uint32_t here_cost = memory.cost[i];
        if (i > 0)
            memory.state[i] = state_after(memory, i);
        const LzState st = memory.state[i];
        const uint32_t pos = from + i;
        relax.one(i + 1, here_cost + prices.literal(r.data[pos]), 1, 0);
        const uint32_t room = std::min<uint32_t>(n - i, MAX_MATCH);
        if (room < 2)
            continue;
        for (unsigned todo = recent_to_measure(st, r.data, pos); todo; todo &= todo - 1) {
            const int j = __builtin_ctz(todo);
            const uint32_t d = st.recent(j);
            const uint32_t len = finder.match_length(pos, d, std::min(room, max_recent_length(d)));
            if (j == 0 && st.last_length >= 2 && st.last_length <= len && d == st.last_distance)
                relax.one(i + st.last_length, here_cost + prices.repeat_last(), st.last_length, d);
            if (d <= 256)
                relax.one(i + 2, here_cost + std::min(prices.short_match(d), prices.recent_match(j, 2, d)), 2, d);
            const uint32_t shortest = min_recent_length(d);
            const uint32_t first = std::max<uint32_t>(3, shortest);
            if (first <= len)
                relax.run(i + first, here_cost + prices.flat[SYM_RECENT_FIRST + j],
                          prices.recent_length + (first - shortest), len - first + 1, first, d);
        }
        uint32_t done = 2;
        const uint32_t pos_index = pos - r.begin;
        for (uint32_t m = table.first[pos_index]; m < table.first[pos_index + 1]; ++m) {
            const Match mt{table.matches[m].length(), table.matches[m].distance()};
            const uint32_t len = std::min(mt.length, room);
            if (mt.length == 2) {
                relax.one(i + 2, here_cost + prices.short_match(mt.distance), 2, mt.distance);
                continue;
            }
            const uint32_t shortest = min_full_length(mt.distance);
            const uint32_t first = std::max(done + 1, shortest);
            if (first <= len)
                relax.run(i + first, here_cost + prices.distance(mt.distance),
                          prices.full_length + (first - shortest), len - first + 1, first, mt.distance);
            done = std::max(done, len);
        }
        if (done >= long_match)
            skip_until = i + done;
    }
    steps.clear();
    for (uint32_t at = n; at > 0;) {
        const ParseNode& node = memory.node[at];
        steps.push_back({node.length, node.distance});
        at -= node.length;
    }
    std::reverse(steps.begin(), steps.end());
}

void initial_prices(Prices& prices, const ParseRange& r)
{
    // Four tallies, added up after: runs of one byte, common in pictures,
    // would otherwise make each count wait for the one before.
    uint32_t part[4][256] = {};
    uint32_t p = r.begin;
    for (; p + 4 <= r.end; p += 4)
        for (int k = 0; k < 4; ++k)
            ++part[k][r.data[p + static_cast<uint32_t>(k)]];
    for (; p < r.end; ++p)
        ++part[0][r.data[p]];
    uint32_t counts[LZ_TABLE_SET_SIZE] = {};
    for (int b = 0; b < 256; ++b)
        counts[b] = part[0][b] + part[1][b] + part[2][b] + part[3][b];
    prices_from_counts(prices, counts);
    // Matches: plain guesses, refined once real statistics exist.
    prices.flat[SYM_REPEAT_LAST] = 16 * 6;
    for (int j = 0; j < 4; ++j)
        prices.flat[SYM_RECENT_FIRST + j] = 16 * (6 + j);
    for (int k = 0; k < 8; ++k)
        prices.flat[SYM_SHORT_FIRST + k] = 16 * 7;
    prices.flat[SYM_NEW_TABLES] = 16 * 15;
    for (int c = 0; c < 28; ++c) {
        prices.flat[SYM_MATCH_FIRST + c] = 16 * (5 + c / 6);
        prices.flat[REPLEN_OFFSET + c] = 16 * (2 + c / 6);
    }
    for (int c = 0; c < DISTANCE_SYMBOLS; ++c)
        prices.flat[DIST_OFFSET + c] = 16 * 5;
    prices.derive();
}

}  // namespace pack
