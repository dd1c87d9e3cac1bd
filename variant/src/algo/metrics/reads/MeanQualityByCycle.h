// MeanQualityByCycle, the mean base quality per sequencing cycle, and the
// read filter it shares with QualDistribution. Each of the two algos has two
// statistics: index 0 counts the reads' base qualities, index 1 stands for
// the original qualities (OQ), counts none and prints an empty table.
#pragma once

#include <array>
#include <cstdint>

#include "algo/metrics/common/ReadMetricsAlgo.h"

// The read filter both statistics share.
struct QualityReadFilter {
    bool alignedOnly = false;
    bool skipQcFail = true;
    bool originalQualities = false;  // the OQ instance
    // Whether a read is counted: not QC-failed (when skipped), neither
    // secondary nor supplementary, mapped (when aligned only), and stored with
    // qualities.
    bool accepts(const BAMRead& read) const;
};

class MeanQualityByCycleMetricBuilder : public ReadMetricsFactory {
public:
    explicit MeanQualityByCycleMetricBuilder(bool originalQualities) { filter.originalQualities = originalQualities; }
    std::unique_ptr<ReadMetrics> create() const override;

    QualityReadFilter filter;
};

class MeanQualityByCycleMetric : public ReadMetrics {
public:
    explicit MeanQualityByCycleMetric(const MeanQualityByCycleMetricBuilder* settings) : settings_(settings) {}

    void handleRead(const BAMRead* read, const std::string& reference, uint32_t refStart) override;
    void merge(const ReadMetrics& other) override;
    void reset() override;
    void getTitles(std::vector<std::string>& titles) const override;
    // Cycles 1..L of unpaired and first reads, then (when there are any)
    // L+1..2L of second reads; a cycle no read reached is nan.
    void getTextOutputs(std::vector<std::vector<std::string>>& tables) const override;
    int64_t count() const override { return reads_; }
    int64_t memoryUsage() const override;

private:
    struct End {
        std::vector<double> sums;
        std::vector<int64_t> counts;
    };
    void grow(size_t length);

    const MeanQualityByCycleMetricBuilder* settings_;
    std::array<End, 2> ends_;  // unpaired and first reads, second reads
    int64_t reads_ = 0;
};

class MeanQualityByCycle : public ReadMetricsAlgo {
public:
    MeanQualityByCycle(const DriverContext* context, int argc, char** argv);
};
