// Median and median absolute deviation of value-to-count histograms.
#pragma once

#include <cstdint>
#include <map>

// The median of the values counted by `histogram`: 0 when it counts nothing,
// the mean of the two middle values for an even number of counts. Values
// with a count of 0 are never chosen.
double histogramMedian(const std::map<int, int64_t>& histogram);
double histogramMedian(const std::map<double, int64_t>& histogram);
// The median of |value - median| over the counted values, its two middle
// deviations truncated toward zero before they are averaged (deviations of
// 2.5 give 2); a histogram of a single count gives its deviation whole.
double histogramMad(const std::map<int, int64_t>& histogram, double median);
