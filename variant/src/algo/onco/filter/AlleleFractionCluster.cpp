/*
 * Scores allele counts against a beta-binomial mixture component and refits that component to
 * weighted data. Both kinds of component end up as alpha and beta, so one set of likelihood
 * formulas serves them. These formulas add the cached logNormaliser, so any change to alpha or
 * beta has to end in updateNormaliser. The fits read data and responsibilities as parallel lists,
 * one weight per datum.
 */
#include "algo/onco/filter/AlleleFractionCluster.h"

#include <algorithm>
#include <boost/math/special_functions/digamma.hpp>
#include <cmath>

#include "base/math/Log10.h"
#include "base/math/SpecialFunctions.h"

namespace {

double lnBeta(double a, double b) {
    return lnGamma(a) + lnGamma(b) - lnGamma(a + b);
}

// Boost's digamma in double arithmetic (within 3 ulp of its long-double
// form, a fifth of its time): the gradient steps of the fit call it six
// times a datum, one datum after the other. base/math's digamma is the
// short series.
using DoublePolicy = boost::math::policies::policy<boost::math::policies::promote_double<false>>;

double psi(double x) {
    return boost::math::digamma(x, DoublePolicy());
}

}  // namespace

AlleleFractionCluster AlleleFractionCluster::betaBinomial(double alpha, double beta, double logWeight) {
    AlleleFractionCluster cluster;
    cluster.alpha = alpha;
    cluster.beta = beta;
    cluster.logWeight = logWeight;
    cluster.kind = BETA_BINOMIAL;
    cluster.updateNormaliser();
    return cluster;
}

AlleleFractionCluster AlleleFractionCluster::binomial(double mean, double logWeight) {
    AlleleFractionCluster cluster;
    cluster.logWeight = logWeight;
    cluster.kind = BINOMIAL;
    cluster.setMean(mean);
    return cluster;
}

double AlleleFractionCluster::logLikelihood(int k, int n) const {
    return logLikelihood(k, n, betaTerm(k, n));
}

// With alpha = beta = 1, k = 1 and n = 2 this is ln 2 + ln(1/6) + 0 = ln(1/3): each of the three
// possible counts is equally likely.
double AlleleFractionCluster::logLikelihood(int k, int n, double betaOfCounts) const {
    return log10Choose(n, k) / LOG10_OF_E + betaOfCounts + logNormaliser;
}

// Depends on the current alpha and beta, so a value kept for the overloads taking betaOfCounts
// goes stale after a fit.
double AlleleFractionCluster::betaTerm(int k, int n) const {
    return lnBeta(alpha + k, beta + n - k);
}

// The last term, lnB(1, 1), is 0.
double AlleleFractionCluster::datumLogLikelihood(const SomaticDatum& datum) const {
    return datumLogLikelihood(datum, flatLogBeta(datum));
}

double AlleleFractionCluster::datumLogLikelihood(const SomaticDatum& datum, double flat) const {
    return datumLogLikelihood(datum, flat, betaTerm(datum.altCount, datum.depth));
}

// The binomial coefficient would cancel between the two distributions and is left out. At alpha =
// beta = 1 the result is tumorLogOdds unchanged.
double AlleleFractionCluster::datumLogLikelihood(const SomaticDatum& datum, double flat, double betaOfCounts) const {
    return datum.tumorLogOdds + betaOfCounts + logNormaliser - flat;
}

double AlleleFractionCluster::flatLogBeta(const SomaticDatum& datum) {
    const int k = datum.altCount;
    const int n = datum.depth;
    return lnBeta(k + 1, n - k + 1);
}

void AlleleFractionCluster::fitBetaBinomial(const std::vector<const SomaticDatum*>& data,
                                            const std::vector<double>& responsibilities) {
    // Parameters move after every datum, so the order of the data affects the result. From alpha =
    // beta = 1, a datum with k = n = 1 and step 0.01 gives 1.005 and 0.995.
    for (int64_t iteration = 0; iteration < gradientIterations; ++iteration) {
        for (size_t j = 0; j < data.size(); ++j) {
            const double k = data[j]->altCount;
            const double n = data[j]->depth;
            const double step = learningRate * responsibilities[j];
            const double both = psi(n + alpha + beta) - psi(alpha + beta);
            const double nextAlpha = alpha + step * (psi(k + alpha) - psi(alpha) - both);
            const double nextBeta = beta + step * (psi(n - k + beta) - psi(beta) - both);
            // Both new values are computed before either is stored, so the two gradients see the
            // same point. The floors keep psi and lnGamma away from their pole at 0.
            alpha = std::max(1.0, nextAlpha);
            beta = std::max(0.5, nextBeta);
        }
    }
    updateNormaliser();
}

void AlleleFractionCluster::fitBinomial(const std::vector<const SomaticDatum*>& data,
                                        const std::vector<double>& responsibilities) {
    constexpr double PSEUDO_COUNT = 1e-4;
    // Starting both sums equal avoids 0/0: without data the ratio is 1, capped to 0.99. It also
    // keeps the mean above 0 when no alt reads are seen.
    double alt = PSEUDO_COUNT;
    double depth = PSEUDO_COUNT;
    for (size_t j = 0; j < data.size(); ++j) {
        alt += responsibilities[j] * data[j]->altCount;
        depth += responsibilities[j] * data[j]->depth;
    }
    // A mean of 1 would make sum -1 and alpha negative; at 0.99 with spread 0.01, beta is still
    // about 1.
    setMean(std::min(alt / depth, MAX_MEAN));
}

void AlleleFractionCluster::setMean(double m) {
    mean = m;
    // Solves the beta variance m(1 - m) / (sum + 1) = (m * spread)^2 for sum, so m must lie
    // strictly between 0 and 1. For m = 0.5 and spread 0.01, sum is 9999 and alpha and beta are
    // 4999.5.
    const double sum = (1.0 - m) / (m * spread * spread) - 1.0;
    alpha = m * sum;
    beta = sum - alpha;
    updateNormaliser();
}

void AlleleFractionCluster::updateNormaliser() {
    logNormaliser = -lnBeta(alpha, beta);
}
