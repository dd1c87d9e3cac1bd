/*
 * Turns the counts gathered by TargetMetric into hybrid-selection values and lays them out as
 * text. finalize runs the base class first, then estimates the library size from the selected
 * pairs and feeds it to hsPenalty once per coverage goal. getTextOutputs only formats stored
 * values, so it has to follow finalize. The titles and the row are built separately and match by
 * position alone, so a column added to one must be added at the same place in the other.
 */
#include "algo/metrics/coverage/HsMetric.h"

#include <cmath>
#include <cstdio>
#include <sstream>

#include "base/Exception.h"

int64_t estimateHsLibrarySize(int64_t pairs, int64_t unique) {
    // Without duplicates the equation has no finite solution: f stays above zero and the search
    // for an upper bound below would find none.
    if (pairs <= 0 || pairs <= unique) return 0;
    if (unique <= 0) return 0;
    const double n = double(pairs), c = double(unique);
    const auto f = [n, c](double m) { return c / (m * c) - 1 + std::exp(-n / (m * c)); };
    if (f(1) < 0) {
        char text[128];
        snprintf(text, sizeof text, "Invalid values for pairs and unique pairs: %ld, %ld", long(pairs), long(unique));
        throw RuntimeError(text);
    }
    // f is positive below the root and negative above it. The upper bound grows tenfold until f
    // turns negative, so that lo and hi enclose the root.
    double lo = 1, hi = 100;
    while (f(hi) >= 0) hi *= 10;
    // Forty halvings shrink even the starting interval of 99 to about 1e-10, far finer than the
    // whole-number result needs for ordinary counts.
    for (int i = 0; i < 40; ++i) {
        const double mid = (lo + hi) / 2, r = f(mid);
        if (r == 0) break;
        if (r > 0)
            lo = mid;
        else
            hi = mid;
    }
    return int64_t(c * (lo + hi) / 2);
}

// Searches for the multiple of the present pairs whose expected unique pairs reach the needed
// fold, then converts the duplicate rate at that point into a penalty.
double HsMetric::hsPenalty(int64_t librarySize, int goal) const {
    if (librarySize <= 0) return 0;
    const TargetCounts& c = counts;
    const double territory = double(setup.baitSet.targetTerritory);
    const double meanCoverage = territory == 0 ? 0 : double(c.onTargetFromPairBases) / territory;
    const double onTargetFraction = c.pfUqBasesAligned == 0 ? 0 : double(c.onTargetBases) / double(c.pfUqBasesAligned);
    // The fold by which unique coverage must grow, raised by the fold-80 penalty. Mean coverage
    // 20, goal 40 and a fold-80 of 1.5 give 2 * 1.5 = 3.
    const double target = meanCoverage == 0 ? 0 : (goal / meanCoverage) * summary.fold80BasePenalty;
    const double library = double(librarySize), selectedPairs = double(c.selectedPairs),
                 uniquePairs = double(c.selectedUniquePairs);
    bool goingUp = target >= 1;
    const double tolerance = 0.001 * target;
    double multiplier = target, step = 1, pairs = 0;
    bool converged = false;
    for (int round = 0; round < 10000; ++round) {
        pairs = multiplier * selectedPairs;
        // Expected unique pairs after drawing `pairs` from the library, relative to the unique
        // pairs seen so far. It can't exceed library / uniquePairs: a library of 125 with 100
        // unique pairs stops at 1.25, so a target of 3 is never met and the result is -1.
        const double uniqueMultiplier = (1 - std::exp(-pairs / library)) * library / uniquePairs;
        if (std::fabs(uniqueMultiplier - target) <= tolerance) {
            converged = true;
            break;
        }
        // The step halves only when the search has passed the target and turns round; until then
        // it keeps its size, so a distant solution is approached in equal strides.
        if ((goingUp && uniqueMultiplier > target) || (!goingUp && target > uniqueMultiplier)) {
            step /= 2;
            goingUp = !goingUp;
        }
        multiplier += goingUp ? step : -step;
    }
    if (!converged || multiplier == -1) return -1;
    // The share of unique pairs among all pairs at the depth found. With r = 0.75, half the bases
    // on target and a fold-80 of 1.5, the penalty is 2 * 1.5 / 0.75 = 4. Zero mean coverage makes
    // the target 0, which converges at once with no pairs and ends in -1.
    const double r = pairs > 0 ? target * uniquePairs / pairs : 0;
    if (pairs > 0 && onTargetFraction > 0 && r > 0) return (1 / onTargetFraction) * summary.fold80BasePenalty * (1 / r);
    return -1;
}

void HsMetric::finalize() {
    // Has to come first because hsPenalty reads summary.fold80BasePenalty.
    TargetMetric::finalize();
    const BaitSetInfo& b = setup.baitSet;
    if (b.baitTerritory > 0) baitDesignEfficiency = double(b.targetTerritory) / double(b.baitTerritory);
    if (counts.pfBases > 0) {
        pctUsableBasesOnBait = double(counts.onBaitBases) / double(counts.pfBases);
        pctUsableBasesOnTarget = double(counts.onTargetBases) / double(counts.pfBases);
    }
    // Must be set before the penalties; an estimate of 0 makes all six of them 0.
    hsLibrarySize = estimateHsLibrarySize(counts.selectedPairs, counts.selectedUniquePairs);
    for (size_t i = 0; i < 6; ++i) hsPenalties[i] = hsPenalty(hsLibrarySize, PENALTY_GOALS[i]);
}

