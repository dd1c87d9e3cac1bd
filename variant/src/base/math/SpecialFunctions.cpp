/*
 * Evaluates the psi function from Chebyshev series, wraps Boost.Math distributions and special
 * functions, and prints numeric fault reports to stderr. DPSI chooses a coefficient table by the
 * size of its argument, sums it with DCSEVL over a length that DINITS fixed once, and reports
 * poles and lost precision. A report is built in pieces: reportMathError must come first because
 * it sets the shared level that later pieces obey, and a '.' terminator closes it. digamma is a
 * separate evaluation for positive arguments that uses neither the tables nor the reports.
 */
#include "base/math/SpecialFunctions.h"

#include <algorithm>
#include <boost/math/distributions/binomial.hpp>
#include <boost/math/distributions/hypergeometric.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/special_functions/beta.hpp>
#include <boost/math/special_functions/erf.hpp>
#include <boost/math/special_functions/gamma.hpp>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>

#include "base/ErrorMessage.h"
#include "base/Exception.h"

namespace {

// Chebyshev coefficients (first one counted at half weight) of psi(1 + y) on
// y in [0, 1], argument 2y - 1.
constexpr double PSICS[42] = {
    -3.8057080835217922e-2,  4.9141539302938713e-1,  -5.681574782124473e-2,   8.3578212259143131e-3,
    -1.3332328579943426e-3,  2.2031328706930825e-4,  -3.7040238178456884e-5,  6.2837936548549899e-6,
    -1.071263908506185e-6,   1.8312839465484166e-7,  -3.135350936180851e-8,   5.3728087762007766e-9,
    -9.2116814159784276e-10, 1.5798126521481823e-10, -2.7098646132380443e-11, 4.6487228599096835e-12,
    -7.975272563830369e-13,  1.3682723857476992e-13, -2.3475156060658973e-14, 4.0276307155603541e-15,
    -6.9102518531179038e-16, 1.185604713886335e-16,  -2.0341689616261559e-17, 3.4900749686463044e-18,
    -5.9880146934976711e-19, 1.0273801628080588e-19, -1.7627049424561071e-20, 3.024322801815692e-21,
    -5.1889168302092314e-22, 8.9027730345845714e-23, -1.5274742899426728e-23, 2.6207314798962083e-24,
    -4.4964642738220698e-25, 7.7147129596345091e-26, -1.3236354761887703e-26, 2.2709994362408219e-27,
    -3.8964190215374774e-28, 6.6851981388856447e-29, -1.1469986654912999e-29, 1.9679385886589648e-30,
    -3.3764488189354992e-31, 5.7930703192562736e-32,
};

// Chebyshev coefficients of psi(x) - ln(x) + 1 / (2x) for x >= 10, argument
// 2 (10 / x)^2 - 1.
constexpr double APSICS[16] = {
    -8.3271079106929076e-4, -4.1625184219273935e-4,  1.0343156097874129e-7,  -1.2146818413590415e-10,
    3.1136943199835616e-13, -1.3646133719317704e-15, 9.0205175131541657e-18, -8.3154299742159146e-20,
    1.0122425707390725e-21, -1.5627024943562251e-23, 2.965427168089039e-25,  -6.7468688676570152e-27,
    1.8034531169718486e-28, -5.5690161824485176e-30, 1.9586792261075127e-31, -7.7519589214980011e-33,
};

constexpr double EPS = 2.220446049250313e-16;          // 2^-52
constexpr double TOL = 1.4901161193847656e-08;         // sqrt(EPS), the accuracy demanded
constexpr double XBIG = 94906265.62425154;             // above it the asymptotic term is 0
constexpr double SERIES_ETA = 1.1102230246251566e-17;  // a tenth of 2^-53
constexpr double PI = 3.14159265358979323846;
constexpr int DCSEVL_MAX_TERMS = 1000;

// How many leading coefficients of each table are summed; the tail beyond them is too small to
// matter at SERIES_ETA.
struct PsiTerms {
    int psics;
    int apsics;
};

// Series lengths, fixed once (thread-safe) on the first call of DPSI.
const PsiTerms& psiTerms() {
    static const PsiTerms terms{DINITS(PSICS, 42, SERIES_ETA), DINITS(APSICS, 16, SERIES_ETA)};
    return terms;
}

// Report state: the process-wide level offset and the effective level of the
// report under way.
std::mutex reportMutex;
constexpr int LEVEL_OFFSET = 0;
// Written by reportMathError and read by the pieces that follow, in both cases under reportMutex.
int reportLevel = 0;

constexpr char DOLLAR_LINE[] = "$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$";

// The caller must hold reportMutex. Locking it again here would deadlock, since std::mutex is not
// recursive.
void endReportLocked() {
    if (reportLevel < -1) return;
    fprintf(stderr, "%s\n \n", DOLLAR_LINE);
}

void finishReportEntry(char terminator) {
    if (terminator == '.') endReportLocked();
}

// The fatal DPSI faults: report, then fail the call.
[[noreturn]] void psiAtZero() {
    reportMathError("DPSI", 1, 2, "X is 0.0", '.');
    throw RuntimeError(errorMessage("X is 0.0"));
}

[[noreturn]] void psiAtNegativeInteger(double x) {
    // The comma keeps the report open so that the value of x can close it before the throw.
    reportMathError("DPSI", 2, 2, "X is a negative integer", ',');
    reportMathValue("X", '.', x);
    throw RuntimeError(errorMessage("X is a negative integer"));
}

// Warns when x is so close to a negative integer (b = pi / tan(pi x) large)
// that psi lost the demanded accuracy.
void checkPsiPrecision(double x, double b, double psi) {
    // Near a pole the slope of pi / tan(pi x) is about -b * b, so a relative rounding error EPS in
    // x shifts psi by about EPS * x * b * b. Dividing by psi makes that a relative error.
    const double quotient = EPS * x * b * b / psi;
    // A NaN quotient must be replaced explicitly: NaN <= TOL is false, so it would otherwise raise
    // the warning.
    const double err = std::isnan(quotient) ? EPS : std::max(std::fabs(quotient), EPS);
    if (err <= TOL) return;
    // This is only a warning at level 1: nothing is thrown, and DPSI still returns its value.
    reportMathError("DPSI", -3, 1, "Desired precision not achieved because X is too near a negative integer", ',');
    reportMathMore("or a zero of PSI(x)", ',');
    reportMathValue("TOL", ',', TOL);
    reportMathValue("ERR", ',', err);
    reportMathValue("X", '.', x);
}

bool isNegativeInteger(double x) {
    // From 2^52 upward in magnitude every double is an integer, so all negative x that large, and
    // -inf, count as poles.
    return x < 0.0 && x == std::floor(x);
}

// erfcInv answers outside (0, 2) with NaN or an infinity instead of throwing.
using ErfcInvPolicy =
    boost::math::policies::policy<boost::math::policies::domain_error<boost::math::policies::ignore_error>,
                                  boost::math::policies::overflow_error<boost::math::policies::ignore_error>>;

// The normal distribution in double precision throughout (the hybrid tail
// probability of the segmentation calls it millions of times).
using DoublePolicy = boost::math::policies::policy<boost::math::policies::promote_double<false>>;
using Normal = boost::math::normal_distribution<double, DoublePolicy>;

void checkHypergeometric(int k, int successes, int draws, int population) {
    // Negative counts must be caught here, before k is cast to unsigned and would turn into a huge
    // value.
    if (k < 0 || successes < 0 || draws < 0 || population < 0 || successes > population || draws > population)
        throw std::domain_error("hypergeometric distribution: arguments out of range");
}

}  // namespace

