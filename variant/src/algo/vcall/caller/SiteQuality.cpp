// Site quality of the caller engine: QUAL, kept ALT alleles, emit decision.
#include <cmath>

#include "algo/vcall/caller/VariantCallAlgo.h"

// Returns the number of supported ALT alleles, -1 for a site to emit without one, or 0 for a site
// this function does not ask to emit. Unsupported alleles are marked by length 0 and stay in the
// vector, so indexes keep matching afResult.
int32_t VariantCallAlgo::Engine::calcVariantQual(const Allele& ref, std::vector<Allele>& alts,
                                                 const std::vector<SampleLikelihoods>& genotypes, double& qual,
                                                 int32_t emitMode, double callConf, double emitConf,
                                                 int32_t genotypeModel, bool isSnp) {
    int32_t totalPloidy = 0;
    bool allDiploid = true;
    // Samples without likelihoods count neither towards the ploidy nor in the choice of the
    // diploid model. If none is left, qual and alts stay as they were.
    for (const SampleLikelihoods& sample : genotypes) {
        if (sample.gl.empty()) continue;
        totalPloidy += sample.ploidy;
        allDiploid = allDiploid && sample.ploidy == 2;
    }
    if (totalPloidy <= 0) return 0;

    const int altCount = static_cast<int>(alts.size());
    if (altCount > 0) {
        if (genotypeModel == GENOTYPE_MULTINOMIAL) {
            // Entry 0 belongs to the reference and entry j + 1 to ALT j, which takes the SNP value
            // when it is as long as the reference.
            alphas.assign(static_cast<size_t>(altCount) + 1, priors.dirichletRef);
            for (int j = 0; j < altCount; ++j)
                alphas[static_cast<size_t>(j) + 1] =
                    alts[static_cast<size_t>(j)].len == ref.len ? priors.dirichletSnp : priors.dirichletIndel;
            multinomial_compute(altCount, genotypes, alphas, afResult);
        } else {
            // Indexed by the copies of all samples together: three diploid samples need entries 0
            // to 6.
            const std::vector<double>& log10Priors = priors.get(totalPloidy, isSnp);
            if (allDiploid)
                diploid::compute(altCount, genotypes, log10Priors, afResult);
            else
                omniploid::compute(altCount, genotypes, log10Priors, afResult);
        }
    }

    const bool given = givenCache != nullptr;
    int32_t supported = 0;
    for (int j = 0; j < altCount; ++j) {
        // With emitConf 30, a log10 probability of absence of -3.5 scores 35 and is supported,
        // while -2 scores 20 and is not.
        if (-10.0 * afResult.log10PosteriorAlleleAbsent[static_cast<size_t>(j)] > emitConf) {
            ++supported;
        } else if (emitMode != EMIT_GVCF && !given) {
            alts[static_cast<size_t>(j)].len = 0;
        }
    }
    if (altCount == 0) {
        // No ALT allele at all: the site is certainly reference.
        afResult.log10PosteriorAC0 = 0;
        afResult.log10PosteriorACpos = -INFINITY;
    }
    // QUAL is the confidence in what is reported: against "no ALT copy" for a variant or given
    // site, against "some ALT copy" for a reference site. With no ALT at all, an ungiven site gets
    // infinity.
    qual = (supported > 0 || given) ? -10.0 * afResult.log10PosteriorAC0 : -10.0 * afResult.log10PosteriorACpos;
    // Dropped only below both thresholds: with callConf 30 and emitConf 10, a QUAL of 20 stays.
    const bool dropped = qual < callConf && qual < emitConf && emitMode != EMIT_ALL;
    if (dropped) return 0;
    if (supported > 0) return supported;
    return emitMode == EMIT_CONFIDENT || emitMode == EMIT_ALL ? -1 : 0;
}
