// Order statistics and spread of the copy-number code, on plain arrays of
// doubles: the medians, percentiles and selection of base/math (by
// quickselect, no sorting), the copy-number code's NaN, and the sample
// standard deviation. No state; any thread.
#pragma once

#include <cstdint>
#include <limits>

#include "base/math/OrderStatistics.h"

// The quiet NaN the copy-number code gives for a value without data.
inline constexpr double CNV_NAN = std::numeric_limits<double>::quiet_NaN();

// Square root of the summed squared deviations from the mean over n - 1.
double sampleStdDev(const double* values, int64_t count);
