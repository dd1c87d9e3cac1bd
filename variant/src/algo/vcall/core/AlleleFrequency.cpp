#include "algo/vcall/core/AlleleFrequency.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "algo/vcall/core/AlleleCount.h"
#include "base/Check.h"
#include "base/math/Log10.h"

namespace {

constexpr double NEG_INF = -std::numeric_limits<double>::infinity();
// The recursions' stand-in for "no ALT copy possible" and "surely present".
constexpr double NONE = -1000000.0;
// A sample whose likelihoods sum to this or more carries no evidence.
constexpr double UNINFORMATIVE_SUM = -0.1;
// The recursions stop once L[i] falls this far below the best L.
constexpr double STOP_DISTANCE = 6.0;
const double LOG10_2 = std::log10(2.0);

struct SelectedSample {
    const double* gl;
    int ploidy;
};

// Per-thread working storage, grown to the largest site met and then reused,
// so a site allocates nothing.
struct Scratch {
    std::vector<SelectedSample> selected;
    std::vector<double> rows;         // rotating recursion rows of selected + 1 values
    std::vector<double> likelihoods;  // L[i]
    std::vector<double> log10Ints;    // log10(k) past the shared table
    // Per-allele procedure.
    std::vector<SampleLikelihoods> collapsed;
    std::vector<double> keptPairs;               // per ALT allele: its normalised likelihood pair
    std::vector<std::pair<double, int>> ranked;  // (provisional absence, ALT allele)
    AlleleFrequencyResult part;
    AlleleCount walk{1, 0};
    // Multinomial model.
    std::vector<double> freqs, expected, totals, absence, posteriors;
};

Scratch& scratch() {
    thread_local Scratch s;
    return s;
}

template <class T>
void ensureSize(std::vector<T>& v, size_t n) {
    if (v.size() < n) v.resize(n);
}

// log10(k) for k = 0 .. n: the shared table when the caller has grown it
// that far, else the thread's own copy (grown once, kept).
const double* integerLog10s(int n, Scratch& s) {
    const std::vector<double>& table = log10Tables.log10Int;
    if (table.size() > static_cast<size_t>(n)) return table.data();
    for (int k = static_cast<int>(s.log10Ints.size()); k <= n; ++k) s.log10Ints.push_back(log10OfInt(k));
    return s.log10Ints.data();
}

bool informative(const std::vector<double>& gl) {
    double sum = 0;
    for (double v : gl) sum += v;
    return sum < UNINFORMATIVE_SUM;
}

void normalisePair(double& a, double& b) {
    double pair[2] = {a, b};
    log10ToProbabilities(pair, pair + 2, true, false);
    a = pair[0];
    b = pair[1];
}

// Collects the samples that take part into s.selected; returns their
// chromosome count. Diploid samples must hold three likelihoods; any other
// sample ploidy + 1.
int selectSamples(const SampleLikelihoods* samples, size_t count, bool dropUninformative, bool diploid,
                  std::vector<SelectedSample>& selected) {
    selected.clear();
    int chromosomes = 0;
    for (size_t k = 0; k < count; ++k) {
        const SampleLikelihoods& s = samples[k];
        if (s.gl.empty() || (dropUninformative && !informative(s.gl))) continue;
        const int ploidy = diploid ? 2 : s.ploidy;
        VARIANT_CHECK(s.gl.size() == static_cast<size_t>(ploidy) + 1, "biallelic likelihoods of the wrong length");
        selected.push_back({s.gl.data(), ploidy});
        chromosomes += ploidy;
    }
    return chromosomes;
}

// The MLE and MAP counts while L[0], L[1], ... arrive, and the early stop.
class CountTracker {
public:
    explicit CountTracker(const std::vector<double>& priors) : priors_(priors) {}

    // Takes L[i]; false when the recursion stops after i.
    bool take(int i, double value) {
        if (i == 0 || value > bestLikelihood_) {
            bestLikelihood_ = value;
            mle = i;
        }
        const double posterior = value + priors_[i];
        if (i == 0 || posterior > bestPosterior_) {
            bestPosterior_ = posterior;
            map = i;
        }
        return !(value < bestLikelihood_ - STOP_DISTANCE);
    }

