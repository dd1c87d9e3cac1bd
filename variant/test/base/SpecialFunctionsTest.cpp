/*
 * Compares the special functions and probability distributions with values computed to high
 * precision, and pins how each one handles input outside its domain. DPSI, DCSEVL and DINITS write
 * a framed report to standard error, which the tests capture around each call and compare as text;
 * DPSI also throws for its fatal errors. The inverse error function and the normal quantile return
 * infinity at the ends of their range and NaN beyond it. The beta, gamma, binomial and
 * hypergeometric functions throw std::domain_error instead. Inverses are checked by feeding the
 * expected result of the forward function back in.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "base/Exception.h"
#include "base/math/SpecialFunctions.h"
#include "support/TestSupport.h"

namespace {

constexpr double POSITIVE_INFINITY = std::numeric_limits<double>::infinity();
// The line that opens and closes each report.
const std::string DOLLARS(72, '$');

// One argument and its reference result, used for both the psi and the inverse erfc tables.
struct ValueCase {
    double x;
    double expected;
};

// psi at the double nearest each argument, computed at 40 digits.
const ValueCase PSI_CASES[] = {
    {1, -0.57721566490153286},    {0.5, -1.9635100260214235},   {1.5, 0.036489973978576521},
    {2.25, 0.57254646662373459},  {5.7, 1.6501897670785902},    {9.99, 2.2507003728312011},
    {10, 2.2517525890667211},     {10.5, 2.3030010342976864},   {11, 2.3517525890667211},
    {25, 3.198742512851974},      {1000, 6.9072551956488121},   {1e8, 18.420680738952365},
    {-0.3, 2.1133097796353989},   {-2.5, 1.1031566406452432},   {-10.5, 2.3982391295357816},
    {-11.3, 4.7508990688033259},  {-20.7, 0.77159318508250554}, {1e-5, -1.0000057719921567e+5},
    {0.001, -1000.5755719318103},
};

// The table covers both sides of zero, large arguments and the neighbourhood of the pole at 0,
// where psi(x) is close to -1/x - 0.5772: for x = 1e-5 that gives about -100000.577.
TEST(DpsiTest, MatchesHighPrecisionValues) {
    for (const ValueCase& c : PSI_CASES) {
        SCOPED_TRACE(c.x);
        // GoogleTest allows one capture of standard error at a time, so each one must be read back
        // before the next round starts.
        testing::internal::CaptureStderr();
        const double value = DPSI(c.x);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // no report
        testkit::expectRelativelyNear(c.expected, value, 2e-14);
    }
}

// Psi has a pole at 0. The report is written first and the exception follows, so both can be
// checked after one call.
TEST(DpsiTest, ZeroThrowsAfterFatalReport) {
    testing::internal::CaptureStderr();
    EXPECT_THROW_MSG(DPSI(0.0), RuntimeError, "Error: X is 0.0");
    // The whole report is compared, spaces included. The error number is right-aligned in five
    // columns, which is why "-3" in the warning test has one space less before it than its width
    // of one digit would give.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              " \n" + DOLLARS + "\n SUBPROGRAM DPSI REPORTS ERROR NO.    1\nError: X is 0.0 \n" + DOLLARS + "\n \n");
}

// The negative integers are poles too, but they carry their own error number, 2, and the report
// adds the value of X.
TEST(DpsiTest, NegativeIntegersThrow) {
    for (double x : {-3.0, -12.0}) {
        testing::internal::CaptureStderr();
        EXPECT_THROW_MSG(DPSI(x), RuntimeError, "Error: X is a negative integer");
        const std::string report = testing::internal::GetCapturedStderr();
        SCOPED_TRACE(x);
        EXPECT_NE(report.find(" SUBPROGRAM DPSI REPORTS ERROR NO.    2\nError: X is a negative integer \n"),
                  std::string::npos)
            << report;
        // Built with %g as the report prints it, so -3.0 appears as "-3".
        char valueLine[64];
        snprintf(valueLine, sizeof valueLine, "Error: X\t = %g \n", x);
        EXPECT_NE(report.find(valueLine), std::string::npos) << report;
    }
}

// Just beside a pole psi is finite but badly conditioned. Near -3 it behaves like -1/(x + 3), and
// x + 3 is about -1e-10, which gives about +1e10. This counts as a warning with a negative number,
// and the value is still returned.
TEST(DpsiTest, NearNegativeIntegerWarnsAndReturnsValue) {
    const double x = -3.0000000001;
    testing::internal::CaptureStderr();
    const double value = DPSI(x);
    const std::string report = testing::internal::GetCapturedStderr();
    testkit::expectRelativelyNear(9.9999991738524761e+9, value, 1e-5);  // accuracy is lost here, as the warning says
    // rfind with position 0 matches only at the start, so this is a prefix test. It stops before
    // the value of ERR, which is not pinned.
    EXPECT_EQ(report.rfind(" \n" + DOLLARS +
                               "\n SUBPROGRAM DPSI REPORTS ERROR NO.   -3\n"
                               "Desired precision not achieved because X is too near a negative integer \n"
                               "or a zero of PSI(x) \nTOL\t = 1.49012e-08 \nERR\t = ",
                           0),
              0u)
        << report;
    // %g keeps six significant digits, so -3.0000000001 is printed as -3.
    EXPECT_NE(report.find(" \nX\t = -3 \n" + DOLLARS + "\n \n"), std::string::npos) << report;
    EXPECT_EQ(report.find("Error: "), std::string::npos);  // a warning, not fatal
}

// The Chebyshev sum takes half of the first coefficient: 2/2 + 0*T1 + 1*T2, with T2(t) = 2t^2 - 1.
// At t = 0.5 that is 1 - 0.5 = 0.5, at t = -1 it is 1 + 1 = 2, and with one term just 2/2 = 1
// remains.
TEST(DcsevlTest, EvaluatesWithHalfFirstCoefficient) {
    const double cs[] = {2.0, 0.0, 1.0};  // 1 + T2(t)
    EXPECT_DOUBLE_EQ(DCSEVL(cs, 3, 0.5), 0.5);
    EXPECT_DOUBLE_EQ(DCSEVL(cs, 3, -1.0), 2.0);
    EXPECT_DOUBLE_EQ(DCSEVL(cs, 1, 0.3), 1.0);
    testing::internal::CaptureStderr();
    // No terms is reported but does not throw: the result is 0. A positive error number alone
    // therefore does not mean an exception, as it does in DPSI.
    EXPECT_EQ(DCSEVL(cs, 0, 0.5), 0.0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), " \n" + DOLLARS +
                                                          "\n SUBPROGRAM DCSEVL REPORTS ERROR NO.    1\n"
                                                          "NUMBER OF TERMS .LE. 0 \n\tARG =     0\n" +
                                                          DOLLARS + "\n \n");
}

TEST(DinitsTest, CountsTermsForAccuracy) {
    const double cs[] = {1.0, 0.1, 0.01, 0.001};
    EXPECT_EQ(DINITS(cs, 4, 0.005), 3);
    EXPECT_EQ(DINITS(cs, 4, 0.05), 2);
    EXPECT_EQ(DINITS(cs, 4, 5.0), 1);  // never exceeded: one term
    testing::internal::CaptureStderr();
    // Even the last coefficient, 0.001, is above 1e-20, so nothing can be dropped: all four terms
    // are kept and the report says the accuracy is out of reach.
    EXPECT_EQ(DINITS(cs, 4, 1e-20), 4);
    const std::string tooSmall = testing::internal::GetCapturedStderr();
    EXPECT_NE(tooSmall.find(" SUBPROGRAM DINITS REPORTS ERROR NO.    2\nRequested accuracy ETA is too small. \n"
                            "ETA\t = 1e-20 \n"),
              std::string::npos)
        << tooSmall;
    testing::internal::CaptureStderr();
    // An empty series gives a report and a count of 0, not an exception.
    EXPECT_EQ(DINITS(cs, 0, 0.1), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Number of coefficients < 1 \n\tNOS =     0\n"),
              std::string::npos);
}

// erfc^-1 at the double nearest each argument, computed at 700 digits.
const ValueCase ERFC_INV_CASES[] = {
    {1e-300, 26.209469960516124},
    {1e-20, 6.6015806223551426},
    {4e-16, 5.754832421874781},
    {1e-10, 4.5728249673894853},
    {0.001, 2.3267537655135247},
    {0.0025, 2.1378252338818508},
    {0.01, 1.8213863677184497},
    {0.2, 0.9061938024368232},
    {0.5, 0.47693627620446987},
    {0.9, 0.088855990494257667},
    {1, 0.0},
    {1.2, -0.17914345462129164},
    {1.5, -0.47693627620446987},
    {1.9, -1.1630871536766738},
    {1.9999, -2.7510639057120797},
    {1.999999999999, -5.0420210941134725},
};

// Reference values belong to the double actually passed, not to the decimal written in the table.
// Near 2 this matters: doubles there are about 2.2e-16 apart, so for 1.999999999999 the distance
// to 2, 1e-12, can be off by about one part in 10^4, far more than the tolerance.
TEST(ErfcInvTest, MatchesHighPrecisionValues) {
    for (const ValueCase& c : ERFC_INV_CASES) {
        SCOPED_TRACE(c.x);
        testkit::expectRelativelyNear(c.expected, erfcInv(c.x), 1e-14, 1e-16);
    }
    // A relative bound says little where the expected value is 0, so the centre is also checked
    // exactly.
    EXPECT_EQ(erfcInv(1.0), 0.0);
}

// The ends 0 and 2 are limits and give infinities; outside them the result is NaN, with no
// exception.
TEST(ErfcInvTest, OutsideOpenRange) {
    EXPECT_EQ(erfcInv(0.0), POSITIVE_INFINITY);
    EXPECT_EQ(erfcInv(2.0), -POSITIVE_INFINITY);
    EXPECT_TRUE(std::isnan(erfcInv(-0.5)));
    EXPECT_TRUE(std::isnan(erfcInv(2.5)));
}

// Each pair is used in both directions: x gives p through normalCdf, and p gives x back through
// normalQuantile. The case x = -8 needs the small tail computed directly, because 1 - Phi(8) would
// keep hardly a digit of 6.2e-16 next to 1.
TEST(NormalDistributionTest, CdfAndQuantileMatchReferenceValues) {
    struct Case {
        double x, p;
    };
    // Phi(x) = erfc(-x / sqrt 2) / 2, the far tail included.
    for (const Case& c : {Case{1.96, 0.9750021048517796}, Case{-3, 0.0013498980316300946},
                          Case{0.5, 0.6914624612740131}, Case{-8, 6.220960574271819e-16}}) {
        SCOPED_TRACE(c.x);
        testkit::expectRelativelyNear(c.p, normalCdf(c.x), 1e-13, 0);
        testkit::expectRelativelyNear(c.x, normalQuantile(c.p), 1e-12, 0);
    }
    // The median and the two ends must be exact; a probability above 1 gives NaN.
    EXPECT_EQ(normalQuantile(0.5), 0.0);
    EXPECT_EQ(normalQuantile(0.0), -POSITIVE_INFINITY);
    EXPECT_EQ(normalQuantile(1.0), POSITIVE_INFINITY);
    EXPECT_TRUE(std::isnan(normalQuantile(1.5)));
    EXPECT_EQ(normalCdf(-POSITIVE_INFINITY), 0.0);
}

TEST(ProbabilityFunctionsTest, MatchHighPrecisionValues) {
    // Regularised incomplete beta and gamma at 40 digits; binomial and
    // hypergeometric probabilities from exact rational sums.
    struct Beta {
        double a, b, x, expected;
    };
    for (const Beta& c :
         {Beta{2, 3, 0.4, 0.52480000000000004}, Beta{0.5, 0.5, 0.3, 0.36901011956554538},
          Beta{11, 21, 0.5, 0.96462222700938582}, Beta{100, 200, 0.3, 0.10884306564490976}, Beta{1, 1, 0.75, 0.75}}) {
        SCOPED_TRACE(testing::Message() << "I(" << c.x << "; " << c.a << ", " << c.b << ")");
        testkit::expectRelativelyNear(c.expected, regularizedIncompleteBeta(c.a, c.b, c.x), 1e-13);
        // Goes back from the reference value rather than from the computed one, so an error in the
        // forward function cannot hide one in the inverse.
        testkit::expectRelativelyNear(c.x, inverseRegularizedIncompleteBeta(c.a, c.b, c.expected), 1e-12);
    }
    // `p` and `q` are the lower and upper parts and add up to 1. Both are compared with their own
    // reference, so each must be accurate relative to its own size. For a = 1, P is 1 - exp(-x),
    // about 0.0952 at x = 0.1.
    struct Gamma {
        double a, x, p, q;
    };
    for (const Gamma& c : {Gamma{3, 2, 0.32332358381693654, 0.67667641618306346},
                           Gamma{0.5, 1.5, 0.9167354833364496, 0.083264516663550402},
                           Gamma{10, 12, 0.75760783832948765, 0.24239216167051235},
                           Gamma{50, 40, 0.070335066659394954, 0.92966493334060505},
                           Gamma{1, 0.1, 0.095162581964040427, 0.90483741803595957}}) {
        SCOPED_TRACE(testing::Message() << "P(" << c.a << ", " << c.x << ")");
        testkit::expectRelativelyNear(c.p, regularizedGammaP(c.a, c.x), 1e-13);
        testkit::expectRelativelyNear(c.q, regularizedGammaQ(c.a, c.x), 1e-13);
    }
    // `expected` is the chance of at most k successes. With k = 0 it is the chance of none, 0.9^5
    // = 0.59049, and with k equal to the number of trials it is 1.
    struct Binomial {
        int k, trials;
        double p, expected;
    };
    for (const Binomial& c : {Binomial{3, 10, 0.3, 0.6496107184}, Binomial{0, 5, 0.1, 0.59049},
                              Binomial{49, 100, 0.5, 0.46020538130641062}, Binomial{10, 10, 0.7, 1.0}}) {
        SCOPED_TRACE(testing::Message() << "binomial " << c.k << " of " << c.trials << " at " << c.p);
        testkit::expectRelativelyNear(c.expected, binomialCdf(c.k, c.trials, c.p), 1e-13);
    }
    // Both ends of the range are covered: at k = 0 the cumulative value equals the single
    // probability, and at k = 5 of 5 successes it reaches 1.
    struct Hyper {
        int k, successes, draws, population;
        double pmf, cdf;
    };
    for (const Hyper& c : {Hyper{2, 5, 10, 50, 0.20983971757065453, 0.9517396968037909},
                           Hyper{0, 5, 10, 50, 0.31056278200456871, 0.31056278200456871},
                           Hyper{5, 5, 10, 50, 1.1893749174045196e-4, 1.0},
                           Hyper{3, 20, 10, 40, 0.10425494296462038, 0.13667152376829796},
                           Hyper{7, 30, 10, 40, 0.28820027821326134, 0.48505548438136074}}) {
        SCOPED_TRACE(testing::Message() << "hypergeometric " << c.k << " " << c.successes << " " << c.draws << " "
                                        << c.population);
        testkit::expectRelativelyNear(c.pmf, hypergeometricPmf(c.k, c.successes, c.draws, c.population), 1e-13);
        testkit::expectRelativelyNear(c.cdf, hypergeometricCdf(c.k, c.successes, c.draws, c.population), 1e-13);
    }
}

// Bad parameters throw here instead of returning NaN. Shapes of zero or below, arguments outside
// their range, a negative number of trials and probabilities outside 0 to 1 are all refused. A
// hypergeometric count that cannot occur, such as 6 drawn of 5 or -1, is an error too, not a
// probability of 0.
TEST(ProbabilityFunctionsTest, DomainErrorsThrow) {
    EXPECT_THROW(regularizedIncompleteBeta(-1.0, 2.0, 0.5), std::domain_error);
    EXPECT_THROW(regularizedIncompleteBeta(1.0, 2.0, 1.5), std::domain_error);
    EXPECT_THROW(inverseRegularizedIncompleteBeta(0.0, 2.0, 0.5), std::domain_error);
    EXPECT_THROW(inverseRegularizedIncompleteBeta(1.0, 2.0, -0.5), std::domain_error);
    EXPECT_THROW(regularizedGammaP(0.0, 1.0), std::domain_error);
    EXPECT_THROW(regularizedGammaQ(1.0, -1.0), std::domain_error);
    EXPECT_THROW(binomialCdf(1, -1, 0.5), std::domain_error);
    EXPECT_THROW(binomialCdf(1, 10, 1.5), std::domain_error);
    EXPECT_THROW(hypergeometricPmf(6, 5, 10, 50), std::domain_error);   // more successes drawn than exist
    EXPECT_THROW(hypergeometricCdf(1, 60, 10, 50), std::domain_error);  // more successes than items
    EXPECT_THROW(hypergeometricPmf(-1, 5, 10, 50), std::domain_error);
}

}  // namespace
