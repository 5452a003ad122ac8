#include "archive/pack/match_finder.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "archive/pack/lz_model.h"

namespace pack {

static_assert(MAX_DISTANCE == 1u << 20, "the chains span the decoder's window");

namespace {

// Hash bits for a stream of `size` bytes: about one head per position, at
// least 2^10 and at most 2^max_bits.
int hash_bits_for(size_t size, int max_bits)
{
    int bits = 10;
    while (bits < max_bits && (size_t{1} << bits) < size)
        ++bits;
    return bits;
}

// How many bytes a and b have in common from `from` on, at most `limit` in
// all: the finders' innermost loop, kept where they can inline it.
inline uint32_t common_length(const uint8_t* a, const uint8_t* b, uint32_t from, uint32_t limit)
{
    uint32_t n = from;
    while (n + 8 <= limit) {
        uint64_t x;
        uint64_t y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        if (x != y)
            return n + static_cast<uint32_t>(__builtin_ctzll(x ^ y) >> 3);
        n += 8;
    }
    while (n < limit && a[n] == b[n])
        ++n;
    return n;
}

// Can the candidate at `cand` beat a best match of `length` bytes at pos?
// Only if it agrees with pos one byte past that match, and so in the bytes
// just before too: a cheap look at both rules out most candidates before
// their bytes are counted.
inline bool could_beat(const uint8_t* data, uint32_t cand, uint32_t pos, uint32_t length)
{
    if (length < 3)
        return data[cand + length] == data[pos + length];
    uint32_t a;
    uint32_t b;
    std::memcpy(&a, data + cand + length - 3, 4);
    std::memcpy(&b, data + pos + length - 3, 4);
    return a == b;
}

// The copy of three bytes or more that a near table's `last` (a position
// + 1, or 0) offers pos, if a full match of three can reach it; length 0
// when not.
inline Match near_copy(const uint8_t* data, uint32_t last, uint32_t pos, uint32_t max_len)
{
    if (last == 0 || pos - (last - 1) >= rar20::LONG_DISTANCE_2)
        return {0, 0};
    const uint32_t distance = pos - (last - 1);
    const uint8_t* a = data + pos;
    const uint32_t len = common_length(a, a - distance, 0, max_len);
    if (len < 3)
        return {0, 0};  // another three bytes of the same hash
    return {len, distance};
}

uint32_t nearest_pair(const uint8_t* data, size_t size, uint32_t pos, uint32_t within);

}  // namespace

size_t MatchFinder::window_slots(size_t size)
{
    return size < MAX_DISTANCE ? size + 1 : MAX_DISTANCE;
}

MatchFinder::MatchFinder(const uint8_t* data, size_t size, int depth, uint32_t nice, size_t tail_slots)
    : MatchFinder(data, size, depth, nice, hash_bits_for(size, MAX_HASH_BITS), tail_slots,
                  // A tree's pair table is filled sparsely by a small stream: the
                  // block is made dense only with heads and links or nodes of the
                  // same order.
                  ((size_t{1} << hash_bits_for(size, MAX_HASH_BITS)) + window_slots(size)) * sizeof(uint32_t) >=
                      BIG_DENSE_MAPPED_FROM)
{
}

MatchFinder::MatchFinder(const uint8_t* data, size_t size, int depth, uint32_t nice, int hash_bits,
                         size_t tail_slots, bool dense)
    : data_(data), size_(size), depth_(depth), nice_(nice), hash_shift_(32 - hash_bits),
      slots_((size_t{1} << hash_bits) + tail_slots, dense)
{
    head_ = slots_.data();
}

void MatchFinder::shift(uint32_t* slots, size_t n, uint32_t delta)
{
    for (size_t i = 0; i < n; ++i)
        slots[i] = slots[i] > delta ? slots[i] - delta : 0;
}

void MatchFinder::rebase_heads(const uint8_t* data, size_t size, uint32_t delta)
{
    if (delta)
        shift(head_, heads(), delta);
    data_ = data;
    size_ = size;
}

ChainFinder::ChainFinder(const uint8_t* data, size_t size, int depth, uint32_t nice)
    : MatchFinder(data, size, depth, nice, (size_t{1} << NEAR_BITS) + window_slots(size))
{
    near_ = head_ + heads();
    links_ = near_ + (size_t{1} << NEAR_BITS);
}

namespace {

int log2_of(uint32_t ways)
{
    int bits = 0;
    while ((1u << bits) < ways)
        ++bits;
    return bits;
}

// Slots for a stream of `size` bytes: about two per position, at least
// 2^10 (32 rows or more, so that a row and its tag take bits of the hash
// that a shift can reach), at most 2^max_bits.
int row_slot_bits(size_t size, int max_bits)
{
    int bits = 10;
    while (bits < max_bits && (size_t{1} << bits) < 2 * size)
        ++bits;
    return bits;
}

}  // namespace

size_t RowFinder::tail_slots(int slot_bits, uint32_t ways)
{
    const size_t slots = size_t{1} << slot_bits;
    return slots / 4 + (slots / ways + 3) / 4 + (size_t{1} << NEAR_BITS);
}

RowFinder::RowFinder(const uint8_t* data, size_t size, int depth, uint32_t nice, uint32_t ways, int max_bits)
    : MatchFinder(data, size, depth, nice, row_slot_bits(size, max_bits),
                  tail_slots(row_slot_bits(size, max_bits), ways),
                  // Every slot and its tag are written as the stream fills the rows.
                  (size_t{5} << row_slot_bits(size, max_bits)) >= BIG_DENSE_MAPPED_FROM),
      ways_(ways), row_shift_(hash_shift_ + log2_of(ways))
{
    const size_t slots = heads();
    uint32_t* const tags = head_ + slots;
    uint32_t* const firsts = tags + slots / 4;
    tags_ = reinterpret_cast<uint8_t*>(tags);
    first_ = reinterpret_cast<uint8_t*>(firsts);
    near_ = firsts + (slots / ways + 3) / 4;
}

TreeFinder::TreeFinder(const uint8_t* data, size_t size, int depth, uint32_t nice)
    : MatchFinder(data, size, depth, nice, PAIRS + 2 * window_slots(size))
{
    pair_ = head_ + heads();
    tree_nodes_ = pair_ + PAIRS;
}

void ChainFinder::rebase(const uint8_t* data, size_t size, uint32_t delta)
{
    if (delta) {
        shift(near_, size_t{1} << NEAR_BITS, delta);
        shift(links_, window_slots(size_), delta);
    }
    rebase_heads(data, size, delta);
}

void RowFinder::rebase(const uint8_t* data, size_t size, uint32_t delta)
{
    if (delta)
        shift(near_, size_t{1} << NEAR_BITS, delta);
    rebase_heads(data, size, delta);
}

void TreeFinder::rebase(const uint8_t* data, size_t size, uint32_t delta)
{
    if (delta) {
        shift(pair_, PAIRS, delta);
        shift(tree_nodes_, 2 * window_slots(size_), delta);
    }
    rebase_heads(data, size, delta);
}

void TreeFinder::insert_tail(uint32_t pos)
{
    if (pos + 1 < size_)
        pair_[data_[pos] | (data_[pos + 1] << 8)] = pos + 1;
}

uint32_t MatchFinder::match_length(uint32_t pos, uint32_t distance, uint32_t max_len) const
{
    const uint8_t* a = data_ + pos;
    return common_length(a, a - distance, 0, max_len);
}

bool ChainFinder::may_beat(uint32_t cand, uint32_t pos, uint32_t length) const
{
    return could_beat(data_, cand, pos, length);
}

Match ChainFinder::near_triple(uint32_t pos, uint32_t max_len) const
{
    return near_copy(data_, near_[near_index(three_at(pos))], pos, max_len);
}

Match RowFinder::near_triple(uint32_t pos, uint32_t max_len) const
{
    return near_copy(data_, near_[near_index(three_at(pos))], pos, max_len);
}

uint32_t tag_hits(const uint8_t* tags, uint8_t tag, uint32_t ways)
{
#if defined(__SSE2__)
    const __m128i t = _mm_set1_epi8(static_cast<char>(tag));
    const auto half = [&](const uint8_t* at) {
        return static_cast<uint32_t>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), t)));
    };
    return ways == 16 ? half(tags) : half(tags) | half(tags + 16) << 16;
