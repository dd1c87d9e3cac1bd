// The read ranges of the duplicate-marking engines, which trail their
// windows by readahead bases: window [ws, we) of shard [S, E) fetches the
// reads overlapping [ws - readbehind, we) (to we + readahead in the last
// window) and decides those starting in [max(S, ws - readahead),
// we - readahead) (to E in the last window), so the decided ranges tile
// the shard and every read is decided with its neighbours loaded.
#pragma once

#include <cstdint>

struct Shard;

// value - amount, 0 below 0; value + amount, at most UINT32_MAX.
uint32_t positionMinus(uint32_t value, int32_t amount);
uint32_t positionPlus(uint32_t value, int32_t amount);

struct TrailingWindow {
    uint32_t fetchStart = 0;
    uint32_t fetchEnd = 0;
    uint32_t lo = 0;  // decided read starts [lo, hi)
    uint32_t hi = 0;
    uint32_t neededStart = 0;  // the engine needs no read ending before it any more

    TrailingWindow(const Shard& shard, uint32_t windowStart, uint32_t windowEnd, int32_t readahead, int32_t readbehind);
};
