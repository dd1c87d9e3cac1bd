// Rows files of the tree trainer read back by the tests: labels, values and
// weights, and the weighted validation metrics of predicted probabilities.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "algo/vmodel/gbdt/GbdtModel.h"

struct GbdtTestRows {
    std::vector<double> values;  // row-major, without the label column
    std::vector<int32_t> labels;
    int64_t rows = 0;
    int32_t cols = 0;
    GbdtMatrix matrix() const { return {values.data(), rows, cols}; }
};

// The rows file at `path` (label in column 0, values as strtod reads them).
GbdtTestRows readTestRows(const std::string& path);
// One weight per line.
std::vector<float> readTestWeights(const std::string& path);
// {multi_logloss, multi_error} of probabilities `p` (rows x 4) weighted by `w`.
std::vector<double> testMetrics(const std::vector<double>& p, const GbdtTestRows& rows, const std::vector<float>& w);
