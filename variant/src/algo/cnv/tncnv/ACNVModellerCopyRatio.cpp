// The copy-ratio chain of ACNVModeller (ACNVModeller.h).
#include "algo/cnv/tncnv/ACNVModeller.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "algo/cnv/matrix/OrderStatistics.h"
#include "algo/cnv/segment/RandomSources.h"
#include "algo/cnv/segment/Segments.h"
#include "base/Timer.h"
#include "base/math/Log10.h"
#include "base/math/SpecialFunctions.h"

namespace {

// The lower bound keeps the variance above zero, since the densities divide by it and take its
// logarithm.
constexpr double MIN_VARIANCE = 1e-10;
constexpr double MAX_VARIANCE = 10;
// Equals the mean of the prior below, 5 / (5 + 95).
constexpr double INITIAL_OUTLIER_PROBABILITY = 0.05;
// The Beta prior of the outlier probability.
constexpr double OUTLIER_PRIOR_ALPHA = 5;
constexpr double OUTLIER_PRIOR_BETA = 95;

// Sample variance (denominator count - 1) of values around their mean.
double sampleVariance(const std::vector<double>& values, double mean) {
    double squares = 0;
    for (double v : values) squares += (v - mean) * (v - mean);
    // Needs at least two values; both callers check the count first.
    return squares / double(values.size() - 1);
}

}  // namespace

void CopyRatioModeller::initialize(const std::vector<AcnvSegment>& segments) {
    means.clear();
    targetValues.clear();
    outlierFlags.clear();
    targetTotal = 0;
    // The reversed start lets the first value set both ends. The final range bounds the segment
    // means and sets the outlier density.
    minValue = HUGE_VAL;
    maxValue = -HUGE_VAL;
    double varianceSum = 0;
    int varianceCount = 0;
    std::vector<double> all;
    for (const AcnvSegment& segment : segments) {
        std::vector<double> values;
        if (segment.targetOwner && segment.targetCount > 0)
            values.assign(segment.targetOwner->values.begin() + segment.targetFirst,
                          segment.targetOwner->values.begin() + segment.targetLast);
        double sum = 0;
        for (double v : values) {
            sum += v;
            minValue = std::min(minValue, v);
            maxValue = std::max(maxValue, v);
        }
        targetTotal += int(values.size());
        const double mean = values.empty() ? CNV_NAN : sum / double(values.size());
        // Segments of fewer than two targets have no sample variance.
        if (values.size() >= 2) {
            varianceSum += sampleVariance(values, mean);
            ++varianceCount;
        }
        all.insert(all.end(), values.begin(), values.end());
        means.push_back(mean);
        // Every target starts as an inlier, so the first variance draw uses them all.
        outlierFlags.emplace_back(values.size(), 0);
        targetValues.push_back(std::move(values));
    }
    if (varianceCount > 0) {
        // Averaging the variances within segments keeps differences between segment means out of
        // the noise estimate. For {0.1, 0.3} and {1.0} only the first counts, giving 0.02. Pooling
        // all targets is the fallback when no segment has two.
        variance = varianceSum / varianceCount;
    } else if (all.size() >= 2) {
        double sum = 0;
        for (double v : all) sum += v;
        variance = sampleVariance(all, sum / double(all.size()));
    } else {
        variance = 1.0;
    }
    initialVariance = variance;
    varianceWidth = std::sqrt(2 * variance / targetTotal) / 10;
    // The standard error of the mean for a segment of average size: variance 0.02 with 400 targets
    // in 4 segments gives sqrt(0.02 / 100) = 0.014.
    meanWidth = std::sqrt(double(segments.size()) * variance / targetTotal);
    // Outliers are uniform over the observed range, with density 1 / (max - min); a range from -2
    // to 2 gives -ln 4 = -1.386.
    logOutlierDensity = -std::log(maxValue - minValue);
    outlierProbability = INITIAL_OUTLIER_PROBABILITY;
    varianceSamples.clear();
    outlierProbabilitySamples.clear();
    meansSamples.clear();
    outlierFlagSamples.clear();
    cost = ChainCost();
}

