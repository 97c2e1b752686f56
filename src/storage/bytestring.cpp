/*
 * Maps large buffers straight from the kernel, bypassing the heap.
 */
#include "storage/bytestring.h"

#include <cstdlib>
#include <sys/mman.h>

namespace orvistan::detail {

void* allocateLarge(std::size_t bytes) {
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure as MAP_FAILED, not null; a length of 0 fails too.
    if (p == MAP_FAILED)
        throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    (void)::madvise(p, bytes, MADV_HUGEPAGE);
#endif
    return p;
}

// bytes must be the length that was allocated.
void deallocateLarge(void* p, std::size_t bytes) noexcept {
    ::munmap(p, bytes);
}

} // namespace orvistan::detail
