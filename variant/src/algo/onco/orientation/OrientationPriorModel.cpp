/*
 * Fits by expectation maximisation how often each state occurs in each reference context, and
 * turns a site's read counts into state probabilities with those priors. A fit needs prepareFit
 * first, which sets up the contexts, the starting priors and the beta tables. Each round of fit
 * sums posteriors under the current logPriors, then updatePriors rewrites them, and a context
 * leaves the list once it settles. posterior and posteriorOfStates both start from log10Scores, so
 * they rank and weigh states alike.
 */
#include "algo/onco/orientation/OrientationPriorModel.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

#include "algo/onco/orientation/ReferenceContexts.h"
#include "base/Check.h"
#include "base/Exception.h"
#include "base/math/Log10.h"

namespace {

constexpr double INITIAL_PRIOR = 0.1;
constexpr double INITIAL_LOG_PRIOR = -2.302585092994046;  // ln 0.1
// 10^x is +0 in double below this (the smallest subnormal is 4.9e-324).
constexpr double UNDERFLOW_EXPONENT = -400;

StateValues zeros() {
    StateValues v;
    v.fill(0.0);
    return v;
}

// The logPmf values of one site's (n, k) by distribution, so that equal
// distributions are evaluated once (the same numbers).
class Evaluations {
public:
    // n and k are not part of the lookup, so one object must serve one (n, k) pair only;
    // log10Scores makes two fresh ones per call. The distributions are held by pointer and must
    // outlive it.
    double logPmf(const BetaBinomial& distribution, int n, int k) {
        for (size_t i = 0; i < count_; ++i) {
            const BetaBinomial& seen = *seen_[i].first;
            if (seen.alpha == distribution.alpha && seen.beta == distribution.beta &&
                seen.logBeta == distribution.logBeta) {
                return seen_[i].second;
            }
        }
        const double value = distribution.logPmf(n, k);
        if (count_ < seen_.size()) seen_[count_++] = {&distribution, value};
        return value;
    }

private:
    std::array<std::pair<const BetaBinomial*, double>, ARTIFACT_STATE_COUNT> seen_{};
    size_t count_ = 0;
};

double logOrMinusInfinity(double p) {
    // The infinity carries through the sum in log10Scores, so a state with prior 0 also gets
    // probability 0.
    return p == 0.0 ? -std::numeric_limits<double>::infinity() : std::log(p);
}

}  // namespace

const char* const ARTIFACT_STATE_NAMES[ARTIFACT_STATE_COUNT] = {"f1r2_a",  "f1r2_c",       "f1r2_g",      "f1r2_t",
                                                                "f2r1_a",  "f2r1_c",       "f2r1_g",      "f2r1_t",
                                                                "hom_ref", "germline_het", "somatic_het", "hom_var"};

int f1r2ArtifactState(char alt) {
    const int b = baseIndex(alt);
    // 13 lies past the last state, so a caller must test for it before using the result as an
    // index.
    return b < 4 ? F1R2_A + b : 13;
}

int f2r1ArtifactState(char alt) {
    const int b = baseIndex(alt);
    return b < 4 ? F2R1_A + b : 13;
}

void OrientationPriorModel::initPriors() {
    for (const std::string& context : contexts) {
        const int r = baseIndex(context[1]);
        StateValues prior, log;
        prior.fill(INITIAL_PRIOR);
        log.fill(INITIAL_LOG_PRIOR);
        if (r < 4) {
            // Relies on the F2R1 states following the F1R2 states in the same base order: a
            // context with C in the middle rules out states 1 and 5.
            prior[r] = prior[r + 4] = 0.0;
            log[r] = log[r + 4] = IMPOSSIBLE_LOG;
        }
        pseudocounts[context] = prior;
        priors[context] = prior;
        logPriors[context] = log;
    }
}

// Entries are found by state number, so the order of the appends must follow the enum. The swapped
// F1R2 parameters put nearly all alt reads on one side: a mean of 100 / 101, about 0.99, for F1R2
// states and about 0.01 for F2R1 states.
void OrientationPriorModel::buildBetaTables() {
    for (int s = F1R2_A; s <= F1R2_T; ++s) {
        afTable.emplace_back(artifactAfAlpha, artifactAfBeta);
        f1r2Table.emplace_back(artifactF1R2Alpha, artifactF1R2Beta);
    }
    for (int s = F2R1_A; s <= F2R1_T; ++s) {
        afTable.emplace_back(artifactAfAlpha, artifactAfBeta);
        f1r2Table.emplace_back(artifactF1R2Beta, artifactF1R2Alpha);
    }
    afTable.emplace_back(homRefAfAlpha, homRefAfBeta);
    afTable.emplace_back(germlineHetAf, germlineHetAf);
    afTable.emplace_back(somaticHetAfAlpha, somaticHetAfBeta);
    // The mirror image of hom_ref: the mean alt fraction is 10000 / 10003 here and 3 / 10003
    // there.
    afTable.emplace_back(homRefAfBeta, homRefAfAlpha);
    for (int s = HOM_REF; s <= HOM_VAR; ++s) f1r2Table.emplace_back(nonArtifactF1R2, nonArtifactF1R2);
}

