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

// How far a two-byte match can pay. A short match is priced by the class
// of its distance, so against two literals of a given price only the
// distances of the cheaper classes are worth looking through: a pair
// farther than those would lose to the literals anyway.
class ShortReach {
public:
    explicit ShortReach(const Prices& prices)
    {
        for (size_t k = 0; k < SHORT_DISTANCE_BASE.size(); ++k) {
            price_[k] = prices.short_match(SHORT_DISTANCE_BASE[k] + 1);
            end_[k] = SHORT_DISTANCE_BASE[k] + (1u << SHORT_DISTANCE_BITS[k]);
        }
    }
    // The farthest distance of a short match cheaper than `literals`; 0 when none is.
    uint32_t against(int64_t literals) const
    {
        for (size_t k = SHORT_DISTANCE_BASE.size(); k-- > 0;)
            if (price_[k] < literals)
                return end_[k];
        return 0;
    }

private:
    int64_t price_[SHORT_DISTANCE_BASE.size()];
    uint32_t end_[SHORT_DISTANCE_BASE.size()];
};

// The recent distances worth measuring at pos, bit j for recent(j): those
// within the data whose first two bytes agree with pos's. Most fail, and
// unpredictably, so all four are tested without branches.
unsigned recent_pairs(const LzState& st, const uint8_t* data, uint32_t pos)
{
    uint16_t here;
    std::memcpy(&here, data + pos, 2);
    unsigned mask = 0;
    for (int j = 0; j < 4; ++j) {
        const uint32_t d = st.recent(j);
        const bool within = d - 1 < pos;  // 0 (none yet) wraps
        uint16_t there;
        std::memcpy(&there, data + pos - (within ? d : 0), 2);  // pos itself when out of reach
        mask |= static_cast<unsigned>(within && there == here) << j;
    }
    return mask;
}

struct Candidate {
    Step step{1, 0};
    int64_t gain = 0;
};

