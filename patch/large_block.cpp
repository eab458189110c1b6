#include "large_block.h"

#include <cstdlib>
#include <new>

#if defined(__linux__) && !defined(__EMSCRIPTEN__)
#include <sys/mman.h>
#define BRANTIX_HUGE_PAGES 1
#endif

namespace brantix::patch {

void* AllocateLarge(std::size_t bytes) {
#ifdef BRANTIX_HUGE_PAGES
    // Less than a huge page is not worth one.
    if (bytes < kLargePage) {
        void* block = std::malloc(bytes == 0 ? 1 : bytes);
        if (block == nullptr) throw std::bad_alloc();
        return block;
    }
    // Whole huge pages, aligned: the system maps one only where a whole
    // aligned one is asked for.
    const std::size_t rounded = (bytes + kLargePage - 1) / kLargePage * kLargePage;
    if (rounded < bytes) throw std::bad_alloc();
    void* block = std::aligned_alloc(kLargePage, rounded);
    if (block == nullptr) throw std::bad_alloc();
    // Advice only: where it is refused, the pages are ordinary ones.
    madvise(block, rounded, MADV_HUGEPAGE);
    return block;
#else
    return ::operator new(bytes == 0 ? 1 : bytes);
#endif
}

void FreeLarge(void* block) {
#ifdef BRANTIX_HUGE_PAGES
    std::free(block);
#else
    ::operator delete(block);
#endif
}

}  // namespace brantix::patch
