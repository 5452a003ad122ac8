// Hash chains, rows of recent positions, or binary trees, over the whole
// 1 MiB window: finds earlier occurrences of the bytes at a position.
//
// Memory is sized to the stream, as every page the packer touches costs
// time of its own: the hash heads grow with the stream up to 2^17, and the
// chain links or tree nodes are held for the stream's positions only; the
// rows grow with the stream up to a level's bound.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "archive/pack/big_alloc.h"

namespace pack {

struct Match {
    uint32_t length;
    uint32_t distance;
};

// How a finder keeps the positions of one hash: a chain, nearest first
// (ChainFinder), a row of the last few, side by side with a byte of their
// hash each (RowFinder: a search reads one or two cache lines where a chain
// waits on a load per candidate, but a row forgets what is older than its
// width), or a binary tree ordered by the bytes that follow them
// (TreeFinder, for the slow levels: a search then visits few candidates
// that share little with the bytes sought, however many positions the hash
// holds). A level names its kind; they are different types, so a parse
// that needs longest() (the greedy and lazy ones) takes a ChainFinder or a
// RowFinder and can't be handed a tree, which has none, and a parse that
// needs all_and_insert() (the priced one) can't be handed a row.
enum class FinderKind { CHAIN, ROW, TREE };

// What the finders share: the stream, the hash heads (a row finder's
// slots), and the bytes two positions have in common.
class MatchFinder {
public:
    int depth() const { return depth_; }

    // Bytes that agree at pos and pos - distance, at most max_len.
    uint32_t match_length(uint32_t pos, uint32_t distance, uint32_t max_len) const;

protected:
    static constexpr int MAX_HASH_BITS = 17;
    static constexpr uint32_t MAX_WINDOW = 1u << 20;  // the decoder's window

    // `data` is the whole stream (every earlier entry of a solid archive
    // too). depth bounds the candidates tried per search. The block holds
    // the hash heads and then `tail_slots` more.
    MatchFinder(const uint8_t* data, size_t size, int depth, uint32_t nice, size_t tail_slots);
    // The same with 2^hash_bits heads, the block made dense when `dense`.
    MatchFinder(const uint8_t* data, size_t size, int depth, uint32_t nice, int hash_bits, size_t tail_slots,
                bool dense);

    // Slots of a per-position array over a stream of `size` bytes.
    static size_t window_slots(size_t size);
    size_t heads() const { return size_t{1} << (32 - hash_shift_); }
    // Moves every position of `slots` down by delta, forgetting those below 0.
    static void shift(uint32_t* slots, size_t n, uint32_t delta);
    // The stream is now `size` bytes at `data`; the heads move by delta.
    void rebase_heads(const uint8_t* data, size_t size, uint32_t delta);

    uint32_t three_at(uint32_t pos) const
    {
        const uint8_t* p = data_ + pos;
        return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
    }
    // The four bytes at pos, the first lowest, on any machine (one load
    // where the machine is little-endian): the low three are three_at's.
    uint32_t four_at(uint32_t pos) const
    {
        const uint8_t* p = data_ + pos;
        return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
    }

    const uint8_t* data_;
    size_t size_;
    int depth_;
    uint32_t nice_;
    int hash_shift_;                // 32 - the hash's bits
    // Every table in one zero-filled block (0 stands for none): one
    // allocation, and for a large stream the fewest huge pages (big_alloc.h).
    BigArray<uint32_t> slots_;
    uint32_t* head_ = nullptr;  // per hash: its last position + 1
};

// Hash chains over four bytes, with a near table for copies of three.
class ChainFinder : public MatchFinder {
public:
    // A match of `nice` bytes ends a search early.
    ChainFinder(const uint8_t* data, size_t size, int depth, uint32_t nice);