// The most profitable match at pos: recent distances, the finder's longest
// match, and a two-byte match at a short distance. With `beyond`, the
// finder is asked only for a match longer than that, and a pair only when
// beyond is below 2.
template <typename Finder>
Candidate best_at(const Finder& finder, const ParseRange& r, uint32_t pos, const LzState& st,
                  const Prices& prices, LiteralSums& literals, const ShortReach& shorts, int depth,
                  uint32_t recent_enough, uint32_t beyond = 0)
{
    const uint32_t room = std::min<uint32_t>(r.end - pos, MAX_MATCH);
    if (room < 2)
        return Candidate{};
    // The best so far, in variables of a register's width: a Candidate
    // written field by field and read back in wider pieces, as it is
    // returned, would stall every search on the stores when the variables
    // live on the stack.
    int64_t best_gain = 0;
    uint64_t best_length = 1;
    uint64_t best_distance = 0;
    auto consider = [&](uint32_t length, uint32_t distance) {
        if (length < 2)
            return;
        const uint32_t price = match_price(st, length, distance, prices);
        if (price == UINT32_MAX)
            return;
        const int64_t g = literals.of(pos, length) - static_cast<int64_t>(price);
        if (g > best_gain) {
            best_gain = g;
            best_length = length;
            best_distance = distance;
        }
    };
    auto found = [&] {
        return Candidate{{static_cast<uint32_t>(best_length), static_cast<uint32_t>(best_distance)}, best_gain};
    };
    for (unsigned todo = recent_pairs(st, r.data, pos); todo; todo &= todo - 1) {
        const uint32_t d = st.recent(__builtin_ctz(todo));
        uint32_t len = finder.match_length(pos, d, std::min(room, max_recent_length(d)));
        consider(len, d);
        if (len > 2 && d <= 256)
            consider(2, d);
    }
    if (recent_enough && best_distance && best_length >= recent_enough)
        return found();
    Match m = finder.longest(pos, std::min<uint32_t>(room, 258), depth, beyond);
    if (m.length)
        consider(m.length, m.distance);
    // Every recent distance is weighed at two bytes already: a pair found
    // here that is one of them changes nothing.
    if (best_distance == 0 && beyond < 2)
        if (const uint32_t d = finder.near_pair(pos, shorts.against(literals.of(pos, 2))))
            consider(2, d);
    return found();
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

template <typename Finder>
void lazy_parse(Finder& finder, const ParseRange& r, LzState& st, const Prices& prices, const LazyConfig& config,
                const ParseOutput& out)
{
    const int depth = finder.depth();
    LiteralSums literals(r, prices);
    const ShortReach shorts(prices);
    uint32_t pos = r.begin;
    Candidate cur;
    bool have_cur = false;
    uint32_t misses = 0;  // searches in a row that found nothing
    while (pos < r.end) {
        // The next search is at pos + 1 (after a literal, or looking ahead)
        // or past a match; its chain's head is asked for before it is needed.
        finder.prefetch(pos + 1);
        if (!have_cur)
            cur = best_at(finder, r, pos, st, prices, literals, shorts, depth, config.recent_enough);
        have_cur = false;
        finder.insert(pos);
        if (cur.step.distance == 0) {
            emit(out, r.data, pos, cur.step, st, prices);
            ++pos;
            if (config.skip_after && ++misses > config.skip_after) {
                // Positions stepped over are literals; the finder still
                // holds them, so that a later copy of the stretch is found.
                const uint32_t skip = std::min((misses - config.skip_after) >> config.skip_shift, r.end - pos);
                finder.insert_range(pos, pos + skip);
                for (const uint32_t stop = pos + skip; pos < stop; ++pos)
                    emit(out, r.data, pos, {1, 0}, st, prices);
            }
            continue;
        }
        if (config.lazy && cur.step.length < config.lazy_below && pos + 1 < r.end) {
            // Only a recent distance, or a found match at least as long as the
            // one at pos, is weighed against it: a shorter one seldom wins, and
            // a search that passes over every candidate that cannot reach that
            // length measures few of them. Such a match, if there is one, is
            // mostly among the nearest candidates: the look-ahead may try fewer,
            // and after a good match (a better one is then less likely) half as
            // many again. So cheap a look-ahead pays after longer matches too,
            // and a level with `good` set looks ahead after longer ones than a
            // full search each time would afford.
            const int ahead = config.ahead_depth ? config.ahead_depth : depth;
            const bool good = config.good && cur.step.length >= config.good;
            Candidate next = best_at(finder, r, pos + 1, st, prices, literals, shorts, good ? ahead / 2 : ahead,
                                     config.recent_enough, cur.step.length - 1);
            if (next.gain > cur.gain) {
                emit(out, r.data, pos, {1, 0}, st, prices);
                ++pos;
                cur = next;
                have_cur = true;
                continue;
            }
        }
        // Noise offers a chance pair or triple now and then, which must not
        // start the searching over; data that matches soon pays it back.
        misses -= std::min(misses, cur.step.length << config.skip_credit);
        emit(out, r.data, pos, cur.step, st, prices);
        st.push(cur.step.length, cur.step.distance);
        const uint32_t end = pos + cur.step.length;
        finder.prefetch(end);
        const uint32_t ends = config.insert_ends;
        if (ends && cur.step.length > 2 * ends) {
            finder.insert_range(pos + 1, pos + ends);
            finder.insert_range(end - ends, end);
        } else {
            finder.insert_range(pos + 1, end);
        }
        pos = end;
    }
}

template void lazy_parse(ChainFinder&, const ParseRange&, LzState&, const Prices&, const LazyConfig&,
                         const ParseOutput&);
template void lazy_parse(RowFinder&, const ParseRange&, LzState&, const Prices&, const LazyConfig&,
                         const ParseOutput&);

uint32_t pass_over_reach(uint64_t stream_size)
{
    // Positions passed over are missing from the tree, but the bytes they
    // start are in it, at the long match's source: later matches find them
    // there, a little farther away, while the source is within the window.
    // In a stream the window holds whole, it always is. In a longer one the
    // source leaves the window sooner than the copy would: near sources
    // only, as the copies of distant matches are what keeps old text
    // within reach, and passing over their positions would lose it.
    return stream_size <= MAX_DISTANCE ? MAX_DISTANCE : 16384;
}

template <typename Finder>
void collect_matches(Finder& finder, const ParseRange& r, size_t budget, uint32_t long_match, uint32_t reach,
                     MatchTable& t)
{
    static_assert(MATCH_TABLE_BUDGET >= 4 * (MAX_MATCH + 1), "a full table covers a few positions");
    t.first.clear();
    t.matches.clear();
    // Room for the whole budget up front keeps the table from being copied
    // as it grows; pages it never writes cost nothing.
    t.first.reserve(std::min<size_t>(r.end - r.begin, budget) + 1);
    t.matches.reserve(budget + MAX_MATCH + 1);
    Match buf[MAX_MATCH + 1];
    uint32_t along = 0;  // the distance of the long match pos may be inside, or 0
    uint32_t pos = r.begin;
    for (; pos < r.end && t.matches.size() < budget; ++pos) {
        const uint32_t room = std::min<uint32_t>(r.end - pos, 258);
        t.first.push_back(static_cast<uint32_t>(t.matches.size()));
        if (along) {
            const uint32_t rest = finder.match_length(pos, along, room);
            if (rest >= long_match) {
                finder.pass_over(pos);
                t.matches.emplace_back(rest, along);
                continue;
            }
            along = 0;
        }
        // Asked before pos is inserted, which would make pos its own nearest pair.
        const uint32_t pair = finder.near_pair(pos);
        const int n = finder.all_and_insert(pos, room, buf);
        if (pair != 0 && (n == 0 || buf[0].distance != pair))
            t.matches.emplace_back(2, pair);
        for (int k = 0; k < n; ++k)
            t.matches.emplace_back(buf[k].length, buf[k].distance);
        if (n > 0 && buf[n - 1].length >= long_match && buf[n - 1].distance <= reach)
            along = buf[n - 1].distance;
    }
    t.first.push_back(static_cast<uint32_t>(t.matches.size()));
    t.end = pos;
}

template void collect_matches(ChainFinder&, const ParseRange&, size_t, uint32_t, uint32_t, MatchTable&);
template void collect_matches(TreeFinder&, const ParseRange&, size_t, uint32_t, uint32_t, MatchTable&);

namespace {

constexpr uint32_t UNREACHED = UINT32_MAX;

// Offers `count` steps from one position: length first + t at a price of
// base + price[t], reaching position at + t. Most offers lose, so the prices
// are compared four at a time where SSE2 is there; the few that win are
// then written one by one, as the plain loop does (the offers reach
// different positions, so their order does not matter).
//
// The counts vary from run to run, and a loop that ends at an unforeseen
// count costs a mispredicted branch at its end: the offers go four at a
// time only, the last four ending at count (offering again what the four
// before offered changes nothing), or under a mask when there are fewer.
// The costs therefore hold three more slots than positions, and the
// length prices three more than lengths.
struct Relaxer {
    static constexpr uint32_t SLACK = 3;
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
#if defined(__SSE2__)
        if (count < 4) {
            four(at, base, price, 0, first, distance,
                 _mm_cmplt_epi32(_mm_setr_epi32(0, 1, 2, 3), _mm_set1_epi32(static_cast<int32_t>(count))));
            return;
        }
        const __m128i all = _mm_set1_epi32(-1);
        for (uint32_t t = 0; t + 4 < count; t += 4)
            four(at, base, price, t, first, distance, all);
        four(at, base, price, count - 4, first, distance, all);
#else
        for (uint32_t t = 0; t < count; ++t)
            one(at + t, base + price[t], first + t, distance);
#endif
    }

#if defined(__SSE2__)
    // The offers t to t + 3, those of the lanes set in `valid`.
    void four(uint32_t at, uint32_t base, const uint32_t* price, uint32_t t, uint32_t first, uint32_t distance,
              __m128i valid)
    {
        // Unsigned comparison through signed lanes: both sides flipped in
        // their top bit. Prices stay far below 2^31, so base + price[t] does
        // not wrap; UNREACHED compares as the largest value, as it should.
        const __m128i flip = _mm_set1_epi32(INT32_MIN);
        const __m128i offered = _mm_set1_epi32(static_cast<int32_t>(base ^ 0x80000000u));
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(price + t));
        const __m128i held = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m.cost.data() + at + t));
        const __m128i less = _mm_cmplt_epi32(_mm_add_epi32(offered, p), _mm_xor_si128(held, flip));
        int wins = _mm_movemask_ps(_mm_castsi128_ps(_mm_and_si128(less, valid)));
        while (wins) {
            const uint32_t k = t + static_cast<uint32_t>(__builtin_ctz(static_cast<unsigned>(wins)));
            one(at + k, base + price[k], first + k, distance);
            wins &= wins - 1;
        }
    }