    int mle = 0;
    int map = 0;

private:
    const std::vector<double>& priors_;
    double bestLikelihood_ = NEG_INF;
    double bestPosterior_ = NEG_INF;
};

// The result of a biallelic recursion whose L[0 .. last] were computed.
void finishBiallelic(const double* L, int last, const CountTracker& tracker, const std::vector<double>& priors,
                     AlleleFrequencyResult& result) {
    result.log10LikelihoodAC0 = L[0];
    result.log10LikelihoodACpos = last == 0 ? NONE : sumInLog10(L + 1, L + last + 1);
    result.log10PriorAC0 = priors[0];
    result.log10PriorACpos = priors.size() > 1 ? sumInLog10(priors.data() + 1, priors.data() + priors.size()) : NEG_INF;
    result.log10PosteriorAC0 = result.log10LikelihoodAC0 + result.log10PriorAC0;
    result.log10PosteriorACpos = result.log10LikelihoodACpos + result.log10PriorACpos;
    normalisePair(result.log10LikelihoodAC0, result.log10LikelihoodACpos);
    normalisePair(result.log10PosteriorAC0, result.log10PosteriorACpos);
    result.mleAlleleCounts.clear();
    result.log10PosteriorAlleleAbsent.clear();
    result.mleAlleleCounts.push_back(tracker.mle);
    result.log10PosteriorAlleleAbsent.push_back(tracker.map > 0 ? NONE : 0.0);
}

// Y[j][i]: log10 likelihood of the first j samples given i ALT copies among
// their chromosomes, every arrangement equally likely. The loop runs over i
// (outer) and j (inner), so L[i] = Y[N][i] arrives in order and the
// recursion can stop early; rows hold Y[0..N][i - m] for the last few i.
void diploidRecursion(const SampleLikelihoods* samples, size_t count, const std::vector<double>& priors,
                      AlleleFrequencyResult& result, bool dropUninformative) {
    Scratch& s = scratch();
    const int chromosomes = selectSamples(samples, count, dropUninformative, true, s.selected);
    const int n = static_cast<int>(s.selected.size());
    VARIANT_CHECK(priors.size() >= static_cast<size_t>(chromosomes) + 1, "too few priors");
    const size_t width = static_cast<size_t>(n) + 1;
    ensureSize(s.rows, 3 * width);
    ensureSize(s.likelihoods, static_cast<size_t>(chromosomes) + 1);
    double* L = s.likelihoods.data();
    const double* lg = integerLog10s(chromosomes, s);
    CountTracker tracker(priors);
    int last = 0;
    for (int i = 0; i <= chromosomes; ++i) {
        double* cur = s.rows.data() + (i % 3) * width;
        const double* minus1 = s.rows.data() + ((i + 2) % 3) * width;
        const double* minus2 = s.rows.data() + ((i + 1) % 3) * width;
        cur[0] = i == 0 ? 0.0 : NEG_INF;
        for (int j = 0; j < n; ++j) {
            const double* gl = s.selected[j].gl;
            if (i == 0) {
                cur[j + 1] = cur[j] + gl[0];
                continue;
            }
            // The terms are added in a fixed order (none, one, two ALT
            // copies in sample j), as table sums round. Logarithms of the
            // integer products are sums of table entries, so the products
            // never overflow whatever the cohort size.
            const int total = 2 * j + 2;
            double sum = NEG_INF;
            if (i <= 2 * j) sum = lg[total - i] + lg[total - 1 - i] + cur[j] + gl[0];
            if (i <= 2 * j + 1) sum = tableLog10Add(sum, LOG10_2 + lg[i] + lg[total - i] + minus1[j] + gl[1]);
            if (i >= 2) sum = tableLog10Add(sum, lg[i] + lg[i - 1] + minus2[j] + gl[2]);
            cur[j + 1] = sum - (lg[total] + lg[total - 1]);
        }
        L[i] = cur[n];
        last = i;
        if (!tracker.take(i, L[i])) break;
    }
    finishBiallelic(L, last, tracker, priors, result);
}

// The any-ploidy recursion: sample j + 1 of ploidy P holds m of the i copies
// with the hypergeometric weight C(i, m) C(v + P - i, P - m) / C(v + P, P),
// v being the chromosomes of the samples before it.
void omniploidRecursion(const SampleLikelihoods* samples, size_t count, const std::vector<double>& priors,
                        AlleleFrequencyResult& result) {
    Scratch& s = scratch();
    const int chromosomes = selectSamples(samples, count, true, false, s.selected);
    const int n = static_cast<int>(s.selected.size());
    VARIANT_CHECK(priors.size() >= static_cast<size_t>(chromosomes) + 1, "too few priors");
    int maxPloidy = 0;
    for (const SelectedSample& sample : s.selected) maxPloidy = std::max(maxPloidy, sample.ploidy);
    const size_t width = static_cast<size_t>(n) + 1;
    const int rowCount = maxPloidy + 1;
    ensureSize(s.rows, static_cast<size_t>(rowCount) * width);
    ensureSize(s.likelihoods, static_cast<size_t>(chromosomes) + 1);
    double* L = s.likelihoods.data();
    const auto row = [&](int i) { return s.rows.data() + static_cast<size_t>(i % rowCount) * width; };
    CountTracker tracker(priors);
    int last = 0;
    for (int i = 0; i <= chromosomes; ++i) {
        double* cur = row(i);
        cur[0] = i == 0 ? 0.0 : NEG_INF;
        int before = 0;  // v
        for (int j = 0; j < n; ++j) {
            const double* gl = s.selected[j].gl;
            const int ploidy = s.selected[j].ploidy;
            double sum = NEG_INF;
            for (int m = std::max(0, i - before); m <= std::min(ploidy, i); ++m)
                sum = tableLog10Add(
                    sum, row(i - m)[j] + gl[m] + log10Choose(i, m) + log10Choose(before + ploidy - i, ploidy - m));
            cur[j + 1] = sum - log10Choose(before + ploidy, ploidy);
            before += ploidy;
        }
        L[i] = cur[n];
        last = i;
        if (!tracker.take(i, L[i])) break;
    }
    finishBiallelic(L, last, tracker, priors, result);
}

// Values to phred precision: the largest becomes 0, the others multiples of -0.1.
void roundToPhred(std::vector<double>& values) {
    const double top = *std::max_element(values.begin(), values.end());
    if (!(top > NEG_INF)) return;
    for (double& x : values) x = std::round(-10.0 * (x - top)) * -0.1;
}

// out[m] = log10 of the summed likelihoods of the genotypes whose count of
// allele `allele` (0: the non-reference copies) is m, rounded to phred
// precision.
void collapse(const SampleLikelihoods& sample, int alts, int allele, AlleleCount& walk, std::vector<double>& out) {
    out.assign(static_cast<size_t>(sample.ploidy) + 1, NEG_INF);
    walk.reset(alts, sample.ploidy);
    for (; walk.index >= 0; walk.advance()) {
        VARIANT_CHECK(static_cast<size_t>(walk.index) < sample.gl.size(), "genotype likelihoods of the wrong length");
        const int m = allele == 0 ? sample.ploidy - walk.counts[0] : walk.counts[allele];
        out[m] = tableLog10Add(out[m], sample.gl[walk.index]);
    }
    roundToPhred(out);
}

// Collapses every sample for `allele` into s.collapsed[0 .. count). A sample
// without evidence is left empty (emptyUninformative) or gets all zeros.
void collapseSamples(const std::vector<SampleLikelihoods>& samples, int alts, int allele, bool emptyUninformative,
                     Scratch& s) {
    ensureSize(s.collapsed, samples.size());
    for (size_t k = 0; k < samples.size(); ++k) {
        const SampleLikelihoods& in = samples[k];
        SampleLikelihoods& out = s.collapsed[k];
        out.ploidy = in.ploidy;
        if (in.gl.empty()) {
            out.gl.clear();
        } else if (!informative(in.gl)) {
            if (emptyUninformative)
                out.gl.clear();
            else
                out.gl.assign(static_cast<size_t>(in.ploidy) + 1, 0.0);
        } else {
            collapse(in, alts, allele, s.walk, out.gl);
        }
    }
}

void perAlleleCompute(int alts, const std::vector<SampleLikelihoods>& samples, const std::vector<double>& priors,
                      AlleleFrequencyResult& result, bool diploid) {
    Scratch& s = scratch();
    const size_t count = samples.size();
    const auto runBiallelic = [&](AlleleFrequencyResult& into) {
        if (diploid)
            diploidRecursion(s.collapsed.data(), count, priors, into, false);
        else
            omniploidRecursion(s.collapsed.data(), count, priors, into);
    };
    result.mleAlleleCounts.clear();
    result.log10PosteriorAlleleAbsent.clear();
    ensureSize(s.keptPairs, 2 * static_cast<size_t>(alts));
    s.ranked.clear();
    for (int b = 1; b <= alts; ++b) {
        collapseSamples(samples, alts, b, diploid, s);
        runBiallelic(s.part);
        result.mleAlleleCounts.push_back(s.part.mleAlleleCounts[0]);
        result.log10PosteriorAlleleAbsent.push_back(-s.part.log10PosteriorACpos);
        s.keptPairs[2 * (b - 1)] = s.part.log10LikelihoodAC0;
        s.keptPairs[2 * (b - 1) + 1] = s.part.log10LikelihoodACpos;
        s.ranked.emplace_back(-s.part.log10PosteriorACpos, b);
    }

    // The allele ranked r-th by confidence of presence gets the prior of
    // presence p^r, p being the prior that any ALT copy is present.
    const double presence = priors.size() > 1 ? sumInLog10(priors.data() + 1, priors.data() + priors.size()) : NEG_INF;
    std::sort(s.ranked.begin(), s.ranked.end());
    for (size_t r = 0; r < s.ranked.size(); ++r) {
        const int b = s.ranked[r].second;
        double prior1 = static_cast<double>(r + 1) * presence;
        double prior0 = std::log10(1.0 - tenToThe(prior1));
        normalisePair(prior0, prior1);
        double absent = prior0 + s.keptPairs[2 * (b - 1)];
        double present = prior1 + s.keptPairs[2 * (b - 1) + 1];
        normalisePair(absent, present);
        result.log10PosteriorAlleleAbsent[b - 1] = absent;
    }

    // Site values: every sample collapsed to its non-reference copies.
    collapseSamples(samples, alts, 0, false, s);
    runBiallelic(s.part);
    result.log10LikelihoodAC0 = s.part.log10LikelihoodAC0;
    result.log10LikelihoodACpos = s.part.log10LikelihoodACpos;
    result.log10PriorAC0 = s.part.log10PriorAC0;
    result.log10PriorACpos = s.part.log10PriorACpos;
    result.log10PosteriorAC0 = s.part.log10PosteriorAC0;
    result.log10PosteriorACpos = s.part.log10PosteriorACpos;
}

}  // namespace

