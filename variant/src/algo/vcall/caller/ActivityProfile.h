// ActivityProfile: active-region detection of the haplotype callers. An
// engine adds one activity value (0..1) per reference position, optionally
// with an extent; the profile smooths the values with a Gaussian kernel and
// hands back the next active region once enough of the profile is final to
// place its end. Per shard: reset(shard start); per window add, then
// popRegion until false; at the end truncate(shard end) and popRegion until
// false. One profile per engine, one thread.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

class ActivityProfile {
public:
    // Callers pass 50, 17.0 and 1e-5 (101 taps).
    ActivityProfile(int32_t halfWidth, double sigma, double cutoff);

    // Fills `kernel` with halfWidth + 1 normalised one-sided weights
    // (truncated where they fall below `cutoff`); returns the sum of the
    // weights of the full symmetric kernel before normalisation.
    double makeKernel(int32_t halfWidth, double sigma, double cutoff);
    // Starts a new stretch at `origin`; empties the profile.
    void reset(int32_t origin);
    // Positions before the end of the added range that a later add can still change.
    int32_t margin() const;
    // Adds the positions [from, to): values[to - from] and extents (or null).
    void add(uint32_t from, uint32_t to, const double* values, const int32_t* extents = nullptr);
    // One value at one position, smoothed by the kernel (nothing below origin).
    void spread(uint32_t position, double value);
    // Ends the profile at `position`: everything becomes final.
    void truncate(uint32_t position);
    // The next active region [start, end): true; false when none can be
    // decided yet, with `end` how far the profile has been consumed.
    bool popRegion(uint32_t& start, uint32_t& end, uint32_t minSize, uint32_t maxSize);

    std::map<uint32_t, double> probs;
    std::vector<double> kernel;
    int32_t origin = 0;
    uint32_t addedEnd = 0;
    uint32_t finalEnd = 0;
    int32_t maxExtent = 50;
    double threshold = 0.002;
    bool extentAtCentre = true;
};
