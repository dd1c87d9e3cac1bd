// The region work of the haplotype callers split over the task pool: the
// row ranges of a likelihood matrix (pair HMM, realignment) as tasks, and
// the haplotype-BAM mapping quality of a read's likelihood row. Both
// caller families (algo/vcall/redividuza, algo/onco) use these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

class thread_coop;

// Runs work(first, last) over [0, n) in ranges of `chunk` items. With no
// pool, chunk 0 or n <= chunk: one call work(0, n) on the calling thread,
// result 0. Otherwise one pool task per range (the last range ends at n),
// the calling thread helping the pool while it waits; the result is the
// number of tasks. Every task finishes before the first failure, in
// submission order, is rethrown. Any thread of the pool may call.
size_t runChunks(thread_coop* pool, size_t n, size_t chunk, const std::function<void(size_t, size_t)>& work);

// Ten times the lead of the best of the `h` cells of `row` over the second
// best (minus infinity when there is none), rounded half away from zero,
// within 0..254 (255 means "unavailable" in BAM); 0 when not a number.
uint8_t hapMappingQuality(const double* row, size_t h);