#else
    return tag_hits_portable(tags, tag, ways);
#endif
}

Match RowFinder::longest(uint32_t pos, uint32_t max_len, int depth, uint32_t beyond) const
{
    Match best{beyond, 0};
    if (max_len < 3 || max_len <= beyond || pos + 2 >= size_)
        return Match{0, 0};
    if (pos + 3 < size_) {
        const uint32_t h = hash(four_at(pos));
        const size_t row = size_t{row_of(h)} * ways_;
        const uint32_t newest = first_[row_of(h)];
        const uint32_t* slots = head_ + row;
        // Bit k of `hits` for the k-th newest slot: nearest first, as a
        // chain gives them, and the first too far ends the search.
        const uint64_t by_slot = tag_hits(tags_ + row, tag_of(h), ways_);
        uint64_t hits = ((by_slot | by_slot << ways_) >> newest) & ((uint64_t{1} << ways_) - 1);
        for (int tries = depth; tries > 0 && hits != 0; --tries, hits &= hits - 1) {
            const uint32_t next = slots[(newest + static_cast<uint32_t>(__builtin_ctzll(hits))) & (ways_ - 1)];
            if (next == 0 || pos - (next - 1) > MAX_DISTANCE)
                break;
            const uint32_t cand = next - 1;
            if (!could_beat(data_, cand, pos, best.length))
                continue;
            const uint32_t distance = pos - cand;
            const uint32_t len = match_length(pos, distance, max_len);
            if (len > best.length && len >= min_full_length(distance)) {
                best = {len, distance};
                if (len >= nice_ || len >= max_len)
                    break;
            }
        }
    }
    if (best.length < 4) {
        const Match near = near_triple(pos, max_len);
        if (near.length > best.length)
            best = near;
    }
    return best.distance ? best : Match{0, 0};
}

