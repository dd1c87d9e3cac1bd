// QualDistribution: bases per quality value, over the read filter of
// MeanQualityByCycle.h (two statistics: the base qualities, and the original
// qualities, which count none).
#pragma once

#include <array>
#include <cstdint>

#include "algo/metrics/reads/MeanQualityByCycle.h"

class QualityDistributionMetricBuilder : public ReadMetricsFactory {
public:
    explicit QualityDistributionMetricBuilder(bool originalQualities) { filter.originalQualities = originalQualities; }
    std::unique_ptr<ReadMetrics> create() const override;

    QualityReadFilter filter;
    bool includeNoCalls = false;
};

class QualityDistributionMetric : public ReadMetrics {
public:
    explicit QualityDistributionMetric(const QualityDistributionMetricBuilder* settings) : settings_(settings) {}

    // Bases of quality above 127 count in bin 127; no-call bases not at all.
    void handleRead(const BAMRead* read, const std::string& reference, uint32_t refStart) override;
    void merge(const ReadMetrics& other) override;
    void reset() override;
    void getTitles(std::vector<std::string>& titles) const override;
    void getTextOutputs(std::vector<std::vector<std::string>>& tables) const override;
    int64_t count() const override { return reads_; }
    int64_t memoryUsage() const override { return sizeof(*this); }

private:
    const QualityDistributionMetricBuilder* settings_;
    std::array<int64_t, 128> histogram_{};
    int64_t reads_ = 0;
};

class QualDistribution : public ReadMetricsAlgo {
public:
    QualDistribution(const DriverContext* context, int argc, char** argv);
};