    // Positions must be inserted in ascending order, each once.
    void insert(uint32_t pos)
    {
        if (pos + 2 >= size_)
            return;  // no three bytes to hash: nothing to chain
        if (pos + 3 >= size_) {
            near_[near_index(three_at(pos))] = pos + 1;
            return;  // three bytes only: the near table keeps them
        }
        chain(pos);
    }
    void insert_range(uint32_t from, uint32_t to)
    {
        uint32_t p = from;
        // The positions with four bytes to hash, in one plain loop.
        if (size_ > 3)
            for (const uint32_t bulk = static_cast<uint32_t>(std::min<size_t>(to, size_ - 3)); p < bulk; ++p)
                chain(p);
        for (; p < to; ++p)
            insert(p);
    }

    // Asks for the memory a search at pos will read first, so that it is on
    // its way while other work goes on (a hint: it changes no result).
    // Always inlined: GCC takes a call that returns nothing and writes
    // nothing for one without effect, and drops it.
    [[gnu::always_inline]] void prefetch(uint32_t pos) const
    {
        if (pos + 3 < size_)
            __builtin_prefetch(head_ + chain_index(four_at(pos)));
    }

    // The longest match at pos (not yet inserted) of at most max_len bytes;
    // length 0 when there is none of 3 bytes or more.
    Match longest(uint32_t pos, uint32_t max_len) const { return longest(pos, max_len, depth_); }
    // The same, trying at most `depth` candidates, and only for a match
    // longer than `beyond` bytes (length 0 when there is none).
    Match longest(uint32_t pos, uint32_t max_len, int depth, uint32_t beyond = 0) const;

    // Every match that is longer than all nearer ones, ascending in length
    // and distance; returns how many were stored in `out` (room for 260).
    int all(uint32_t pos, uint32_t max_len, Match* out) const;
    // The same, then inserts pos.
    int all_and_insert(uint32_t pos, uint32_t max_len, Match* out)
    {
        const int n = all(pos, max_len, out);
        insert(pos);
        return n;
    }
    // Passes pos by without searching: it is inserted.
    void pass_over(uint32_t pos) { insert(pos); }

    // For a stream held in a sliding buffer, now `size` bytes at `data`:
    // every position moves down by `delta` (a multiple of the window size,
    // so each keeps its slot), and those that fall below 0 are forgotten.
    void rebase(const uint8_t* data, size_t size, uint32_t delta);

    // The distance of the nearest earlier copy of the two bytes at pos, if
    // it lies within 256 bytes and `within` bytes; 0 when there is none.
    uint32_t near_pair(uint32_t pos, uint32_t within = 256) const;

private:
    // Four bytes hashed: the chains hold no copies of three bytes only,
    // which a full match can use only within 8 KiB (farther it needs four
    // or five), and which would crowd the searches.
    uint32_t chain_index(uint32_t four) const { return (four * 2654435761u) >> hash_shift_; }
    // The copies of three bytes that a chain does not hold: per hash of
    // three bytes, the last position + 1, in a table small enough to stay
    // cached.
    static constexpr int NEAR_BITS = 13;
    static uint32_t near_index(uint32_t three) { return (three * 2246822519u) >> (32 - NEAR_BITS); }
    // A copy of three bytes or more at a distance that a full match of
    // three can reach, if the near table has one; length 0 when not.
    Match near_triple(uint32_t pos, uint32_t max_len) const;
    // Puts pos (with four bytes to hash) at the head of its chain, and
    // its first three in the near table.
    void chain(uint32_t pos)
    {
        const uint32_t four = four_at(pos);
        near_[near_index(four & 0xFFFFFF)] = pos + 1;
        uint32_t& h = head_[chain_index(four)];
        links_[pos & (MAX_WINDOW - 1)] = h;
        h = pos + 1;
    }
    // The position before `cand` in its chain, + 1; 0 at the chain's end.
    uint32_t next_in_chain(uint32_t cand) const { return links_[cand & (MAX_WINDOW - 1)]; }
    bool may_beat(uint32_t cand, uint32_t pos, uint32_t length) const;