void OrientationPriorModel::prepareFit() {
    // Must precede initPriors and the loop below, which both walk contexts.
    contexts = canonicalContexts();
    initPriors();
    buildBetaTables();
    for (const std::string& context : contexts) {
        refExamples[context] = altExamples[context] = allExamples[context] = 0;
    }
}

StateValues OrientationPriorModel::log10Scores(const std::string& context, char alt, int altCount, int altF1R2,
                                               int depth, bool excludeHomRef) const {
    // A second buildBetaTables call would leave 24 entries and fail this check as well.
    VARIANT_CHECK(afTable.size() == ARTIFACT_STATE_COUNT, "posterior needs the beta tables");
    StateValues value;
    value.fill(IMPOSSIBLE_LOG);
    auto found = logPriors.find(context);
    if (found == logPriors.end()) throw RuntimeError("Un-recognized reference encountered.");
    const StateValues& log = found->second;
    // States with the same distribution (the artifact states' allele
    // fraction, the other states' F1R2 fraction) share one evaluation.
    Evaluations af, f1r2;
    auto score = [&](int s) {
        // Log prior plus two likelihoods: altCount alt reads out of depth, then altF1R2 of those
        // in F1R2. Each Evaluations object thus sees a single pair of numbers.
        value[s] = log[s] + af.logPmf(afTable[s], depth, altCount) + f1r2.logPmf(f1r2Table[s], altCount, altF1R2);
    };
    const int r = baseIndex(context[1]);
    const int m = baseIndex(alt);
    // A reference observation, or a letter that is no base, leaves the
    // artifact states impossible.
    if (m != r && m < 4) {
        score(F1R2_A + m);
        score(F2R1_A + m);
    }
    for (int s = HOM_REF; s <= HOM_VAR; ++s) score(s);
    // From natural to base-10 logarithms. An unscored state goes from -1000000 to about -434294,
    // far enough down that its probability comes out as 0.
    for (double& v : value) v *= LOG10_E;
    if (excludeHomRef) value[HOM_REF] = -std::numeric_limits<double>::infinity();
    return value;
}

StateValues OrientationPriorModel::posterior(const std::string& context, char alt, int altCount, int altF1R2, int depth,
                                             bool excludeHomRef) const {
    StateValues value = log10Scores(context, alt, altCount, altF1R2, depth, excludeHomRef);
    log10ToProbabilities(value.data(), value.data() + value.size(), false, false);
    return value;
}

// log10ToProbabilities for two of the values: the same sum in the same
// order, less the terms that are exactly 0 (10^x is +0 for x below
// UNDERFLOW_EXPONENT, and adding +0 leaves a sum as it is).
std::pair<double, double> OrientationPriorModel::posteriorOfStates(const std::string& context, char alt, int altCount,
                                                                   int altF1R2, int depth, bool excludeHomRef,
                                                                   int first, int second) const {
    StateValues value = log10Scores(context, alt, altCount, altF1R2, depth, excludeHomRef);
    double m = value[0];
    for (size_t s = 1; s < value.size(); ++s) {
        if (value[s] > m) m = value[s];
    }
    // With every score at minus infinity the differences below would be NaN, so that case goes
    // through the full normalisation.
    if (m <= -std::numeric_limits<double>::infinity()) {
        log10ToProbabilities(value.data(), value.data() + value.size(), false, false);
        return {value[static_cast<size_t>(first)], value[static_cast<size_t>(second)]};
    }
    double sum = 0.0;
    for (double v : value) {
        // The negated test lets a NaN through into the sum instead of dropping it. The largest
        // score adds 10^0 = 1, so the sum is not 0 and its logarithm stays finite.
        if (!(v - m < UNDERFLOW_EXPONENT)) sum += tenToThe(v - m);
    }
    // Working relative to the maximum keeps very small scores from underflowing. Scores -3 and -4
    // give a sum of 1.1 and a total of about -2.959, hence probabilities of about 0.909 and 0.091.
    const double total = m + std::log10(sum);
    return {tenToThe(value[static_cast<size_t>(first)] - total), tenToThe(value[static_cast<size_t>(second)] - total)};
}

