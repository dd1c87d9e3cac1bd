/*
 * Smooths per-position activity into the ordered map probs and cuts regions off its front. add
 * spreads each value over its neighbours and moves finalEnd, which trails the added range by
 * margin() because later values can still reach back that far. popRegion decides only below
 * finalEnd and erases what it has consumed, so each call continues where the last one stopped.
 * truncate lifts that limit for the end of a shard.
 */
#include "algo/vcall/caller/ActivityProfile.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

constexpr double SQRT_TWO_PI = 2.5066282746310002;

// Gaussian weights 0..halfWidth divided by the full symmetric sum; returns that sum.
double gaussianWeights(int32_t halfWidth, double sigma, std::vector<double>& weights) {
    weights.assign(size_t(halfWidth) + 1, 0.0);
    for (int32_t i = 0; i <= halfWidth; ++i)
        weights[size_t(i)] = std::exp(-double(i) * double(i) / (2 * sigma * sigma)) / (sigma * SQRT_TWO_PI);
    double sum = weights[0];
    // Every weight but the centre one counts twice, once for each side.
    for (int32_t i = 1; i <= halfWidth; ++i) sum += 2 * weights[size_t(i)];
    for (double& w : weights) w /= sum;
    return sum;
}

}  // namespace

ActivityProfile::ActivityProfile(int32_t halfWidth, double sigma, double cutoff) {
    makeKernel(halfWidth, sigma, cutoff);
}

double ActivityProfile::makeKernel(int32_t halfWidth, double sigma, double cutoff) {
    kernel.clear();
    // An empty kernel means no smoothing: spread then adds the value at its own position only.
    if (halfWidth <= 0) return 0;
    gaussianWeights(halfWidth, sigma, kernel);
    int32_t width = halfWidth;
    // Finds the outermost weight that reaches the cutoff, then rebuilds at that width so the
    // shorter kernel again sums to 1. With 50, 17.0 and 1e-5 the weight at 50 is about 0.0003, so
    // nothing is cut.
    for (int32_t j = halfWidth; j >= 0; --j) {
        if (kernel[size_t(j)] >= cutoff) {
            width = j;
            break;
        }
    }
    return gaussianWeights(width, sigma, kernel);
}

void ActivityProfile::reset(int32_t newOrigin) {
    origin = newOrigin;
    addedEnd = finalEnd = 0;
    probs.clear();
}

int32_t ActivityProfile::margin() const {
    // With 51 weights and maxExtent 50 the margin is 100: an extent can shift a value by 50 and
    // the kernel by 50 more.
    return kernel.empty() ? maxExtent : maxExtent + int32_t(kernel.size()) - 1;
}

void ActivityProfile::spread(uint32_t position, double value) {
    if (kernel.empty()) {
        probs[position] += value;
        return;
    }
    const int32_t width = int32_t(kernel.size()) - 1;
    // Limits the left side to the origin: position 3 with origin 0 starts at d = -3. The weight
    // that would fall below the origin is lost, not moved elsewhere.
    const int32_t d0 = std::min(int32_t(position) - origin, width);
    for (int32_t d = -d0; d <= width; ++d) {
        const int64_t at = int64_t(position) + d;
        if (at < origin || at < 0) continue;
        probs[uint32_t(at)] += value * kernel[size_t(std::abs(d))];
    }
}

void ActivityProfile::add(uint32_t from, uint32_t to, const double* values, const int32_t* extents) {
    const int32_t m = margin();
    for (uint32_t k = 0; from + k < to; ++k) {
        const uint32_t p = from + k;
        const double v = values[k];
        // Zero values create no map entries, so probs can have gaps, which popRegion treats as the
        // end of a region.
        if (v <= 0) continue;
        if (!extents || extents[k] <= 0) {
            spread(p, v);
        } else if (extentAtCentre) {
            const uint32_t e = uint32_t(std::min(extents[k], m));
            // The value is piled up at p once for each position the extent covers, clipped at 0: p
            // = 10 and e = 20 give 10 + 20 + 1 = 31 times.
            const uint32_t times = std::min(e, p) + e + 1;
            for (uint32_t t = 0; t < times; ++t) spread(p, v);
        } else {
            const uint32_t e = uint32_t(std::min(extents[k], maxExtent));
            for (uint32_t q = p - std::min(e, p); q <= p + e; ++q) spread(q, v);
        }
    }
    addedEnd = to;
    // An end of 300 with margin 100 makes positions below 200 final. The test keeps a short range
    // from wrapping below zero.
    finalEnd = to < uint32_t(m) ? 0 : to - uint32_t(m);
}

void ActivityProfile::truncate(uint32_t position) {
    const uint32_t cut = std::min(addedEnd, position);
    addedEnd = cut;
    // Drops the smoothing tail that runs past the cut, so no region can reach beyond it.
    probs.erase(probs.lower_bound(cut), probs.end());
    finalEnd = 4294967295u;
}

bool ActivityProfile::popRegion(uint32_t& start, uint32_t& end, uint32_t minSize, uint32_t maxSize) {
    const uint32_t f = finalEnd;
    // Too little is final to fit a region of full size; nothing is consumed.
    if (f <= maxSize) {
        start = end = 0;
        return false;
    }
    auto it = probs.begin();
    while (it != probs.end() && it->first < f && !(it->second > threshold)) ++it;
    if (it == probs.end() || it->first >= f) {
        probs.erase(probs.begin(), it);
        start = end = f;
        return false;
    }
    probs.erase(probs.begin(), it);
    const uint32_t s = it->first;
    // The region could still grow to maxSize with later data. Its positions stay in the map and
    // the next call starts at s again.
    if (f < s + maxSize) {
        start = end = s;
        return false;
    }
    uint32_t e = s + 1, cut = s;
    double best = DBL_MAX, prev = it->second, prev2 = 0;
    auto next = std::next(it);
    while (e < s + maxSize && next != probs.end() && next->first == e && next->second > threshold) {
        const double v = next->second;
        // Looks for a valley at e - 1: lower than its left neighbour and no higher than its right
        // one. The lowest valley wins, the later one on a tie, and the region would end just after
        // it, with at least minSize positions.
        if (e >= s + minSize && best >= prev && v >= prev && prev2 > prev) {
            cut = e;
            best = prev;
        }
        prev2 = prev;
        prev = v;
        ++e;
        ++next;
    }
    uint32_t regionEnd = e;
    // A valley is used only when the region was stopped by maxSize; one that ended by itself keeps
    // its full length. With s = 100, maxSize = 300 and the best valley at 279, the region is [100,
    // 280) and the rest starts the next one. If the last position is itself the best valley, the
    // full length stays.
    if (cut > s && e == s + maxSize) {
        const bool endIsMinimum =
            next != probs.end() && next->first == e && next->second >= prev && prev2 > prev && best >= prev;
        regionEnd = endIsMinimum ? e : cut;
    }
    probs.erase(probs.begin(), probs.lower_bound(regionEnd));
    start = s;
    end = regionEnd;
    return true;
}
