#include "archive/pack/big_memory.h"

#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace pack {

// Under AddressSanitizer every array comes from malloc, where overruns are caught.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUINDORA_ASAN
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QUINDORA_ASAN
#endif
#if defined(__linux__) && defined(MADV_HUGEPAGE) && !defined(QUINDORA_ASAN)
#define QUINDORA_BIG_PAGES
#endif

#ifdef QUINDORA_BIG_PAGES
namespace {

constexpr size_t HUGE_PAGE = size_t{2} << 20;

size_t huge_span(size_t bytes)
{
    return (bytes + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
}

// A mapping of whole huge pages on a huge-page boundary: a larger one is
// made and what lies outside the aligned span is given back, so that the
// span is all that remains and big_free can find it from p and the size.
void* map_huge(size_t bytes)
{
    const size_t span = huge_span(bytes);
    void* m = mmap(nullptr, span + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED)
        throw std::bad_alloc();
    const uintptr_t start = reinterpret_cast<uintptr_t>(m);
    const uintptr_t at = (start + HUGE_PAGE - 1) & ~uintptr_t{HUGE_PAGE - 1};
    if (at > start)
        munmap(m, at - start);
    if (const uintptr_t tail = start + span + HUGE_PAGE - (at + span))
        munmap(reinterpret_cast<void*>(at + span), tail);
    void* p = reinterpret_cast<void*>(at);
    madvise(p, span, MADV_HUGEPAGE);  // a hint: nothing changes if it is declined
    return p;  // anonymous mappings read as zero
}

bool huge(size_t bytes, bool dense)
{
    return dense && bytes >= BIG_MEMORY_MIN;
}

}  // namespace

void* big_alloc(size_t bytes, bool dense)
{
    if (huge(bytes, dense))
        return map_huge(bytes);
    void* p = std::calloc(bytes ? bytes : 1, 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void big_free(void* p, size_t bytes, bool dense)
{
    if (huge(bytes, dense))
        munmap(p, huge_span(bytes));
    else
        std::free(p);
}

#else

void* big_alloc(size_t bytes, bool)
{
    void* p = std::calloc(bytes ? bytes : 1, 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void big_free(void* p, size_t, bool)
{
    std::free(p);
}

#endif

}  // namespace pack
