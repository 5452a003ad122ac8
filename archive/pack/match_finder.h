// Hash chains over the whole 1 MiB window: finds earlier occurrences of the
// bytes at a position, nearest first.
#pragma once
#include <cstddef>
#include <cstdint>

namespace pack {

struct Match {
    uint32_t length;
    uint32_t distance;
};

class MatchFinder {
public:
    // `data` is the whole stream (every earlier entry of a solid archive too).
    // depth bounds the candidates tried per search; a match of `nice` bytes
    // ends a search early.
    MatchFinder(const uint8_t* data, size_t size, int depth, uint32_t nice);

    // Positions must be inserted in ascending order, each once.
    void insert(uint32_t pos)
    {
        if (pos + 2 >= size_) {
            insert_tail(pos);
            return;
        }
        const uint8_t* p = data_ + pos;
        pair_.p[p[0] | (p[1] << 8)] = pos + 1;
        uint32_t& h = head_.p[hash(pos)];
        prev_.p[pos & (MAX_WINDOW - 1)] = h;
        h = pos + 1;
    }
    void insert_range(uint32_t from, uint32_t to)
    {
        for (uint32_t p = from; p < to; ++p)
            insert(p);
    }

    // The longest match at pos (not yet inserted) of at most max_len bytes;
    // length 0 when there is none of 3 bytes or more.
    Match longest(uint32_t pos, uint32_t max_len) const;

    // Every match that is longer than all nearer ones, ascending in length
    // and distance; returns how many were stored in `out` (room for 260).
    int all(uint32_t pos, uint32_t max_len, Match* out) const;

    // For a stream held in a sliding buffer, now `size` bytes at `data`:
    // every position moves down by `delta` (a multiple of the window size,
    // so each keeps its slot), and those that fall below 0 are forgotten.
    void rebase(const uint8_t* data, size_t size, uint32_t delta);

    // The distance of the nearest earlier copy of the two bytes at pos, if
    // it lies within 256 bytes; 0 when there is none.
    uint32_t near_pair(uint32_t pos) const;

    // Bytes that agree at pos and pos - distance, at most max_len.
    uint32_t match_length(uint32_t pos, uint32_t distance, uint32_t max_len) const;

private:
    static constexpr int HASH_BITS = 17;
    static constexpr uint32_t MAX_WINDOW = 1u << 20;  // the decoder's window

    uint32_t hash(uint32_t pos) const
    {
        const uint8_t* p = data_ + pos;
        const uint32_t v = uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
        return (v * 2654435761u) >> (32 - HASH_BITS);
    }
    // The last two positions: no three bytes to hash.
    void insert_tail(uint32_t pos);

    // Zero-filled on allocation; a slot holds a position + 1, 0 for none.
    // calloc leaves untouched pages unmapped, which keeps small inputs cheap.
    struct Slots {
        explicit Slots(size_t n);
        ~Slots();
        Slots(const Slots&) = delete;
        Slots& operator=(const Slots&) = delete;
        uint32_t* p;
    };

    const uint8_t* data_;
    size_t size_;
    int depth_;
    uint32_t nice_;
    Slots head_;
    size_t prev_count_;
    Slots prev_;
    Slots pair_;
};

}  // namespace pack
