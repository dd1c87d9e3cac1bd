/*
 * Fits a minor-allele fraction to each site, segments the fractions along the contigs and fits a
 * shared bias and outlier model to the segments. Each round after the first estimates the sites
 * again at the newly fitted mean bias, which can move the breakpoints. One index names the same
 * site in sites, siteIntervals, siteTerms_ and siteFractions, and segment bounds are such indices
 * too, so initSiteEstimates has to follow each regrouping of the sites.
 */
#include "algo/cnv/tncnv/AllelicFraction.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "algo/TempFile.h"
#include "algo/cnv/segment/Segments.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/Timer.h"
#include "base/math/SpecialFunctions.h"

namespace {

constexpr int BRENT_ITERATIONS = 1000;
constexpr double BRENT_TOLERANCE = 0.001;
constexpr uint64_t TIE_BREAK_SEED = 0x5DEECE647ull;
constexpr double MIN_SITE_ESTIMATE = 1e-10;  // keeps every probe through the log2 transform
constexpr int MAX_GLOBAL_PASSES = 50;
constexpr double GLOBAL_CONVERGENCE = 0.5;
constexpr double BIAS_CACHE_TOLERANCE = 1e-8;

// times(x, logY): x ln y from ln y, with the limit 0 at x = 0, so that a
// count of 0 at a fraction of 0 or 1 adds nothing.
inline double times(double x, double logY) {
    return x == 0 ? 0.0 : x * logY;
}

// The Laplace approximation of the bias integral with weight p on the
// alternate and q on the reference reads.
inline double hypothesisTerm(double alt, double ref, double n, double p, double q, double logP, double logQ,
                             double alpha, double beta, double constant) {
    // lambda is the root of beta*q*x^2 + c*x - p*(alpha + ref - 1) = 0, where x^(alpha + ref - 1)
    // * exp(-beta*x) / (q*x + p)^n has its peak. q must be above 0, since the root is divided by
    // it.
    const double c = (alt - alpha + 1) * q + beta * p;
    const double lambda = (std::sqrt(4 * beta * p * q * (alpha + ref - 1) + c * c) - c) / (2 * beta * q);
    const double w = q / (q * lambda + p);
    // kappa is lambda times the second derivative of the log integrand at its peak, so it is
    // negative there. A gamma density of shape rho and rate -kappa has the same peak and
    // curvature, and its known integral stands in for the real one.
    const double kappa = (w * w * n - (alpha + ref - 1) / (lambda * lambda)) * lambda;
    const double rho = 1 - lambda * kappa;
    return lnGamma(rho) + (-kappa - beta) * lambda + (alpha + ref - rho) * std::log(lambda) + times(ref, logQ) +
           times(alt, logP) - n * std::log(q * lambda + p) - rho * std::log(-kappa) + constant;
}

// A new debug file named after `base`: removed again when it cannot be
// opened, written or closed, or when the run fails before close().
class DebugFile {
public:
    DebugFile(const std::string& dir, const char* base) {
        // A constructor that throws gets no destructor call, so fail() has to remove the path
        // itself.
        if (!out_.open(tempfile(dir, base, 0))) fail("open", errno);
    }
    ~DebugFile() {
        if (!closed_) (void)unlink(out_.path().c_str());
    }
    DebugFile(const DebugFile&) = delete;
    DebugFile& operator=(const DebugFile&) = delete;
    // A failed write is reported by close().
    PartWriter& out() { return out_; }
    void close() {
        closed_ = true;
        if (!out_.close()) fail("close", errno ? errno : EIO);
        fprintf(stderr, "TNcnv debug file %s\n", out_.path().c_str());
    }

private:
    [[noreturn]] void fail(const char* what, int error) {
        closed_ = true;
        (void)unlink(out_.path().c_str());
        throw RuntimeError(errorMessage("Failed to %s file %s: %s\n", what, out_.path().c_str(), strerror(error)));
    }

    PartWriter out_;
    bool closed_ = false;
};

}  // namespace