    uint32_t* near_ = nullptr;   // the near table (2^NEAR_BITS slots)
    uint32_t* links_ = nullptr;  // per position (mod the window): the one before it in its chain, + 1
};

// Bit i set where tags[i] is `tag`, for i below `ways` (16 or 32): SSE2
// compares them where the machine has it (x86-64 always does), and the
// portable loop elsewhere gives the same bits.
inline uint32_t tag_hits_portable(const uint8_t* tags, uint8_t tag, uint32_t ways)
{
    uint32_t hits = 0;
    for (uint32_t i = 0; i < ways; ++i)
        hits |= static_cast<uint32_t>(tags[i] == tag) << i;
    return hits;
}
uint32_t tag_hits(const uint8_t* tags, uint8_t tag, uint32_t ways);

// Per hash of four bytes, a row of its last `ways` positions (16 or 32),
// with a byte more of the hash beside each (its tag), so that a search
// compares the tags of a whole row at once and measures only the
// candidates whose tag agrees. Their positions lie together in the row, so
// each is at hand at once, where a chain's next candidate is known only
// once the link before is read. What a row has pushed out is forgotten:
// the rows hold about two slots per position of the stream, up to
// 2^max_bits. A near table gives copies of three bytes, as ChainFinder's
// does.
class RowFinder : public MatchFinder {
public:
    // A match of `nice` bytes ends a search early.
    RowFinder(const uint8_t* data, size_t size, int depth, uint32_t nice, uint32_t ways, int max_bits);

    // Positions must be inserted in ascending order, each once.
    void insert(uint32_t pos)
    {
        if (pos + 2 >= size_)
            return;  // no three bytes to hash
        if (pos + 3 >= size_) {
            near_[near_index(three_at(pos))] = pos + 1;
            return;  // three bytes only: the near table keeps them
        }
        put(pos);
    }
    void insert_range(uint32_t from, uint32_t to)
    {
        uint32_t p = from;
        if (size_ > 3) {
            // The tables in locals: a byte stored through tags_ might, for
            // all the compiler knows, change the members, which would be
            // read again for every position.
            const Tables t = tables();
            for (const uint32_t bulk = static_cast<uint32_t>(std::min<size_t>(to, size_ - 3)); p < bulk; ++p)
                t.put(p);
        }
        for (; p < to; ++p)
            insert(p);
    }

    // As ChainFinder's: a hint, changing no result.
    [[gnu::always_inline]] void prefetch(uint32_t pos) const
    {
        if (pos + 3 < size_) {
            const uint32_t h = hash(four_at(pos));
            const size_t first = size_t{row_of(h)} * ways_;
            __builtin_prefetch(tags_ + first);
            __builtin_prefetch(head_ + first);
            __builtin_prefetch(head_ + first + ways_ - 1);
        }
    }

    // As ChainFinder's: `depth` bounds the candidates whose tag agrees.
    Match longest(uint32_t pos, uint32_t max_len) const { return longest(pos, max_len, depth_); }
    Match longest(uint32_t pos, uint32_t max_len, int depth, uint32_t beyond = 0) const;

    // As ChainFinder's.
    void rebase(const uint8_t* data, size_t size, uint32_t delta);
    uint32_t near_pair(uint32_t pos, uint32_t within = 256) const;

private:
    static constexpr int NEAR_BITS = 13;
    static uint32_t near_index(uint32_t three) { return (three * 2246822519u) >> (32 - NEAR_BITS); }
    // The 4-byte slots of the block past the rows' 2^slot_bits: the tags (a
    // byte per slot), the rows' newest slots (a byte per row), the near table.
    static size_t tail_slots(int slot_bits, uint32_t ways);

    // The row is the hash's top bits, the tag the eight below them.
    static uint32_t hash(uint32_t four) { return four * 2654435761u; }
    uint32_t row_of(uint32_t h) const { return h >> row_shift_; }
    uint8_t tag_of(uint32_t h) const { return static_cast<uint8_t>(h >> (row_shift_ - 8)); }
    Match near_triple(uint32_t pos, uint32_t max_len) const;
    // What inserting writes to, as plain values.
    struct Tables {
        const uint8_t* data;
        uint32_t* slots;
        uint8_t* tags;
        uint8_t* first;
        uint32_t* near;
        uint32_t ways;
        int row_shift;

