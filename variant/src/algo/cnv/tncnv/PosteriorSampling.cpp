/*
 * Draws single Markov chain steps from a log density and reduces a chain's samples to a mode, a
 * credible interval and deciles. sliceSample keeps nothing between calls except the generator
 * state it advances, so the caller feeds each returned point back in as the next x0.
 * summarizePosterior works on the collected samples and leaves them unchanged.
 */
#include "algo/cnv/tncnv/PosteriorSampling.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "algo/cnv/matrix/OrderStatistics.h"
#include "algo/cnv/segment/RandomSources.h"
#include "base/Exception.h"
#include "base/math/BrentOptimizer.h"

namespace {

constexpr double BOUND_MARGIN = 1e-10;
constexpr int MAX_DOUBLINGS = 16;
constexpr int MAX_PROPOSALS = 100;
constexpr double FLAT_SPREAD = 1e-10;  // below this standard deviation the mean is the mode
constexpr int MODE_ITERATIONS = 100;
constexpr double MODE_RELATIVE_TOLERANCE = 0.01;
constexpr double MODE_ABSOLUTE_SHARE = 0.01;  // of the samples' range
constexpr double MINUS_INFINITY = -std::numeric_limits<double>::infinity();

double clampInside(double x, double lower, double upper) {
    return std::min(std::max(x, lower + BOUND_MARGIN), upper - BOUND_MARGIN);
}

// The mode of the Gaussian kernel density of the samples (Silverman's
// bandwidth), found by a Brent search between the extremes from the mean.
double kernelMode(const std::vector<double>& samples) {
    const int64_t n = int64_t(samples.size());
    double sum = 0;
    for (double s : samples) sum += s;
    const double mean = sum / double(n);
    const double sd = n > 1 ? sampleStdDev(samples.data(), n) : 0.0;
    // The negated comparison also catches a NaN deviation. Nearly equal samples return their mean,
    // which avoids dividing by a bandwidth close to zero below.
    if (std::isnan(mean) || !(sd >= FLAT_SPREAD)) return mean;
    const auto [lowest, highest] = std::minmax_element(samples.begin(), samples.end());
    const double h = 1.06 * sd * std::pow(double(n), -0.2);
    const double scale = 1.0 / (double(n) * h * std::sqrt(2 * M_PI));
    const auto density = [&](double x) {
        double total = 0;
        for (double s : samples) {
            const double z = (x - s) / h;
            total += std::exp(-0.5 * z * z);
        }
        return total * scale;
    };
    const BrentOptimizer optimizer(MODE_ITERATIONS, MODE_RELATIVE_TOLERANCE,
                                   MODE_ABSOLUTE_SHARE * (*highest - *lowest));
    return optimizer.optimize(density, false, *lowest, *highest, mean).first;
}

}  // namespace

PosteriorSummary summarizePosterior(const std::vector<double>& samples, double alpha) {
    if (samples.empty()) throw InvalidArgument("Cannot get posterior for zero-length dataset.");
    if (!(alpha > 0 && alpha < 1)) throw InvalidArgument("Alpha should be within 0 and 1.");
    PosteriorSummary summary;
    summary.mode = kernelMode(samples);
    if (std::isnan(summary.mode)) {
        summary.mode = summary.lo = summary.hi = CNV_NAN;
    } else {
        std::vector<double> sorted(samples);
        std::sort(sorted.begin(), sorted.end());
        const size_t n = sorted.size();
        // The interval spans c steps between sorted samples: 10 samples with alpha 0.25 give
        // floor(7.5) = 7, so the starts 0, 1 and 2 are compared. A tie keeps the lower interval. c
        // reaches n only when alpha is so small that 1 - alpha rounds to 1.
        const size_t c = size_t(std::floor(double(n) * (1 - alpha)));
        if (c >= n) {
            summary.lo = sorted.front();
            summary.hi = sorted.back();
        } else {
            size_t best = 0;
            for (size_t k = 1; k + c < n; ++k)
                if (sorted[k + c] - sorted[k] < sorted[best + c] - sorted[best]) best = k;
            summary.lo = sorted[best];
            summary.hi = sorted[best + c];
        }
    }
    std::vector<double> scratch;
    for (size_t j = 0; j < summary.deciles.size(); ++j) {
        // percentile receives a writable buffer, so each decile starts from a fresh copy.
        scratch = samples;
        summary.deciles[j] = percentile(scratch.data(), int64_t(scratch.size()), true, 10.0 * double(j + 1));
    }
    return summary;
}

double sliceSample(uint64_t& state, const std::function<double(double)>& f, double lower, double upper, double x0,
                   double width) {
    x0 = clampInside(x0, lower, upper);
    // Points on or beyond a bound count as outside the slice, and f is never evaluated there.
    const auto at = [&](double x) { return x > lower && x < upper ? f(x) : MINUS_INFINITY; };
    // Subtracting an exponential draw in log space equals picking a uniform height under the
    // density at x0.
    const double level = f(x0) - ExpDeviate(1.0, state);
    double left = x0 - nextUniform48(state) * width;
    double right = left + width;
    double fLeft = at(left);
    double fRight = at(right);
    // Each pass doubles the interval on a randomly chosen side until both ends lie at or below the
    // level; 16 passes widen it at most 65536 times. The order of the random draws fixes the chain
    // for a given state, so reordering them changes results.
    for (int k = 0; k < MAX_DOUBLINGS && (fLeft > level || fRight > level); ++k) {
        if (nextBit48(state) == 1) {
            left -= right - left;
            fLeft = at(left);
        } else {
            right += right - left;
            fRight = at(right);
        }
    }
    double x1 = left + nextUniform48(state) * (right - left);
    for (int proposals = 0; proposals < MAX_PROPOSALS; ++proposals) {
        if (at(x1) > level) break;
        // A rejected point becomes the new end on its own side of x0, so the interval shrinks but
        // still contains x0.
        if (x1 < x0)
            left = x1;
        else
            right = x1;
        x1 = left + nextUniform48(state) * (right - left);
    }
    return clampInside(x1, lower, upper);
}
