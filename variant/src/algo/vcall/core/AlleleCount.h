// AlleleCount: a genotype of any ploidy over REF and `alts` ALT alleles,
// written as the copies of each allele, with its index in VCF genotype order
// (the order of GL and PL values). A genotype is the ascending list of its
// allele indexes a1 <= ... <= aP; its index is the sum over k of
// C(a_k + k - 1, k). Ploidy 2: 0/0, 0/1, 1/1, 0/2, 1/2, 2/2, ...
//
// Walk every genotype of a site in that order:
//     for (AlleleCount g(alts, ploidy); g.index >= 0; g.advance()) use(g.counts, g.index);
// An AlleleCount belongs to its caller and is reused across sites with reset.
#pragma once

#include <cstdint>
#include <vector>

class AlleleCount {
public:
    // The all-REF genotype (index 0) of `ploidy` copies over REF and `alts`
    // ALT alleles; index -1 when ploidy is 0.
    AlleleCount(int alts, int ploidy);

    // Back to the all-REF genotype of `ploidy` copies, same ALT count.
    void reset(int ploidy);
    // The same for another ALT count, reusing the storage.
    void reset(int alts, int ploidy);
    // The next genotype in VCF order; index -1 after the last one (also at
    // once when there is no ALT allele: a single genotype).
    void advance();
    // ploidy = sum of counts, index from counts (left alone when the sum is
    // 0). For counts changed by hand, and to recover the index after a walk
    // has ended.
    void recalc();

    int alts() const { return static_cast<int>(counts.size()) - 1; }

    int32_t index = 0;            // VCF order position; -1 for none
    int32_t ploidy = 0;           // sum of counts
    std::vector<int32_t> counts;  // copies of each allele, REF first; alts + 1 entries
};

// C(n, k), exact whenever it fits 64 bits; 0 when k < 0 or k > n.
int64_t binomialCoefficient(int n, int k);
// Number of genotypes of `ploidy` copies over REF and `alts` ALT alleles:
// C(alts + ploidy, ploidy).
int64_t genotypeCount(int alts, int ploidy);
