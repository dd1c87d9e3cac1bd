/*
 * Counts values in a histogram that grows on demand, and sums two histograms bin by bin.
 */
#include "algo/dedup/LocusStat.h"

#include <algorithm>
#include <cmath>

#include "base/Check.h"

void LocusStat::add(double v) {
    peak = std::max(peak, v);
    const double x = std::min(limit, v);
    // Rounds up: with min 1 and binsize 1, value 1 lands in bin 0 and 2.5 in bin 2.
    const double bin = std::ceil((x - min) / binsize);
    const int i = bin < 0 ? 0 : bin > MAX_BIN ? MAX_BIN : int(bin);
    if (bins.size() <= size_t(i)) bins.resize(size_t(i) + 1, 0);
    bins[size_t(i)] += 1;
}

LocusStat& LocusStat::operator+=(const LocusStat& a) {
    VARIANT_CHECK(a.min == min && a.binsize == binsize, "a.min == min && a.binsize == binsize");
    if (bins.size() < a.bins.size()) bins.resize(a.bins.size(), 0);
    for (size_t i = 0; i < a.bins.size(); ++i) bins[i] += a.bins[i];
    peak = std::max(peak, a.peak);
    return *this;
}
