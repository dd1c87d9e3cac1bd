/*
 * Checks the log10 tables and the functions around them: two-value and many-value log sums,
 * normalisation to probabilities, integers, factorials and binomials, and the rank-sum z-score.
 * Expected values are constants of higher precision, a direct library computation, or a
 * brute-force count over all arrangements. The two global tables are shared by the tests and one
 * test grows them, so the sizes of the growable ones are checked as lower bounds and no test
 * relies on having run first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/math/Log10.h"
#include "base/math/SpecialFunctions.h"
#include "support/TestSupport.h"

namespace {

// As a log10 value, -INF stands for a probability of exactly 0 in the inputs and the expected
// results below.
constexpr double INF = std::numeric_limits<double>::infinity();

TEST(Log10TablesTest, EntriesMatchReferenceValues) {
    // log10(1 + 10^(-i / 10000)), computed at 40 digits.
    EXPECT_DOUBLE_EQ(log10Tables.log10Add[0], 0.3010299956639812);
    EXPECT_DOUBLE_EQ(log10Tables.log10Add[1], 0.30097999854221256);
    // Index 10000 belongs to a difference of 1, so the entry is log10(1 + 0.1) = 0.0414.
    EXPECT_DOUBLE_EQ(log10Tables.log10Add[10000], 0.041392685158225041);
    // Doubles just above 1 lie 2.2e-16 apart, so forming 1 + 1e-8 can shift the logarithm by about
    // 5e-17. That is many units in the last place of 4.3e-9, hence an absolute tolerance instead
    // of EXPECT_DOUBLE_EQ.
    EXPECT_NEAR(log10Tables.log10Add[80000], 4.3429447973177943e-9, 1e-16);  // 1 + 1e-8 rounds
    EXPECT_FLOAT_EQ(log10TablesF.log10Add[10000], 0.041392685158225041f);
    EXPECT_EQ(log10Tables.log10Int[0], -INF);
    EXPECT_EQ(log10Tables.log10Factorial[0], 0.0);
    // A lower bound only: growing the tables elsewhere in this program makes them longer, and the
    // order of tests must not matter.
    EXPECT_GE(log10Tables.log10Int.size(), 201u);
    EXPECT_EQ(log10Tables.log10Int.size(), log10Tables.log10Factorial.size());
}

struct AddCase {
    std::string name;
    double a, b;
    double expected;
    bool sameInFloat = true;  // false where the float difference rounds the other way
};

class TableLog10AddTest : public testing::TestWithParam<AddCase> {};

TEST_P(TableLog10AddTest, GivesExactTableResult) {
    const AddCase& c = GetParam();
    // Neighbouring table entries differ by at least 1e-12, so 1e-15 pins the
    // entry used while allowing the last-bit rounding of the table itself.
    const auto check = [&](double actual, double tolerance) {
        // The difference of two equal infinities is NaN, which lies within no tolerance, so
        // infinite results are compared for equality.
        if (std::isinf(c.expected))
            EXPECT_EQ(actual, c.expected);
        else
            EXPECT_NEAR(actual, c.expected, tolerance);
    };
    // Both argument orders have to pick the same entry, whichever value is the larger one.
    check(tableLog10Add(c.a, c.b), 1e-15);
    check(tableLog10Add(c.b, c.a), 1e-15);
    if (c.sameInFloat) {
        check(tableLog10AddF(static_cast<float>(c.a), static_cast<float>(c.b)), 1e-7);
    }
}

// A difference of exactly 8 already returns the larger value: 0.0 is expected, where entry 80000
// would add 4.3e-9. A difference of 7.99996 is 79999.6 table steps, rounds to 80000 and still adds
// that entry. The half step of 0.00005 goes up to entry 1, not down to entry 0.
INSTANTIATE_TEST_SUITE_P(EdgeCases, TableLog10AddTest,
                         testing::Values(AddCase{"BothMinusInf", -INF, -INF, -INF},
                                         AddCase{"OneMinusInf", -3.0, -INF, -3.0},
                                         AddCase{"DifferenceEight", 0.0, -8.0, 0.0},
                                         AddCase{"DifferenceAboveEight", -1.0, -20.0, -1.0},
                                         AddCase{"Equal", 0.0, 0.0, 0.3010299956639812},
                                         AddCase{"HalfStepRoundsUp", 0.0, -0.00005, 0.30097999854221256, false},
                                         AddCase{"LastEntry", 2.0, 2.0 - 7.99996, 2.0 + 4.3429447973177943e-9}),
                         [](const testing::TestParamInfo<AddCase>& info) { return info.param.name; });

// Largest error of the table sum over a dense grid of differences, against
// log10(10^a + 10^b) computed directly. Rounding the difference to 0.0001
// costs at most 0.00005 times the slope of log10(1 + 10^-d), which is below
// 0.5; cutting off at a difference of 8 costs below 4.4e-9.
TEST(TableLog10AddTest, DenseGridErrorWithinBound) {
    constexpr double BOUND = 2.5e-5;
    for (double hi : {-30.0, -1.5, 0.0, 2.7}) {
        double worst = 0.0, worstF = 0.0;
        // Differences run from 0 to 10 in tenths of a table step, so they hit the rounding points
        // between entries and pass the cut-off at 8.
        for (int step = 0; step <= 1000000; ++step) {
            const double diff = step * 1e-5;
            const double lo = hi - diff;
            // Taking hi out of the sum keeps the power between 1e-10 and 1, so the reference loses
            // nothing to underflow for any hi.
            const double exact = hi + std::log10(1.0 + std::pow(10.0, -diff));
            worst = std::max(worst, std::fabs(tableLog10Add(hi, lo) - exact));
            // Near -30 neighbouring floats are about 1.9e-6 apart, more than the 1e-6 granted to
            // float rounding below, so that row is checked in double only.
            if (hi > -2.0) {
                const float sumF = tableLog10AddF(static_cast<float>(hi), static_cast<float>(lo));
                worstF = std::max(worstF, std::fabs(static_cast<double>(sumF) - exact));
            }
        }
        SCOPED_TRACE(hi);
        EXPECT_LE(worst, BOUND + 1e-12);
        EXPECT_GT(worst, 1e-6);  // the table really is coarse: the reference is not the table itself
        if (hi > -2.0) {
            EXPECT_LE(worstF, BOUND + 1e-6);  // plus float rounding of values below 10
        }
    }
}

// The pair-HMM tables against long-double sums: the triangle's log-sum form
// keeps close error probabilities accurate; the smaller probability is left
// out when the phred values differ by more than 80, and a sum of 1 or more
// gives 0.
TEST(Log10TablesTest, PairHmmTables) {
    for (int q = 0; q < Log10Tables::QUAL_TABLE_SIZE; ++q) {
        // Equality, not a tolerance: each entry has to be the very value pow returns, and the
        // float entry the one computed in float arithmetic.
        EXPECT_EQ(log10Tables.qualToErrorProb[q], std::pow(10.0, -q / 10.0)) << q;
        EXPECT_EQ(log10TablesF.qualToErrorProb[q], std::pow(10.0f, static_cast<float>(-q) / 10.0f)) << q;
    }
    EXPECT_EQ(log10Tables.qualToErrorProb[0], 1.0);
    for (int hi = 0; hi <= 254; ++hi) {
        for (int lo = 0; lo <= hi; ++lo) {
            // With lo = 10 and hi = 100 the difference is 90, so only 10^-1 counts and 0.9 is
            // expected. With lo = 0 the sum is at least 1 and the result is 0.
            const long double sum = std::pow(10.0L, -lo / 10.0L) + (hi - lo > 80 ? 0 : std::pow(10.0L, -hi / 10.0L));
            const double expected = sum >= 1 ? 0.0 : static_cast<double>(1 - sum);
            // The pairs form a triangle with lo <= hi, where row hi starts after the 1 + 2 + ... +
            // hi entries of the rows before it. The last pair, 254 and 254, has index 254 * 255 /
            // 2 + 254 = 32639, which gives the size of 32640 checked at the end.
            const int index = hi * (hi + 1) / 2 + lo;
            testkit::expectRelativelyNear(expected, log10Tables.matchToMatchProb[index], 1e-13, 1e-16);
            // The float table has to be the double table rounded, since evaluating 1 - sum in
            // float would lose digits by cancellation.
            EXPECT_EQ(log10TablesF.matchToMatchProb[index], static_cast<float>(log10Tables.matchToMatchProb[index]));
        }
    }
    EXPECT_EQ(log10Tables.matchToMatchProb[0], 0.0);                 // lo = hi = 0
    EXPECT_EQ(log10Tables.matchToMatchProb[3 * 4 / 2 + 3], 0.0);     // 2 * 10^-0.3 >= 1
    // The last entry is hi = lo = 254, where both error probabilities are 10^-25.4.
    EXPECT_EQ(log10Tables.matchToMatchProb.back(), 1.0 - 2 * std::pow(10.0, -25.4));
    EXPECT_EQ(log10Tables.matchToMatchProb.size(), 32640u);
}

TEST(TenToTheTest, MatchesLibraryPowExactly) {
    for (double x : {-300.0, -12.3456, -0.5, 0.0, 0.30103, 2.0, 17.25}) {
        EXPECT_EQ(tenToThe(x), std::pow(10.0, x)) << x;
        // The argument is narrowed first, so that both sides of the float comparison start from
        // the same rounded exponent.
        const float xf = static_cast<float>(x);
        EXPECT_EQ(tenToThef(xf), powf(10.0f, xf)) << x;
    }
    EXPECT_EQ(tenToThe(2.0), 100.0);
    // An exponent of -INF has to turn back into probability 0.
    EXPECT_EQ(tenToThe(-INF), 0.0);
}

TEST(SumInLog10Test, SumsRelativeToLargest) {
    const std::vector<double> allMinusInf{-INF, -INF};
    // Working relative to the largest value would subtract -INF from -INF here and give NaN, so an
    // all-zero input needs its own result. The second pointer is one past the last value.
    EXPECT_EQ(sumInLog10(allMinusInf.data(), allMinusInf.data() + 2), -INF);
    const std::vector<double> tenths{-1.0, -2.0, -INF, -3.0};
    // 0.1 + 0.01 + 0 + 0.001 = 0.111, whose log10 is -0.95468; the -INF entry adds nothing.
    testkit::expectRelativelyNear(-0.95467702121334257, sumInLog10(tenths.data(), tenths.data() + 4), 1e-15);
    // Values far below what 10^v can hold as a double still sum correctly.
    const std::vector<double> tiny{-400.0, -400.0, -400.0};
    // Three equal terms add log10(3) = 0.4771 to the common value.
    testkit::expectRelativelyNear(-400.0 + 0.47712125471966244, sumInLog10(tiny.data(), tiny.data() + 3), 1e-15);
    const std::vector<double> single{-7.5};
    // A single value is its own maximum and adds log10(1) = 0, so it must come back without any
    // rounding.
    EXPECT_EQ(sumInLog10(single.data(), single.data() + 1), -7.5);
}

// One input with the two switches of the normalisation and the values it must leave behind.
struct NormaliseCase {
    std::string name;
    std::vector<double> values;
    // maxOnly subtracts the largest value and leaves log10 values whatever keepLog10 says. Without
    // it the values are scaled to sum to 1, and keepLog10 chooses between log10 values and plain
    // probabilities.
    bool keepLog10, maxOnly;
    std::vector<double> expected;
};

class Log10ToProbabilitiesTest : public testing::TestWithParam<NormaliseCase> {};

TEST_P(Log10ToProbabilitiesTest, Normalises) {
    const NormaliseCase& c = GetParam();
    // The function overwrites its range, so it works on a copy and the shared case stays intact.
    std::vector<double> v = c.values;
    log10ToProbabilities(v.data(), v.data() + v.size(), c.keepLog10, c.maxOnly);
    // The loop below indexes both vectors, so a case with lists of unequal length has to stop
    // here.
    ASSERT_EQ(v.size(), c.expected.size());
    for (size_t i = 0; i < v.size(); ++i) {
        SCOPED_TRACE(i);
        if (std::isinf(c.expected[i]))
            EXPECT_EQ(v[i], c.expected[i]);
        else
            testkit::expectRelativelyNear(c.expected[i], v[i], 1e-14);
    }
}

// Weights 1, 0.1 and 0 sum to 1.1 and give 0.909, 0.0909 and 0. With maxOnly, -5 and -2.5 become
// -2.5 and 0. If all values are -INF there is no sum to divide by: the result is then uniform, 1/4
// for four values or log10(1/2) for two, and 0 for each with maxOnly.
INSTANTIATE_TEST_SUITE_P(
    Modes, Log10ToProbabilitiesTest,
    testing::Values(
        NormaliseCase{"EqualPair", {-3.0, -3.0}, false, false, {0.5, 0.5}},
        NormaliseCase{"Probabilities", {0.0, -1.0, -INF}, false, false, {1.0 / 1.1, 0.1 / 1.1, 0.0}},
        NormaliseCase{"KeepLog10",
                      {-2.0, -2.0, -2.0},
                      true,
                      false,
                      {-0.47712125471966244, -0.47712125471966244, -0.47712125471966244}},
        NormaliseCase{"MaxOnly", {-5.0, -2.5, -INF}, true, true, {-2.5, 0.0, -INF}},
        NormaliseCase{"MaxOnlyWinsOverKeep", {1.0, 3.0}, false, true, {-2.0, 0.0}},
        NormaliseCase{"AllMinusInfProbabilities", {-INF, -INF, -INF, -INF}, false, false, {0.25, 0.25, 0.25, 0.25}},
        NormaliseCase{"AllMinusInfLog10", {-INF, -INF}, true, false, {-0.3010299956639812, -0.3010299956639812}},
        NormaliseCase{"AllMinusInfMaxOnly", {-INF, -INF}, false, true, {0.0, 0.0}},
        NormaliseCase{"Empty", {}, false, false, {}}),
    [](const testing::TestParamInfo<NormaliseCase>& info) { return info.param.name; });

TEST(Log10IntegersTest, NegativeAndZero) {
    EXPECT_TRUE(std::isnan(log10OfInt(-1)));
    EXPECT_TRUE(std::isnan(log10OfFactorial(-1)));
    // Zero is a valid argument with a defined limit, unlike negative numbers, which give NaN.
    EXPECT_EQ(log10OfInt(0), -INF);
    EXPECT_EQ(log10OfFactorial(0), 0.0);
    EXPECT_EQ(log10OfInt(1000000), 6.0);  // beyond the table
    // Choosing more than there are gives NaN, not the -INF that a count of zero ways would
    // suggest.
    EXPECT_TRUE(std::isnan(log10Choose(3, 5)));
    EXPECT_TRUE(std::isnan(log10Choose(-1, 0)));
    EXPECT_TRUE(std::isnan(log10Choose(4, -1)));
}

struct ChooseCase {
    int n, k;
    double expected;  // log10 C(n, k), computed exactly
    double tolerance = 1e-12;
};

TEST(Log10IntegersTest, ChooseMatchesReference) {
    // C(5, 2) = 10 gives exactly 1. The pair n = 200 and n = 201 lies on both sides of the end of
    // a table with 201 entries, which covers 0 to 200.
    const ChooseCase cases[] = {
        {0, 0, 0.0},
        {5, 2, 1.0},
        {10, 10, 0.0},
        {200, 100, 58.956881330608676},
        {201, 100, 59.255756014246522},  // n beyond the initial table
        {250, 3, 6.4104397862103466},
        {1000, 500, 299.43182715186374},
        // Beyond the table, a difference of log-gammas near 4.6e5: absolute
        // rounding error of about 1e-10.
        {100000, 3, 14.221835720673324, 1e-9},
    };
    for (const ChooseCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "C(" << c.n << ", " << c.k << ")");
        EXPECT_NEAR(c.expected, log10Choose(c.n, c.k), c.tolerance);
    }
}

TEST(Log10IntegersTest, GrowingKeepsValues) {
    // Both values have to be taken before the tables grow, because afterwards the same calls can
    // be answered from the tables.
    const double before = log10OfFactorial(260);  // lgamma path
    const double intBefore = log10OfInt(259);
    growLog10Tables(10);  // smaller than the table: nothing
    EXPECT_GE(log10Tables.log10Int.size(), 201u);
    growLog10Tables(300);
    // An ASSERT, since entries 200 and 201 are read directly below and must exist.
    ASSERT_GE(log10Tables.log10Int.size(), 300u);
    EXPECT_EQ(log10Tables.log10Int.size(), log10Tables.log10Factorial.size());
    // A log-gamma value and a running sum of logarithms round differently, so the factorial is
    // compared with a tolerance, while the plain integer logarithm below must not change at all.
    testkit::expectRelativelyNear(before, log10OfFactorial(260), 1e-13);  // now the running sum
    EXPECT_EQ(intBefore, log10OfInt(259));
    // Follows from n! = (n - 1)! * n. Entry 201 is the first one past a table of 201 entries, so
    // this checks that growing continues the sum from the last old entry.
    EXPECT_EQ(log10Tables.log10Factorial[200] + log10Tables.log10Int[201], log10Tables.log10Factorial[201]);
}

struct PmfCase {
    int n, k;
    double x;  // log10 p
    double expected;
    double tolerance = 1e-12;
};

// The cases k = 0 and k = n leave one factor standing: for n = 5 and p = 0.2, no success gives 5 *
// log10(0.8) = -0.4846, and for p = 0.9, five successes give 5 * log10(0.9) = -0.2288.
TEST(Log10BinomialPmfTest, MatchesReference) {
    // log10 C(n, k) + k x + (n - k) log10(1 - 10^x) at 40 digits, for the
    // double x given.
    const PmfCase cases[] = {
        {10, 3, -0.5228787452803375, -0.57376870969359005},
        {100, 50, -0.3010299956639812, -1.0991456566264019},
        {1000, 10, -2.0, -0.90052581477579577},
        {5, 0, -0.6989700043360189, -0.48455006504028201},
        {5, 5, -0.04575749056067512, -0.22878745280337561},
        {300, 150, -0.3010299956639812, -1.3369824772729617},
        {20, 7, -3.0, -16.116234889019521},
        // 1 - 10^x for p near 1 cancels about six digits.
        {60, 59, -4.3429469905063754e-07, -4.2218743730036004, 1e-10},
    };
    for (const PmfCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "n " << c.n << " k " << c.k << " x " << c.x);
        EXPECT_NEAR(c.expected, log10BinomialPmf(c.n, c.k, c.x), c.tolerance);
    }
}

TEST(Log10BinomialPmfTest, EdgesOfTheProbability) {
    // Up to 1e-18 above 0 p counts as 1; further above it is no probability.
    EXPECT_EQ(log10BinomialPmf(10, 4, 1e-19), 4 * 1e-19 + log10Choose(10, 4));
    // The limit itself is still accepted. The expected value is k x plus the binomial, without a
    // term for the failures.
    EXPECT_EQ(log10BinomialPmf(10, 4, 1e-18), 4 * 1e-18 + log10Choose(10, 4));
    EXPECT_TRUE(std::isnan(log10BinomialPmf(10, 4, 1e-17)));
    EXPECT_TRUE(std::isnan(log10BinomialPmf(10, 4, 1e-10)));
    // p = 1: every trial succeeds; p = 0: none does.
    EXPECT_EQ(log10BinomialPmf(7, 7, 0.0), 0.0);
    EXPECT_EQ(log10BinomialPmf(7, 6, 0.0), -INF);
    // The plain formula would multiply k = 0 by -INF and give NaN, so p = 0 has to be handled
    // apart from it.
    EXPECT_EQ(log10BinomialPmf(7, 0, -INF), 0.0);
    EXPECT_EQ(log10BinomialPmf(7, 1, -INF), -INF);
    // More successes than trials is an invalid argument and gives NaN, unlike the impossible but
    // valid counts above, which give -INF.
    EXPECT_TRUE(std::isnan(log10BinomialPmf(3, 4, -1.0)));
}

// Two samples given as a table of tied values. Each pair of counts belongs to one distinct value,
// in ascending order, and says how often sample 1 and sample 2 hold it; the two columns therefore
// add up to m and n.
struct RankSumCase {
    std::string name;
    // direction steers the continuity correction of the normal path; the exact path ignores it.
    int direction, m, n;
    std::vector<std::pair<int, int>> counts;
    double expected;
};

class RankSumZScoreTest : public testing::TestWithParam<RankSumCase> {};

// Reference values from an independent computation: samples expanded with
// average ranks, the exact path by enumerating every subset of positions in
// rational arithmetic, then the normal quantile at 40 digits.
TEST_P(RankSumZScoreTest, MatchesReference) {
    const RankSumCase& c = GetParam();
    // The direction is passed by address because it is optional, as the null pointers further down
    // show.
    testkit::expectRelativelyNear(c.expected, rankSumZScore(&c.direction, c.m, c.n, c.counts), 1e-13, 1e-14);
}

// Samples of up to nine values each take the exact path, and ten in one of them leads to the
// normal one. ExactNoTies: 1 of 20 arrangements is as low as the observed one, counted half, so p
// = 0.025 and z = -1.96. NormalTenOne: U = 7, mean 5, tie-corrected deviation 2.977. Directions 0
// and 1 give (2 - 0.5) / 2.977 = 0.504, and -1 gives (2 + 0.5) / 2.977 = 0.840. If all values tie,
// the variance is 0 and the score must be 0.
INSTANTIATE_TEST_SUITE_P(
    Paths, RankSumZScoreTest,
    testing::Values(
        RankSumCase{"ExactNoTies", 0, 3, 3, {{1, 0}, {1, 0}, {1, 0}, {0, 1}, {0, 1}, {0, 1}}, -1.9599639845400542},
        RankSumCase{"ExactSample1Low", 0, 4, 5, {{2, 0}, {1, 1}, {0, 1}, {1, 2}, {0, 1}}, -1.5932188180230504},
        RankSumCase{"ExactTies", 0, 6, 7, {{2, 1}, {1, 3}, {0, 2}, {3, 1}}, 0.16285910464432645},
        RankSumCase{"ExactNineNine",
                    0,
                    9,
                    9,
                    {{1, 0}, {2, 1}, {0, 2}, {1, 1}, {3, 0}, {0, 2}, {1, 1}, {1, 2}},
                    -0.85655536547781143},
        RankSumCase{"ExactDirectionIgnored", 1, 6, 7, {{2, 1}, {1, 3}, {0, 2}, {3, 1}}, 0.16285910464432645},
        RankSumCase{"NormalTenOne", 0, 10, 1, {{3, 0}, {0, 1}, {2, 0}, {5, 0}}, 0.50383147365577892},
        RankSumCase{"NormalTenOneDown", -1, 10, 1, {{3, 0}, {0, 1}, {2, 0}, {5, 0}}, 0.83971912275963153},
        RankSumCase{"NormalTenOneUp", 1, 10, 1, {{3, 0}, {0, 1}, {2, 0}, {5, 0}}, 0.50383147365577892},
        RankSumCase{"NormalTies", 0, 12, 15, {{3, 1}, {0, 4}, {2, 2}, {4, 0}, {1, 5}, {2, 3}}, -0.56946010931018463},
        RankSumCase{"NormalTiesUp", 1, 12, 15, {{3, 1}, {0, 4}, {2, 2}, {4, 0}, {1, 5}, {2, 3}}, -0.6189783796849833},
        RankSumCase{"NormalTiesNegativeDirection",
                    -7,
                    12,
                    15,
                    {{3, 1}, {0, 4}, {2, 2}, {4, 0}, {1, 5}, {2, 3}},
                    -0.56946010931018463},
        RankSumCase{"NormalTenTen",
                    0,
                    10,
                    10,
                    {{1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0},
                     {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}},
                    -3.7418482827913495},
        RankSumCase{"AllTiedExact", 0, 3, 4, {{3, 4}}, 0.0}, RankSumCase{"AllTiedNormal", 1, 10, 12, {{10, 12}}, 0.0}),
    [](const testing::TestParamInfo<RankSumCase>& info) { return info.param.name; });

TEST(RankSumZScoreTest, EmptySampleAndMissingDirection) {
    const std::vector<std::pair<int, int>> counts{{0, 2}, {0, 3}};
    EXPECT_TRUE(std::isnan(rankSumZScore(nullptr, 0, 5, counts)));
    EXPECT_TRUE(std::isnan(rankSumZScore(nullptr, 5, 0, std::vector<std::pair<int, int>>{{2, 0}, {3, 0}})));
    const std::vector<std::pair<int, int>> normal{{3, 1}, {0, 4}, {2, 2}, {4, 0}, {1, 5}, {2, 3}};
    const int zero = 0;
    // A null direction has to act like a direction of 0.
    EXPECT_EQ(rankSumZScore(nullptr, 12, 15, normal), rankSumZScore(&zero, 12, 15, normal));
}

// The exact path against plain enumeration of every arrangement of the
// pooled values over random small samples with ties.
TEST(RankSumZScoreTest, ExactPathMatchesEnumeration) {
    // A fixed seed gives the same samples in every run.
    std::mt19937 rng(17);
    for (int round = 0; round < 40; ++round) {
        const int groups = 1 + static_cast<int>(rng() % 5);
        std::vector<std::pair<int, int>> counts(groups);
        int m = 0, n = 0;
        // Either count may be 0, so groups that hold no value at all occur too and must not
        // disturb the ranks.
        for (auto& [c1, c2] : counts) {
            c1 = static_cast<int>(rng() % 3);
            c2 = static_cast<int>(rng() % 3);
            m += c1;
            n += c2;
        }
        // Five groups of two can reach 10 values, which would leave the exact path; an empty
        // sample has no score.
        if (m == 0 || n == 0 || m > 9 || n > 9) continue;
        // Pooled doubled ranks and observed doubled U.
        std::vector<int> rank2;
        // Twice U is twice the rank sum of sample 1 minus m(m + 1). Doubling keeps average ranks
        // of ties whole, so the comparisons below are exact.
        int before = 0, observed = -m * (m + 1);
        for (const auto& [c1, c2] : counts) {
            const int t = c1 + c2;
            // The t tied values follow `before` smaller ones and share the average of their ranks.
            // With before = 3 and t = 2 these are ranks 4 and 5, average 4.5, doubled 9 = 2 + 6 +
            // 1.
            for (int i = 0; i < t; ++i) rank2.push_back(t + 2 * before + 1);
            observed += c1 * (t + 2 * before + 1);
            before += t;
        }
        // The labels start in sorted order, so next_permutation visits each distinct arrangement
        // exactly once before it returns false.
        std::string labels = std::string(m, '0') + std::string(n, '1');
        long less = 0, equal = 0, all = 0;
        do {
            int d = -m * (m + 1);
            for (size_t i = 0; i < labels.size(); ++i)
                if (labels[i] == '0') d += rank2[i];
            ++all;
            less += d < observed;
            equal += d == observed;
        } while (std::next_permutation(labels.begin(), labels.end()));
        // Arrangements equal to the observed one count half, so p = (2 less + equal) / (2 all),
        // and the normal quantile of p is -sqrt(2) erfcInv(2p). The observed arrangement is among
        // those counted, so equal is at least 1 and the argument stays strictly between 0 and 2.
        const double expected = -std::sqrt(2.0) * erfcInv(static_cast<double>(2 * less + equal) / all);
        SCOPED_TRACE(round);
        testkit::expectRelativelyNear(expected, rankSumZScore(nullptr, m, n, counts), 1e-13, 1e-14);
    }
}

}  // namespace
