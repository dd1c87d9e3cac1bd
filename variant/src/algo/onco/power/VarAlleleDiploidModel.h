// The diploid likelihood model of VErad's per-locus decision: one observed
// base at its quality adds the log10 likelihood of each of the ten diploid
// genotypes (AA, AC, CC, AG, CG, GG, AT, CT, GT, TT) to a running array.
// In a heterozygous genotype holding the anchor allele (the reference base of
// the locus), the partner allele is expected in a fraction x of the reads and
// the anchor in 1 - x: x = 0.5 is the plain diploid model, a small x a second
// allele present only at a low level.
//
// VarAlleleDiploidModel computes every call; VarAlleleDiploidModelWithCache
// answers from a table filled once at construction. Both are immutable after
// construction, so any number of threads may call them.
#pragma once

#include <cstdint>

class DiploidLikelihoodModel {
public:
    virtual ~DiploidLikelihoodModel() = default;
    // Adds to likelihoods[g], for every genotype g, the log10 probability of
    // seeing `base` at `quality` under g. `anchor` and `base` are base codes
    // 0..3 (A, C, G, T); the array is accumulated, never cleared.
    virtual void addBaseLikelihoods(uint8_t anchor, uint8_t base, uint8_t quality, double likelihoods[10]) const = 0;
};

class VarAlleleDiploidModel : public DiploidLikelihoodModel {
public:
    // `x`: the partner allele's fraction in an anchor heterozygote; `e`: the
    // chance that the base in a read differs from the allele it came from.
    VarAlleleDiploidModel(double x, double e);
    void addBaseLikelihoods(uint8_t anchor, uint8_t base, uint8_t quality, double likelihoods[10]) const override;

    // log10 weights of each genotype's first and second allele, by anchor.
    double firstAlleleWeight[4][10];
    double secondAlleleWeight[4][10];
    double alleleErrorRate;
};

class VarAlleleDiploidModelWithCache : public DiploidLikelihoodModel {
public:
    VarAlleleDiploidModelWithCache(double x, double e);
    void addBaseLikelihoods(uint8_t anchor, uint8_t base, uint8_t quality, double likelihoods[10]) const override;

private:
    // [anchor][base][quality][genotype]; the quality row 256 stays zero.
    double cache_[4][4][257][10];
};

// Allele codes of genotype g (0..9): first and second.
uint8_t genotypeFirstAllele(int g);
uint8_t genotypeSecondAllele(int g);
