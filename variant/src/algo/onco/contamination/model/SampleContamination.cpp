/*
 * Fits a contamination fraction to allele counts, then measures it again from sites of known
 * genotype. fit() segments the records and alternates between a minor allele fraction per segment
 * and one contamination for the sample. estimate() uses that fitted state to call homozygous
 * sites, finds them in the records of `counts`, and takes the fraction from reads of the allele
 * that should not be there. It therefore needs fit() first, and it replaces the fitted
 * contamination only at its end.
 */
#include "algo/onco/contamination/model/SampleContamination.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/math/BrentOptimizer.h"
#include "base/math/Log10.h"

namespace {

constexpr double FRACTION_LOW = 0.1;
constexpr double FRACTION_HIGH = 0.5;
constexpr double FRACTION_START = 0.4;
constexpr int FRACTION_ITERATIONS = 30;
constexpr double FRACTION_TOLERANCE = 0.01;
constexpr double CONTAMINATION_HIGH = 0.5;
constexpr int CONTAMINATION_ITERATIONS = 20;
constexpr double CONTAMINATION_TOLERANCE = 0.0001;
constexpr double THRESHOLD_START = 0.4;
constexpr double THRESHOLD_STEP = 0.04;
constexpr double HOM_ALT_PASS_ABOVE = 0.25;
constexpr double HOM_REF_PASS_ABOVE = 0.2;
constexpr double LOW_FRACTION_LIMIT = 0.15;
constexpr double LOW_FRACTION_QUANTILE = 0.9;
constexpr double LOW_FRACTION_FLOOR = 0.1;
constexpr double ACCEPT_SLOPE = 0.2;
constexpr double ACCEPT_OFFSET = 0.001;

// A record with 0 reads at depth 0 yields NaN, which fails the limit comparisons in estimate and
// so is never selected there.
double altFraction(const ContaminationPileupRecord& r) {
    return static_cast<double>(r.altCount) / r.depth;
}

}  // namespace

SampleContamination::SampleContamination(const std::vector<ContaminationPileupRecord>& list) : records(list) {
    double other = 0;
    double depth = 0;
    for (const ContaminationPileupRecord& r : records) {
        other += r.otherAltCount;
        depth += r.depth;
    }
    // For example, 4 other-allele reads in a total depth of 1200 give 0.005. Without records this
    // is 0 / 0, but fit and estimate return before they use it.
    errorRate = 1.5 * other / depth;
}

// Joint probability of the counts with each of four states: homozygous reference, alternate on the
// minor haplotype, alternate on the major one, homozygous alternate. Each read comes from the
// sample with weight 1 - c or from the contaminant, which shows the alternate with probability p.
// For c = 0.02, p = 0.1 and e = 0.003 the first state gives 0.98 * 0.001 + 0.002 = 0.00298.
// genotypeSites indexes the result by Genotype, so the order must match that enum.
std::array<double, 4> SampleContamination::genotypeLikelihoods(const ContaminationPileupRecord& r, double c,
                                                               double m) const {
    const int n = r.refCount + r.altCount;
    const int k = r.altCount;
    const double p = r.alleleFrequency;
    const double e = errorRate;
    const double altProbability[4] = {(1 - c) * e / 3 + c * p, (1 - c) * m + c * p, (1 - c) * (1 - m) + c * p,
                                      c * p + (1 - c) * (1 - e)};
    // The priors add up to 1; p = 0.1 gives 0.81, 0.09, 0.09 and 0.01.
    const double prior[4] = {(1 - p) * (1 - p), p * (1 - p), p * (1 - p), p * p};
    std::array<double, 4> likelihoods{};
    for (int g = 0; g < 4; ++g)
        likelihoods[g] = tenToThe(std::log10(prior[g]) + log10BinomialPmf(n, k, std::log10(altProbability[g])));
    return likelihoods;
}

double SampleContamination::segmentLogLikelihood(const std::vector<ContaminationPileupRecord>& segment, double c,
                                                 double m) const {
    double sum = 0;
    for (const ContaminationPileupRecord& r : segment) {
        const std::array<double, 4> l = genotypeLikelihoods(r, c, m);
        // The sum over the four states removes the unknown genotype; adding logs treats the sites
        // as independent.
        sum += std::log(l[0] + l[1] + l[2] + l[3]);
    }
    return sum;
}

