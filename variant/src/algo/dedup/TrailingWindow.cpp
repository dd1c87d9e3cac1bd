/*
 * Computes the fetched and decided ranges of one window, clamping positions at 0 and UINT32_MAX so
 * that they never wrap.
 */
#include "algo/dedup/TrailingWindow.h"

#include <algorithm>

#include "algo/DriverContext.h"

uint32_t positionMinus(uint32_t value, int32_t amount) {
    return value < uint32_t(amount) ? 0 : value - uint32_t(amount);
}

uint32_t positionPlus(uint32_t value, int32_t amount) {
    return uint32_t(std::min<uint64_t>(UINT32_MAX, uint64_t(value) + uint64_t(amount)));
}

TrailingWindow::TrailingWindow(const Shard& shard, uint32_t windowStart, uint32_t windowEnd, int32_t readahead,
                               int32_t readbehind) {
    const bool last = windowEnd >= shard.end;
    fetchStart = positionMinus(windowStart, readbehind);
    fetchEnd = last ? positionPlus(windowEnd, readahead) : windowEnd;
    // For shard [0, 3000), windows of 1000 and readahead 300, the decided ranges are [0, 700),
    // [700, 1700) and [1700, 3000).
    lo = std::max(shard.start, positionMinus(windowStart, readahead));
    hi = last ? shard.end : positionMinus(windowEnd, readahead);
    neededStart = positionMinus(windowEnd, readbehind);
}