// Gaussian log likelihood of the segment's inliers. Terms without mu are dropped, since slice
// sampling needs the density only up to a constant factor. If every target is flagged the density
// is flat and the mean can fall anywhere in the observed range.
double CopyRatioModeller::meanLogDensity(size_t segment, double mu) {
    const std::vector<double>& values = targetValues[segment];
    const std::vector<uint8_t>& flags = outlierFlags[segment];
    double squares = 0;
    for (size_t t = 0; t < values.size(); ++t) {
        const double d = values[t] - mu;
        if (!flags[t]) squares += d * d;
    }
    cost.evaluations += values.size();
    return -squares / (2 * variance);
}

void CopyRatioModeller::drawOutlierFlags(uint64_t& state) {
    // Both terms must be in log10 for log10ToProbabilities, so the natural-log parts are scaled by
    // M_LOG10E here and in d.
    const double a = std::log10(outlierProbability) + logOutlierDensity * M_LOG10E;
    const double inlierTerm = std::log(1 - outlierProbability) - 0.5 * std::log(2 * M_PI * variance);
    for (size_t j = 0; j < targetValues.size(); ++j) {
        const std::vector<double>& values = targetValues[j];
        std::vector<uint8_t>& flags = outlierFlags[j];
        for (size_t t = 0; t < values.size(); ++t) {
            const double deviation = values[t] - means[j];
            const double d = M_LOG10E * (-deviation * deviation / (2 * variance) + inlierTerm);
            double p = 0;
            if (d != -HUGE_VAL) {
                double terms[2] = {a, d};
                log10ToProbabilities(terms, terms + 2, false, false);
                // Entry 0 is the outlier term. With outlier probability 0.05, range 4 and variance
                // 0.02, a target 0.6 from its mean weighs 0.0125 as outlier against 0.00033 as
                // inlier, so p is about 0.97; at the mean it is about 0.005.
                p = terms[0];
            }
            // Comparing with a uniform draw sets the flag with probability p, so a doubtful target
            // can change sides between iterations.
            flags[t] = p > nextUniform48(state);
        }
        cost.evaluations += values.size();
    }
}

void CopyRatioModeller::sample(uint64_t& state, int samples, int burnIn) {
    const double started = threadCpuSeconds();
    for (int i = 1; i < samples; ++i) {
        // The variance: its density needs only the inliers' squared deviations.
        double squares = 0;
        double inliers = 0;
        int outliers = 0;
        for (size_t j = 0; j < targetValues.size(); ++j) {
            for (size_t t = 0; t < targetValues[j].size(); ++t) {
                const double d = targetValues[j][t] - means[j];
                if (outlierFlags[j][t]) {
                    ++outliers;
                } else {
                    squares += d * d;
                    inliers += 1;
                }
            }
        }
        cost.evaluations += uint64_t(targetTotal);
        // The sums are fixed for this draw, so the sampler can evaluate the density repeatedly
        // without another pass over the targets; that is why the cost above counts them once.
        const auto varianceDensity = [&](double s) { return -(squares / (2 * s) + 0.5 * inliers * std::log(s)); };
        variance = sliceSample(state, varianceDensity, MIN_VARIANCE, MAX_VARIANCE, variance, varianceWidth);
        // An exact draw, made by inverting the Beta distribution function at a uniform number.
        // With 400 targets and 8 outliers the posterior is Beta(13, 487), whose mean is 0.026.
        outlierProbability = inverseRegularizedIncompleteBeta(
            OUTLIER_PRIOR_ALPHA + outliers, OUTLIER_PRIOR_BETA + targetTotal - outliers, nextUniform48(state));
        for (size_t j = 0; j < means.size(); ++j) {
            // A segment without targets keeps its place with a NaN mean, so the index still
            // matches the segment list, and uses no random number.
            if (targetValues[j].empty()) {
                means[j] = CNV_NAN;
                continue;
            }
            const auto meanDensity = [&](double mu) { return meanLogDensity(j, mu); };
            means[j] = sliceSample(state, meanDensity, minValue, maxValue, means[j], meanWidth);
        }
        // Drawn last, from this iteration's variance, outlier probability and means; the next
        // iteration's sums and mean densities then use these flags.
        drawOutlierFlags(state);
        if (i >= burnIn) {
            varianceSamples.push_back(variance);
            outlierProbabilitySamples.push_back(outlierProbability);
            meansSamples.push_back(means);
            // Keeps one byte per target for every kept iteration, so memory grows with targets
            // times kept samples.
            outlierFlagSamples.push_back(outlierFlags);
        }
        ++cost.iterations;
    }
    cost.seconds = threadCpuSeconds() - started;
}