// Holds the contamination at its current member value, which from the second round of fit on is
// the result of the round before.
double SampleContamination::fitMinorAlleleFraction(const std::vector<ContaminationPileupRecord>& segment) const {
    const BrentOptimizer brent(FRACTION_ITERATIONS, FRACTION_TOLERANCE, FRACTION_TOLERANCE);
    return brent
        .optimize([&](double m) { return segmentLogLikelihood(segment, contamination, m); }, false, FRACTION_LOW,
                  FRACTION_HIGH, FRACTION_START)
        .first;
}

double SampleContamination::fitContamination() const {
    // The highest threshold that more than a quarter of the segments pass;
    // below zero every segment passes.
    const double quarter = minorAlleleFractions.size() / 4.0;
    // Only segments with a high minor allele fraction take part in the fit. With 8 segments at
    // least 3 must pass: for 0.45, 0.45, 0.35, 0.33 and four at 0.2, the thresholds 0.40 and 0.36
    // pass two each, and 0.32 passes four and is used.
    const auto countAbove = [&](double t) {
        return static_cast<double>(
            std::count_if(minorAlleleFractions.begin(), minorAlleleFractions.end(), [&](double f) { return f > t; }));
    };
    double threshold = THRESHOLD_START;
    while (countAbove(threshold) <= quarter && threshold >= 0) threshold -= THRESHOLD_STEP;
    const auto objective = [&](double c) {
        double sum = 0;
        for (size_t s = 0; s < segments.size(); ++s)
            if (minorAlleleFractions[s] > threshold)
                sum += segmentLogLikelihood(segments[s], c, minorAlleleFractions[s]);
        return sum;
    };
    const BrentOptimizer brent(CONTAMINATION_ITERATIONS, CONTAMINATION_TOLERANCE, CONTAMINATION_TOLERANCE);
    // startPoints must not be empty. Starting from a real objective value leaves a valid result
    // even if no search does better.
    std::pair<double, double> best{startPoints.front(), objective(startPoints.front())};
    for (const double start : startPoints) {
        const std::pair<double, double> found = brent.optimize(objective, false, 0, CONTAMINATION_HIGH, start);
        if (found.second >= best.second) best = found;  // ties go to the later search
    }
    return best.first;
}

void SampleContamination::fit() {
    if (records.empty()) return;
    segmentation.segmentRecords(records);
    segments = segmentation.resultSegments;
    minorAlleleFractions.resize(segments.size(), 0.5);
    for (int round = 0; round < fitRounds; ++round) {
        // The fractions come first because fitContamination both filters and weighs the segments
        // by them.
        for (size_t s = 0; s < segments.size(); ++s) minorAlleleFractions[s] = fitMinorAlleleFraction(segments[s]);
        contamination = fitContamination();
    }
}

// Returns indices within each segment. Skipped segments keep an empty entry, since mapSites pairs
// the outer index with segments[s].
std::vector<std::vector<int>> SampleContamination::genotypeSites(Genotype g, double threshold) const {
    std::vector<std::vector<int>> sites(segments.size());
    for (size_t s = 0; s < segments.size(); ++s) {
        if (!(minorAlleleFractions[s] > threshold)) continue;
        for (size_t i = 0; i < segments[s].size(); ++i) {
            const std::array<double, 4> l = genotypeLikelihoods(segments[s][i], contamination, minorAlleleFractions[s]);
            // Dividing by the sum gives the posterior, and above 0.5 at most one genotype can
            // qualify. If all four likelihoods are 0 the quotient is NaN and the site is left out.
            if (l[g] / (l[0] + l[1] + l[2] + l[3]) > 0.5) sites[s].push_back(static_cast<int>(i));
        }
    }
    return sites;
}

// Walks both lists once with a cursor that never moves back, so they need the same contig order
// and increasing positions. For sites at 100, 250 and 300 against records at 100, 200 and 300 it
// returns the indices 0 and 2; the site at 250 has no record and is dropped.
std::vector<size_t> SampleContamination::mapSites(const std::vector<std::vector<int>>& sites,
                                                  const SampleContamination& counts) const {
    std::vector<size_t> mapped;
    const std::vector<ContaminationPileupRecord>& target = counts.records;
    size_t cursor = 0;
    for (size_t s = 0; s < sites.size(); ++s) {
        if (sites[s].empty()) continue;
        const std::string& contig = segments[s].front().contig;
        while (cursor < target.size() && target[cursor].contig != contig) ++cursor;
        if (cursor == target.size()) return mapped;
        for (const int index : sites[s]) {
            const uint32_t position = segments[s][index].position;
            while (cursor < target.size() && target[cursor].position < position) ++cursor;
            if (cursor == target.size()) break;
            if (target[cursor].position == position) mapped.push_back(cursor++);
        }
    }
    return mapped;
}

