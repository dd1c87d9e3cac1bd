/*
 * Fits a Dirichlet distribution over allele fractions to a matrix of read likelihoods and scores
 * how well a set of alleles explains the reads. The odds of an ALT come from scoring the matrix
 * with and without its column; each score first iterates between read shares and pseudocounts
 * until they settle, then adds up the evidence in log10. Matrices are stored read by read, nAllele
 * cells each, and linear rows may be scaled freely because only ratios within a row are used.
 * Between calls only some atomic counters and a digamma table persist.
 */
#include "algo/onco/ravozazoziri2/SomaticLikelihoodModel.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>

#include "base/Exception.h"
#include "base/math/Log10.h"
#include "base/math/SpecialFunctions.h"

namespace {

// Responsibilities below this add their z G term but no entropy term.
constexpr double MIN_ENTROPY_RESPONSIBILITY = 0.00000001;
// The iteration stops when the change is below this share of the total.
constexpr double CONVERGENCE_SHARE = 0.001;

void require(bool condition, const char* what) {
    if (!condition) throw RuntimeError(what);
}

// Natural log of the Dirichlet density's constant, the gamma of the sum over the product of the
// gammas. Entries must be positive. For 1, 1 it is 0; for 1, 1, 1 it is ln 2, about 0.693.
double lnDirichletNormalizer(const std::vector<double>& v) {
    double sum = 0, terms = 0;
    for (double x : v) {
        sum += x;
        terms += lnGamma(x);
    }
    return lnGamma(sum) - terms;
}

// Whether row r of `likelihoods` holds only zeros (its linear values all
// underflowed).
bool needsRescale(const double* row, uint32_t nAllele) {
    for (uint32_t j = 0; j < nAllele; ++j)
        if (row[j] != 0) return false;
    return true;
}

}  // namespace

// Divides the row by its largest value before leaving log space, so the best allele becomes 1.
// Cells -400 and -401 give 1 and 0.1, where direct conversion would underflow to 0 for both. A row
// of minus infinities becomes all zeros, which the later sums skip.
void rescaledRow(const double* log10Row, uint32_t nAllele, double* out) {
    const double top = *std::max_element(log10Row, log10Row + nAllele);
    for (uint32_t j = 0; j < nAllele; ++j) out[j] = std::isfinite(top) ? tenToThe(log10Row[j] - top) : 0.0;
}

// The exponential of the expected log fraction under the Dirichlet, not the mean fraction, so the
// weights add up to less than 1 when there are several alleles. For alpha 1, 1 each weight is
// exp(-1), about 0.368, instead of 0.5.
std::vector<double> effectiveAlleleFractions(const std::vector<double>& alpha) {
    double total = 0;
    for (double a : alpha) total += a;
    const double psiTotal = digamma(total);
    std::vector<double> w(alpha.size());
    for (size_t j = 0; j < alpha.size(); ++j) w[j] = std::exp(digamma(alpha[j]) - psiTotal);
    return w;
}

// Splits each read among the alleles in proportion to weight times likelihood. With equal weights,
// a row 0.9, 0.1 adds 0.9 to the first count and 0.1 to the second, so each read used adds 1 in
// total.
std::vector<double> effectiveCounts(uint32_t nRead, uint32_t nAllele, const std::vector<double>& likelihoods,
                                    const std::vector<double>& alpha) {
    require(likelihoods.size() == size_t(nRead) * nAllele, "likelihoods.size() == nRead * nAllele");
    require(alpha.size() == nAllele, "alpha.size() == nAllele");
    const std::vector<double> w = effectiveAlleleFractions(alpha);
    std::vector<double> counts(nAllele, 0.0), u(nAllele);
    for (uint32_t r = 0; r < nRead; ++r) {
        const double* row = likelihoods.data() + size_t(r) * nAllele;
        double s = 0;
        for (uint32_t j = 0; j < nAllele; ++j) s += (u[j] = w[j] * row[j]);
        // Written as a negation so that NaN is rejected too; a read that fits no allele adds
        // nothing instead of dividing by zero.
        if (!(s > 0) || !std::isfinite(s)) continue;
        for (uint32_t j = 0; j < nAllele; ++j) counts[j] += u[j] / s;
    }
    return counts;
}

namespace {

// Totals over all threads since the program started. Relaxed order is enough because no other data
// is published through them.
std::atomic<uint64_t> modelPosteriors{0}, modelRepetitions{0}, modelCapped{0}, modelRebuiltRows{0};

}  // namespace

