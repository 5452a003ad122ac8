// Memory for the packer's large working arrays: the match finder's tables,
// the window of the stream, the coded steps of a slice.
//
// The first touch of each 4 KiB page costs a fault of its own, and on the
// virtual machines the packer often runs on a fault costs far more than the
// work done on the page. On Linux an allocation of BIG_MEMORY_MIN bytes or
// more is therefore a mapping of its own, made of whole 2 MiB blocks on 2 MiB
// boundaries and offered to transparent huge pages: where the kernel agrees,
// it is touched with one fault per 2 MiB. Elsewhere, and for smaller sizes,
// it comes from malloc.
#pragma once
#include <cstddef>
#include <new>

namespace pack {

constexpr size_t BIG_MEMORY_MIN = size_t{256} << 10;

// `bytes` of zero-filled memory; throws std::bad_alloc. `dense` says that
// most of it will be touched: memory touched here and there (a table of
// which a small stream fills a few slots) is better left to 4 KiB pages,
// as a huge page is cleared whole. Free it with big_free and the same size
// and density.
void* big_alloc(size_t bytes, bool dense = true);
void big_free(void* p, size_t bytes, bool dense = true);

// A fixed array of n zero-filled T (trivial types only); empty when n is 0.
template <typename T>
class BigArray {
public:
    explicit BigArray(size_t n, bool dense = true)
        : p_(n ? static_cast<T*>(big_alloc(n * sizeof(T), dense)) : nullptr), n_(n), dense_(dense)
    {
    }
    ~BigArray()
    {
        if (p_)
            big_free(p_, n_ * sizeof(T), dense_);
    }
    BigArray(const BigArray&) = delete;
    BigArray& operator=(const BigArray&) = delete;

    T* data() const { return p_; }
    size_t size() const { return n_; }
    T& operator[](size_t i) const { return p_[i]; }

private:
    T* p_;
    size_t n_;
    bool dense_;
};

// The same memory for a std::vector, in huge pages from `huge_from` bytes.
// A vector reserved for the most it may hold is touched only as far as it
// is filled, and a huge page is cleared whole: such a vector asks for more.
template <typename T, size_t huge_from = BIG_MEMORY_MIN>
struct BigAllocator {
    using value_type = T;
    template <typename U>
    struct rebind {
        using other = BigAllocator<U, huge_from>;
    };
    BigAllocator() = default;
    template <typename U>
    BigAllocator(const BigAllocator<U, huge_from>&)
    {
    }
    T* allocate(size_t n)
    {
        if (n > size_t(-1) / sizeof(T))
            throw std::bad_alloc();
        return static_cast<T*>(big_alloc(n * sizeof(T), n * sizeof(T) >= huge_from));
    }
    void deallocate(T* p, size_t n) { big_free(p, n * sizeof(T), n * sizeof(T) >= huge_from); }
};

template <typename T, typename U, size_t huge_from>
bool operator==(const BigAllocator<T, huge_from>&, const BigAllocator<U, huge_from>&)
{
    return true;
}
template <typename T, typename U, size_t huge_from>
bool operator!=(const BigAllocator<T, huge_from>&, const BigAllocator<U, huge_from>&)
{
    return false;
}

}  // namespace pack
