/*
 * Both medians and the deviation run through one template that walks the map in ascending key
 * order and adds up counts, so the values are never expanded into a list.
 */
#include "algo/metrics/common/Histogram.h"

#include <cmath>

namespace {

// The running-count median; `truncate` cuts the two middle values toward
// zero before they are averaged (a single count keeps its value whole).
template <class Key>
double runningMedian(const std::map<Key, int64_t>& histogram, bool truncate = false) {
    int64_t n = 0;
    for (const auto& [value, count] : histogram) n += count;
    if (n == 0) return 0;
    const int64_t half = n / 2;
    // lower and half + 1 are the 1-based ranks of the two middle values. Counts {2: 1, 5: 1} give
    // n = 2 and ranks 1 and 2, so 3.5; with n = 3 both ranks are 2.
    const int64_t lower = half + n % 2;
    int64_t running = 0;
    double a = 0;
    bool haveA = false;
    for (const auto& [value, count] : histogram) {
        running += count;
        if (!haveA && running >= lower) {
            a = double(value);
            haveA = true;
        }
        if (running > half) {
            if (n == 1 || !truncate) return (a + double(value)) * 0.5;
            return (std::trunc(a) + std::trunc(double(value))) * 0.5;
        }
    }
    return a;
}

}  // namespace

double histogramMedian(const std::map<int, int64_t>& histogram) {
    return runningMedian(histogram);
}

double histogramMedian(const std::map<double, int64_t>& histogram) {
    return runningMedian(histogram);
}

double histogramMad(const std::map<int, int64_t>& histogram, double median) {
    std::map<double, int64_t> deviations;
    // Values equally far on either side of the median share one key, hence the +=.
    for (const auto& [value, count] : histogram) deviations[std::fabs(double(value) - median)] += count;
    return runningMedian(deviations, true);
}
