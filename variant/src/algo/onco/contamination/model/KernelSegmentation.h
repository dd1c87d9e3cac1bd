// Change-point segmentation of a sequence of pileup records under a pairwise
// similarity kernel: Nystrom features from a seeded random subset, circular
// sliding-window scatter costs, candidates at the most persistent minima of
// the change score, and backward elimination under a penalised cost. A
// segmenter is used by one thread at a time; every `segment` call reseeds.
#pragma once

#include <cstdint>
#include <vector>

#include "algo/onco/contamination/model/ContaminationPileupRecord.h"
#include "base/JavaUtilRandom.h"

class KernelSegmentation {
public:
    struct Segment {
        int start = 0;  // half-open index range over the items
        int end = 0;
        double cost = 0;
    };

    KernelSegmentation() = default;
    virtual ~KernelSegmentation() = default;

    // Similarity of two items; the base knows no similarity and returns 0.
    virtual double kernel(const ContaminationPileupRecord& x, const ContaminationPileupRecord& y) const;

    // Segments `items`: fills changePoints() (increasing; a change point c
    // splits between items c and c + 1) and segments(). Fewer than two
    // windows of items give one segment. Throws RuntimeError when the
    // singular value decomposition fails.
    void segment(const std::vector<ContaminationPileupRecord>& items);

    const std::vector<int>& changePoints() const { return changePoints_; }
    const std::vector<Segment>& segments() const { return segments_; }

    // Exposed for the oracles: the per-item features and the change score
    // of the last run (scores only when the search ran).
    const std::vector<std::vector<double>>& features() const { return features_; }
    const std::vector<float>& scores() const { return scores_; }
    // The random subset of the last run, as item indices in draw order.
    const std::vector<int>& subset() const { return subset_; }

    // Scatter in feature space of the items start, start + 1, ... (modulo
    // the item count) before end; end <= start + item count.
    double windowCost(int start, int end) const;

    int seed = 1216;
    int approximationSamples = 50;
    int window = 50;
    int maximumChangePoints = 10;
    double linearPenaltyFactor = 1.0;
    double logLinearPenaltyFactor = 1.0;

private:
    void approximateKernel();
    void findCandidates();
    void selectChangepoints();
    // Sorts the change points and cuts [0, N) at them, with each segment's cost.
    void setSegmentsFromChangePoints();
    // Scatter costs of every window of `length` items, t = 0..N-1, by one
    // slide around the sequence.
    std::vector<double> slideWindow(int length) const;

    std::vector<ContaminationPileupRecord> items_;
    std::vector<std::vector<double>> features_;
    std::vector<double> squaredNorms_;
    JavaUtil::Random generator_;
    int itemCount_ = 0;
    int approximationSize_ = 0;
    std::vector<int> subset_;
    std::vector<float> scores_;
    std::vector<int> changePoints_;
    std::vector<Segment> segments_;
};