double siteLogLikelihood(int32_t alt, int32_t ref, double bias, double f) {
    const double n = double(alt) + ref;
    // The first term takes the alternate allele as the minor one, the second the reference allele.
    // Swapping f and 1 - f swaps the two, so a search over [0, 0.5] misses nothing.
    const double a =
        times(alt, std::log(f)) + ref * std::log(bias) + times(ref, std::log(1 - f)) - n * std::log((1 - f) * bias + f);
    const double b =
        times(alt, std::log(1 - f)) + ref * std::log(bias) + times(ref, std::log(f)) - n * std::log(bias * f + 1 - f);
    // Factoring out the larger term keeps exp from underflowing at deep sites. With alt 3, ref 1,
    // bias 1 and f 0.5 both terms are 4 ln 0.5 = -2.77, and the result is -2.77 + ln 2 = -2.08.
    const double hi = std::max(a, b);
    return hi + std::log1p(std::exp(std::min(a, b) - hi));
}

AllelicFraction::AllelicFraction() : optimizer_(BRENT_ITERATIONS, BRENT_TOLERANCE, BRENT_TOLERANCE) {}

AllelicFraction::~AllelicFraction() = default;

void AllelicFraction::groupSitesByContig() {
    contigsSeen.clear();
    for (size_t i = 0; i < inputSites.size(); ++i)
        if (i == 0 || inputSites[i].contig != inputSites[i - 1].contig) contigsSeen.push_back(inputSites[i].contig);
    contigsSorted = contigsSeen;
    std::sort(contigsSorted.begin(), contigsSorted.end());
    contigsSorted.erase(std::unique(contigsSorted.begin(), contigsSorted.end()), contigsSorted.end());
    sites = inputSites;
    // The sort must be stable: it compares contigs alone, so positions within a contig keep their
    // input order.
    std::stable_sort(sites.begin(), sites.end(),
                     [](const HetPileup& a, const HetPileup& b) { return a.contig < b.contig; });
}

void AllelicFraction::initSiteEstimates() {
    siteIntervals.clear();
    siteTerms_.clear();
    for (const HetPileup& site : sites) {
        auto probe = std::make_unique<CnvTarget>();
        probe->contig = site.contig.c_str();
        probe->start = site.position;
        probe->end = site.position + 1;
        probe->name = site.contig + "_" + std::to_string(site.position);
        siteIntervals.push_back(std::move(probe));
        const double alt = site.altCount, ref = site.refCount;
        // This is the log of the integral of f^alt * (1 - f)^ref over [0, 1], the likelihood of an
        // outlier with a uniform fraction. Counts of 1 and 1 give ln(1/6) = -1.79. No fitted
        // parameter enters, so once per site is enough.
        siteTerms_.push_back(lnGamma(alt + 1) + lnGamma(ref + 1) - lnGamma(alt + ref + 2));
    }
    tieBreakState = TIE_BREAK_SEED;
    // siteMinorFractions returns a non-empty siteFractions as its cache, so without this the old
    // values could survive.
    siteFractions.clear();
    siteFractions = siteMinorFractions(siteBias);
}

std::vector<double> AllelicFraction::siteMinorFractions(double bias) {
    if (!siteFractions.empty() && std::fabs(bias - siteBias) < BIAS_CACHE_TOLERANCE) return siteFractions;
    std::vector<double> result;
    result.reserve(sites.size());
    for (const HetPileup& site : sites) {
        const int32_t alt = site.altCount, ref = site.refCount;
        const double r = double(alt) / (double(alt) + ref);
        const auto f = [&](double x) { return siteLogLikelihood(alt, ref, bias, x); };
        // The search starts at the observed fraction folded to the minor side: 30 alt and 10 ref
        // reads give r = 0.75 and a start of 0.25.
        result.push_back(optimizer_.optimize(f, false, 0.0, 0.5, r < 0.5 ? r : 1 - r).first);
    }
    return result;
}

void AllelicFraction::segmentSites() {
    std::vector<double> signal = siteMinorFractions(meanBias);
    for (double& value : signal) value = std::max(value, MIN_SITE_ESTIMATE);
    if (debugLevel != 0) writeSignal(signal);
    std::vector<CnvTarget*> probes;
    probes.reserve(siteIntervals.size());
    // The probes go in the order of sites, which is what makes segment bounds site indices. They
    // stay owned by siteIntervals.
    for (const auto& probe : siteIntervals) probes.push_back(probe.get());
    segmentation = std::make_unique<Segments>(probes, signal.data());
    // The signal ends with this call while the segmentation lives on, so no pointer into it may
    // stay behind.
    segmentation->sourceValues = nullptr;
    segmentation->prepare(true, true);
    segmentation->segment();
    if (debugLevel != 0) writeSegments();
}