void biallelic_diploid_compute(const std::vector<SampleLikelihoods>& samples, const std::vector<double>& log10Priors,
                               AlleleFrequencyResult& result, bool dropUninformative) {
    diploidRecursion(samples.data(), samples.size(), log10Priors, result, dropUninformative);
}

void biallelic_omniploid_compute(const std::vector<SampleLikelihoods>& samples, const std::vector<double>& log10Priors,
                                 AlleleFrequencyResult& result) {
    omniploidRecursion(samples.data(), samples.size(), log10Priors, result);
}

void diploid::compute(int alts, const std::vector<SampleLikelihoods>& samples, const std::vector<double>& log10Priors,
                      AlleleFrequencyResult& result) {
    VARIANT_CHECK(alts >= 1, "a site needs an ALT allele");
    if (alts == 1)
        biallelic_diploid_compute(samples, log10Priors, result, true);
    else
        perAlleleCompute(alts, samples, log10Priors, result, true);
}

void omniploid::compute(int alts, const std::vector<SampleLikelihoods>& samples, const std::vector<double>& log10Priors,
                        AlleleFrequencyResult& result) {
    VARIANT_CHECK(alts >= 1, "a site needs an ALT allele");
    if (alts == 1)
        biallelic_omniploid_compute(samples, log10Priors, result);
    else
        perAlleleCompute(alts, samples, log10Priors, result, false);
}

