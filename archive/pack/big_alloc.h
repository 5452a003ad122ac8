// An allocator for the packer's large working arrays (the match finder's
// tables, the window of the stream, the coded steps of a slice, the match
// table, the priced parse's per-position memory): a few MiB each, touched
// page by page as packing goes on. On Linux such an array is mapped on its
// own, on a 2 MiB boundary, and offered to transparent huge pages, so that
// filling it takes a fault per 2 MiB instead of one per 4 KiB where the
// kernel agrees; a fault costs several microseconds, more so in a virtual
// machine. Small arrays, and every array elsewhere, come from the ordinary
// heap.
#pragma once
#include <cstddef>
#include <new>

namespace pack {

// Arrays from this size on are mapped by default: rounded up to whole huge
// pages, they waste at most half of what they hold.
constexpr size_t BIG_MAPPED_FROM = size_t{1} << 20;
// An array that is touched whole pays off in huge pages from this size on.
constexpr size_t BIG_DENSE_MAPPED_FROM = size_t{256} << 10;

// `mapped_from`: the size from which an array is mapped. An array written
// whole pays off in huge pages sooner; one reserved for the most it may
// hold, and touched only as far as it is filled, later.
void* big_allocate(size_t bytes, size_t mapped_from = BIG_MAPPED_FROM);
void big_free(void* p, size_t bytes, size_t mapped_from = BIG_MAPPED_FROM);  // as allocated

// The same, zero-filled. Below `mapped_from` the memory comes from calloc,
// whose large blocks are also cleared only as their pages are touched: the
// right place for a table that a small stream fills here and there.
void* big_allocate_zeroed(size_t bytes, size_t mapped_from);
void big_free_zeroed(void* p, size_t bytes, size_t mapped_from);  // as allocated

template <typename T, size_t mapped_from = BIG_MAPPED_FROM>
struct BigAllocator {
    using value_type = T;
    template <typename U>
    struct rebind {
        using other = BigAllocator<U, mapped_from>;
    };

    BigAllocator() = default;
    template <typename U>
    BigAllocator(const BigAllocator<U, mapped_from>&)
    {
    }
    T* allocate(size_t n)
    {
        if (n > size_t(-1) / sizeof(T))
            throw std::bad_alloc();
        return static_cast<T*>(big_allocate(n * sizeof(T), mapped_from));
    }
    void deallocate(T* p, size_t n) { big_free(p, n * sizeof(T), mapped_from); }

    template <typename U>
    bool operator==(const BigAllocator<U, mapped_from>&) const
    {
        return true;
    }
    template <typename U>
    bool operator!=(const BigAllocator<U, mapped_from>&) const
    {
        return false;
    }
};

// A fixed array of n zero-filled T (trivial types only); empty when n is 0.
// `dense`: most of it will be touched, so it is mapped from
// BIG_DENSE_MAPPED_FROM on;
// otherwise it stays on 4 KiB pages, as a huge page is cleared whole.
template <typename T>
class BigArray {
public:
    explicit BigArray(size_t n, bool dense = true)
        : from_(dense ? BIG_DENSE_MAPPED_FROM : size_t(-1)),
          p_(n ? static_cast<T*>(big_allocate_zeroed(n * sizeof(T), from_)) : nullptr), n_(n)
    {
    }
    ~BigArray()
    {
        if (p_)
            big_free_zeroed(p_, n_ * sizeof(T), from_);
    }
    BigArray(const BigArray&) = delete;
    BigArray& operator=(const BigArray&) = delete;

    T* data() const { return p_; }
    size_t size() const { return n_; }

private:
    size_t from_;
    T* p_;
    size_t n_;
};

}  // namespace pack
