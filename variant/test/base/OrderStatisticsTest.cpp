// The order statistics of base/math: selection, medians and percentiles of
// doubles (NaN and repeated values), the even-count rules of integer medians
// with the counted path of long lists, and the median with its MAD.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "base/math/OrderStatistics.h"
#include "support/TestSupport.h"

namespace {

struct StatCase {
    const char* name;
    std::vector<double> values;
    double p;  // < -1000: the median
    double expected;
};

// Marks a median case within the percentile table. It lies far below any percentile used there,
// since -5 is a real case.
constexpr double MEDIAN = -1e9;

class OrderStatisticCase : public testing::TestWithParam<StatCase> {};

TEST_P(OrderStatisticCase, GivesTheValueAndLeavesACopiedInputAlone) {
    const StatCase& c = GetParam();
    std::vector<double> values = c.values;
    // The flag false asks for the input to be left alone, which the comparison at the end of the
    // test checks.
    const double got = c.p == MEDIAN ? median(values.data(), int64_t(values.size()), false)
                                     : percentile(values.data(), int64_t(values.size()), false, c.p);
    // NaN equals nothing, itself included, so it needs its own check here and in the comparison
    // below.
    if (std::isnan(c.expected)) {
        EXPECT_TRUE(std::isnan(got)) << got;
    } else {
        EXPECT_DOUBLE_EQ(got, c.expected);
    }
    // Unchanged, NaN for NaN.
    EXPECT_TRUE(std::equal(values.begin(), values.end(), c.values.begin(), c.values.end(),
                           [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); }));
}

const double NOT_A_NUMBER = std::nan("");

// A percentile is read at the 1-based position (n + 1) p / 100 of the sorted values. For four
// values p = 50 gives 2.5, halfway between 20 and 30, so 25. p = 10 gives 0.5, before the first
// value, and p = 90 gives 4.5, past the last; both return the nearest end, as do p below 0 and
// above 100.
INSTANTIATE_TEST_SUITE_P(
    Doubles, OrderStatisticCase,
    testing::Values(StatCase{"MedianOdd", {3, 1, 2}, MEDIAN, 2}, StatCase{"MedianEven", {4, 1, 3, 2}, MEDIAN, 2.5},
                    StatCase{"MedianOne", {5}, MEDIAN, 5}, StatCase{"MedianEmpty", {}, MEDIAN, NOT_A_NUMBER},
                    StatCase{"MedianRepeats", {0, 0, 0, 7, 0, 0}, MEDIAN, 0},
                    StatCase{"MedianInfinity", {-INFINITY, 1, INFINITY}, MEDIAN, 1},
                    // The pivot of the first step (index floor(0.6 x 4) = 2) is NaN.
                    StatCase{"MedianNanPivot", {1, 2, NOT_A_NUMBER, 4, 5}, MEDIAN, NOT_A_NUMBER},
                    StatCase{"PercentileBetween", {10, 20, 30, 40}, 50, 25},
                    StatCase{"PercentileBelowFirst", {10, 20, 30, 40}, 10, 10},
                    StatCase{"PercentileAboveLast", {40, 30, 20, 10}, 90, 40},
                    StatCase{"PercentileZero", {30, 10, 20, 40}, 0, 10},
                    StatCase{"PercentileNegative", {30, 10, 20, 40}, -5, 10},
                    StatCase{"PercentileHundred", {30, 10, 40, 20}, 100, 40},
                    StatCase{"PercentileAbove", {30, 10, 40, 20}, 150, 40}, StatCase{"PercentileOne", {7}, 80, 7},
                    StatCase{"PercentileEmpty", {}, 50, NOT_A_NUMBER}),
    [](const testing::TestParamInfo<StatCase>& info) { return std::string(info.param.name); });

// The selection against a sort on arrays with many repeated values, which
// is where a partition step goes wrong.
TEST(OrderStatistics, MatchesASortOnRandomArraysWithRepeats) {
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        const size_t n = 1 + rng() % 60;
        std::vector<double> values(n);
        // Every third round draws from only 3 different values, the others from 40, so nearly all
        // longer arrays hold repeats.
        for (double& v : values) v = double(rng() % (round % 3 == 0 ? 3 : 40));
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        const double expectedMedian = n % 2 ? sorted[n / 2] : (sorted[n / 2] + sorted[n / 2 - 1]) * 0.5;
        EXPECT_DOUBLE_EQ(median(values), expectedMedian) << "round " << round;
        const double p = double(rng() % 101);
        const double a = (double(n) + 1) * p / 100;
        // b is the 1-based rank just below the position and a - b the fraction towards the next
        // value. From p = 100 on, b is set to n, which selects the last value.
        const auto b = int64_t(std::floor(p >= 100 ? double(n) : a));
        double expected = b <= 0 ? sorted.front()
                          : b >= int64_t(n)
                              ? sorted.back()
                              : (a - double(b)) * (sorted[size_t(b)] - sorted[size_t(b) - 1]) + sorted[size_t(b) - 1];
        if (n < 2) expected = values[0];
        EXPECT_DOUBLE_EQ(percentile(values, p), expected) << "round " << round << " p " << p;
        const int64_t k = int64_t(rng() % n);
        // selectKth moves values around while it searches, so it gets a copy. It takes a half-open
        // range, here 0 to n, and a k counted from 0.
        std::vector<double> work = values;
        const auto [index, value] = selectKth(work.data(), 0, int64_t(n), k);
        EXPECT_EQ(value, sorted[size_t(k)]);
        // The returned index refers to the array after it was rearranged, not to the original
        // order.
        EXPECT_EQ(work[size_t(index)], value);
    }
}

