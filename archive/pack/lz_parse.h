// Turning bytes into literals and matches: greedy and lazy parsing for the
// fast levels, a priced shortest-path parse for the small ones.
#pragma once
#include <cstdint>
#include <vector>

#include "archive/pack/big_alloc.h"
#include "archive/pack/lz_model.h"
#include "archive/pack/match_finder.h"

namespace pack {

// One parse step: a literal (distance 0, length 1) or a match.
struct Step {
    uint32_t length;
    uint32_t distance;
};

struct ParseRange {
    const uint8_t* data;  // the whole stream
    uint32_t begin;       // first position to parse
    uint32_t end;         // one past the last; no match runs past it
};

// How hard the greedy and lazy parse look, as zlib's levels do.
struct LazyConfig {
    bool lazy;            // look one position ahead for a better match
    uint32_t lazy_below;  // ...only after a match shorter than this
    uint32_t good = 0;    // ...and after one this long or more (0: never), with half the depth
    // A recent distance's match this long or more (0: none) is taken
    // without a search of the chains: it costs few bits, and a longer match
    // would seldom pay for its distance.
    uint32_t recent_enough = 0;
    // Of a match longer than twice this (0: none), only the first and last
    // this many positions are inserted into the finder: the copy the match
    // makes is there already, and its middle adds to the chains mostly
    // copies that a search would only pass over.
    uint32_t insert_ends = 0;
    int ahead_depth = 0;  // candidates the look-ahead tries (0: the finder's depth)
    // Stepping over incompressible data: the parse counts the searches
    // that found nothing, less 2^skip_credit for each byte a match covers.
    // Past `skip_after` (0: never) it steps over positions without
    // searching them (the finder still holds them, so a later copy of the
    // stretch is found), one more for every 2^skip_shift searches past the
    // mark. Noise then costs little more than inserting it, and data that
    // matches again soon brings the count down and the searching back.
    uint32_t skip_after = 0;
    int skip_shift = 0;
    int skip_credit = 0;
};

// Where a parse puts its steps: as they are, coded (encode_match under the
// parse's prices), or both. Either may be null; both are appended to.
struct ParseOutput {
    std::vector<Step>* steps = nullptr;
    OpList* ops = nullptr;
};

// Greedy (lazy = false) or one-step lazy parse. Inserts the positions of
// the range into the finder (all but the middles of long matches, as
// insert_ends says). `state` is the decoder's match state at begin, and at
// the range's end on return. Made for the finders that answer longest():
// ChainFinder and RowFinder (lz_parse.cpp).
template <typename Finder>
void lazy_parse(Finder& finder, const ParseRange& range, LzState& state, const Prices& prices,
                const LazyConfig& config, const ParseOutput& out);

// A match in 4 bytes, as a table holds a great many: the length (at most
// MAX_MATCH) above the distance (at most MAX_DISTANCE, 21 bits).
struct TableMatch {
    static constexpr int DISTANCE_BITS = 21;
    uint32_t bits;

    TableMatch(uint32_t length, uint32_t distance) : bits(length << DISTANCE_BITS | distance) {}
    uint32_t length() const { return bits >> DISTANCE_BITS; }
    uint32_t distance() const { return bits & ((1u << DISTANCE_BITS) - 1); }
};
static_assert(MAX_DISTANCE < 1u << TableMatch::DISTANCE_BITS && MAX_MATCH < 1u << (32 - TableMatch::DISTANCE_BITS),
              "a table match holds every length and distance");

// Every match the finder offers at each position of a range, kept so that
// several priced parses can run over the same range.
struct MatchTable {
    // Per position, the index of its first match; one extra at the end.
    std::vector<uint32_t, BigAllocator<uint32_t>> first;
    std::vector<TableMatch, BigAllocator<TableMatch>> matches;
    uint32_t end = 0;  // one past the last position collected
};

// At most this many matches are held at once; a position offers at most
// MAX_MATCH + 1, so a full table still covers at least a few thousand.
constexpr size_t MATCH_TABLE_BUDGET = size_t{1} << 20;

// Collects from range.begin on into `table` (emptied first; its memory is
// kept, so that one table serves every piece of a stream), inserting each
// position into the finder, and stops at range.end or after the position
// whose matches take the table to `budget` or past it (by less than one
// position's MAX_MATCH + 1). At least one position is always collected.
//
// After a match of `long_match` bytes or more from at most `reach` bytes
// back, the positions it goes on to cover by `long_match` bytes or more
// are not searched: each is offered that match's rest only, and a tree
// finder leaves them out of its tree. A parse that takes such matches
// whole seldom starts a step there, and runs and repeated rows (pictures
// are full of them) cover many positions. Made for both finders
// (lz_parse.cpp).
template <typename Finder>
void collect_matches(Finder& finder, const ParseRange& range, size_t budget, uint32_t long_match,
                     uint32_t reach, MatchTable& table);

// The reach for collect_matches in a stream of `stream_size` bytes: the
// whole window when the stream fits in it, 16 KiB otherwise.
uint32_t pass_over_reach(uint64_t stream_size);

// Working memory of the priced parse, kept by the caller so that parse
// after parse reuses it: per position of a span, the cheapest price found
// to reach it and the step that gets there (kept apart from the prices, as
// the parse scans those most), and the decoder's match state there, worked
// out from that step only when the parse goes on from the position.
struct ParseNode {
    uint32_t length;
    uint32_t distance;
};
struct ParseMemory {
    std::vector<uint32_t> cost;
    std::vector<ParseNode> node;                        // valid where cost is not UINT32_MAX
    std::vector<LzState, BigAllocator<LzState>> state;  // valid where the parse has expanded
};

// A match this long is taken as it is: the positions it covers are not
// searched for a cheaper way through. Past 128 bytes a match's length
// costs little more, so a cheaper way through such a stretch saves almost
// nothing for the searching it takes.
constexpr uint32_t LONG_MATCH = 128;

// Where a priced parse spares itself work: matches of `long_match` bytes
// or more are taken whole, and a position is not expanded when the next
// one is reached for less than `slack` (in 1/16 bits) above its own price.
struct ParseReach {
    uint32_t long_match;
    uint32_t slack;
};

// The cheapest parse of [from, to) inside the range under `prices`,
// tracking the decoder's match state from `state`, within `reach`; its
// steps go into `steps` (emptied first).
void priced_parse(const MatchTable& table, const MatchFinder& finder, const ParseRange& range,
                  uint32_t from, uint32_t to, const LzState& state, const Prices& prices,
                  ParseMemory& memory, const ParseReach& reach, std::vector<Step>& steps);

// Rough prices before any statistics exist: literals by their frequency in
// the range, matches by plain guesses.
void initial_prices(Prices& prices, const ParseRange& range);

// Lowers initial_prices' guess for a full match's symbol by 3 bits, for a
// lazy parse that prices by those guesses alone: it then takes more of the
// matches it weighs against literals, which pays on pictures above all.
void favour_full_matches(Prices& prices);

}  // namespace pack
