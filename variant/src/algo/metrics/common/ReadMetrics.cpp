/*
 * Default behaviour for accumulators and factories that override nothing here, plus a helper for
 * printing ratios.
 */
#include "algo/metrics/common/ReadMetrics.h"

#include <cmath>

ReadMetrics::~ReadMetrics() = default;

void ReadMetrics::addWithMate(const BAMRead* read, const BAMRead*, const std::string& reference, uint32_t refStart) {
    handleRead(read, reference, refStart);
}

void ReadMetrics::finalize() {}

int ReadMetrics::tableCount() const {
    return 1;
}

ReadMetricsFactory::~ReadMetricsFactory() = default;

bool ReadMetricsFactory::usesReference() const {
    return false;
}

double printableRatio(double value) {
    // fabs clears the sign of a NaN, which printf may otherwise print as -nan.
    return std::isnan(value) ? std::fabs(value) : value;
}
