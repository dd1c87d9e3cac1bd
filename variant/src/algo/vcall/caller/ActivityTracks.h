// Per-position tracks of the haplotype callers' window pass, kept from a
// start position while a shard is walked: DepthWindow holds the pileup depth
// of every position processed and answers the smallest moving-window mean
// over a region (the region's minimum local depth); ActivityWindow holds the
// activity probability of every position, which a region task copies over
// its window. Positions before the start are gone; positions not stored read
// as 0. One engine, one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class DepthWindow {
public:
    // Empties the track; it starts at start - width / 2 (0 when negative)
    // and averages over `width` positions (>= 1). With `endAtLast` (the
    // tumor-normal callers' edge rule) a window may end at the last stored
    // position, so exactly `width` stored depths give one window.
    void reset(uint32_t start, int32_t width, bool endAtLast = false);
    // Stores values[0 .. to - from) for [from, to); positions before the
    // start are ignored, a gap after the stored end reads as 0.
    void set(uint32_t from, uint32_t to, const int32_t* values);
    // Drops the positions before p - width / 2.
    void dropBefore(uint32_t p);
    // The smallest mean, rounded up, of `width` consecutive depths starting
    // at i - width / 2 for a position i of [from, to) whose whole window lies
    // inside the stored data and does not end at its last position (may end
    // there with endAtLast); 0 when the track holds too few values for such a
    // window or no position qualifies.
    int32_t minWindowMean(uint32_t from, uint32_t to) const;

    uint32_t first() const { return first_; }
    size_t size() const { return values_.size(); }

private:
    uint32_t first_ = 0;
    int32_t width_ = 1;
    bool endAtLast_ = false;
    std::vector<int32_t> values_;
};

class ActivityWindow {
public:
    // Empties the track; it starts at `start`.
    void reset(uint32_t start);
    // As DepthWindow::set.
    void set(uint32_t from, uint32_t to, const double* values);
    // Drops the positions before p.
    void dropBefore(uint32_t p);
    // The values of [from, to), 0 for positions not stored.
    std::vector<double> copyRange(uint32_t from, uint32_t to) const;

    uint32_t first() const { return first_; }
    size_t size() const { return values_.size(); }

private:
    uint32_t first_ = 0;
    std::vector<double> values_;
};