double DCSEVL(const double* cs, int n, double t) {
    if (n < 1) {
        reportMathError("DCSEVL", 1, 0, "NUMBER OF TERMS .LE. 0", ',');
        reportMathInteger("ARG", n, '.');
        return 0.0;
    }
    // Too many terms are reported, yet the sum is still formed over all n of them.
    if (n > DCSEVL_MAX_TERMS) {
        reportMathError("DCSEVL", 2, 0, "NUMBER OF TERMS .GT. 1000", ',');
        reportMathInteger("ARG", n, '.');
    }
    double b0 = 0.0, b1 = 0.0, b2 = 0.0;
    const double twoT = 2.0 * t;
    // Clenshaw's recurrence, from the highest coefficient down. For two terms the loop ends with
    // b0 = 2t * cs[1] + cs[0] and b2 = 0, so the halved difference is t * cs[1] + cs[0] / 2, which
    // is how the first coefficient gets its half weight.
    for (int i = n - 1; i >= 0; --i) {
        b2 = b1;
        b1 = b0;
        b0 = twoT * b1 - b2 + cs[i];
    }
    return (b0 - b2) * 0.5;
}

int DINITS(const double* cs, int n, double eta) {
    if (n < 1) {
        reportMathError("DINITS", 1, 0, "Number of coefficients < 1", ',');
        reportMathInteger("NOS", n, '.');
        return 0;
    }
    double err = 0.0;
    int terms = n;
    // Adds magnitudes from the tail until they exceed eta. Chebyshev polynomials stay within 1 on
    // [-1, 1], so the dropped sum bounds the truncation error. For {1, 0.1, 0.01, 0.001} and eta
    // 0.005 the sum passes eta at the third coefficient, so three terms are kept.
    for (int i = n; i >= 1; --i) {
        terms = i;
        err += std::fabs(cs[i - 1]);
        if (err > eta) break;
    }
    // If the last coefficient alone exceeds eta, the table cannot show that the accuracy is met,
    // so the full length is used. A single coefficient is reported too.
    if (terms == n || n == 1) {
        reportMathError("DINITS", 2, 0, "Requested accuracy ETA is too small.", ',');
        reportMathValue("ETA", '.', eta);
        terms = n;
    }
    return terms;
}

