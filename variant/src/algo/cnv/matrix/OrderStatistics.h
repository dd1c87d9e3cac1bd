// Order statistics and spread of the copy-number code, on plain arrays of
// doubles: medians and percentiles by quickselect (no sorting), the
// selection and partition steps behind them, and the sample standard
// deviation. No state; any thread.
#pragma once

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

// The quiet NaN the copy-number code gives for a value without data.
inline constexpr double CNV_NAN = std::numeric_limits<double>::quiet_NaN();

// The median; for an even count the mean of the two middle values. With
// `inPlace` the array is reordered, otherwise a copy is. NaN for count 0.
double median(double* values, int64_t count, bool inPlace);
double median(const std::vector<double>& values);
// The value at the 1-based position (n + 1) x p / 100, interpolated between
// neighbouring order statistics and clamped to the smallest and largest
// value; p in percent. NaN for count 0.
double percentile(double* values, int64_t count, bool inPlace, double p);
double percentile(const std::vector<double>& values, double p);
// (index, value) of the 0-based rank `k` within values[first, end), found in
// place; a NaN pivot ends the search with NaN.
std::pair<int64_t, double> selectKth(double* values, int64_t first, int64_t end, int64_t k);
// Partitions values[left, right] around values[pivotIndex] and returns the
// pivot's final index (the index unchanged for a NaN pivot). Throws
// InvalidArgument "Failed to perform array partition." unless
// left <= pivotIndex <= right.
int64_t partition(double* values, int64_t left, int64_t right, int64_t pivotIndex);
// Square root of the summed squared deviations from the mean over n - 1.
double sampleStdDev(const double* values, int64_t count);
