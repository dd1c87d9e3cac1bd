/*
 * Serves small requests from malloc and larger ones as blocks aligned to 2 MiB with huge pages
 * advised; both kinds are released with free.
 */
#include "base/LargeBlock.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace {

constexpr size_t HUGE_PAGE = size_t(2) << 20;

}  // namespace

void FreeLargeBlock::operator()(void* p) const {
    std::free(p);
}

void* allocateLargeBlock(size_t bytes) {
    if (bytes < HUGE_PAGE) {
        // malloc(0) may return null, which would look like exhaustion.
        void* small = std::malloc(bytes == 0 ? 1 : bytes);
        if (!small) throw std::bad_alloc();
        return small;
    }
    // Rounds up to whole 2 MiB units: 3 MiB becomes 4 MiB.
    const size_t rounded = (bytes + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    void* block = std::aligned_alloc(HUGE_PAGE, rounded);
    if (!block) throw std::bad_alloc();
    (void)madvise(block, rounded, MADV_HUGEPAGE);
    return block;
}
