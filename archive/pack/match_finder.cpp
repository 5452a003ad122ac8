#include "archive/pack/match_finder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "archive/pack/lz_model.h"

namespace pack {

static_assert(MAX_DISTANCE == 1u << 20, "the chains span the decoder's window");

#if defined(__linux__)
namespace {

// Arrays of a few MiB are touched page by page as the stream goes on, and
// the first touch of each 4 KiB page is a fault of its own. On Linux such an
// array is mapped on its own, placed on a 2 MiB boundary and offered to
// transparent huge pages, so that it takes a fault per 2 MiB instead where
// the kernel agrees. Anonymous mappings, like calloc's, read as zero.
constexpr size_t HUGE_PAGE = size_t{2} << 20;

}  // namespace
#endif

template <typename T>
MatchFinder::Slots<T>::Slots(size_t n)
{
    if (n == 0)
        return;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (const size_t bytes = n * sizeof(T); bytes >= HUGE_PAGE) {
        void* m = mmap(nullptr, bytes + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED)
            throw std::bad_alloc();
        base = m;
        mapped = bytes + HUGE_PAGE;
        madvise(m, mapped, MADV_HUGEPAGE);  // a hint: nothing changes if it is declined
        const uintptr_t at = (reinterpret_cast<uintptr_t>(m) + HUGE_PAGE - 1) & ~uintptr_t{HUGE_PAGE - 1};
        p = reinterpret_cast<T*>(at);
        return;
    }
#endif
    base = std::calloc(n, sizeof(T));
    if (!base)
        throw std::bad_alloc();
    p = static_cast<T*>(base);
}

template <typename T>
MatchFinder::Slots<T>::~Slots()
{
#if defined(__linux__)
    if (mapped) {
        munmap(base, mapped);
        return;
    }
#endif
    std::free(base);
}

template struct MatchFinder::Slots<uint32_t>;

namespace {

// Slots of a per-position array over a stream of `size` bytes.
size_t window_slots(size_t size)
{
    return size < MAX_DISTANCE ? size + 1 : MAX_DISTANCE;
}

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

}  // namespace

MatchFinder::MatchFinder(const uint8_t* data, size_t size, int depth, uint32_t nice, FinderKind kind)
    : data_(data), size_(size), depth_(depth), nice_(nice),
      hash_shift_(32 - hash_bits_for(size, MAX_HASH_BITS)), head_(size_t{1} << (32 - hash_shift_)),
      links_(kind == FinderKind::CHAIN ? window_slots(size) : 0), pair_(65536),
      tree_(kind == FinderKind::TREE), tree_nodes_(tree_ ? 2 * window_slots(size) : 0)
{
}

void MatchFinder::rebase(const uint8_t* data, size_t size, uint32_t delta)
{
    const auto shift = [delta](uint32_t* slots, size_t n) {
        for (size_t i = 0; i < n; ++i)
            slots[i] = slots[i] > delta ? slots[i] - delta : 0;
    };
    if (delta) {
        shift(head_.p, size_t{1} << (32 - hash_shift_));
        shift(pair_.p, 65536);
        if (tree_)
            shift(tree_nodes_.p, 2 * window_slots(size_));
        else
            shift(links_.p, window_slots(size_));
    }
    data_ = data;
    size_ = size;
}

void MatchFinder::insert_tail(uint32_t pos)
{
    if (pos + 1 < size_)
        pair_.p[data_[pos] | (data_[pos + 1] << 8)] = pos + 1;
}

uint32_t MatchFinder::match_length(uint32_t pos, uint32_t distance, uint32_t max_len) const
{
    const uint8_t* a = data_ + pos;
    return common_length(a, a - distance, 0, max_len);
}

Match MatchFinder::longest(uint32_t pos, uint32_t max_len, int depth) const
{
    Match best{0, 0};
    // A tree keeps no chains: it finds matches only as it inserts.
    if (tree_ || max_len < 3 || pos + 2 >= size_)
        return best;
    uint32_t next = head_.p[hash(pos)];
    for (int tries = depth; tries > 0 && next != 0 && pos - (next - 1) <= MAX_DISTANCE; --tries) {
        const uint32_t cand = next - 1;
        const uint32_t distance = pos - cand;
        // Only a candidate that agrees one byte past the best so far can beat it.
        if (data_[cand + best.length] == data_[pos + best.length]) {
            uint32_t len = match_length(pos, distance, max_len);
            if (len > best.length && len >= min_full_length(distance)) {
                best = {len, distance};
                if (len >= nice_ || len >= max_len)
                    break;
            }
        }
        next = next_in_chain(cand);
    }
    return best;
}

int MatchFinder::all(uint32_t pos, uint32_t max_len, Match* out) const
{
    int n = 0;
    if (tree_ || max_len < 3 || pos + 2 >= size_)
        return 0;
    uint32_t best = 2;
    uint32_t next = head_.p[hash(pos)];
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

int MatchFinder::tree_search(uint32_t pos, uint32_t max_len, Match* out)
{
    if (pos + 2 >= size_) {
        insert_tail(pos);
        return 0;
    }
    pair_.p[data_[pos] | (data_[pos + 1] << 8)] = pos + 1;
    uint32_t& head = head_.p[hash(pos)];
    uint32_t next = head;
    head = pos + 1;
    // The new position becomes its hash's root: the old tree is split into
    // the strings smaller and larger than pos's, hung below it. `smaller`
    // and `larger` are the links still to fill, and len_smaller and
    // len_larger how many bytes every string that can still go there
    // shares with pos's.
    uint32_t* smaller = tree_nodes_.p + 2 * (pos & (MAX_WINDOW - 1));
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
        uint32_t* node = tree_nodes_.p + 2 * (cand & (MAX_WINDOW - 1));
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

uint32_t MatchFinder::near_pair(uint32_t pos) const
{
    if (pos + 1 >= size_)
        return 0;
    const uint32_t last = pair_.p[data_[pos] | (data_[pos + 1] << 8)];
    if (last == 0 || pos - (last - 1) > 256)
        return 0;
    return pos - (last - 1);
}

}  // namespace pack