#endif
};

// Sets the decoder's state at position i (above 0) that the parse expands:
// that of the expanded position its step starts from, advanced by the step.
// The state read is most often the one written moments ago, at the
// position before. The ring is not pushed in place and every field is
// written as it is read, so that each load matches a store before it and
// takes its value straight from that store: a copy pushed in place and
// read back in other pieces would wait for its stores to reach the cache.
void set_state_after(ParseMemory& m, uint32_t i)
{
    const ParseNode& how = m.node[i];
    const LzState& from = m.state[i - how.length];
    LzState& to = m.state[i];
    uint32_t ring[4] = {from.ring[0], from.ring[1], from.ring[2], from.ring[3]};
    uint32_t index = from.ring_index;
    uint32_t last_distance = from.last_distance;
    uint32_t last_length = from.last_length;
    if (how.distance) {
        for (uint32_t k = 0; k < 4; ++k)
            ring[k] = k == (index & 3) ? how.distance : ring[k];
        ++index;
        last_distance = how.distance;
        last_length = how.length;
    }
    for (int k = 0; k < 4; ++k)
        to.ring[k] = ring[k];
    to.ring_index = index;
    to.last_distance = last_distance;
    to.last_length = last_length;
}

// Which recent distances (bit j for symbol 257 + j) are worth measuring at
// pos: each distinct one of recent_pairs.
unsigned recent_to_measure(const LzState& st, const uint8_t* data, uint32_t pos)
{
    unsigned distinct = 0;
    for (int j = 0; j < 4; ++j) {
        bool first = true;
        for (int k = 0; k < j; ++k)
            first &= st.recent(k) != st.recent(j);
        distinct |= static_cast<unsigned>(first) << j;
    }
    return recent_pairs(st, data, pos) & distinct;
}