TEST(OrderStatistics, PartitionPlacesThePivotAndRefusesAnIndexOutsideItsRange) {
    std::vector<double> values{5, 1, 9, 5, 3, 8, 5, 2};
    // Both bounds are inclusive here: positions 1 to 6 are partitioned around the 5 at index 3.
    // Other fives lie on either side of it, so the checks below allow equality.
    const int64_t at = partition(values.data(), 1, 6, 3);
    EXPECT_EQ(values[size_t(at)], 5);
    for (int64_t i = 1; i < at; ++i) EXPECT_LE(values[size_t(i)], 5);
    for (int64_t i = at + 1; i <= 6; ++i) EXPECT_GE(values[size_t(i)], 5);
    EXPECT_EQ(values.front(), 5);  // outside [left, right]: untouched
    EXPECT_EQ(values.back(), 2);
    // Index 6 is just past the right bound and index 1 just before the left one, so both ends of
    // the check are covered.
    EXPECT_THROW_MSG(partition(values.data(), 2, 5, 6), InvalidArgument, "Failed to perform array partition.");
    EXPECT_THROW_MSG(partition(values.data(), 2, 5, 1), InvalidArgument, "Failed to perform array partition.");
}

// ---- integer lists ------------------------------------------------------------

struct IntCase {
    const char* name;
    std::vector<int32_t> values;
    // The expected median under each rule for lists of even length; for an odd length all four are
    // the middle value.
    double mean, singlePrecision, roundedUp, truncated;
};

const IntCase INT_CASES[] = {
    {"Odd", {7, 1, 5}, 5, 5, 5, 5},
    {"EvenUnsorted", {400, 100, 300, 200}, 250, 250, 250, 250},
    {"OddSum", {100, 201}, 150.5, 150.5, 151, 150},
    {"NegativeTruncateTowardZero", {-2, -5}, -3.5, -3.5, -3, -3},
    {"NegativeAndPositive", {-4, 1}, -1.5, -1.5, -1, -1},
    {"WideSumInSixtyFourBits", {2147483647, 2147483645}, 2147483646, 2147483648, 2147483646, 2147483646},
};

// For 100 and 201 the sum is 301: the mean is 150.5, rounding up gives 302 / 2 = 151 and
// truncating 150. For -2 and -5 both whole results are -3, since integer division drops the
// fraction towards zero. The wide pair sums to 4294967292, too much for 32 bits; as a float that
// sum becomes 4294967296, so its half is 2147483648.
class IntegerMedian : public testing::TestWithParam<IntCase> {};

