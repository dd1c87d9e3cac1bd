// SnpLikelihoodTable: the precomputed log10 likelihoods of the pileup
// genotyper's SNP model. A row holds, for one observation, the likelihood
// under every genotype of the configured ploidy over the four bases A, C, G,
// T (genotypes in AlleleCount order over A = 0 .. T = 3). Single rows cover
// one base of quality q; pair rows (ploidy 2 only) the two bases that the
// overlapping mates of one fragment show at one position. Built once per run
// by the algo, then read by every engine without locks.
#pragma once

#include <cstdint>
#include <memory>

#include "base/LargeBlock.h"

class SnpLikelihoodTable {
public:
    static constexpr int32_t QUALS = 256;

    // Fills the table for `ploidy` (>= 1). The diploid table holds 1,049,600
    // rows of 10 doubles (about 84 MB). std::bad_alloc when memory runs out.
    void build(int32_t ploidy, int32_t minBaseQual, int32_t capBaseQual);

    // Row of one base of quality q (0..255) and code b (0..3).
    const double* single(int32_t q, int32_t b) const {
        return rows_.get() + (size_t(q) * 4 + size_t(b)) * size_t(stride);
    }
    // Row of a mate pair's bases b1, b2 with qualities q1, q2 (0: missing
    // base); ploidy 2 only.
    const double* pair(int32_t q1, int32_t q2, int32_t b1, int32_t b2) const {
        return rows_.get() +
               (size_t(QUALS) * 4 + ((size_t(q1) * QUALS + size_t(q2)) * 4 + size_t(b1)) * 4 + size_t(b2)) *
                   size_t(stride);
    }

    int32_t ploidy = 0;
    int32_t genotypes = 0;  // G = (P + 3)(P + 2)(P + 1) / 6
    int32_t stride = 0;     // G rounded up to an even number
    int32_t minBaseQual = 0;
    int32_t capBaseQual = 0;

private:
    LargeBlock<double> rows_;
};
