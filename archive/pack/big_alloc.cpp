#include "archive/pack/big_alloc.h"

#include <cstdint>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace pack {

#if defined(__linux__) && defined(MADV_HUGEPAGE)
namespace {

constexpr size_t HUGE_PAGE = size_t{2} << 20;
// Arrays from this size on are mapped: rounded up to whole huge pages, they
// waste at most half of what they hold.
constexpr size_t MAPPED_FROM = HUGE_PAGE / 2;

size_t mapped_size(size_t bytes)
{
    return (bytes + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
}

}  // namespace

void* big_allocate(size_t bytes)
{
    if (bytes < MAPPED_FROM)
        return ::operator new(bytes);
    const size_t size = mapped_size(bytes);
    // One huge page more than needed, then the ends that lie off the 2 MiB
    // boundaries are given back: what stays is one aligned mapping, which
    // big_free unmaps from its start and size alone.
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
    madvise(p, size, MADV_HUGEPAGE);  // a hint: nothing changes if it is declined
    return p;
}

void big_free(void* p, size_t bytes)
{
    if (bytes < MAPPED_FROM) {
        ::operator delete(p);
        return;
    }
    munmap(p, mapped_size(bytes));
}

#else

void* big_allocate(size_t bytes)
{
    return ::operator new(bytes);
}

void big_free(void* p, size_t)
{
    ::operator delete(p);
}

#endif

}  // namespace pack
