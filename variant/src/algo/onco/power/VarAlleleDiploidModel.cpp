/*
 * Scores one observed base against the ten genotypes by first finding its likelihood under each
 * single allele, then mixing the two alleles of a genotype with weights fixed at construction. The
 * weights depend on the anchor, so they are tabulated per anchor and genotype. The cached variant
 * runs the computing model once for each anchor, base and quality and afterwards just adds the
 * stored row.
 */
#include "algo/onco/power/VarAlleleDiploidModel.h"

#include <cmath>
#include <cstring>

namespace {

// Allele codes of the ten genotypes, read in pairs.
constexpr uint8_t GENOTYPE_ALLELES[20] = {0, 0, 0, 1, 1, 1, 0, 2, 1, 2, 2, 2, 0, 3, 1, 3, 2, 3, 3, 3};
const double LOG10_THREE = std::log10(3.0);

}  // namespace

uint8_t genotypeFirstAllele(int g) {
    return GENOTYPE_ALLELES[2 * g];
}

uint8_t genotypeSecondAllele(int g) {
    return GENOTYPE_ALLELES[2 * g + 1];
}

VarAlleleDiploidModel::VarAlleleDiploidModel(double x, double e) : alleleErrorRate(e) {
    const double partner = std::log10(x), anchorWeight = std::log10(1 - x), half = std::log10(0.5);
    for (int v = 0; v < 4; ++v)
        for (int g = 0; g < 10; ++g) {
            const uint8_t g1 = genotypeFirstAllele(g), g2 = genotypeSecondAllele(g);
            // Homozygotes and heterozygotes without the anchor weigh both alleles by a half. With
            // anchor A, genotype AC instead gets 1 - x for A and x for C.
            if (g1 == g2 || (g1 != v && g2 != v)) {
                firstAlleleWeight[v][g] = secondAlleleWeight[v][g] = half;
            } else {
                firstAlleleWeight[v][g] = g1 == v ? anchorWeight : partner;
                secondAlleleWeight[v][g] = g2 == v ? anchorWeight : partner;
            }
        }
}

void VarAlleleDiploidModel::addBaseLikelihoods(uint8_t anchor, uint8_t base, uint8_t quality,
                                               double likelihoods[10]) const {
    const double e = alleleErrorRate;
    const double sameAllele = std::log10(1 - e), otherAllele = std::log10(e / 3);
    double like[4];
    // Quality 0 means an error chance of 1, and the formula would take the log of 0. The other
    // branch gives the four alleles one common likelihood, (1 - e) + 3 * e/3 = 1, so such a base
    // leaves the genotypes practically unchanged.
    if (quality != 0) {
        const double p = quality / -10.0, p3 = p - LOG10_THREE;
        double obs[4];
        for (int t = 0; t < 4; ++t) obs[t] = t == base ? std::log10(1 - std::pow(10.0, p)) : p3;
        for (int s = 0; s < 4; ++s) {
            double sum = 0.0;
            // Sums over the base t the read may truly carry: the chance of observing `base` given
            // t, times the chance of t given allele s.
            for (int t = 0; t < 4; ++t) sum += std::pow(10.0, obs[t] + (t == s ? sameAllele : otherAllele));
            like[s] = std::log10(sum);
        }
    } else {
        const double none = std::log10(std::pow(10.0, sameAllele) + 3 * std::pow(10.0, otherAllele));
        for (double& l : like) l = none;
    }
    for (int g = 0; g < 10; ++g) {
        const uint8_t g1 = genotypeFirstAllele(g), g2 = genotypeSecondAllele(g);
        likelihoods[g] += std::log10(std::pow(10.0, like[g1] + firstAlleleWeight[anchor][g]) +
                                     std::pow(10.0, like[g2] + secondAlleleWeight[anchor][g]));
    }
}

VarAlleleDiploidModelWithCache::VarAlleleDiploidModelWithCache(double x, double e) {
    // The model adds to the array it is given, so the cells must start at zero.
    std::memset(cache_, 0, sizeof cache_);
    const VarAlleleDiploidModel model(x, e);
    for (uint8_t v = 0; v < 4; ++v)
        for (uint8_t b = 0; b < 4; ++b)
            for (int q = 0; q < 256; ++q) model.addBaseLikelihoods(v, b, uint8_t(q), cache_[v][b][q]);
}

void VarAlleleDiploidModelWithCache::addBaseLikelihoods(uint8_t anchor, uint8_t base, uint8_t quality,
                                                        double likelihoods[10]) const {
    const double* row = cache_[anchor][base][quality];
    for (int g = 0; g < 10; ++g) likelihoods[g] += row[g];
}