TEST_P(IntegerMedian, EachEvenRuleAndASortedList) {
    const IntCase& c = GetParam();
    const std::pair<EvenMedian, double> rules[] = {{EvenMedian::MEAN, c.mean},
                                                   {EvenMedian::SINGLE_PRECISION_MEAN, c.singlePrecision},
                                                   {EvenMedian::ROUNDED_UP_MEAN, c.roundedUp},
                                                   {EvenMedian::TRUNCATED_MEAN, c.truncated}};
    for (const auto& [rule, expected] : rules) {
        // The call sorts its argument, so each rule starts from the original order again.
        std::vector<int32_t> values = c.values;
        EXPECT_EQ(median(values, rule), expected) << int(rule);
        EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
        std::vector<uint64_t> wide;
        // Negative values would wrap to huge ones as uint64_t, so only lists without them are
        // repeated in that type.
        if (std::all_of(c.values.begin(), c.values.end(), [](int32_t v) { return v >= 0; })) {
            wide.assign(c.values.begin(), c.values.end());
            EXPECT_EQ(median(wide, rule), expected) << "uint64 " << int(rule);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, IntegerMedian, testing::ValuesIn(INT_CASES),
                         [](const testing::TestParamInfo<IntCase>& info) { return std::string(info.param.name); });

TEST(IntegerMedian, EmptyIsNan) {
    std::vector<int32_t> none;
    std::vector<uint64_t> noneWide;
    EXPECT_TRUE(std::isnan(median(none, EvenMedian::MEAN)));
    EXPECT_TRUE(std::isnan(median(noneWide, EvenMedian::TRUNCATED_MEAN)));
}

// Long lists of small values are counted: the same medians as a sort, the
// list left in its order; one value outside the counted range sorts it.
TEST(IntegerMedian, LongListsAreCountedInTheirOrderAndAgreeWithASort) {
    std::mt19937 rng(11);
    // 1000 is the longest list that is still sorted and 1001 the shortest that is counted. Odd and
    // even lengths occur on the counted side.
    for (const size_t n : {size_t(1000), size_t(1001), size_t(1002), size_t(2501)}) {
        for (const int32_t top : {3, 60, 499999}) {
            std::vector<int32_t> values(n);
            for (int32_t& v : values) v = int32_t(rng() % uint32_t(top + 1));
            // Random values might miss the top, so one is placed by hand. This makes 499999, the
            // largest value still counted, certain to occur.
            values[n / 3] = top;
            std::vector<int32_t> sorted = values;
            std::sort(sorted.begin(), sorted.end());
            // For odd n both indices name the same middle element; for n = 1000 they are 499 and
            // 500.
            const int64_t lower = sorted[(n - 1) / 2], upper = sorted[n / 2];
            const double expected = n % 2 ? double(upper) : double((lower + upper + 1) / 2);
            std::vector<int32_t> work = values;
            EXPECT_EQ(median(work, EvenMedian::ROUNDED_UP_MEAN), expected) << n << " up to " << top;
            // The order of the list shows which path ran: counting leaves it as it was, sorting
            // does not.
            if (n > 1000) {
                EXPECT_EQ(work, values) << n;
            } else {
                EXPECT_EQ(work, sorted) << n;
            }
            work = values;
            // A single 500000 is enough to fall back to sorting, whatever the length.
            work[0] = 500000;
            median(work, EvenMedian::MEAN);
            EXPECT_TRUE(std::is_sorted(work.begin(), work.end())) << n;
        }
    }
}

// A count table gives the medians of the values it counts; empty bins at
// either end and between the middle values are never chosen.
TEST(CountedMedian, MiddleValuesOfTheCountedValues) {
    struct Case {
        std::vector<int32_t> counts;
        // first is the value counted by bin 0, so bin i counts first + i, and total is the sum of
        // all counts.
        int64_t first, total;
        EvenMedian rule;
        double expected;
    } cases[] = {
        {{0, 2, 0, 3}, 10, 5, EvenMedian::MEAN, 13},       // 11 11 13 13 13
        {{0, 0, 1}, 0, 1, EvenMedian::TRUNCATED_MEAN, 2},  // 2
        {{1, 0, 0, 1, 0}, 60, 2, EvenMedian::MEAN, 61.5},  // 60 63
        {{1, 0, 0, 1, 0}, 60, 2, EvenMedian::TRUNCATED_MEAN, 61},
        {{1, 0, 0, 1, 0}, 60, 2, EvenMedian::ROUNDED_UP_MEAN, 62},
        {{3, 1}, -2, 4, EvenMedian::MEAN, -2},            // -2 -2 -2 -1
        {{2, 2}, -2, 4, EvenMedian::TRUNCATED_MEAN, -1},  // -2 -2 -1 -1: -3 / 2
    };
    // In the case of 60 and 63 the middle values lie three bins apart. Their sum of 123 gives
    // 61.5, 61 or 62 depending on the rule, so the empty bins between them do not matter.
    for (const Case& c : cases)
        EXPECT_EQ(countedMedian(c.counts.data(), c.counts.size(), c.first, c.total, c.rule), c.expected)
            << c.counts.size() << " bins from " << c.first << ", rule " << int(c.rule);
    // With nothing counted the table may be a null pointer, and the result is NaN.
    EXPECT_TRUE(std::isnan(countedMedian(nullptr, 0, 0, 0, EvenMedian::MEAN)));
}

// ---- median and MAD -----------------------------------------------------------

struct MadCase {
    const char* name;
    std::vector<uint64_t> values;
    // mad is the median of the absolute distances from the median.
    double median, mad;
};

const MadCase MAD_CASES[] = {
    {"Empty", {}, -1, -1},
    {"One", {7}, 7, 0},
    {"TwoUnsorted", {3, 1}, 2, 1},
    {"FourWithAWideMiddle", {1, 2, 10, 11}, 6, 4.5},
    {"OddUnsorted", {9, 1, 4}, 4, 3},
    // 33554435 has no float: the halved sum is 16777218, not 16777217.5.
    {"SumRoundedToFloat", {16777218, 16777217}, 16777218, 0.5},
};

// For 1, 2, 10 and 11 the median is 6 and the distances are 5, 4, 4 and 5, whose own median is
// 4.5. An empty list gives -1 for both results, unlike the NaN of the plain medians.
class MedianAndMad : public testing::TestWithParam<MadCase> {};

TEST_P(MedianAndMad, Values) {
    const MadCase& c = GetParam();
    std::vector<uint64_t> values = c.values;
    // Both results start at 0, so the -1 of the empty case can only come from the call.
    double median = 0, mad = 0;
    medianAndMad(values, median, mad);
    EXPECT_EQ(median, c.median);
    EXPECT_EQ(mad, c.mad);
    // The values are left sorted; their original order is lost to the caller.
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
}

INSTANTIATE_TEST_SUITE_P(Table, MedianAndMad, testing::ValuesIn(MAD_CASES),
                         [](const testing::TestParamInfo<MadCase>& info) { return std::string(info.param.name); });

}  // namespace