void genotype_posteriors(double* out, const double* log10Freqs, const double* gl, int ploidy, AlleleCount& scratch) {
    const int alts = scratch.alts();
    const double ploidyTerm = log10OfFactorial(ploidy);
    for (scratch.reset(ploidy); scratch.index >= 0; scratch.advance()) {
        double value = gl[scratch.index] + ploidyTerm;
        for (int k = 0; k <= alts; ++k) {
            const int c = scratch.counts[k];
            if (c > 0) value += c * log10Freqs[k] - log10OfFactorial(c);
        }
        out[scratch.index] = value;
    }
    log10ToProbabilities(out, out + genotypeCount(alts, ploidy), true, false);
}

void multinomial_compute(int alts, const std::vector<SampleLikelihoods>& samples, const std::vector<double>& alphas,
                         AlleleFrequencyResult& result) {
    VARIANT_CHECK(alts >= 1 && alphas.size() == static_cast<size_t>(alts) + 1, "one pseudo-count per allele");
    Scratch& s = scratch();
    const size_t alleles = static_cast<size_t>(alts) + 1;
    result.mleAlleleCounts.clear();
    result.log10PosteriorAlleleAbsent.clear();
    int maxPloidy = 0;
    for (const SampleLikelihoods& sample : samples)
        if (!sample.gl.empty()) maxPloidy = std::max(maxPloidy, sample.ploidy);
    ensureSize(s.posteriors, static_cast<size_t>(genotypeCount(alts, maxPloidy)));
    s.freqs.assign(alleles, -std::log10(static_cast<double>(alleles)));
    s.expected.assign(alleles, 0.0);
    s.totals.resize(alleles);
    s.walk.reset(alts, 0);
    double* post = s.posteriors.data();

    double change = 0;
    do {
        std::fill(s.totals.begin(), s.totals.end(), NEG_INF);
        for (const SampleLikelihoods& sample : samples) {
            if (sample.gl.empty() || sample.ploidy <= 0) continue;
            genotype_posteriors(post, s.freqs.data(), sample.gl.data(), sample.ploidy, s.walk);
            for (s.walk.reset(sample.ploidy); s.walk.index >= 0; s.walk.advance())
                for (size_t k = 0; k < alleles; ++k) {
                    const int c = s.walk.counts[k];
                    if (c > 0) s.totals[k] = tableLog10Add(s.totals[k], post[s.walk.index] + log10OfInt(c));
                }
        }
        change = 0;
        double denominator = 0;
        for (size_t k = 0; k < alleles; ++k) {
            const double next = tenToThe(s.totals[k]);
            const double difference = std::fabs(s.expected[k] - next);
            if (difference > change) change = difference;  // a NaN never counts
            s.expected[k] = next;
            denominator += next + alphas[k];
        }
        const double log10Denominator = std::log10(denominator);
        for (size_t k = 0; k < alleles; ++k) s.freqs[k] = std::log10(s.expected[k] + alphas[k]) - log10Denominator;
    } while (change > 0.1);

    for (size_t k = 1; k < alleles; ++k)
        result.mleAlleleCounts.push_back(static_cast<int32_t>(std::round(s.expected[k])));

    double noAlt = 0;  // A0: log10 probability that every sample is all-REF
    s.absence.assign(alleles, 0.0);
    for (const SampleLikelihoods& sample : samples) {
        if (sample.gl.empty() || sample.ploidy <= 0) continue;
        genotype_posteriors(post, s.freqs.data(), sample.gl.data(), sample.ploidy, s.walk);
        noAlt += post[0];
        for (size_t k = 1; k < alleles; ++k) {
            double carrier = NEG_INF;
            for (s.walk.reset(sample.ploidy); s.walk.index >= 0; s.walk.advance())
                if (s.walk.counts[k] > 0) carrier = tableLog10Add(carrier, post[s.walk.index]);
            s.absence[k] = carrier >= 0 ? NEG_INF : s.absence[k] + std::log10(1.0 - tenToThe(carrier));
        }
    }
    for (size_t k = 1; k < alleles; ++k) result.log10PosteriorAlleleAbsent.push_back(s.absence[k]);
    constexpr double FLAT_PRIOR = -1e-10;
    result.log10LikelihoodAC0 = noAlt;
    result.log10LikelihoodACpos = std::log10(1.0 - tenToThe(noAlt));
    result.log10PriorAC0 = result.log10PriorACpos = FLAT_PRIOR;
    result.log10PosteriorAC0 = result.log10LikelihoodAC0 + FLAT_PRIOR;
    result.log10PosteriorACpos = result.log10LikelihoodACpos + FLAT_PRIOR;
    normalisePair(result.log10LikelihoodAC0, result.log10LikelihoodACpos);
    normalisePair(result.log10PosteriorAC0, result.log10PosteriorACpos);
}
