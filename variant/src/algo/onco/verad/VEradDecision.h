// The arithmetic of VErad's per-locus decision (VErad::Engine::decideLocus):
// the mate-overlap resolution of a pileup, the tumor LOD over a pileup view,
// the genotype picks; the read-offset statistics are base/math's
// medianAndMad. Plain functions; the pileup and the scratch table belong to
// the calling thread.
#pragma once

#include <cstdint>
#include <vector>

#include "algo/onco/verad/VEradRecords.h"

struct VEradTables;

// max(a, b) + ln(1 + 10^(min - max)): the decision's combination of a
// heterozygous and a hom-alternative likelihood.
double combineLikelihoods(double a, double b);

// The genotype index 0..9 of the most likely genotype; a later genotype
// within 1e-8 of the best takes over.
int bestGenotype(const double likelihoods[10]);

// The likelihoods of the genotypes r/r, r/x and x/x (base codes 0..3).
struct RefHetHom {
    double homRef, het, homAlt;
};
RefHetHom refHetHom(const double likelihoods[10], uint8_t r, uint8_t x);

// Sets the kept bit of every entry, then clears it on one of two entries of
// the same read name (the lower quality where they agree; under
// `preferNonRef` the one showing `ref` where they differ, else both).
// `scratch` is the name table's storage, reused between calls.
void resolveMateOverlaps(std::vector<VEradPileupEntry>& pileup, uint8_t ref, bool preferNonRef,
                         std::vector<int32_t>& scratch);

// One base's share of log10 L(f) - log10 L(0) for alternative x: 0 for a
// base that is neither the reference r nor x.
double tumorLodTerm(const VEradTables& tables, uint8_t r, uint8_t x, uint8_t b, uint8_t q, double f);

// log10 L(f) - log10 L(0) for alternative x over the entries holding every
// bit of `mask`.
double tumorLodOverView(const std::vector<VEradPileupEntry>& pileup, uint32_t mask, uint8_t r, uint8_t x, double f,
                        const VEradTables& tables);