// Adds, per context still fitted, the bin-weighted posteriors of every
// histogram of the context: reference sites (alt = the reference base,
// no alt read), or one-alt keys (one alt read, in F1R2 when the key says so).
void OrientationPriorModel::accumulateHistograms(const DepthHistogramSet& histograms, bool oneAlt,
                                                 std::map<std::string, StateValues>& expected) const {
    for (const std::string& context : contexts) {
        // Gives the context an entry even when it has no histogram, so updatePriors finds zeros.
        StateValues& sum = expected.emplace(context, zeros()).first->second;
        auto addHistogram = [&](const DepthHistogram& histogram, char alt, int altCount, int altF1R2) {
            // Only the bins sites fell in: an empty bin adds nothing.
            for (const auto& [bin, weight] : histogram.counts) {
                // Sites of one bin share a single evaluation at the bin's start depth, multiplied
                // by their number.
                const StateValues p = posterior(context, alt, altCount, altF1R2, DepthBinning::startOf(bin), false);
                for (int s = 0; s < ARTIFACT_STATE_COUNT; ++s) sum[s] += weight * p[s];
            }
        };
        if (!oneAlt) {
            if (const DepthHistogram* histogram = histograms.find(context)) addHistogram(*histogram, context[1], 0, 0);
            continue;
        }
        for (const std::string& key : histograms.keys()) {
            // The key has the context in its first three letters, the alt base at 4 and a '1' at 7
            // for an F1R2 read; the length test makes those reads valid. A key whose alt is the
            // reference base is passed over.
            if (key.size() < 8 || key.compare(0, 3, context) != 0 || key[4] == context[1]) continue;
            if (const DepthHistogram* histogram = histograms.find(key))
                addHistogram(*histogram, key[4], 1, key[7] == '1' ? 1 : 0);
        }
    }
}

// The M-step of one context; true while its priors still change.
bool OrientationPriorModel::updatePriors(const std::string& context, ExpectedCounts& expected) {
    StateValues v;
    const StateValues& pseudo = pseudocounts[context];
    const StateValues& ref = expected.ref[context];
    const StateValues& one = expected.oneAlt[context];
    const StateValues& alt = expected.alt[context];
    double total = 0.0;
    for (int s = 0; s < ARTIFACT_STATE_COUNT; ++s) {
        // The pseudocounts keep total above 0 and an allowed state's prior from reaching 0. With
        // 99 sites the total is 100, so a state that none of them supports gets 0.1 / 100 = 0.001.
        // A context without sites keeps its starting priors and settles in the first round.
        v[s] = ref[s] + one[s] + alt[s] + pseudo[s];
        total += v[s];
    }
    StateValues& prior = priors[context];
    StateValues& log = logPriors[context];
    double squares = 0.0;
    for (int s = 0; s < ARTIFACT_STATE_COUNT; ++s) {
        const double p = v[s] / total;
        // Must be taken before the next line overwrites the old prior.
        squares += (p - prior[s]) * (p - prior[s]);
        prior[s] = p;
        log[s] = logOrMinusInfinity(p);
    }
    return std::sqrt(squares) > convergenceThreshold;
}

void OrientationPriorModel::fit(const DepthHistogramSet& refHistograms, const DepthHistogramSet& oneAltHistograms,
                                const std::map<std::string, std::vector<AltSiteRecord>>& altSites) {
    for (const std::string& key : refHistograms.keys()) {
        if (const DepthHistogram* histogram = refHistograms.find(key)) refExamples[key] = histogram->total;
    }
    for (const std::string& key : oneAltHistograms.keys()) {
        if (const DepthHistogram* histogram = oneAltHistograms.find(key))
            altExamples[key.substr(0, 3)] += histogram->total;
    }
    for (const auto& [context, records] : altSites) altExamples[context] += static_cast<int>(records.size());
    for (const std::string& context : contexts) allExamples[context] = altExamples[context] + refExamples[context];

    int iteration = 0;
    for (; iteration < maxIterations && !contexts.empty(); ++iteration) {
        ExpectedCounts expected;
        accumulateHistograms(refHistograms, false, expected.ref);
        accumulateHistograms(oneAltHistograms, true, expected.oneAlt);
        for (const std::string& context : contexts) {
            StateValues& sum = expected.alt.emplace(context, zeros()).first->second;
            auto sites = altSites.find(context);
            if (sites == altSites.end()) continue;
            for (const AltSiteRecord& site : sites->second) {
                // Alt sites are scored one by one at their own depth, without binning.
                const StateValues p = posterior(site.context, site.alt, site.altCount, site.altF1R2, site.depth, false);
                for (int s = 0; s < ARTIFACT_STATE_COUNT; ++s) sum[s] += p[s];
            }
        }
        std::vector<std::string> staying;
        for (const std::string& context : contexts) {
            if (updatePriors(context, expected)) {
                staying.push_back(context);
            } else {
                // The update that met the threshold is kept, and the context takes no part in
                // later rounds.
                convergedAfter[context] = iteration + 1;
            }
        }
        contexts = std::move(staying);
    }
    // What is left in contexts never settled. A context that settles in the last round also has
    // maxIterations in convergedAfter, so that number alone does not tell the two apart.
    for (const std::string& context : contexts) {
        convergedAfter[context] = maxIterations;
        fprintf(stderr, "ERROR: Reference context %s failed to converge in %d iterations.\n", context.c_str(),
                maxIterations);
    }
}
