// The allele-fraction chain of ACNVModeller (ACNVModeller.h).
#include "algo/cnv/tncnv/ACNVModeller.h"

#include <cmath>
#include <functional>
#include <limits>

#include "algo/cnv/matrix/OrderStatistics.h"
#include "algo/cnv/tncnv/AllelicFraction.h"
#include "base/Timer.h"

namespace {

// Upper ends of the slice ranges; the lower end is 0 for all four parameters. A minor allele is by
// definition the rarer one, hence the limit of one half for its fraction.
constexpr double MAX_MEAN_BIAS = 5;
constexpr double MAX_BIAS_VARIANCE = 1;
constexpr double MAX_OUTLIER_PROBABILITY = 0.1;
constexpr double MAX_MINOR_FRACTION = 0.5;
constexpr double MAX_CURVATURE_STEP = 1e-6;

// The slice width at x from the curvature of f there: sqrt(-1 / f''(x)),
// or |x| / 10 where f is not concave.
double curvatureWidth(const std::function<double(double)>& f, double x) {
    // Half of |x| caps the step so that x - h stays positive for a small positive x: at x = 1e-6
    // the step is 5e-7, not 1e-6.
    const double h = std::min(std::fabs(x) / 2, MAX_CURVATURE_STEP);
    const double d2 = (f(x + h) - 2 * f(x) + f(x - h)) / (h * h);
    // A second derivative of -400 gives sqrt(1 / 400) = 0.05, the standard deviation of a normal
    // density with that curvature.
    return d2 < 0 ? std::sqrt(-1 / d2) : std::fabs(x) / 10;
}

}  // namespace

// The model's segmentation must already hold these joint segments, because fraction j is paired
// with segments[j] from here on. The model is kept by pointer and sample changes its fractions.
void AllelicFractionModeller::initialize(const std::vector<AcnvSegment>& jointSegments, AllelicFraction* model) {
    segments = jointSegments;
    allelicFraction = model;
    model->fitGlobalParameters();
    meanBias = model->meanBias;
    biasVariance = model->biasVariance;
    outlierProbability = model->outlierProbability;
    minorFractions = model->segmentFractions;
    // Each width is measured with the other parameters at their fitted values, so the fit has to
    // come first. The widths then stay fixed for the whole chain.
    meanBiasWidth = curvatureWidth(
        [&](double x) { return model->totalLogLikelihood(x, biasVariance, outlierProbability); }, meanBias);
    biasVarianceWidth = curvatureWidth(
        [&](double x) { return model->totalLogLikelihood(meanBias, x, outlierProbability); }, biasVariance);
    outlierWidth = curvatureWidth([&](double x) { return model->totalLogLikelihood(meanBias, biasVariance, x); },
                                  outlierProbability);
    fractionWidths.clear();
    for (size_t j = 0; j < minorFractions.size(); ++j) {
        const auto f = [&](double x) {
            return model->segmentLogLikelihood(j, meanBias, biasVariance, outlierProbability, x);
        };
        fractionWidths.push_back(curvatureWidth(f, minorFractions[j]));
    }
    // Dropping earlier samples keeps a second fit, for example after a merge, from mixing chains
    // of different segment counts.
    meanBiasSamples.clear();
    biasVarianceSamples.clear();
    outlierProbabilitySamples.clear();
    minorFractionSamples.clear();
    cost = ChainCost();
}

// Each draw conditions on the newest values of the other parameters, so the order of the draws is
// part of the result. The starting values count as iteration 0: samples = 100 with burnIn = 25
// runs 99 scans and keeps 75, numbers 25 to 99.
void AllelicFractionModeller::sample(uint64_t& state, int samples, int burnIn) {
    AllelicFraction& model = *allelicFraction;
    const double started = threadCpuSeconds();
    const uint64_t evaluated = model.siteEvaluations();
    for (int i = 1; i < samples; ++i) {
        meanBias = sliceSample(
            state, [&](double x) { return model.totalLogLikelihood(x, biasVariance, outlierProbability); }, 0,
            MAX_MEAN_BIAS, meanBias, meanBiasWidth);
        biasVariance = sliceSample(
            state, [&](double x) { return model.totalLogLikelihood(meanBias, x, outlierProbability); }, 0,
            MAX_BIAS_VARIANCE, biasVariance, biasVarianceWidth);
        outlierProbability = sliceSample(
            state, [&](double x) { return model.totalLogLikelihood(meanBias, biasVariance, x); }, 0,
            MAX_OUTLIER_PROBABILITY, outlierProbability, outlierWidth);
        for (size_t j = 0; j < minorFractions.size(); ++j) {
            // Without sites there is nothing to inform the fraction. NaN marks it as unknown, and
            // no random number is used for the segment.
            if (segments[j].siteCount <= 0) {
                minorFractions[j] = CNV_NAN;
                continue;
            }
            const auto f = [&](double x) {
                return model.segmentLogLikelihood(j, meanBias, biasVariance, outlierProbability, x);
            };
            minorFractions[j] = sliceSample(state, f, 0, MAX_MINOR_FRACTION, minorFractions[j], fractionWidths[j]);
        }
        // totalLogLikelihood is not passed the fractions, so the new ones are handed over through
        // the model for the next scan's draws of the three global parameters.
        model.segmentFractions = minorFractions;
        if (i >= burnIn) {
            meanBiasSamples.push_back(meanBias);
            biasVarianceSamples.push_back(biasVariance);
            outlierProbabilitySamples.push_back(outlierProbability);
            minorFractionSamples.push_back(minorFractions);
        }
        ++cost.iterations;
    }
    // The model's counter runs on across calls and also covers the work done in initialize, so
    // only the difference since the start belongs to this chain.
    cost.evaluations = model.siteEvaluations() - evaluated;
    cost.seconds = threadCpuSeconds() - started;
}
