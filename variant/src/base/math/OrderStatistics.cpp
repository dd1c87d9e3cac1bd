/*
 * Finds medians, percentiles and k-th values by two routes. Lists of doubles go through
 * quickselect: selectKth narrows a window with partition until the pivot lands on the wanted rank.
 * Integer lists are sorted, or tallied and walked by countedMedian, and both ways join an even
 * count's middles in joinMiddles. Selection only permutes its buffer, so several ranks can be
 * asked of it in turn.
 */
#include "base/math/OrderStatistics.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <type_traits>

#include "base/Exception.h"

namespace {

constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
// Where in the range the selection takes its pivot.
constexpr double PIVOT_SHARE = 0.6;
// Long lists of small non-negative int32 values are counted, not sorted.
constexpr size_t COUNTING_MEDIAN_MIN_VALUES = 1001;
// Caps the count table at 500000 int32 entries, about 2 MB.
constexpr int32_t COUNTING_MEDIAN_MAX_VALUE = 499999;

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

// The two middle values of an even count joined by `rule`; the sums are
// formed in 64 bits of the values' signedness.
template <class T>
double joinMiddles(T lower, T upper, EvenMedian rule) {
    using Wide = std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>;
    // Widening before the addition keeps two large int32 values from overflowing.
    const Wide sum = Wide(lower) + Wide(upper);
    // For middles 3 and 6 the sum is 9: single precision gives 4.5, rounding up gives 10 / 2 = 5,
    // truncating gives 4. A negative sum truncates toward zero.
    switch (rule) {
        case EvenMedian::SINGLE_PRECISION_MEAN:
            return double(float(sum) * 0.5f);
        case EvenMedian::ROUNDED_UP_MEAN:
            return double((sum + 1) / 2);
        case EvenMedian::TRUNCATED_MEAN:
            return double(sum / 2);
        case EvenMedian::MEAN:
            break;
    }
    return (double(lower) + double(upper)) * 0.5;
}

template <class T>
double listMedian(std::vector<T>& values, EvenMedian rule) {
    if (values.empty()) return NOT_A_NUMBER;
    const size_t n = values.size();
    if constexpr (std::is_same_v<T, int32_t>) {
        // The upper size limit keeps every tally within int32, even when all values are equal.
        if (n >= COUNTING_MEDIAN_MIN_VALUES && n <= size_t(INT32_MAX)) {
            const auto [low, high] = std::minmax_element(values.begin(), values.end());
            if (*low >= 0 && *high <= COUNTING_MEDIAN_MAX_VALUE) {
                // The table spans only low to high, so values from 300 to 450 need 151 entries.
                std::vector<int32_t> counts(size_t(*high - *low) + 1, 0);
                for (int32_t value : values) ++counts[size_t(value - *low)];
                return countedMedian(counts.data(), counts.size(), *low, int64_t(n), rule);
            }
        }
    }
    std::sort(values.begin(), values.end());
    return n % 2 == 1 ? double(values[n / 2]) : joinMiddles(values[(n - 1) / 2], values[n / 2], rule);
}

}  // namespace

int64_t partition(double* values, int64_t left, int64_t right, int64_t pivotIndex) {
    if (pivotIndex < left || pivotIndex > right) throw InvalidArgument("Failed to perform array partition.");
    const double v = values[pivotIndex];
    // NaN compares false with everything, so no split around it is possible and the array stays
    // untouched.
    if (std::isnan(v)) return pivotIndex;
    if (left >= right) return right;
    // Three-way split: values below v, the run equal to v, values above v.
    // The middle of the run keeps the selection balanced on repeated values.
    int64_t lower = left;
    int64_t i = left;
    int64_t upper = right;
    // Invariant: [left, lower) is below v, [lower, i) equals v, (upper, right] is above v, and [i,
    // upper] is still unexamined. {3, 1, 3, 5, 3} around 3 becomes {1, 3, 3, 3, 5} with lower = 1
    // and upper = 3, so index 2 is returned.
    while (i <= upper) {
        if (values[i] < v) {
            std::swap(values[lower++], values[i++]);
        } else if (values[i] > v) {
            // Here i stays put, because the value swapped in from the right has not been examined
            // yet.
            std::swap(values[i], values[upper--]);
        } else {
            ++i;
        }
    }
    return lower + (upper - lower) / 2;
}

// The range must hold at least one value and k must lie inside it. Indices are absolute, while k
// counts from first.
std::pair<int64_t, double> selectKth(double* values, int64_t first, int64_t end, int64_t k) {
    int64_t left = first;
    int64_t right = end - 1;
    const int64_t rank = first + k;
    while (true) {
        if (left >= right) return {left, values[left]};
        // Rounding down a share below 1 keeps the pivot inside the window: for 0..9 it is index 5.
        const int64_t pivot = left + int64_t(std::floor(PIVOT_SHARE * double(right - left)));
        if (std::isnan(values[pivot])) return {pivot, NOT_A_NUMBER};
        const int64_t at = partition(values, left, right, pivot);
        if (at == rank) return {at, values[at]};
        // The pivot already sits at its sorted place, so each round drops at least that element
        // and the loop ends.
        if (rank < at) {
            right = at - 1;
        } else {
            left = at + 1;
        }
    }
}

double median(double* values, int64_t count, bool inPlace) {
    if (count <= 0) return NOT_A_NUMBER;
    return onValues(values, count, inPlace, [count](double* v) {
        if (count % 2 == 1) return rankValue(v, count, (count - 1) / 2);
        // The second selection works on the order left by the first; for count 4 the ranks are 2
        // and 1.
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
    if (count <= 0) return NOT_A_NUMBER;
    const double n = double(count);
    // For {10, 20, 30, 40} and p = 50, a = 5 x 50 / 100 = 2.5 and b = 2, so the result lies
    // halfway between 20 and 30.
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

double median(std::vector<int32_t>& values, EvenMedian rule) {
    return listMedian(values, rule);
}

double median(std::vector<uint64_t>& values, EvenMedian rule) {
    return listMedian(values, rule);
}

double countedMedian(const int32_t* counts, size_t size, int64_t first, int64_t total, EvenMedian rule) {
    if (total <= 0) return NOT_A_NUMBER;
    // The values at sorted positions (total - 1) / 2 and total / 2.
    const int64_t lowerRank = (total - 1) / 2, upperRank = total / 2;
    int64_t seen = 0, lower = first, upper = first;
    bool haveLower = false;
    for (size_t i = 0; i < size; ++i) {
        seen += counts[i];
        // With first = 5 and counts {2, 0, 2}, the ranks are 1 and 2: lower becomes 5 at once, and
        // upper becomes 7 after the empty entry is passed.
        if (!haveLower && seen > lowerRank) {
            lower = first + int64_t(i);
            haveLower = true;
        }
        if (seen > upperRank) {
            upper = first + int64_t(i);
            break;
        }
    }
    return total % 2 == 1 ? double(upper) : joinMiddles(lower, upper, rule);
}

void medianAndMad(std::vector<uint64_t>& values, double& medianOut, double& madOut) {
    if (values.empty()) {
        medianOut = madOut = -1.0;
        return;
    }
    medianOut = median(values, EvenMedian::SINGLE_PRECISION_MEAN);
    std::vector<double> deviations(values.size());
    for (size_t i = 0; i < values.size(); ++i) deviations[i] = std::fabs(medianOut - double(values[i]));
    // For {1, 2, 4, 9} the median is 3, the deviations are 2, 1, 1, 6, and their median is 1.5.
    // The buffer is local, so it can be reordered.
    madOut = median(deviations.data(), int64_t(deviations.size()), true);
}
