// Large working buffers that are filled once and dropped whole: aligned to
// 2 MB and advised for huge pages, so that touching them first costs one
// fault per 2 MB instead of one per 4 KB page (which dominates where pages
// are expensive to map).
#pragma once

#include <cstddef>
#include <memory>

struct FreeLargeBlock {
    void operator()(void* p) const;
};

template <class T>
using LargeBlock = std::unique_ptr<T[], FreeLargeBlock>;

// At least `bytes` of uninitialised memory (blocks of 2 MB or more aligned to
// 2 MB and advised for huge pages); never null, throws std::bad_alloc. Free
// with FreeLargeBlock. Any thread.
void* allocateLargeBlock(size_t bytes);