double DPSI(double x) {
    const PsiTerms& terms = psiTerms();
    const double y = std::fabs(x);
    if (y <= 10.0) {
        if (x == 0.0) psiAtZero();
        if (isNegativeInteger(x)) psiAtNegativeInteger(x);
        // The floor, not truncation, keeps frac in [0, 1) for negative x as well, as the series
        // requires.
        const int c = static_cast<int>(std::floor(x));
        const double frac = x - c;
        double psi = DCSEVL(PSICS, terms.psics, 2.0 * frac - 1.0);  // psi(1 + frac)
        if (c >= 2) {
            // Climbs by psi(z + 1) = psi(z) + 1 / z. For x = 3.25, psi(1.25) gains 1 / 1.25 and 1
            // / 2.25. When c is 1 the series value is already the answer.
            for (int i = 1; i <= c - 1; ++i) psi += 1.0 / (frac + i);
        } else if (c <= 0) {
            // The same recurrence downward: x = -1.5 has c = -2 and frac = 0.5, so psi(1.5) loses
            // 1 / -1.5, 1 / -0.5 and 1 / 0.5.
            for (int i = 0; i <= -c; ++i) psi -= 1.0 / (x + i);
        }
        if (x < -0.5) checkPsiPrecision(x, PI / std::tan(PI * x), psi);
        return psi;
    }
    if (isNegativeInteger(x)) psiAtNegativeInteger(x);
    // Here y exceeds 10, so r is below 1 and the series argument stays within [-1, 1]; y = 20
    // gives -0.5. A NaN x also takes this path and comes back as NaN without a report.
    const double r = 10.0 / y;
    const double aux = y < XBIG ? DCSEVL(APSICS, terms.apsics, 2.0 * r * r - 1.0) : 0.0;
    if (x > 0.0) return std::log(x) - 0.5 / x + aux;
    const double b = PI / std::tan(PI * x);
    // Reflection for negative x: the logarithm and the series use y, the cotangent term b is
    // subtracted, and 0.5 / x keeps the sign of x.
    const double psi = std::log(y) - 0.5 / x + aux - b;
    checkPsiPrecision(x, b, psi);
    return psi;
}

double erfcInv(double p) {
    if (p == 1.0) return 0.0;
    return boost::math::erfc_inv(p, ErfcInvPolicy());
}

double normalCdf(double x) {
    // NaN and the infinities are answered here, because Boost's default policy throws on a NaN
    // argument.
    if (std::isnan(x)) return x;
    if (std::isinf(x)) return x > 0 ? 1.0 : 0.0;
    return boost::math::cdf(Normal(), x);
}

double normalQuantile(double p) {
    // Out-of-range p gives NaN and the two ends give infinities, where Boost's default policy
    // would throw.
    if (std::isnan(p) || p < 0 || p > 1) return std::numeric_limits<double>::quiet_NaN();
    if (p == 0) return -std::numeric_limits<double>::infinity();
    if (p == 1) return std::numeric_limits<double>::infinity();
    return boost::math::quantile(Normal(), p);
}

// This wrapper and the beta, gamma and binomial ones below add no checks, so arguments outside the
// domain raise Boost's default exceptions.
double regularizedIncompleteBeta(double a, double b, double x) {
    return boost::math::ibeta(a, b, x);
}

