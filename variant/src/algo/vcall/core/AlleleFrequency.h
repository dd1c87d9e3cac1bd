// Allele-frequency sums: from the samples' genotype likelihoods to the
// likelihood and posterior that no sample carries an ALT allele, the most
// likely number of copies of each ALT allele, and each ALT allele's posterior
// of absence. The site quality of every caller is computed from these.
//
// `samples` holds one entry per output sample; a sample with an empty `gl`
// takes no part. `log10Priors` entry i is the log10 prior of i ALT copies in
// total over the samples with likelihoods (at least their chromosome count
// plus one entries). The functions allocate nothing per site once a thread has
// met its largest site (scratch space is kept per thread); they are reentrant
// and report nothing: wrong argument sizes are programming errors (asserts).
#pragma once

#include <cstdint>
#include <vector>

#include "algo/vcall/core/SampleLikelihoods.h"

class AlleleCount;

struct AlleleFrequencyResult {
    // The likelihood pair and the posterior pair are normalised (10^a + 10^b = 1).
    double log10LikelihoodAC0 = 0;    // no ALT copy present
    double log10LikelihoodACpos = 0;  // at least one ALT copy present
    double log10PriorAC0 = 0;
    double log10PriorACpos = 0;
    double log10PosteriorAC0 = 0;
    double log10PosteriorACpos = 0;
    std::vector<int32_t> mleAlleleCounts;            // per ALT allele: most likely total copies
    std::vector<double> log10PosteriorAlleleAbsent;  // per ALT allele: log10 posterior it is absent
};

// The exact allele-count recursion for one ALT allele over diploid samples
// (each selected `gl` holds 0/0, 0/1, 1/1). dropUninformative leaves out
// samples whose likelihoods sum to -0.1 or more. Replaces both lists of the
// result with one entry each: the MLE count, and -1000000 when the most
// probable count is above 0, else 0.
void biallelic_diploid_compute(const std::vector<SampleLikelihoods>& samples, const std::vector<double>& log10Priors,
                               AlleleFrequencyResult& result, bool dropUninformative);
// The same recursion for samples of any ploidy, whose `gl` entry m is the
// likelihood of m ALT copies (ploidy + 1 entries); uninformative samples are
// always left out.
void biallelic_omniploid_compute(const std::vector<SampleLikelihoods>& samples, const std::vector<double>& log10Priors,
                                 AlleleFrequencyResult& result);

// The site computation with the coalescent priors for `alts` >= 1 ALT
// alleles: one ALT allele runs the biallelic recursion (dropping
// uninformative samples); more run it per ALT allele on collapsed
// likelihoods, rank the alleles for their priors of absence, and take the
// site values from the likelihoods collapsed to non-reference copies.
namespace diploid {
// Every sample with likelihoods is diploid.
void compute(int alts, const std::vector<SampleLikelihoods>& samples, const std::vector<double>& log10Priors,
             AlleleFrequencyResult& result);
}  // namespace diploid
namespace omniploid {
// Samples of any ploidy.
void compute(int alts, const std::vector<SampleLikelihoods>& samples, const std::vector<double>& log10Priors,
             AlleleFrequencyResult& result);
}  // namespace omniploid

// The multinomial genotype model: allele frequencies by expectation
// maximisation with the Dirichlet pseudo-counts `alphas` (alts + 1 entries,
// REF first), then the site values from the final frequencies.
void multinomial_compute(int alts, const std::vector<SampleLikelihoods>& samples, const std::vector<double>& alphas,
                         AlleleFrequencyResult& result);

// out[g] = normalised log10 posterior of genotype g of one sample given the
// log10 allele frequencies (alts + 1 entries) and its likelihoods `gl`, for
// every genotype of `ploidy` over the ALT count of `scratch` (which is reset
// and walked). `out` has room for genotypeCount(alts, ploidy) values.
void genotype_posteriors(double* out, const double* log10Freqs, const double* gl, int ploidy, AlleleCount& scratch);
