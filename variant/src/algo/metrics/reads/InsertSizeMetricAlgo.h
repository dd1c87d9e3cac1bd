// InsertSizeMetricAlgo: histograms of absolute insert sizes per pair
// orientation (FR, TANDEM, RF), with, for every orientation holding more
// than 5 % of the pairs, median, MAD, range, trimmed mean and deviation and
// the widths around the median holding 10 % to 99 % of the pairs.
#pragma once

#include <array>
#include <cstdint>
#include <map>

#include "algo/metrics/common/ReadMetricsAlgo.h"

struct InsertSizeStats {
    int64_t readPairs = 0;
    int maxInsertSize = 0;
    int minInsertSize = 0;
    double median = 0;
    double medianAbsoluteDeviation = 0;
    double mean = 0;
    double standardDeviation = 0;
    std::array<int64_t, 10> widths{};  // 10 %, 20 %, ... 90 %, 99 %
};

class InsertSizeMetricBuilder : public ReadMetricsFactory {
public:
    std::unique_ptr<ReadMetrics> create() const override;
};

class InsertSizeMetric : public ReadMetrics {
public:
    enum Orientation { FR, TANDEM, RF };
    using Histogram = std::map<int, int64_t>;

    // Counts a pair through its read not flagged first of pair: paired, both
    // mapped, primary, not a duplicate, insert size not 0.
    void handleRead(const BAMRead* read, const std::string& reference, uint32_t refStart) override;
    void merge(const ReadMetrics& other) override;
    void reset() override;
    // Totals, and statistics of the orientations holding more than 5 % of
    // the pairs; trims their histograms above median + 10 MAD.
    void finalize() override;
    int tableCount() const override { return 2; }
    void getTitles(std::vector<std::string>& titles) const override;
    void getTextOutputs(std::vector<std::vector<std::string>>& tables) const override;
    int64_t count() const override { return allPairs_; }
    int64_t memoryUsage() const override;

    // Statistics of one histogram; trims it (see finalize).
    static void computeStats(Histogram& histogram, InsertSizeStats& stats);

    const Histogram& histogram(Orientation o) const { return histograms_[o]; }
    const InsertSizeStats& stats(Orientation o) const { return stats_[o]; }
    bool included(Orientation o) const { return included_[o]; }

private:
    std::array<Histogram, 3> histograms_;
    std::array<int64_t, 3> totals_{};
    int64_t allPairs_ = 0;
    std::array<InsertSizeStats, 3> stats_;
    std::array<bool, 3> included_{};
};

class InsertSizeMetricAlgo : public ReadMetricsAlgo {
public:
    InsertSizeMetricAlgo(const DriverContext* context, int argc, char** argv);
};