        // Puts pos (with four bytes to hash) first in its row, and its
        // first three in the near table.
        void put(uint32_t pos) const
        {
            const uint8_t* p = data + pos;
            const uint32_t four =
                uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
            near[near_index(four & 0xFFFFFF)] = pos + 1;
            const uint32_t h = hash(four);
            const uint32_t row = h >> row_shift;
            const uint32_t slot = (first[row] - 1u) & (ways - 1);
            first[row] = static_cast<uint8_t>(slot);
            const size_t at = size_t{row} * ways + slot;
            tags[at] = static_cast<uint8_t>(h >> (row_shift - 8));
            slots[at] = pos + 1;
        }
    };
    Tables tables() const { return {data_, head_, tags_, first_, near_, ways_, row_shift_}; }
    void put(uint32_t pos) { tables().put(pos); }

    uint32_t ways_;
    int row_shift_;               // 32 - the row index's bits
    // The heads of the base are the rows' slots: per row, `ways_` positions
    // + 1 (0 for none), the newest at first_[row] and older ones after it,
    // round the row.
    uint8_t* tags_ = nullptr;     // per slot, its tag
    uint8_t* first_ = nullptr;    // per row, its newest slot
    uint32_t* near_ = nullptr;    // the near table (2^NEAR_BITS slots)
};

// Binary trees over three bytes: matches are found as positions are
// inserted, so it answers all_and_insert, near_pair and match_length (it
// has no longest()).
class TreeFinder : public MatchFinder {
public:
    // A tree compares up to 258 bytes always; `nice` is unused.
    TreeFinder(const uint8_t* data, size_t size, int depth, uint32_t nice);

    // Positions must be inserted in ascending order, each once.
    void insert(uint32_t pos) { tree_search(pos, 0, nullptr); }
    void insert_range(uint32_t from, uint32_t to)
    {
        for (uint32_t p = from; p < to; ++p)
            insert(p);
    }

    // As ChainFinder's: a hint, changing no result.
    [[gnu::always_inline]] void prefetch(uint32_t pos) const
    {
        if (pos + 3 < size_)
            __builtin_prefetch(head_ + hash(pos));
    }

    // Every match that is longer than all nearer ones, ascending in length
    // and distance, stored in `out` (room for 260) as pos is inserted.
    int all_and_insert(uint32_t pos, uint32_t max_len, Match* out) { return tree_search(pos, max_len, out); }
    // Passes pos by without searching: it is kept for near_pair only and
    // left out of the tree (whose insertion is a whole search).
    void pass_over(uint32_t pos) { insert_tail(pos); }

    // As ChainFinder's.
    void rebase(const uint8_t* data, size_t size, uint32_t delta);
    uint32_t near_pair(uint32_t pos, uint32_t within = 256) const;

private:
    static constexpr uint32_t TREE_LIMIT = 258;  // bytes a tree compares: the longest full match
    static constexpr size_t PAIRS = 65536;       // slots of the pair table: one per two bytes

    uint32_t hash(uint32_t pos) const { return (three_at(pos) * 2654435761u) >> hash_shift_; }
    // Keeps pos for near_pair only: the last two positions (no three bytes
    // to hash), and those passed over.
    void insert_tail(uint32_t pos);
    // Inserts pos into its hash's tree; with `out`, stores the matches met
    // on the way as all_and_insert does.
    int tree_search(uint32_t pos, uint32_t max_len, Match* out);

    uint32_t* pair_ = nullptr;  // per two bytes, their last position + 1
    // Per position (mod the window), the position + 1 of its two subtrees'
    // roots, the one of smaller strings first; 0 for none. Every position
    // below a node is older than the node.
    uint32_t* tree_nodes_ = nullptr;
};

}  // namespace pack