// Positions the parse reaches but need not expand, as what a step from
// there offers is offered about as cheaply already:
// - the position after is reached more cheaply (or for less than `slack`
//   more): a step from here reaches nothing that one a byte shorter from
//   there cannot, at about the price;
// - the step that reached the position is a match, and the longest match
//   here goes on at its distance: that step offered these lengths, and a
//   shorter match elsewhere seldom pays for the switch.
// Either way the position after stays reached, so the parse goes on past
// every position it skips. (Every position the parse comes to unskipped
// is reached: the one after each skip is.)
bool not_worth_expanding(const ParseMemory& m, const MatchTable& table, uint32_t i, uint32_t pos_index,
                         uint32_t slack)
{
    const uint32_t here = m.cost[i];
    const uint32_t next = m.cost[i + 1];
    if (next == UNREACHED)
        return false;
    if (next < here + slack)
        return true;
    const ParseNode& how = m.node[i];
    const uint32_t last = table.first[pos_index + 1];
    if (how.distance == 0 || how.length < 3 || last == table.first[pos_index])
        return false;
    const TableMatch longest = table.matches[last - 1];
    return longest.distance() == how.distance && longest.length() >= 3;
}

}  // namespace

void priced_parse(const MatchTable& table, const MatchFinder& finder, const ParseRange& r, uint32_t from,
                  uint32_t to, const LzState& state, const Prices& prices, ParseMemory& memory,
                  const ParseReach& reach, std::vector<Step>& steps)
{
    const uint32_t n = to - from;
    memory.cost.assign(n + 1 + Relaxer::SLACK, UNREACHED);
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
        const uint32_t pos = from + i;
        if (i > 0 && not_worth_expanding(memory, table, i, pos - r.begin, reach.slack))
            continue;
        const uint32_t here_cost = memory.cost[i];
        if (i > 0)
            set_state_after(memory, i);
        const LzState& st = memory.state[i];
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
        if (done >= reach.long_match)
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

void favour_full_matches(Prices& prices)
{
    for (int c = 0; c < 28; ++c)
        prices.flat[SYM_MATCH_FIRST + c] -= 16 * 3;
    prices.derive();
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
