#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "algo/cnv/matrix/Matrix.h"
#include "algo/cnv/matrix/OrderStatistics.h"
#include "base/Exception.h"
#include "support/TestSupport.h"

namespace {

// ---- medians and percentiles ------------------------------------------------

struct StatCase {
    const char* name;
    std::vector<double> values;
    double p;  // < -1000: the median
    double expected;
};

constexpr double MEDIAN = -1e9;

class OrderStatisticCase : public testing::TestWithParam<StatCase> {};

TEST_P(OrderStatisticCase, GivesTheValueAndLeavesACopiedInputAlone) {
    const StatCase& c = GetParam();
    std::vector<double> values = c.values;
    const double got = c.p == MEDIAN ? median(values.data(), int64_t(values.size()), false)
                                     : percentile(values.data(), int64_t(values.size()), false, c.p);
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

INSTANTIATE_TEST_SUITE_P(
    Cnv, OrderStatisticCase,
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
TEST(CnvOrderStatistics, MatchesASortOnRandomArraysWithRepeats) {
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        const size_t n = 1 + rng() % 60;
        std::vector<double> values(n);
        for (double& v : values) v = double(rng() % (round % 3 == 0 ? 3 : 40));
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        const double expectedMedian = n % 2 ? sorted[n / 2] : (sorted[n / 2] + sorted[n / 2 - 1]) * 0.5;
        EXPECT_DOUBLE_EQ(median(values), expectedMedian) << "round " << round;
        const double p = double(rng() % 101);
        const double a = (double(n) + 1) * p / 100;
        const auto b = int64_t(std::floor(p >= 100 ? double(n) : a));
        double expected = b <= 0 ? sorted.front()
                          : b >= int64_t(n)
                              ? sorted.back()
                              : (a - double(b)) * (sorted[size_t(b)] - sorted[size_t(b) - 1]) + sorted[size_t(b) - 1];
        if (n < 2) expected = values[0];
        EXPECT_DOUBLE_EQ(percentile(values, p), expected) << "round " << round << " p " << p;
        const int64_t k = int64_t(rng() % n);
        std::vector<double> work = values;
        const auto [index, value] = selectKth(work.data(), 0, int64_t(n), k);
        EXPECT_EQ(value, sorted[size_t(k)]);
        EXPECT_EQ(work[size_t(index)], value);
    }
}

TEST(CnvOrderStatistics, PartitionPlacesThePivotAndRefusesAnIndexOutsideItsRange) {
    std::vector<double> values{5, 1, 9, 5, 3, 8, 5, 2};
    const int64_t at = partition(values.data(), 1, 6, 3);
    EXPECT_EQ(values[size_t(at)], 5);
    for (int64_t i = 1; i < at; ++i) EXPECT_LE(values[size_t(i)], 5);
    for (int64_t i = at + 1; i <= 6; ++i) EXPECT_GE(values[size_t(i)], 5);
    EXPECT_EQ(values.front(), 5);  // outside [left, right]: untouched
    EXPECT_EQ(values.back(), 2);
    EXPECT_THROW_MSG(partition(values.data(), 2, 5, 6), InvalidArgument, "Failed to perform array partition.");
    EXPECT_THROW_MSG(partition(values.data(), 2, 5, 1), InvalidArgument, "Failed to perform array partition.");
}

// ---- matrices ---------------------------------------------------------------

TEST(CnvMatrix, TargetWeightMatrixRecomputesStaleMediansAndKeepsRowsThroughRemovals) {
    CnvTarget targets[4];
    const char* samples[3] = {"s1", "s2", "s3"};
    TargetWeightMatrix m(4, 3);
    const double values[4][3] = {{1, 2, 3}, {10, 40, 20}, {5, 5, 6}, {7, 0, 1}};
    for (int32_t i = 0; i < 4; ++i) {
        m.targets.push_back(&targets[i]);
        for (int32_t j = 0; j < 3; ++j) m.set(i, j, values[i][j]);
    }
    m.sampleNames.assign(samples, samples + 3);
    EXPECT_EQ(m.getRowMedians(), (std::vector<double>{2, 20, 5, 1}));
    EXPECT_EQ(m.getColumnMedians(), (std::vector<double>{6, 3.5, 4.5}));
    m.set(0, 0, 100);  // stale again
    EXPECT_EQ(m.getRowMedians()[0], 3);
    EXPECT_EQ(m.getColumnMedians()[0], 8.5);

    m.removeRows({0, 2});
    ASSERT_EQ(m.rows, 2);
    EXPECT_EQ(m.targets, (std::vector<CnvTarget*>{&targets[1], &targets[3]}));
    EXPECT_EQ(m.get(1, 0), 7);
    EXPECT_FALSE(m.columnMediansValid);
    EXPECT_TRUE(m.rowMediansValid);
    EXPECT_EQ(m.rowMedians, (std::vector<double>{20, 1}));
    EXPECT_EQ(m.getColumnMedians(), (std::vector<double>{8.5, 20, 10.5}));

    m.removeColumn("nobody");
    EXPECT_EQ(m.cols, 3);
    m.removeColumn("s2");
    ASSERT_EQ(m.cols, 2);
    EXPECT_EQ(m.sampleNames, (std::vector<const char*>{samples[0], samples[2]}));
    EXPECT_EQ(m.get(0, 1), 20);
    EXPECT_EQ(m.columnMedians, (std::vector<double>{8.5, 10.5}));
    EXPECT_EQ(m.getRowMedians(), (std::vector<double>{15, 4}));

    std::unique_ptr<TargetWeightMatrix> copy(m.clone());
    copy->set(0, 0, -1);
    EXPECT_EQ(m.get(0, 0), 10);
    EXPECT_EQ(copy->targets, m.targets);
}

// Fills any matrix with values from `seed`.
void fill(Matrix& m, int seed) {
    for (int32_t i = 0; i < m.rows; ++i)
        for (int32_t j = 0; j < m.cols; ++j) m.set(i, j, std::sin(seed + 0.37 * i + 1.3 * j) * 1e3 / (1 + i + j));
}

// The product through get() in the documented order of the sum.
double productAt(const Matrix& a, const Matrix& b, int32_t i, int32_t j) {
    double sum = 0;
    for (int32_t l = 0; l < a.cols; ++l) sum += a.get(i, l) * b.get(l, j);
    return sum;
}

TEST(CnvMatrix, ProductsOverMixedClassesEqualTheGetFormBitForBit) {
    RowMajorMatrix a(5, 7);
    ColumnMajorMatrix b(7, 3);
    TargetWeightMatrix w(7, 3);
    fill(a, 1);
    fill(b, 2);
    fill(w, 3);
    for (const Matrix* right : {static_cast<const Matrix*>(&b), static_cast<const Matrix*>(&w)}) {
        ColumnMajorMatrix c(5, 3);
        TargetWeightMatrix t(5, 3);
        multiply(a, *right, c);
        multiply(a, *right, t);
        EXPECT_FALSE(t.rowMediansValid);
        for (int32_t i = 0; i < 5; ++i)
            for (int32_t j = 0; j < 3; ++j) {
                EXPECT_EQ(c.get(i, j), productAt(a, *right, i, j));
                EXPECT_EQ(t.get(i, j), productAt(a, *right, i, j));
            }
    }
    std::unique_ptr<RowMajorMatrix> at(transpose(a));
    ASSERT_EQ(at->rows, 7);
    EXPECT_EQ(at->get(6, 4), a.get(4, 6));

    // subtract(a, b, b) leaves a - b in b; add the same way.
    RowMajorMatrix x(2, 2), y(2, 2);
    fill(x, 4);
    fill(y, 5);
    const double x01 = x.get(0, 1), y01 = y.get(0, 1);
    subtract(x, y, y);
    EXPECT_EQ(y.get(0, 1), x01 - y01);
    add(x, y, y);
    EXPECT_EQ(y.get(0, 1), x01 + (x01 - y01));
}

TEST(CnvMatrix, ShapeAndIndexFaultsAreRefusedBeforeAnythingIsWritten) {
    RowMajorMatrix a(2, 3), b(2, 3), c(2, 3);
    fill(a, 6);
    fill(b, 7);
    fill(c, 8);
    const double before = c.get(1, 2);
    EXPECT_THROW_MSG(multiply(a, b, c), InvalidArgument, "Invalid matrix dimension.");
    RowMajorMatrix d(3, 2);
    EXPECT_THROW_MSG(subtract(a, d, c), InvalidArgument, "Invalid matrix dimension.");
    EXPECT_THROW_MSG(add(a, b, d), InvalidArgument, "Invalid matrix dimension.");
    EXPECT_EQ(c.get(1, 2), before);
    EXPECT_THROW_MSG(a.get(2, 0), InvalidArgument, "Row/Column index exceeds the matrix dimension.");
    EXPECT_THROW_MSG(a.set(0, -1, 1), InvalidArgument, "Row/Column index exceeds the matrix dimension.");
    ColumnMajorMatrix e(a);
    EXPECT_THROW_MSG(e.get(0, 3), InvalidArgument, "Row/Column index exceeds the matrix dimension.");
}

TEST(CnvMatrix, RowDeviationsAreSampleDeviationsOrVariances) {
    RowMajorMatrix m(2, 4, new double[8]{1, 2, 3, 4, 5, 5, 5, 5});
    std::unique_ptr<double[]> sd(rowDeviations(m, true));
    std::unique_ptr<double[]> var(rowDeviations(m, false));
    EXPECT_NEAR(sd[0], 1.2909944487, 1e-9);
    EXPECT_NEAR(var[0], 5.0 / 3, 1e-12);
    EXPECT_EQ(sd[1], 0);
    RowMajorMatrix single(1, 1, new double[1]{3});
    std::unique_ptr<double[]> one(rowDeviations(single, true));
    EXPECT_TRUE(std::isnan(one[0]));
    RowMajorMatrix none(2, 0);
    std::unique_ptr<double[]> zeros(rowDeviations(none, true));
    EXPECT_EQ(zeros[0], 0);
    EXPECT_EQ(zeros[1], 0);
}

}  // namespace
