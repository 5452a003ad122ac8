#include "archive/pack/big_alloc.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace pack {

// Under AddressSanitizer every array comes from the heap, where a read or
// write past its end is caught; in a mapping rounded up to whole huge pages
// it would not be.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUINDORA_BIG_ALLOC_ON_HEAP
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QUINDORA_BIG_ALLOC_ON_HEAP
#endif

#if defined(__linux__) && defined(MADV_HUGEPAGE) && !defined(QUINDORA_BIG_ALLOC_ON_HEAP)
namespace {

constexpr size_t HUGE_PAGE = size_t{2} << 20;

size_t mapped_size(size_t bytes)
{
    return (bytes + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
}

// One huge page more than needed, then the ends that lie off the 2 MiB
// boundaries are given back: what stays is one aligned mapping, which
// big_free unmaps from its start and size alone. It reads as zero.
void* map_huge(size_t bytes)
{
    const size_t size = mapped_size(bytes);
    void* m = mmap(nullptr, size + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED)
        throw std::bad_alloc();
    const uintptr_t start = reinterpret_cast<uintptr_t>(m);
    const uintptr_t aligned = (start + HUGE_PAGE - 1) & ~uintptr_t{HUGE_PAGE - 1};
    if (aligned > start)
        munmap(m, aligned - start);
    if (const size_t tail = start + size + HUGE_PAGE - (aligned + size))
        munmap(reinterpret_cast<void*>(aligned + size), tail);
    void* p = reinterpret_cast<void*>(aligned);
    // A last huge page that would hold only a little of the array (the
    // window's few bytes past 4 MiB) stays on 4 KiB pages: a huge page there
    // would add 2 MiB to the peak for nothing.
    const size_t whole = bytes & ~(HUGE_PAGE - 1);
    const size_t offered = bytes - whole >= BIG_DENSE_MAPPED_FROM ? size : whole;
    if (offered)
        madvise(p, offered, MADV_HUGEPAGE);  // a hint: nothing changes if it is declined
    return p;
}

}  // namespace

void* big_allocate(size_t bytes, size_t mapped_from)
{
    return bytes < mapped_from ? ::operator new(bytes) : map_huge(bytes);
}

void big_free(void* p, size_t bytes, size_t mapped_from)
{
    if (bytes < mapped_from)
        ::operator delete(p);
    else
        munmap(p, mapped_size(bytes));
}

void* big_allocate_zeroed(size_t bytes, size_t mapped_from)
{
    if (bytes >= mapped_from)
        return map_huge(bytes);
    void* p = std::calloc(bytes ? bytes : 1, 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void big_free_zeroed(void* p, size_t bytes, size_t mapped_from)
{
    if (bytes < mapped_from)
        std::free(p);
    else
        munmap(p, mapped_size(bytes));
}

#else

void* big_allocate(size_t bytes, size_t)
{
    return ::operator new(bytes);
}

void big_free(void* p, size_t, size_t)
{
    ::operator delete(p);
}

void* big_allocate_zeroed(size_t bytes, size_t)
{
    void* p = std::calloc(bytes ? bytes : 1, 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void big_free_zeroed(void* p, size_t, size_t)
{
    std::free(p);
}

#endif

}  // namespace pack
