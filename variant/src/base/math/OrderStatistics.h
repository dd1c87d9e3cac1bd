// Order statistics on plain arrays: the k-th value by quickselect and the
// partition step behind it, medians and percentiles of doubles built on it,
// the median of an integer list by a named rule for an even count, and the
// median with its median absolute deviation. No state; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// How the median of an even count joins its two middle values.
enum class EvenMedian {
    MEAN,                   // (lower + upper) x 0.5 in double
    SINGLE_PRECISION_MEAN,  // the integer sum, rounded to float and halved in float
    ROUNDED_UP_MEAN,        // (lower + upper + 1) / 2 in integers, truncating
    TRUNCATED_MEAN,         // (lower + upper) / 2 in integers, truncating
};

// (index, value) of the 0-based rank `k` within values[first, end), found in
// place; a NaN pivot ends the search with NaN.
std::pair<int64_t, double> selectKth(double* values, int64_t first, int64_t end, int64_t k);
// Partitions values[left, right] around values[pivotIndex] and returns the
// pivot's final index (the index unchanged for a NaN pivot). Throws
// InvalidArgument "Failed to perform array partition." unless
// left <= pivotIndex <= right.
int64_t partition(double* values, int64_t left, int64_t right, int64_t pivotIndex);

// The median by selection (EvenMedian::MEAN for an even count). With
// `inPlace` the array is reordered, otherwise a copy is. NaN for count 0,
// and NaN when a NaN is met as a pivot.
double median(double* values, int64_t count, bool inPlace);
double median(const std::vector<double>& values);
// The value at the 1-based position (n + 1) x p / 100, interpolated between
// neighbouring order statistics and clamped to the smallest and largest
// value; p in percent. NaN for count 0.
double percentile(double* values, int64_t count, bool inPlace, double p);
double percentile(const std::vector<double>& values, double p);

// The median of an integer list: the middle value of an odd count, the two
// middle values joined by `rule` for an even one; NaN when empty. The list is
// sorted in place, except that an int32 list of more than 1000 values, all in
// [0, 499999], is counted and keeps its order.
double median(std::vector<int32_t>& values, EvenMedian rule);
double median(std::vector<uint64_t>& values, EvenMedian rule);

// The median of `total` values given as a count table: counts[i] of them
// equal first + i, for i < size, the counts summing to `total`; the two
// middle values of an even total joined by `rule`. NaN when total is 0.
double countedMedian(const int32_t* counts, size_t size, int64_t first, int64_t total, EvenMedian rule);

// The median (EvenMedian::SINGLE_PRECISION_MEAN) of `values`, sorted in
// place, and the median absolute deviation from it (no scale factor; the
// deviations' median by EvenMedian::MEAN); -1 for both when the list is
// empty.
void medianAndMad(std::vector<uint64_t>& values, double& median, double& mad);