void AllelicFraction::writeSignal(const std::vector<double>& signal) const {
    if (debugDirectory.empty()) return;
    DebugFile file(debugDirectory, "segmentation_signal");
    for (size_t i = 0; i < sites.size(); ++i)
        (void)file.out().printf("%s\t%u\t%g\n", sites[i].contig.c_str(), sites[i].position, signal[i]);
    file.close();
}

void AllelicFraction::writeSegments() const {
    if (debugDirectory.empty()) return;
    DebugFile file(debugDirectory, "segments");
    for (const auto& segment : segmentation->segments) {
        if (segment->end <= segment->start) continue;
        (void)file.out().printf("%s\t%u\t%u\t%d\n", segment->contig.c_str(), sites[size_t(segment->start)].position,
                                sites[size_t(segment->end) - 1].position, segment->count);
    }
    file.close();
}

void AllelicFraction::initialMinorFractions() {
    segmentFractions.clear();
    if (!segmentation) return;
    for (size_t k = 0; k < segmentation->segments.size(); ++k) {
        const CnvSegment& segment = *segmentation->segments[k];
        // m gathers the expected minor-allele reads. h is the probability that the alternate
        // fraction lies below 0.5 given the counts, so alt is weighted by h and ref by 1 - h. One
        // alt read alone gives h = 0.25, m = 0.25 and a fraction of 1.25 / 3 = 0.42.
        double n = 0, m = 0;
        for (int32_t i = segment.start; i < segment.end; ++i) {
            const double alt = sites[size_t(i)].altCount, ref = sites[size_t(i)].refCount;
            double h;
            try {
                h = regularizedIncompleteBeta(alt + 1, ref + 1, 0.5);
            } catch (const std::overflow_error&) {
                throw RuntimeError("TNcnv: incomplete beta function failed for SNP segment " + std::to_string(k) + ".");
            }
            n += alt + ref;
            m += ref * (1 - h) + alt * h;
        }
        // The added 1 and 2 give a segment without sites 0.5, and its entry keeps the list in step
        // with the segments.
        segmentFractions.push_back((m + 1) / (n + 2));
    }
}

double AllelicFraction::segmentLogLikelihood(size_t k, double mu, double variance, double outlier, double f) {
    const CnvSegment& segment = *segmentation->segments[k];
    if (segment.start >= segment.end) return 0;
    // A gamma with this shape and rate has mean mu and the given variance: mean 1 and variance 0.1
    // give 10 and 10. The variance must be above 0.
    const double alpha = mu * mu / variance;
    const double beta = mu / variance;
    // The terms of H1 and H2 that depend on no count.
    const double constant = alpha * std::log(beta) - lnGamma(alpha) + std::log((1 - outlier) / 2);
    const double logOutlier = std::log(outlier);
    const double logF = std::log(f), logG = std::log(1 - f);
    double total = 0;
    for (int32_t i = segment.start; i < segment.end; ++i) {
        const HetPileup& site = sites[size_t(i)];
        const double alt = site.altCount, ref = site.refCount, n = alt + ref;
        const double o = logOutlier + siteTerms_[size_t(i)];
        const double h1 = hypothesisTerm(alt, ref, n, f, 1 - f, logF, logG, alpha, beta, constant);
        const double h2 = hypothesisTerm(alt, ref, n, 1 - f, f, logG, logF, alpha, beta, constant);
        const double hi = std::max({o, h1, h2});
        total += hi + std::log(std::exp(o - hi) + std::exp(h1 - hi) + std::exp(h2 - hi));
    }
    siteEvaluations_ += uint64_t(segment.end - segment.start);
    return total;
}

// Needs one entry of segmentFractions per segment. segmentSites replaces the segments but leaves
// the fractions as they were, so initialMinorFractions has to run in between.
double AllelicFraction::totalLogLikelihood(double mu, double variance, double outlier) {
    if (!segmentation) return 0;
    double total = 0;
    for (size_t k = 0; k < segmentation->segments.size(); ++k)
        total += segmentLogLikelihood(k, mu, variance, outlier, segmentFractions[k]);
    return total;
}