double inverseRegularizedIncompleteBeta(double a, double b, double p) {
    return boost::math::ibeta_inv(a, b, p);
}

double regularizedGammaP(double a, double x) {
    return boost::math::gamma_p(a, x);
}

double regularizedGammaQ(double a, double x) {
    return boost::math::gamma_q(a, x);
}

double binomialCdf(int k, int trials, double p) {
    return boost::math::cdf(boost::math::binomial_distribution<double>(trials, p), static_cast<double>(k));
}

double hypergeometricPmf(int k, int successes, int draws, int population) {
    checkHypergeometric(k, successes, draws, population);
    const boost::math::hypergeometric_distribution<double> dist(successes, draws, population);
    // For k = 1 with 2 successes, 2 draws and a population of 4 this is 2 * 2 / 6, or 2/3.
    return boost::math::pdf(dist, static_cast<unsigned>(k));
}

double hypergeometricCdf(int k, int successes, int draws, int population) {
    checkHypergeometric(k, successes, draws, population);
    const boost::math::hypergeometric_distribution<double> dist(successes, draws, population);
    // Includes k itself: the same numbers give 1/6 + 4/6 = 5/6.
    return boost::math::cdf(dist, static_cast<unsigned>(k));
}

void reportMathError(const char* routine, long errorNumber, int level, const char* message, char terminator) {
    std::lock_guard<std::mutex> lock(reportMutex);
    reportLevel = level + LEVEL_OFFSET;
    // The level is stored before this test, so a suppressed heading also silences the pieces after
    // it.
    if (reportLevel < -1) return;
    fprintf(stderr, " \n%s\n SUBPROGRAM %s REPORTS ERROR NO. %4ld\n", DOLLAR_LINE, routine, errorNumber);
    fprintf(stderr, reportLevel >= 2 ? errorFormat("%s \n") : "%s \n", message);
    finishReportEntry(terminator);
}

// The terminator comes before the value here but last in reportMathInteger. Swapped arguments
// would still compile, since char and double convert implicitly.
void reportMathValue(const char* label, char terminator, double value) {
    std::lock_guard<std::mutex> lock(reportMutex);
    if (reportLevel < -1) return;
    fprintf(stderr, reportLevel >= 2 ? errorFormat("%s\t = %g \n") : "%s\t = %g \n", label, value);
    finishReportEntry(terminator);
}

void reportMathInteger(const char* label, long value, char terminator) {
    std::lock_guard<std::mutex> lock(reportMutex);
    if (reportLevel < -1) return;
    fprintf(stderr, reportLevel >= 2 ? errorFormat("%s = %5ld\n") : "\t%s = %5ld\n", label, value);
    finishReportEntry(terminator);
}

void reportMathMore(const char* text, char terminator) {
    std::lock_guard<std::mutex> lock(reportMutex);
    if (reportLevel < -1) return;
    fprintf(stderr, reportLevel >= 2 ? errorFormat("%s \n") : "%s \n", text);
    finishReportEntry(terminator);
}

// Closes a report whose pieces all ended with something other than '.'.
void endMathReport() {
    std::lock_guard<std::mutex> lock(reportMutex);
    endReportLocked();
}

double lnGamma(double x) {
    int sign = 0;
    // lgamma_r writes the sign to a local instead of the global signgam that lgamma may set, so
    // threads do not share it. The sign is dropped, leaving ln|Gamma(x)|.
    return lgamma_r(x, &sign);
}

double digamma(double x) {
    // Written as a negation so that NaN is rejected along with zero and negatives.
    if (!(x > 0.)) throw RuntimeError("x > 0.");
    // Close to zero, -1 / x minus Euler's constant is accurate enough and skips the shifting
    // below.
    if (x <= 0.00001) return -1 / x - 0.5772156649015329;
    double shift = 0;
    // Raises x to at least 49, where the short series is accurate, and collects the recurrence
    // terms: 47.5 takes two steps to 49.5, with shift = -1 / 47.5 - 1 / 48.5.
    while (x < 49) {
        shift -= 1 / x;
        x += 1;
    }
    const double b = 1 / (x * x);
    // The asymptotic series in nested form: ln x - 1/(2x) - 1/(12x^2) + 1/(120x^4) - 1/(252x^6).
    return shift + std::log(x) - 0.5 / x - b * (1.0 / 12 - b * (1.0 / 120 - b / 252));
}
