#include "algo/cnv/matrix/OrderStatistics.h"

#include <cmath>
#include <limits>
#include <utility>

#include "base/Exception.h"

namespace {

// Where in the range the selection takes its pivot.
constexpr double PIVOT_SHARE = 0.6;

// The value of rank k over the whole array [0, n).
double rankValue(double* values, int64_t n, int64_t k) {
    return selectKth(values, 0, n, k).second;
}

// Runs `body` on the array itself or on a private copy of it.
template <class Body>
double onValues(double* values, int64_t count, bool inPlace, Body body) {
    if (inPlace) return body(values);
    std::vector<double> copy(values, values + count);
    return body(copy.data());
}

}  // namespace

int64_t partition(double* values, int64_t left, int64_t right, int64_t pivotIndex) {
    if (pivotIndex < left || pivotIndex > right) throw InvalidArgument("Failed to perform array partition.");
    const double v = values[pivotIndex];
    if (std::isnan(v)) return pivotIndex;
    if (left >= right) return right;
    // Three-way split: values below v, the run equal to v, values above v.
    // The middle of the run keeps the selection balanced on repeated values.
    int64_t lower = left;
    int64_t i = left;
    int64_t upper = right;
    while (i <= upper) {
        if (values[i] < v) {
            std::swap(values[lower++], values[i++]);
        } else if (values[i] > v) {
            std::swap(values[i], values[upper--]);
        } else {
            ++i;
        }
    }
    return lower + (upper - lower) / 2;
}

std::pair<int64_t, double> selectKth(double* values, int64_t first, int64_t end, int64_t k) {
    int64_t left = first;
    int64_t right = end - 1;
    const int64_t rank = first + k;
    while (true) {
        if (left >= right) return {left, values[left]};
        const int64_t pivot = left + int64_t(std::floor(PIVOT_SHARE * double(right - left)));
        if (std::isnan(values[pivot])) return {pivot, CNV_NAN};
        const int64_t at = partition(values, left, right, pivot);
        if (at == rank) return {at, values[at]};
        if (rank < at) {
            right = at - 1;
        } else {
            left = at + 1;
        }
    }
}

double median(double* values, int64_t count, bool inPlace) {
    if (count <= 0) return CNV_NAN;
    return onValues(values, count, inPlace, [count](double* v) {
        if (count % 2 == 1) return rankValue(v, count, (count - 1) / 2);
        const double x = rankValue(v, count, count / 2);
        const double y = rankValue(v, count, count / 2 - 1);
        return (x + y) * 0.5;
    });
}

double median(const std::vector<double>& values) {
    std::vector<double> copy(values);
    return median(copy.data(), int64_t(copy.size()), true);
}

double percentile(double* values, int64_t count, bool inPlace, double p) {
    if (count <= 0) return CNV_NAN;
    const double n = double(count);
    const double a = p <= 0 ? 0 : p >= 100 ? n : (n + 1) * p / 100;
    const int64_t b = int64_t(std::floor(a));
    if (count < 2) return values[0];
    return onValues(values, count, inPlace, [&](double* v) {
        if (b <= 0) return rankValue(v, count, 0);
        if (b >= count) return rankValue(v, count, count - 1);
        const double lower = rankValue(v, count, b - 1);
        const double upper = rankValue(v, count, b);
        return (a - double(b)) * (upper - lower) + lower;
    });
}

double percentile(const std::vector<double>& values, double p) {
    std::vector<double> copy(values);
    return percentile(copy.data(), int64_t(copy.size()), true, p);
}

double sampleStdDev(const double* values, int64_t count) {
    double sum = 0;
    for (int64_t i = 0; i < count; ++i) sum += values[i];
    const double mean = sum / double(count);
    double squares = 0;
    for (int64_t i = 0; i < count; ++i) squares += (values[i] - mean) * (values[i] - mean);
    return std::sqrt(squares / double(count - 1));
}