// Like the two fits after it, this reads the other parameters from the fields, starts at its own
// field and returns the result without storing it.
double AllelicFraction::fitMeanBias() {
    const auto f = [&](double x) { return totalLogLikelihood(x, biasVariance, outlierProbability); };
    return optimizer_.optimize(f, false, 0.0, 5.0, meanBias).first;
}

double AllelicFraction::fitBiasVariance() {
    const auto f = [&](double x) { return totalLogLikelihood(meanBias, x, outlierProbability); };
    return optimizer_.optimize(f, false, 0.0, 1.0, biasVariance).first;
}

double AllelicFraction::fitOutlierProbability() {
    const auto f = [&](double x) { return totalLogLikelihood(meanBias, biasVariance, x); };
    return optimizer_.optimize(f, false, 0.0, 0.1, outlierProbability).first;
}

std::vector<double> AllelicFraction::fitMinorFractions() {
    std::vector<double> fractions;
    if (!segmentation) return fractions;
    for (size_t k = 0; k < segmentation->segments.size(); ++k) {
        // With the global parameters fixed, a segment's likelihood depends on its own fraction
        // alone, so each segment can be searched separately.
        const auto f = [&](double x) { return segmentLogLikelihood(k, meanBias, biasVariance, outlierProbability, x); };
        fractions.push_back(optimizer_.optimize(f, false, 0.0, 0.5, segmentFractions[k]).first);
    }
    return fractions;
}

void AllelicFraction::resetParameters() {
    siteBias = meanBias = 1.0;
    biasVariance = 0.1;
    outlierProbability = 0.01;
}

void AllelicFraction::fitGlobalParameters() {
    ScopedTimer timer("TNcnv global fits");
    resetParameters();
    initialMinorFractions();
    double previous = totalLogLikelihood(meanBias, biasVariance, outlierProbability);
    globalFitPasses_ = 0;
    for (int pass = 0; pass < MAX_GLOBAL_PASSES; ++pass) {
        // All three are fitted against the old values and stored together; storing mu early would
        // change the variance fit. The segment fractions then see the new values.
        const double mu = fitMeanBias();
        const double variance = fitBiasVariance();
        const double outlier = fitOutlierProbability();
        meanBias = mu;
        biasVariance = variance;
        outlierProbability = outlier;
        segmentFractions = fitMinorFractions();
        const double total = totalLogLikelihood(meanBias, biasVariance, outlierProbability);
        ++globalFitPasses_;
        // In pass 0 the previous total is the one before any fit, so a small change there does not
        // stop the loop.
        if (pass > 0 && std::fabs(total - previous) < GLOBAL_CONVERGENCE) break;
        previous = total;
    }
}

bool repeatsEarlierPass(std::vector<std::vector<int32_t>>& history, std::vector<int32_t> breakpoints) {
    if (std::find(history.begin(), history.end(), breakpoints) != history.end()) return true;
    history.push_back(std::move(breakpoints));
    return false;
}

void AllelicFraction::snpSegmentation(int maxIterations) {
    std::vector<std::vector<int32_t>> history;
    for (int pass = 0; pass < maxIterations; ++pass) {
        if (pass > 0) fitGlobalParameters();
        segmentSites();
        std::vector<int32_t> breakpoints;
        const auto& segments = segmentation->segments;
        // The end of the last segment is left out. A single segment gives an empty list, so two
        // such passes end the loop.
        for (size_t k = 0; k + 1 < segments.size(); ++k) breakpoints.push_back(segments[k]->end);
        if (repeatsEarlierPass(history, std::move(breakpoints))) {
            // This replaces the segmentation and frees the list that the reference above is bound
            // to, so the breakpoints have to be collected before it. meanBias is the same as in
            // the run above.
            segmentSites();
            break;
        }
    }
    if (debugLevel == 0 || !segmentation) return;
    fprintf(stderr, "SNP segmentation result:\n");
    const auto& segments = segmentation->segments;
    for (size_t i = 0; i < segments.size(); ++i) {
        const CnvSegment& s = *segments[i];
        if (s.end <= s.start) continue;
        // The end printed here is the last site's position + 1, while writeSegments gives the
        // position itself.
        fprintf(stderr, "%zu: %s %u -> %u\n", i, s.contig.c_str(), siteIntervals[size_t(s.start)]->start,
                siteIntervals[size_t(s.end) - 1]->end);
    }
}