SampleContamination::PassEstimate SampleContamination::estimatePass(const std::vector<size_t>& sites, bool homAltPass,
                                                                    const SampleContamination& counts) {
    int64_t total = 0;
    int64_t contaminating = 0;
    double expected = 0;
    for (const size_t i : sites) {
        const ContaminationPileupRecord& r = counts.records[i];
        // q is the population frequency of the allele that only contamination should bring in: the
        // reference at homozygous alternate sites, the alternate otherwise. `expected` is thus the
        // number of such reads under full contamination.
        const double q = homAltPass ? 1 - r.alleleFrequency : r.alleleFrequency;
        total += r.depth;
        contaminating += homAltPass ? r.refCount : r.altCount;
        expected += q * r.depth;
    }
    // Reads explained by sequencing error, at the rate of `counts` and not of this object. A depth
    // of 30000 at rate 0.003 gives 30, so 130 contaminating reads over 5000 expected give (130 -
    // 30) / 5000 = 0.02.
    const double fromErrors = std::round(static_cast<double>(total) * counts.errorRate / 3);
    PassEstimate pass;
    if (!(expected > 0)) {
        pass.empty = true;
        return pass;
    }
    pass.contamination = std::max(static_cast<double>(contaminating) - fromErrors, 0.0) / expected;
    const double f = pass.contamination;
    double variance = 0;
    for (const size_t i : sites) {
        const ContaminationPileupRecord& r = counts.records[i];
        const double q = homAltPass ? 1 - r.alleleFrequency : r.alleleFrequency;
        // One site with q = 0.5, depth 100 and f = 0.02 adds 1 * (1 + 0.98) = 1.98, for an error
        // of sqrt(1.98) / 50, about 0.028.
        variance += (q * r.depth * f) * ((1 - q) * r.depth * f + 1 - f);
    }
    pass.error = std::sqrt(variance) / expected;
    return pass;
}

bool SampleContamination::accepts(double contamination, double error) {
    // A contamination of 0.02 needs an error below 0.005; at 0 the limit is 0.001.
    return error < ACCEPT_SLOPE * contamination + ACCEPT_OFFSET;
}

// Tries site selections from strict to loose and stops at the first accepted one. Thresholds from
// 0.40 to 0.28 use homozygous alternate sites, 0.24 uses homozygous reference sites, and the
// lowest ones choose records by alternate fraction alone, without the fitted genotypes. If none is
// accepted, the values of the last evaluated pass stand.
void SampleContamination::estimate(const SampleContamination& counts) {
    if (records.empty() || counts.records.empty()) return;
    error = 1.0;
    // Kept in a local until the loop ends, because genotypeSites still reads the fitted
    // `contamination` in later passes.
    double f = 0;
    for (double threshold = THRESHOLD_START; threshold >= 0; threshold -= THRESHOLD_STEP) {
        const bool homAltPass = threshold > HOM_ALT_PASS_ABOVE;
        std::vector<size_t> chosen;
        if (threshold > HOM_REF_PASS_ABOVE) {
            chosen = mapSites(genotypeSites(homAltPass ? HOM_ALT : HOM_REF, threshold), counts);
        } else {
            std::vector<double> low;
            for (const ContaminationPileupRecord& r : counts.records)
                if (altFraction(r) < LOW_FRACTION_LIMIT) low.push_back(altFraction(r));
            // Skips the pass and leaves f and error as the previous one set them.
            if (low.empty()) continue;
            std::sort(low.begin(), low.end());
            const size_t n = low.size();
            // For 20 records this is index 18 of the sorted fractions. The limit is raised to at
            // least 0.1, so a quantile of 0.03 still admits records up to 0.1.
            const size_t at = std::min(n - 1, static_cast<size_t>(std::floor(LOW_FRACTION_QUANTILE * n)));
            const double limit = std::max(low[at], LOW_FRACTION_FLOOR);
            for (size_t i = 0; i < counts.records.size(); ++i) {
                const double a = altFraction(counts.records[i]);
                if (a < LOW_FRACTION_LIMIT && a <= limit) chosen.push_back(i);
            }
        }
        // The flag separates having no evidence from a measured 0. The latter has error 0 and is
        // accepted at once, while an empty pass moves on to the next threshold.
        const PassEstimate pass = chosen.empty() ? PassEstimate{0, 0, true} : estimatePass(chosen, homAltPass, counts);
        if (pass.empty) {  // no site, or none where contamination could show
            error = 1.0;
            f = 0;
            continue;
        }
        f = pass.contamination;
        error = pass.error;
        if (accepts(f, error)) break;
    }
    contamination = f;
}
