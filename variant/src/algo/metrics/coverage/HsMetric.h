// HsMetric: the metric class of HsMetricAlgo. TargetMetric counts; this adds
// the bait design efficiency, the usable-base fractions, the library size
// estimate and the sequencing penalties of coverage goals, and writes two
// tables: the 50-column summary line and the coverage and base-quality
// histogram.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "algo/metrics/coverage/TargetMetric.h"

// The Lander-Waterman library size of `pairs` read pairs of which `unique`
// are not duplicates: 0 when pairs <= 0 or pairs <= unique. Throws
// RuntimeError "Invalid values for pairs and unique pairs: %ld, %ld" when the
// counts admit no estimate.
int64_t estimateHsLibrarySize(int64_t pairs, int64_t unique);

class HsMetric : public TargetMetric {
public:
    // Coverage goals of the HS_PENALTY columns.
    static constexpr int PENALTY_GOALS[6] = {10, 20, 30, 40, 50, 100};

    explicit HsMetric(const HsMetricSetup& setup) : TargetMetric(setup) {}

    // TargetMetric::finalize, then the HS values. Once.
    void finalize() override;
    int tableCount() const override { return 2; }
    void getTitles(std::vector<std::string>& titles) const override;
    void getTextOutputs(std::vector<std::vector<std::string>>& tables) const override;
    int64_t count() const override { return counts.totalReads; }

    // How much more sequencing (times the pairs so far, penalised for the
    // off-target fraction and FOLD_80) reaches mean coverage `goal` with a
    // library of `librarySize`: 0 without a library, -1 when the search does
    // not converge or no penalty can be computed.
    double hsPenalty(int64_t librarySize, int goal) const;

    double baitDesignEfficiency = 0;
    double pctUsableBasesOnBait = 0;
    double pctUsableBasesOnTarget = 0;
    int64_t hsLibrarySize = 0;
    double hsPenalties[6] = {};
};
