// The somatic likelihood model: how well the reads of one sample at one site
// are explained by a mixture of alleles with unknown fractions. The fractions
// get a Dirichlet prior (pseudocounts); the posterior is approximated by a
// Dirichlet found by a mean-field iteration; the log10 evidence with and
// without an allele gives that allele's log10 odds. Free functions without
// state, safe from any thread.
//
// A likelihood matrix holds one row per read and one column per allele
// (column 0 the reference), row after row: read r's value for allele j is
// element r * nAllele + j. Size faults throw RuntimeError with the broken
// condition as text.
#pragma once

#include <cstdint>
#include <vector>

// The repetitions of getAlleleFractionsPosterior at most (the last
// pseudocounts are kept).
constexpr int32_t SOMATIC_POSTERIOR_MAX_REPETITIONS = 10000;

// What the model did since the process started, summed over every thread:
// posteriors fitted, their repetitions, those that stopped at the cap, and
// the likelihood rows rebuilt from log10 values after their linear values
// all underflowed (the evidence's guard).
struct SomaticModelCounts {
    uint64_t posteriors = 0, repetitions = 0, capped = 0, rebuiltRows = 0;
};
SomaticModelCounts somaticModelCounts();

// w_j = exp(psi(alpha_j) - psi(sum alpha)).
std::vector<double> effectiveAlleleFractions(const std::vector<double>& alpha);
// E_j = sum over reads of the responsibility z_rj = w_j L_rj / sum_k w_k L_rk
// (linear likelihoods L). A row whose weighted sum is 0 or not finite adds
// nothing.
std::vector<double> effectiveCounts(uint32_t nRead, uint32_t nAllele, const std::vector<double>& likelihoods,
                                    const std::vector<double>& alpha);
// The posterior pseudocounts into `posterior` (resized to nAllele): from all
// ones, alpha' = effectiveCounts + prior until sum |alpha' - alpha| < 0.001
// sum alpha' (strictly), at most SOMATIC_POSTERIOR_MAX_REPETITIONS times.
// Returns the number of repetitions made. RuntimeError for nAllele < 1 or
// sizes that do not match.
int32_t getAlleleFractionsPosterior(uint32_t nRead, uint32_t nAllele, const std::vector<double>& likelihoods,
                                    const std::vector<double>& priorPseudocounts, std::vector<double>& posterior);
// log10 evidence of the reads: lnZ(prior) - lnZ(posterior) in log10, plus per
// read sum_j z_rj G_rj minus the entropy sum_j z_rj log10 z_rj over z_rj >=
// 1e-8. `log10Likelihoods` G and `likelihoods` L are the same matrix; a row
// whose linear values all underflowed is taken as 10^(G - row maximum), a
// row of -inf only is left out. 0 without reads.
double log10Evidence(uint32_t nRead, uint32_t nAllele, const std::vector<double>& log10Likelihoods,
                     const std::vector<double>& likelihoods, const std::vector<double>& priorPseudocounts);
// For each alternate allele, the evidence of all alleles minus that without
// its column, both with flat priors; into `odds` (resized to nAllele - 1).
// Rows are taken as 10^(G - row maximum). RuntimeError for nAllele < 2 or a
// size that does not match.
void alleleLog10Odds(uint32_t nRead, uint32_t nAllele, const std::vector<double>& log10Likelihoods,
                     std::vector<double>& odds);

// 10^(G_j - max G) of one log10 row of nAllele values into `out`; all
// zeros when the row has no finite maximum.
void rescaledRow(const double* log10Row, uint32_t nAllele, double* out);

// (psi(alpha_j) - psi(sum alpha)) * log10(e).
std::vector<double> expectedLog10AlleleFractions(const std::vector<double>& alpha);
// Per allele, the sum over reads of the read's row turned into probabilities.
std::vector<double> posteriorCountsFromLog10(uint32_t nRead, uint32_t nAllele,
                                             const std::vector<double>& log10Likelihoods);
// (lnGamma(sum v) - sum lnGamma(v_j)) * log10(e).
double log10DirichletNormalizer(const std::vector<double>& pseudocounts);

// psi(n + 1) of a count: from a table of the small counts filled from
// digamma (bit-identical to it), digamma beyond. Thread-safe.
double digammaOfCountPlusOne(uint32_t n);
// The counts the table covers.
constexpr uint32_t DIGAMMA_TABLE_SIZE = 4096;