Match ChainFinder::longest(uint32_t pos, uint32_t max_len, int depth, uint32_t beyond) const
{
    Match best{beyond, 0};
    if (max_len < 3 || max_len <= beyond || pos + 2 >= size_)
        return Match{0, 0};
    uint32_t next = pos + 3 < size_ ? head_[chain_index(four_at(pos))] : 0;
    for (int tries = depth; tries > 0 && next != 0 && pos - (next - 1) <= MAX_DISTANCE; --tries) {
        const uint32_t cand = next - 1;
        // The walk's time is this chain of loads: the next link is asked for first.
        next = next_in_chain(cand);
        if (!may_beat(cand, pos, best.length))
            continue;
        const uint32_t distance = pos - cand;
        const uint32_t len = match_length(pos, distance, max_len);
        if (len > best.length && len >= min_full_length(distance)) {
            best = {len, distance};
            if (len >= nice_ || len >= max_len)
                break;
        }
    }
    // A near copy of four bytes or more is in the chain, and met early: the
    // near table is asked only when the chain gave less.
    if (best.length < 4) {
        const Match near = near_triple(pos, max_len);
        if (near.length > best.length)
            best = near;
    }
    return best.distance ? best : Match{0, 0};
}

int ChainFinder::all(uint32_t pos, uint32_t max_len, Match* out) const
{
    int n = 0;
    if (max_len < 3 || pos + 2 >= size_)
        return 0;
    uint32_t best = 2;
    const Match near = near_triple(pos, max_len);
    if (near.length) {
        out[n++] = near;
        best = near.length;
        if (best >= nice_ || best >= max_len)
            return n;
    }
    if (pos + 3 >= size_)
        return n;
    uint32_t next = head_[chain_index(four_at(pos))];
    for (int tries = depth_; tries > 0 && next != 0 && pos - (next - 1) <= MAX_DISTANCE; --tries) {
        const uint32_t cand = next - 1;
        const uint32_t distance = pos - cand;
        if (data_[cand + best] == data_[pos + best]) {
            uint32_t len = match_length(pos, distance, max_len);
            if (len > best && len >= min_full_length(distance)) {
                best = len;
                out[n++] = {len, distance};
                if (len >= nice_ || len >= max_len)
                    break;
            }
        }
        next = next_in_chain(cand);
    }
    return n;
}

