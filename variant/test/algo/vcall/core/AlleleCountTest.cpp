// AlleleCount against an independent enumeration of the VCF genotype order:
// for ploidy P the genotypes a1 <= ... <= aP come with aP slowest, then
// a(P-1), and so on (0/0, 0/1, 1/1, 0/2, 1/2, 2/2 for P = 2).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "algo/vcall/core/AlleleCount.h"

namespace {

// Every genotype as allele counts, in VCF order, by nested loops whose
// outermost one runs over the largest allele.
std::vector<std::vector<int32_t>> enumerateGenotypes(int alts, int ploidy) {
    std::vector<std::vector<int32_t>> genotypes;
    std::vector<int> chosen(static_cast<size_t>(ploidy));
    std::function<void(int, int)> place = [&](int slot, int largest) {
        if (slot < 0) {
            std::vector<int32_t> counts(static_cast<size_t>(alts) + 1, 0);
            for (int a : chosen) ++counts[a];
            genotypes.push_back(counts);
            return;
        }
        for (int a = 0; a <= largest; ++a) {
            chosen[slot] = a;
            place(slot - 1, a);
        }
    };
    place(ploidy - 1, alts);
    return genotypes;
}

struct WalkCase {
    int alts;
    int ploidy;
};

class AlleleCountWalkTest : public testing::TestWithParam<WalkCase> {};

TEST_P(AlleleCountWalkTest, WalkAndRecalcFollowVcfOrder) {
    const WalkCase c = GetParam();
    const auto expected = enumerateGenotypes(c.alts, c.ploidy);
    EXPECT_EQ(genotypeCount(c.alts, c.ploidy), static_cast<int64_t>(expected.size()));

    AlleleCount walk(c.alts, c.ploidy);
    for (size_t k = 0; k < expected.size(); ++k) {
        ASSERT_EQ(walk.index, static_cast<int32_t>(k));
        ASSERT_EQ(walk.counts, expected[k]) << "genotype " << k;
        AlleleCount byHand(c.alts, 1);
        byHand.counts = expected[k];
        byHand.index = -7;
        byHand.recalc();
        EXPECT_EQ(byHand.index, static_cast<int32_t>(k)) << "recalc of genotype " << k;
        EXPECT_EQ(byHand.ploidy, c.ploidy);
        walk.advance();
    }
    EXPECT_EQ(walk.index, -1);
    walk.advance();  // stays ended
    EXPECT_EQ(walk.index, -1);

    walk.reset(c.ploidy);  // reusable for the next site
    EXPECT_EQ(walk.index, 0);
    EXPECT_EQ(walk.counts, expected[0]);
}

std::vector<WalkCase> walkCases() {
    std::vector<WalkCase> cases;
    for (int ploidy = 1; ploidy <= 4; ++ploidy)
        for (int alts = 0; alts <= 4; ++alts) cases.push_back({alts, ploidy});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(PloidyOneToFour, AlleleCountWalkTest, testing::ValuesIn(walkCases()),
                         [](const testing::TestParamInfo<WalkCase>& info) {
                             return "Alts" + std::to_string(info.param.alts) + "Ploidy" +
                                    std::to_string(info.param.ploidy);
                         });

TEST(AlleleCountTest, NamedGenotypesAndPloidyZero) {
    AlleleCount g(2, 3);
    g.counts = {1, 1, 1};  // 0/1/2
    g.recalc();
    EXPECT_EQ(g.index, 5);

    AlleleCount none(2, 0);
    EXPECT_EQ(none.index, -1);
    EXPECT_EQ(none.counts, (std::vector<int32_t>{0, 0, 0}));
    none.recalc();  // a sum of 0 leaves the index alone
    EXPECT_EQ(none.index, -1);

    g.reset(4, 2);  // another ALT count on the same object
    EXPECT_EQ(g.alts(), 4);
    EXPECT_EQ(g.counts, (std::vector<int32_t>{2, 0, 0, 0, 0}));
    EXPECT_EQ(genotypeCount(13, 2), 105);
    EXPECT_EQ(binomialCoefficient(66, 33), 7219428434016265740LL);  // the largest C(n, n/2) below 2^63
}

}  // namespace
