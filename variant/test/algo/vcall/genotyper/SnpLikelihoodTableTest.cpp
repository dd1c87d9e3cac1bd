// The SNP likelihood table: row sizes per ploidy, the single-base model
// without fragment error, and the pair rows' missing-mate rule.
#include <gtest/gtest.h>

#include <cmath>

#include "algo/vcall/genotyper/SnpLikelihoodTable.h"

namespace {

TEST(SnpLikelihoodTable, StridePerPloidy) {
    SnpLikelihoodTable t;
    t.build(4, 17, 1);
    EXPECT_EQ(t.genotypes, 35);
    EXPECT_EQ(t.stride, 36);
    EXPECT_EQ(t.single(30, 2)[35], 0.0);
    t.build(1, 17, 1);
    EXPECT_EQ(t.genotypes, 4);
    EXPECT_EQ(t.stride, 4);
    // Haploid: no fragment error, so the observed base's genotype gets log10(1 - e).
    EXPECT_NEAR(t.single(20, 1)[1], std::log10(1 - 0.01), 1e-12);
    EXPECT_NEAR(t.single(20, 1)[0], std::log10(0.01 / 3), 1e-12);
}

TEST(SnpLikelihoodTable, DiploidRowsAndPairs) {
    SnpLikelihoodTable t;
    t.build(2, 17, 1);
    ASSERT_EQ(t.stride, 10);
    // Genotype index of bases x <= y is y(y+1)/2 + x: AC is 1, CT is 8.
    const double* g = t.single(30, 3);
    EXPECT_GT(g[9], g[8]);
    EXPECT_NEAR(g[8], std::log10(0.5 * (std::pow(10, g[9]) + std::pow(10, g[2]))), 1e-12);
    // A missing mate (quality 0) leaves the other mate's single-base row.
    for (int b = 0; b < 4; ++b)
        for (int g2 = 0; g2 < 10; ++g2) {
            EXPECT_NEAR(t.pair(35, 0, b, 2)[g2], t.single(35, b)[g2], 1e-12);
            EXPECT_NEAR(t.pair(0, 35, 1, b)[g2], t.single(35, b)[g2], 1e-12);
        }
    // Two agreeing mates: the fragment error bounds the evidence near 1e-4.
    const double* both = t.pair(40, 40, 3, 3);
    EXPECT_NEAR(both[0] - both[9], std::log10(1e-4 / 3), 0.01);
}

}  // namespace
