// LocusStat: a histogram of non-negative values in bins of `binsize` from
// `min`, growing as values arrive; duplicate marking keeps one per library
// for the optical duplicates of its duplicate groups.
#pragma once

#include <vector>

struct LocusStat {
    // Bins past this index are never made: larger values count in it.
    static constexpr int MAX_BIN = 1000000;

    std::vector<int> bins;
    double binsize = 1.0;
    double min = 1.0;
    double limit = 2147483647.0;  // larger values count as this value
    double peak = 1.0;            // largest value added

    // peak = max(peak, v); bins[ceil((min(limit, v) - min) / binsize)] + 1
    // (0 when negative, at most MAX_BIN), the bins grown with zeros.
    void add(double v);
    // Adds `other`'s bins (same min and binsize, asserted) and keeps the
    // larger peak.
    LocusStat& operator+=(const LocusStat& other);
};
