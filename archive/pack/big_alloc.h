// An allocator for the slow levels' large working arrays (the match table,
// the priced parse's per-position memory): a few MiB each, touched page by
// page as a parse goes on. On Linux such an array is mapped on its own, on a
// 2 MiB boundary, and offered to transparent huge pages, so that filling it
// takes a fault per 2 MiB instead of one per 4 KiB where the kernel agrees;
// a fault costs several microseconds, more so in a virtual machine. Small
// arrays, and every array elsewhere, come from the ordinary heap.
#pragma once
#include <cstddef>

namespace pack {

void* big_allocate(size_t bytes);
void big_free(void* p, size_t bytes);  // bytes as allocated

template <typename T>
struct BigAllocator {
    using value_type = T;

    BigAllocator() = default;
    template <typename U>
    BigAllocator(const BigAllocator<U>&)
    {
    }
    T* allocate(size_t n) { return static_cast<T*>(big_allocate(n * sizeof(T))); }
    void deallocate(T* p, size_t n) { big_free(p, n * sizeof(T)); }

    template <typename U>
    bool operator==(const BigAllocator<U>&) const
    {
        return true;
    }
    template <typename U>
    bool operator!=(const BigAllocator<U>&) const
    {
        return false;
    }
};

}  // namespace pack