// The four loads are separate, so a copy taken while other threads are fitting can mix values from
// different moments.
SomaticModelCounts somaticModelCounts() {
    SomaticModelCounts c;
    c.posteriors = modelPosteriors.load(std::memory_order_relaxed);
    c.repetitions = modelRepetitions.load(std::memory_order_relaxed);
    c.capped = modelCapped.load(std::memory_order_relaxed);
    c.rebuiltRows = modelRebuiltRows.load(std::memory_order_relaxed);
    return c;
}

int32_t getAlleleFractionsPosterior(uint32_t nRead, uint32_t nAllele, const std::vector<double>& likelihoods,
                                    const std::vector<double>& priorPseudocounts, std::vector<double>& posterior) {
    require(nAllele >= 1, "nAllele >= 1");
    require(likelihoods.size() == size_t(nRead) * nAllele, "likelihoods.size() == nRead * nAllele");
    require(priorPseudocounts.size() == nAllele, "priorPseudocounts.size() == nAllele");
    // The iteration starts from a flat alpha, not from the prior; the prior enters with the first
    // update.
    std::vector<double> alpha(nAllele, 1.0);
    int32_t repetitions = 0;
    while (repetitions < SOMATIC_POSTERIOR_MAX_REPETITIONS) {
        ++repetitions;
        const std::vector<double> counts = effectiveCounts(nRead, nAllele, likelihoods, alpha);
        double total = 0, change = 0;
        for (uint32_t j = 0; j < nAllele; ++j) {
            // Counts are never negative, so positive priors keep alpha positive, as digamma needs.
            const double next = counts[j] + priorPseudocounts[j];
            total += next;
            change += std::fabs(next - alpha[j]);
            alpha[j] = next;
        }
        // The tolerance grows with the data: 30 usable reads and priors 1, 1 give a total of 32,
        // so the loop ends once the summed change is below 0.032. The newest alpha is already
        // stored at that point.
        if (change < CONVERGENCE_SHARE * total) break;
    }
    posterior.swap(alpha);
    modelPosteriors.fetch_add(1, std::memory_order_relaxed);
    modelRepetitions.fetch_add(uint64_t(repetitions), std::memory_order_relaxed);
    if (repetitions == SOMATIC_POSTERIOR_MAX_REPETITIONS) modelCapped.fetch_add(1, std::memory_order_relaxed);
    return repetitions;
}

// Variational lower bound of the log10 evidence: the prior's normalizer minus the posterior's,
// plus each read's expected log likelihood and the entropy of its split. With no reads the
// posterior equals the prior and the result is 0.
double log10Evidence(uint32_t nRead, uint32_t nAllele, const std::vector<double>& log10Likelihoods,
                     const std::vector<double>& likelihoods, const std::vector<double>& priorPseudocounts) {
    require(log10Likelihoods.size() == size_t(nRead) * nAllele, "log10Likelihoods.size() == nRead*nAllele");
    require(likelihoods.size() == log10Likelihoods.size(), "likelihoods.size() == log10Likelihoods.size()");
    require(priorPseudocounts.size() == nAllele, "priorPseudocounts.size() == nAllele");
    require(nAllele >= 1, "nAllele >= 1");
    // Rows whose linear values all underflowed, rebuilt relative to their maximum.
    std::vector<double> rebuilt;
    for (uint32_t r = 0; r < nRead; ++r) {
        const size_t at = size_t(r) * nAllele;
        if (!needsRescale(likelihoods.data() + at, nAllele)) continue;
        // The matrix is copied once, at the first underflowed row; otherwise the caller's matrix
        // is used directly.
        if (rebuilt.empty()) rebuilt = likelihoods;
        rescaledRow(log10Likelihoods.data() + at, nAllele, rebuilt.data() + at);
        modelRebuiltRows.fetch_add(1, std::memory_order_relaxed);
    }
    const std::vector<double>& L = rebuilt.empty() ? likelihoods : rebuilt;
    std::vector<double> alpha;
    getAlleleFractionsPosterior(nRead, nAllele, L, priorPseudocounts, alpha);
    const std::vector<double> w = effectiveAlleleFractions(alpha);
    double evidence = lnDirichletNormalizer(priorPseudocounts) * LOG10_E - lnDirichletNormalizer(alpha) * LOG10_E;
    std::vector<double> u(nAllele);
    for (uint32_t r = 0; r < nRead; ++r) {
        const double* row = L.data() + size_t(r) * nAllele;
        // The unscaled log10 row is needed here: scaling cancels in z, but the evidence must keep
        // the read's true magnitude.
        const double* g = log10Likelihoods.data() + size_t(r) * nAllele;
        double s = 0;
        for (uint32_t j = 0; j < nAllele; ++j) s += (u[j] = w[j] * row[j]);
        if (!(s > 0) || !std::isfinite(s)) continue;
        double expected = 0, entropy = 0;
        for (uint32_t j = 0; j < nAllele; ++j) {
            const double z = u[j] / s;
            if (z == 0) continue;  // 0 * G, also where G is -inf
            expected += z * g[j];
            if (z >= MIN_ENTROPY_RESPONSIBILITY) entropy += z * std::log10(z);
        }
        // For z 0.5, 0.5 and both cells -1, expected is -1 and entropy -0.301, so the read adds
        // -0.699, the log10 of 0.1 + 0.1.
        evidence += expected - entropy;
    }
    return evidence;
}

