// BaseDistributionByCycle: per read end and sequencing cycle, the
// percentages of A, C, G, T and other bases among the stored bases.
#pragma once

#include <array>
#include <cstdint>

#include "algo/metrics/common/ReadMetricsAlgo.h"

class BaseDistributionByCycleMetricsBuilder : public ReadMetricsFactory {
public:
    BaseDistributionByCycleMetricsBuilder(bool alignedReadsOnly, bool pfReadsOnly)
        : alignedReadsOnly(alignedReadsOnly), pfReadsOnly(pfReadsOnly) {}
    std::unique_ptr<ReadMetrics> create() const override;

    const bool alignedReadsOnly;
    const bool pfReadsOnly;
};

class BaseDistributionByCycleMetrics : public ReadMetrics {
public:
    explicit BaseDistributionByCycleMetrics(const BaseDistributionByCycleMetricsBuilder* settings)
        : settings_(settings) {}

    void handleRead(const BAMRead* read, const std::string& reference, uint32_t refStart) override;
    void merge(const ReadMetrics& other) override;
    void reset() override;
    void getTitles(std::vector<std::string>& titles) const override;
    // Read end 1 cycles 1..L, then (when it has bases) read end 2 cycles
    // L+1..2L, L the longest read; a cycle no read of an end reached is nan.
    void getTextOutputs(std::vector<std::vector<std::string>>& tables) const override;
    int64_t count() const override { return reads_; }
    int64_t memoryUsage() const override;

private:
    // Counts per cycle - 1 of one read end: A, C, G, T, N and all.
    struct End {
        std::array<std::vector<double>, 5> bases;
        std::vector<int64_t> totals;
    };
    void grow(size_t length);

    const BaseDistributionByCycleMetricsBuilder* settings_;
    int64_t reads_ = 0;
    std::array<End, 2> ends_;
};

class BaseDistributionByCycle : public ReadMetricsAlgo {
public:
    BaseDistributionByCycle(const DriverContext* context, int argc, char** argv);
};
