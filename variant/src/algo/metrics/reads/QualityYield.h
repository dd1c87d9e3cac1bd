// QualityYield: read, base and base-quality yield counts (Q20, Q30 and the
// Q20-equivalent yield) over all reads and over pass-filter reads.
#pragma once

#include <cstdint>

#include "algo/metrics/common/ReadMetricsAlgo.h"

class QualityYieldMetricsBuilder : public ReadMetricsFactory {
public:
    QualityYieldMetricsBuilder(bool includeSecondary, bool includeSupplementary)
        : includeSecondary(includeSecondary), includeSupplementary(includeSupplementary) {}
    std::unique_ptr<ReadMetrics> create() const override;

    const bool includeSecondary;
    const bool includeSupplementary;
};

class QualityYieldMetrics : public ReadMetrics {
public:
    explicit QualityYieldMetrics(const QualityYieldMetricsBuilder* settings) : settings_(settings) {}

    // A record stored without qualities (255 on every base) counts its bases
    // but no quality.
    void handleRead(const BAMRead* read, const std::string& reference, uint32_t refStart) override;
    void merge(const ReadMetrics& other) override;
    void reset() override;
    // READ_LENGTH = bases / reads; the yields become sums / 20.
    void finalize() override;
    void getTitles(std::vector<std::string>& titles) const override;
    void getTextOutputs(std::vector<std::vector<std::string>>& tables) const override;
    int64_t count() const override { return totalReads; }
    int64_t memoryUsage() const override { return sizeof(*this); }

    int64_t totalReads = 0, pfReads = 0, readLength = 0, totalBases = 0, pfBases = 0;
    int64_t q20Bases = 0, pfQ20Bases = 0, q30Bases = 0, pfQ30Bases = 0;
    int64_t q20EquivalentYield = 0, pfQ20EquivalentYield = 0;

private:
    const QualityYieldMetricsBuilder* settings_;
};

class QualityYield : public ReadMetricsAlgo {
public:
    QualityYield(const DriverContext* context, int argc, char** argv);
};