void HsMetric::getTitles(std::vector<std::string>& titles) const {
    // One title per table, in the order of `tables` in getTextOutputs. The first ends in a tab
    // because each value of the summary row is followed by one.
    titles = {
        "BAIT_SET\tGENOME_SIZE\tBAIT_TERRITORY\tTARGET_TERRITORY\tBAIT_DESIGN_EFFICIENCY\tTOTAL_READS\tPF_READS\tPF_"
        "UNIQUE_READS\tPCT_PF_READS\tPCT_PF_UQ_READS\tPF_UQ_READS_ALIGNED\tPCT_PF_UQ_READS_ALIGNED\tPF_BASES_"
        "ALIGNED\tPF_UQ_BASES_ALIGNED\tON_BAIT_BASES\tNEAR_BAIT_BASES\tOFF_BAIT_BASES\tON_TARGET_BASES\tPCT_"
        "SELECTED_BASES\tPCT_OFF_BAIT\tON_BAIT_VS_SELECTED\tMEAN_BAIT_COVERAGE\tMEAN_TARGET_COVERAGE\tPCT_USABLE_"
        "BASES_ON_BAIT\tPCT_USABLE_BASES_ON_TARGET\tFOLD_ENRICHMENT\tZERO_CVG_TARGETS_PCT\tPCT_EXC_DUPE\tPCT_EXC_"
        "MAPQ\tPCT_EXC_BASEQ\tPCT_EXC_OVERLAP\tPCT_EXC_OFF_TARGET\tFOLD_80_BASE_PENALTY\tPCT_TARGET_BASES_1X\tPCT_"
        "TARGET_BASES_2X\tPCT_TARGET_BASES_10X\tPCT_TARGET_BASES_20X\tPCT_TARGET_BASES_30X\tPCT_TARGET_BASES_40X\t"
        "PCT_TARGET_BASES_50X\tPCT_TARGET_BASES_100X\tHS_LIBRARY_SIZE\tHS_PENALTY_10X\tHS_PENALTY_20X\tHS_PENALTY_"
        "30X\tHS_PENALTY_40X\tHS_PENALTY_50X\tHS_PENALTY_100X\tAT_DROPOUT\tGC_DROPOUT\t",
        "coverage\tcount\tbaseq_count"};
}

void HsMetric::getTextOutputs(std::vector<std::vector<std::string>>& tables) const {
    const TargetCounts& c = counts;
    const TargetSummary& s = summary;
    const BaitSetInfo& b = setup.baitSet;
    std::ostringstream row;
    // Doubles keep the stream's default of six significant digits, so 0.123456789 is written as
    // 0.123457.
    const auto put = [&row](const auto& value) { row << value << '\t'; };
    put(b.name);
    put(b.genomeSize);
    put(b.baitTerritory);
    put(b.targetTerritory);
    put(baitDesignEfficiency);
    put(c.totalReads);
    put(c.pfReads);
    put(c.pfUniqueReads);
    put(s.pctPfReads);
    put(s.pctPfUqReads);
    put(c.pfUqReadsAligned);
    put(s.pctPfUqReadsAligned);
    for (int64_t v :
         {c.pfBasesAligned, c.pfUqBasesAligned, c.onBaitBases, c.nearBaitBases, c.offBaitBases, c.onTargetBases})
        put(v);
    for (double v : {s.pctSelectedBases, s.pctOffBait, s.onBaitVsSelected, s.meanBaitCoverage, s.meanTargetCoverage,
                     pctUsableBasesOnBait, pctUsableBasesOnTarget, s.foldEnrichment, s.zeroCvgTargetsPct, s.pctExcDupe,
                     s.pctExcMapq, s.pctExcBaseq, s.pctExcOverlap, s.pctExcOffTarget, s.fold80BasePenalty})
        put(v);
    for (double v : s.pctTargetBases) put(v);
    put(hsLibrarySize);
    for (double v : hsPenalties) put(v);
    put(s.atDropout);
    put(s.gcDropout);

    std::vector<std::string> histogram;
    const size_t cap = size_t(setup.options.coverageCap);
    // The cap itself gets a row, so a cap of 200 gives at most 201 rows, fewer when the histogram
    // is shorter. Depths without a base-quality counter show 0.
    for (size_t k = 0; k <= cap && k < coverageHistogram.size(); ++k) {
        const uint64_t quality = k < baseQualityHistogram.size() ? baseQualityHistogram[k] : 0;
        histogram.push_back(std::to_string(k) + "\t" + std::to_string(coverageHistogram[k]) + "\t" +
                            std::to_string(quality));
    }
    tables = {{row.str()}, std::move(histogram)};
}
