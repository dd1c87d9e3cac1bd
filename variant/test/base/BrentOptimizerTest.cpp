/*
 * Checks a one-dimensional optimizer that takes a function, a minimise flag, two bounds and a
 * start point, and returns the best argument with its value. The early tests pin exact behaviour
 * on a parabola and on recorded evaluations: iteration limits, bound order and an empty function.
 * The parameterized test then runs functions with known optima and allows an error derived from
 * the tolerances.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "base/math/BrentOptimizer.h"

namespace {

double parabola(double x) {
    return -(x - 0.3) * (x - 0.3);
}

TEST(BrentOptimizerTest, MaximisesParabola) {
    const BrentOptimizer brent(30, 0.01, 0.01);
    const auto [x, fx] = brent.optimize(parabola, false, 0.1, 0.5, 0.4);
    // The search stops once the bracket lies within 2 * tol1 of x.
    EXPECT_NEAR(x, 0.3, 2 * (0.01 * x + 0.01));
    // Exact equality holds because the returned value must be an actual evaluation at x, not an
    // estimate from a fitted curve.
    EXPECT_EQ(fx, parabola(x));
}

TEST(BrentOptimizerTest, LimitOfOneReturnsBetterOfStartAndOneStep) {
    const BrentOptimizer brent(1, 0.01, 0.01);
    const auto [x, fx] = brent.optimize(parabola, false, 0.1, 0.5, 0.4);
    // First step: golden section from x = 0.4 toward the far end 0.1.
    const double u = 0.4 + 0.3819659948348999 * (0.1 - 0.4);
    // The step lands at about 0.2854, only 0.0146 from the peak at 0.3, whereas the start is 0.1
    // away, so the step wins.
    EXPECT_EQ(x, u);
    EXPECT_EQ(fx, parabola(u));
    // When the step is worse than the start, the start is kept.
    const auto [x2, fx2] = brent.optimize([](double v) { return -std::fabs(v - 0.39); }, false, 0.1, 0.5, 0.4);
    // Here the step is about 0.105 from the peak at 0.39 and the start only 0.01, so the start
    // must be returned.
    EXPECT_EQ(x2, 0.4);
    EXPECT_EQ(fx2, -std::fabs(0.4 - 0.39));
}

TEST(BrentOptimizerTest, NonPositiveLimitNeverEndsByCount) {
    const BrentOptimizer unlimited(1000, 0.01, 0.01);
    const auto expected = unlimited.optimize(parabola, false, 0.1, 0.5, 0.4);
    for (int limit : {0, -5}) {
        SCOPED_TRACE(limit);
        int calls = 0;
        const BrentOptimizer brent(limit, 0.01, 0.01);
        const auto result = brent.optimize(
            [&](double v) {
                ++calls;
                return parabola(v);
            },
            false, 0.1, 0.5, 0.4);
        EXPECT_EQ(result, expected);
        // A limit of 1 allows two evaluations, the start and one step. More than two shows that
        // zero and negative limits were not treated as a tiny count.
        EXPECT_GT(calls, 2);
    }
}

TEST(BrentOptimizerTest, ReturnsBestPointSeenWhenLimitEndsSearch) {
    // With zero tolerances only the limit ends the search: exactly limit + 1
    // evaluations, and the result is the best of them.
    for (bool minimize : {true, false}) {
        SCOPED_TRACE(minimize);
        std::vector<std::pair<double, double>> seen;
        const auto f = [&](double v) {
            const double value = std::sin(3 * v) + 0.1 * v;
            seen.emplace_back(v, value);
            return value;
        };
        const BrentOptimizer brent(7, 0.0, 0.0);
        const auto result = brent.optimize(f, minimize, -2.0, 3.0, 0.5);
        // The start point costs one evaluation on top of the 7 steps, which gives 8.
        ASSERT_EQ(seen.size(), 8u);
        auto best = seen.front();
        for (const auto& p : seen)
            if (minimize ? p.second < best.second : p.second > best.second) best = p;
        EXPECT_EQ(result, best);
    }
}

TEST(BrentOptimizerTest, ReversedBoundsAreSwapped) {
    const BrentOptimizer brent(30, 0.01, 0.01);
    // Both calls must agree exactly, so swapping the bounds has to happen before the first step is
    // chosen.
    EXPECT_EQ(brent.optimize(parabola, false, 0.5, 0.1, 0.4), brent.optimize(parabola, false, 0.1, 0.5, 0.4));
}

TEST(BrentOptimizerTest, EmptyFunctionThrows) {
    const BrentOptimizer brent(30, 0.01, 0.01);
    // Calling an empty std::function throws this exception, and the optimizer must let it through
    // to the caller.
    EXPECT_THROW(brent.optimize(std::function<double(double)>(), true, 0.0, 1.0, 0.5), std::bad_function_call);
}

struct OptimumCase {
    std::string name;
    std::function<double(double)> f;
    bool minimize;
    double lower, upper, start;
    double optimum;  // the known optimising argument
};

class BrentKnownOptimaTest : public testing::TestWithParam<OptimumCase> {};

TEST_P(BrentKnownOptimaTest, FindsOptimum) {
    const OptimumCase& c = GetParam();
    constexpr double REL = 1e-6, ABS = 1e-6;
    const BrentOptimizer brent(200, REL, ABS);
    const auto [x, fx] = brent.optimize(c.f, c.minimize, c.lower, c.upper, c.start);
    // The allowance follows the stopping rule and grows with x: near pi it is about 8.3e-6. The
    // extra 1e-12 leaves room for rounding.
    EXPECT_NEAR(x, c.optimum, 2 * (REL * std::fabs(x) + ABS) + 1e-12);
    EXPECT_EQ(fx, c.f(x));
}

// The log-likelihood peaks where 7/p equals 3/(1-p), so at p = 0.7, and its bounds keep both
// logarithms finite. Two cases have their optimum on a bound, where the slope is not zero, and
// Kink has no derivative at its peak, so the search can't depend on a smooth interior optimum.
INSTANTIATE_TEST_SUITE_P(
    Functions, BrentKnownOptimaTest,
    testing::Values(
        OptimumCase{"CosineMinimum", [](double v) { return std::cos(v); }, true, 2.0, 5.0, 3.0, M_PI},
        OptimumCase{"ShiftedParabola", [](double v) { return (v - 2) * (v - 2) + 1; }, true, 0.0, 5.0, 0.5, 2.0},
        OptimumCase{"FlatQuartic", [](double v) { return std::pow(v - 1.0, 4); }, true, -3.0, 4.0, 3.5, 1.0},
        OptimumCase{"BinomialLogLikelihood", [](double p) { return 7 * std::log(p) + 3 * std::log(1 - p); }, false,
                    0.01, 0.99, 0.5, 0.7},
        OptimumCase{"MinimumAtLowerBound", [](double v) { return v; }, true, 1.0, 3.0, 2.0, 1.0},
        OptimumCase{"MaximumAtUpperBound", [](double v) { return std::log(v); }, false, 0.5, 4.0, 1.0, 4.0},
        OptimumCase{"Kink", [](double v) { return -std::fabs(v - 1.234); }, false, -10.0, 10.0, 7.0, 1.234}),
    [](const testing::TestParamInfo<OptimumCase>& info) { return info.param.name; });

}  // namespace