// Compares the model of all alleles with one that lacks column i, both under flat pseudocounts of
// 1. odds[i - 1] belongs to column i and is positive when that ALT improves the fit. With two
// alleles the smaller model is REF alone.
void alleleLog10Odds(uint32_t nRead, uint32_t nAllele, const std::vector<double>& log10Likelihoods,
                     std::vector<double>& odds) {
    require(nAllele >= 2, "nAllele >= 2");
    require(log10Likelihoods.size() == size_t(nRead) * nAllele, "log10Likelihoods.size() == nRead*nAllele");
    std::vector<double> L(log10Likelihoods.size());
    for (uint32_t r = 0; r < nRead; ++r)
        rescaledRow(log10Likelihoods.data() + size_t(r) * nAllele, nAllele, L.data() + size_t(r) * nAllele);
    const double full = log10Evidence(nRead, nAllele, log10Likelihoods, L, std::vector<double>(nAllele, 1.0));
    const uint32_t m = nAllele - 1;
    std::vector<double> G2(size_t(nRead) * m), L2(size_t(nRead) * m);
    odds.assign(m, 0.0);
    for (uint32_t i = 1; i < nAllele; ++i) {
        for (uint32_t r = 0; r < nRead; ++r) {
            size_t k = size_t(r) * m;
            for (uint32_t j = 0; j < nAllele; ++j) {
                if (j == i) continue;
                G2[k++] = log10Likelihoods[size_t(r) * nAllele + j];
            }
            // Rescaled after the column is gone, since the row's maximum may have been in it. For
            // -400, -1 the first cell is 0 in L, but once the second is dropped it becomes 1 and
            // the read still counts.
            rescaledRow(G2.data() + size_t(r) * m, m, L2.data() + size_t(r) * m);
        }
        odds[i - 1] = full - log10Evidence(nRead, m, G2, L2, std::vector<double>(m, 1.0));
    }
}

// The log10 counterpart of effectiveAlleleFractions, without the exponential: alpha 1, 1 gives
// about -0.434 for each allele.
std::vector<double> expectedLog10AlleleFractions(const std::vector<double>& alpha) {
    double total = 0;
    for (double a : alpha) total += a;
    const double psiTotal = digamma(total);
    std::vector<double> out(alpha.size());
    for (size_t j = 0; j < alpha.size(); ++j) out[j] = (digamma(alpha[j]) - psiTotal) * LOG10_E;
    return out;
}

std::vector<double> posteriorCountsFromLog10(uint32_t nRead, uint32_t nAllele,
                                             const std::vector<double>& log10Likelihoods) {
    require(log10Likelihoods.size() == size_t(nRead) * nAllele, "log10Likelihoods.size() == nRead*nAllele");
    std::vector<double> counts(nAllele, 0.0), row(nAllele);
    for (uint32_t r = 0; r < nRead; ++r) {
        // The conversion works in place, so it gets a copy and the caller's matrix stays
        // unchanged. No allele weights enter here, unlike in effectiveCounts.
        std::copy_n(log10Likelihoods.data() + size_t(r) * nAllele, nAllele, row.data());
        log10ToProbabilities(row.data(), row.data() + nAllele, false, false);
        for (uint32_t j = 0; j < nAllele; ++j) counts[j] += row[j];
    }
    return counts;
}

double log10DirichletNormalizer(const std::vector<double>& pseudocounts) {
    return lnDirichletNormalizer(pseudocounts) * LOG10_E;
}

double digammaOfCountPlusOne(uint32_t n) {
    // Filled on the first call; the language makes concurrent first callers wait until it is
    // complete. Entry n holds digamma(n + 1), so a count of 0 is valid.
    static const std::array<double, DIGAMMA_TABLE_SIZE> table = [] {
        std::array<double, DIGAMMA_TABLE_SIZE> t{};
        for (uint32_t k = 0; k < DIGAMMA_TABLE_SIZE; ++k) t[k] = digamma(double(k) + 1);
        return t;
    }();
    // The 1 is added after the conversion to double, so the largest uint32_t does not wrap to 0.
    return n < DIGAMMA_TABLE_SIZE ? table[n] : digamma(double(n) + 1);
}
