/*
 * Compares variant records with their neighbours in two stages, both driven by
 * computeNeighbourFeatures. The first looks one record back and one ahead and writes the distance,
 * mq and qual comparisons. The second slides a window over the list once for each half-width and
 * writes counts and means from running integer sums. Both stages rely on ascending pos within one
 * contig. They write fields that neither of them reads, so filling one record does not disturb the
 * next.
 */
#include "algo/vmodel/features/NeighbourFeatures.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

namespace {

// The previous or the next record counts up to this distance.
constexpr int32_t NEAR_DISTANCE = 1000;
// The index w into this table is also the index into nbCount; the means skip the first width, so
// theirs is w - 1.
constexpr std::array<int32_t, 4> HALF_WIDTHS = {20, 100, 200, 1000};
// Means are taken of the values scaled by 1000 and again by 1000.
constexpr double SCALE = 1000.0;

// One record's value against its neighbour's, truncated to an integer: the
// difference, or -999 when the neighbour is absent or far.
double neighbourDifference(double own, const RecordFeatures* neighbour, double RecordFeatures::*field) {
    if (!neighbour) return MISSING_DOUBLE;
    // The neighbour's value loses its fraction while own keeps it: 60.5 against 59.7 gives 60.5 -
    // 59 = 1.5. A neighbour whose truncated value is -999 counts as absent.
    const int32_t other = truncateToInt32(neighbour->*field);
    return other == MISSING_INT ? MISSING_DOUBLE : own - other;
}

// Window sums modulo 2^32, read back as signed 32-bit integers.
struct WindowSums {
    std::array<uint32_t, 6> sums{};  // qual, mq, nbq, readPosEndDist, adDiffDp (scaled), gq

    static std::array<uint32_t, 6> terms(const RecordFeatures& r) {
        // A value of 30.5 becomes 30500000. Integer terms let remove take out exactly what add put
        // in, so no rounding drift builds up as the window slides.
        auto scaled = [](double v) { return static_cast<uint32_t>(truncateToInt32(v * SCALE * SCALE)); };
        return {scaled(r.qual),           scaled(r.mq),       scaled(r.nbq),
                scaled(r.readPosEndDist), scaled(r.adDiffDp), static_cast<uint32_t>(r.gq)};
    }
    void add(const RecordFeatures& r) {
        const std::array<uint32_t, 6> t = terms(r);
        for (size_t i = 0; i < sums.size(); ++i) sums[i] += t[i];
    }
    void remove(const RecordFeatures& r) {
        const std::array<uint32_t, 6> t = terms(r);
        for (size_t i = 0; i < sums.size(); ++i) sums[i] -= t[i];
    }
    double scaledMean(size_t i, double count) const {
        return double(static_cast<int32_t>(sums[i])) / count / SCALE / SCALE;
    }
    double mean(size_t i, double count) const { return double(static_cast<int32_t>(sums[i])) / count; }
};

void compareWithNeighbours(std::vector<RecordFeatures>& records) {
    const size_t n = records.size();
    for (size_t i = 0; i < n; ++i) {
        RecordFeatures& r = records[i];
        const RecordFeatures* prev = nullptr;
        const RecordFeatures* next = nullptr;
        int32_t a = MISSING_INT, b = MISSING_INT;
        if (i > 0 && r.pos - records[i - 1].pos <= NEAR_DISTANCE) {
            prev = &records[i - 1];
            a = r.pos - prev->pos;
        }
        if (i + 1 < n && records[i + 1].pos - r.pos <= NEAR_DISTANCE) {
            next = &records[i + 1];
            b = next->pos - r.pos;
        }
        // An absent side enters as -999: with a = 10 and no next record the mean is -494.5, and
        // with neither side it is -999.
        r.posDistMean = (a + b) * 0.5;
        const double mqPrev = neighbourDifference(r.mq, prev, &RecordFeatures::mq);
        const double mqAfter = neighbourDifference(r.mq, next, &RecordFeatures::mq);
        r.mqDiffMean = (mqPrev + mqAfter) * 0.5;
        r.mqPrevDiffRatio = mqPrev / r.mq;
        r.mqAfterDiffRatio = mqAfter / r.mq;
        const double qualPrev = neighbourDifference(r.qual, prev, &RecordFeatures::qual);
        const double qualAfter = neighbourDifference(r.qual, next, &RecordFeatures::qual);
        r.qualPrevDiffRatio = qualPrev / r.qual;
        r.qualAfterDiffRatio = qualAfter / r.qual;
    }
}

// One pass with two indices for half-width HALF_WIDTHS[w].
void windowPass(std::vector<RecordFeatures>& records, size_t w) {
    const int32_t width = HALF_WIDTHS[w];
    const size_t n = records.size();
    WindowSums window;
    size_t lo = 0, hi = 0;  // the window is [lo, hi)
    for (size_t k = 0; k < n; ++k) {
        RecordFeatures& r = records[k];
        // Computed in 64 bits because pos plus or minus the width can leave the 32-bit range.
        const int64_t upper = int64_t(r.pos) + width;
        const int64_t lower = int64_t(r.pos) - width;
        while (hi < n && records[hi].pos <= upper) window.add(records[hi++]);
        while (lo < hi && records[lo].pos < lower) window.remove(records[lo++]);
        // The window holds record k itself, so count is at least 1 and can serve as divisor. For
        // positions 100, 115 and 130 at width 20, the middle record has count 3 and nbCount 2.
        const size_t count = hi - lo;
        r.nbCount[w] = static_cast<int32_t>(count) - 1;
        if (w == 0) continue;
        const size_t m = w - 1;
        const double c = double(count);
        r.nbQualMean[m] = window.scaledMean(0, c);
        r.nbMqMean[m] = window.scaledMean(1, c);
        r.nbNbqMean[m] = window.scaledMean(2, c);
        r.nbReadPosEndDistMean[m] = window.scaledMean(3, c);
        r.nbAdDiffDpMean[m] = window.scaledMean(4, c);
        r.nbGqMean[m] = window.mean(5, c);
    }
}

}  // namespace

int32_t truncateToInt32(double value) {
    // NaN fails both comparisons.
    if (value > -2147483649.0 && value < 2147483648.0) return static_cast<int32_t>(value);
    return std::numeric_limits<int32_t>::min();
}

void computeNeighbourFeatures(std::vector<RecordFeatures>& records) {
    if (records.empty()) return;
    compareWithNeighbours(records);
    for (size_t w = 0; w < HALF_WIDTHS.size(); ++w) windowPass(records, w);
}