int TreeFinder::tree_search(uint32_t pos, uint32_t max_len, Match* out)
{
    if (pos + 2 >= size_) {
        insert_tail(pos);
        return 0;
    }
    pair_[data_[pos] | (data_[pos + 1] << 8)] = pos + 1;
    uint32_t& head = head_[hash(pos)];
    uint32_t next = head;
    head = pos + 1;
    // The new position becomes its hash's root: the old tree is split into
    // the strings smaller and larger than pos's, hung below it. `smaller`
    // and `larger` are the links still to fill, and len_smaller and
    // len_larger how many bytes every string that can still go there
    // shares with pos's.
    uint32_t* smaller = tree_nodes_ + 2 * (pos & (MAX_WINDOW - 1));
    uint32_t* larger = smaller + 1;
    uint32_t len_smaller = 0;
    uint32_t len_larger = 0;
    const uint32_t limit = static_cast<uint32_t>(std::min<size_t>(size_ - pos, TREE_LIMIT));
    uint32_t best = 2;
    int n = 0;
    for (int tries = depth_;; --tries) {
        // Past the window, or the search's bound: what is below is cut off.
        if (next == 0 || tries == 0 || pos - (next - 1) >= MAX_WINDOW) {
            *smaller = 0;
            *larger = 0;
            return n;
        }
        const uint32_t cand = next - 1;
        const uint32_t distance = pos - cand;
        uint32_t* node = tree_nodes_ + 2 * (cand & (MAX_WINDOW - 1));
        const uint32_t len = common_length(data_ + pos, data_ + cand, std::min(len_smaller, len_larger), limit);
        const uint32_t got = std::min(len, max_len);
        if (out && got > best && got >= min_full_length(distance)) {
            out[n++] = {got, distance};
            best = got;
        }
        if (len == limit) {
            // The candidate equals pos's bytes as far as a tree looks: pos
            // takes its place, and its subtrees.
            *smaller = node[0];
            *larger = node[1];
            return n;
        }
        if (data_[cand + len] < data_[pos + len]) {
            *smaller = next;
            smaller = node + 1;
            next = *smaller;
            len_smaller = len;
        } else {
            *larger = next;
            larger = node;
            next = *larger;
            len_larger = len;
        }
    }
}

uint32_t TreeFinder::near_pair(uint32_t pos, uint32_t within) const
{
    if (pos + 1 >= size_)
        return 0;
    const uint32_t reach = std::min<uint32_t>(within, 256);
    const uint32_t last = pair_[data_[pos] | (data_[pos + 1] << 8)];
    if (last == 0 || pos - (last - 1) > reach)
        return 0;
    return pos - (last - 1);
}

// A chain or row finder is asked for pairs only where no longer match was
// found, so it keeps no table of them (one more store per position, and 256 KiB
// of memory touched at random) and looks through the bytes before pos
// instead, nearest first, no farther than asked. Every position before pos
// is inserted already, so this finds what the table would.
uint32_t ChainFinder::near_pair(uint32_t pos, uint32_t within) const
{
    return nearest_pair(data_, size_, pos, within);
}

uint32_t RowFinder::near_pair(uint32_t pos, uint32_t within) const
{
    return nearest_pair(data_, size_, pos, within);
}

namespace {

uint32_t nearest_pair(const uint8_t* data, size_t size, uint32_t pos, uint32_t within)
{
    if (pos + 1 >= size)
        return 0;
    const uint8_t* here = data + pos;
    const uint32_t reach = std::min(pos, std::min<uint32_t>(within, 256));
    uint32_t d = 1;
#if defined(__SSE2__)
    // Sixteen distances at a time, two such groups a turn: bit i of a
    // group's mask is the pair at distance d + 15 - i from its start, so the
    // highest bit set is the nearest.
    const __m128i first = _mm_set1_epi8(static_cast<char>(here[0]));
    const __m128i second = _mm_set1_epi8(static_cast<char>(here[1]));
    auto hits_at = [&](const uint8_t* at) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, second))));
    };
    for (; d + 31 <= reach; d += 32) {
        const uint8_t* at = here - d - 31;
        // Distances d + 31 down to d: the nearer group in the high half.
        const unsigned hits = hits_at(at) | hits_at(at + 16) << 16;
        if (hits)
            return d + static_cast<uint32_t>(__builtin_clz(hits));
    }
    if (d + 15 <= reach) {
        if (const unsigned hits = hits_at(here - d - 15))
            return d + static_cast<uint32_t>(__builtin_clz(hits)) - 16;
        d += 16;
    }
#endif
    for (; d <= reach; ++d)
        if (here[-static_cast<int64_t>(d)] == here[0] && here[1 - static_cast<int64_t>(d)] == here[1])
            return d;
    return 0;
}

}  // namespace

}  // namespace pack
