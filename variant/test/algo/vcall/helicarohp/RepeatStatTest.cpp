// RepeatStat pieces without the driver: the repeat scan, unit classes, the
// stutter simulator and the quality fit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algo/vcall/helicarohp/RepeatStat.h"
#include "algo/vcall/helicarohp/RepeatSimulator.h"

namespace {

struct SiteCase {
    const char* name;
    std::string ref;  // reference from position 0
    uint32_t start, end;
    int32_t maxUnit, minCount;
    std::vector<std::string> sites;  // "pos:unit:count"
};

class FindSites : public testing::TestWithParam<SiteCase> {};

TEST_P(FindSites, ListsTheRepeatsStartingInTheWindow) {
    const SiteCase& c = GetParam();
    std::vector<RepeatStat::Engine::Site> sites;
    RepeatStat::Engine::findSites(c.ref.data(), 0, uint32_t(c.ref.size()), c.start, c.end, c.maxUnit, c.minCount,
                                  sites);
    std::vector<std::string> found;
    for (size_t i = 0; i < sites.size(); ++i)
        if (!sites[i].unit.empty())
            found.push_back(std::to_string(c.start + i) + ":" + sites[i].unit + ":" + std::to_string(sites[i].count));
    EXPECT_EQ(found, c.sites);
}

const std::string PAD(100, 'G');

INSTANTIATE_TEST_SUITE_P(
    Cases, FindSites,
    testing::Values(
        // ACACACAC at 100..107: A gives one copy, AC four; the scan resumes at
        // 107, so CG.. there starts nothing.
        SiteCase{"dinucleotide", PAD + "ACACACAC" + "TGTCATG", 100, 115, 3, 3, {"100:AC:4"}},
        // A homopolymer is a unit-A site even though AA would repeat too.
        SiteCase{"homopolymer", PAD + "AAAAA" + "TCTGCTG", 100, 112, 3, 3, {"100:A:5"}},
        // Too few copies for min_repeat_count.
        SiteCase{"too_short", PAD + "ACAC" + "TTGCTGC", 100, 111, 3, 3, {}},
        // A repeat that starts before the window belongs to the earlier window.
        SiteCase{"starts_before", PAD.substr(0, 98) + "TTTTTTTT" + "CAGCAGCAGC", 101, 116, 3, 3, {"106:CAG:3"}},
        // No unit size: no sites; N never starts a site.
        SiteCase{"unit_size_zero", PAD + "AAAAA", 100, 105, 0, 3, {}},
        SiteCase{"n_run", PAD + "NNNNNN" + "TGCA", 100, 110, 3, 3, {}}),
    [](const testing::TestParamInfo<SiteCase>& info) { return std::string(info.param.name); });

TEST(RepeatUnitClass, JoinsRotationsAndReverseComplements) {
    EXPECT_EQ(repeatUnitClass("GT"), (std::vector<std::string>{"AC", "CA", "GT", "TG"}));
    EXPECT_EQ(repeatUnitClass("T"), (std::vector<std::string>{"A", "T"}));
    EXPECT_EQ(repeatUnitClass("AAG"), (std::vector<std::string>{"AAG", "AGA", "CTT", "GAA", "TCT", "TTC"}));
    // Bytes other than A, C, G, T are kept as they are.
    EXPECT_EQ(repeatUnitClass("AN"), (std::vector<std::string>{"AN", "NA", "NT", "TN"}));
}

TEST(RepeatSimulator, BuildsAnchoredHaplotypesAndRefusesQualitiesOutOfRange) {
    RepeatSimulator sim("AC", 3, 0, 10);
    EXPECT_EQ(sim.haplotype(2), "012345ACAC543210");
    EXPECT_EQ(sim.haplotype(3), "012345ACACAC543210");
    std::vector<double> out{42.0};
    for (const auto& [ins, del] : std::vector<std::pair<int, int>>{{9, 30}, {30, 9}, {255, 30}, {30, 255}}) {
        EXPECT_FALSE(sim.simulate(ins, del, out)) << ins << "/" << del;
        EXPECT_EQ(out, std::vector<double>{42.0});
    }
    ASSERT_TRUE(sim.simulate(30, 30, out));
    ASSERT_EQ(out.size(), 11u);  // 0 .. 10 units
    double sum = 0;
    for (double v : out) sum += v;
    EXPECT_NEAR(sum, 1.0, 1e-12);
    // The reference count is the most likely, and one unit off beats two.
    EXPECT_GT(out[3], out[4]);
    EXPECT_GT(out[4], out[5]);
    EXPECT_GT(out[2], out[1]);
}

TEST(RepeatSimulator, LowerGapQualitiesSpreadTheCounts) {
    RepeatSimulator sim("A", 10, 3, 17);
    std::vector<double> high, low;
    ASSERT_TRUE(sim.simulate(40, 40, high));
    ASSERT_TRUE(sim.simulate(15, 15, low));
    EXPECT_GT(low[8], high[8]);  // one insertion
    EXPECT_GT(low[6], high[6]);  // one deletion
    EXPECT_LT(low[7], high[7]);
}

TEST(FitStutterQuals, StaysWhereNoNeighbourIsBetterAndFindsAKnownPair) {
    RepeatSimulator sim("AC", 8, 1, 15);
    std::vector<double> observed;
    ASSERT_TRUE(sim.simulate(25, 30, observed));
    int32_t ins = 25, del = 30;
    fitStutterQuals(sim, ins, del, observed);
    EXPECT_EQ(ins, 25);
    EXPECT_EQ(del, 30);
    ins = 20;
    del = 35;
    fitStutterQuals(sim, ins, del, observed);
    EXPECT_EQ(ins, 25);
    EXPECT_EQ(del, 30);
    // The edges of the range are never left.
    ins = del = STUTTER_QUAL_MIN;
    ASSERT_TRUE(sim.simulate(10, 10, observed));
    fitStutterQuals(sim, ins, del, observed);
    EXPECT_EQ(ins, STUTTER_QUAL_MIN);
    EXPECT_EQ(del, STUTTER_QUAL_MIN);
}

TEST(InitialStutterQuals, NoSingleUnitChangeStartsAtTheTop) {
    int32_t ins = 0, del = 0;
    initialStutterQuals(0, 50, 1000, 10, 2, ins, del);
    EXPECT_EQ(ins, 254);
    EXPECT_GE(del, 10);
    EXPECT_LT(del, 254);
    // Rates so high the estimate is not a number or below 10 give 10.
    initialStutterQuals(100000, 100000, 10, 10, 1, ins, del);
    EXPECT_EQ(ins, 10);
    EXPECT_EQ(del, 10);
}

// Counts of one site class with `rate` of the reads one unit longer and
// `rate` one unit shorter.
RepeatCountStat stutterCounts(double rate, int64_t reads) {
    RepeatCountStat s;
    s.insertions[0] = int64_t(rate * double(reads));
    s.deletions[0] = int64_t(rate * double(reads));
    s.noChange = reads - s.insertions[0] - s.deletions[0];
    return s;
}

TEST(FitStutterQualities, QualitiesFallAsTheStutterRateRises) {
    int32_t lastIns = 255, lastDel = 255;
    for (double rate : {0.002, 0.01, 0.04}) {
        const auto [ins, del] = fitStutterQualities("AC", 10, stutterCounts(rate, 20000));
        EXPECT_LT(ins, lastIns) << rate;
        EXPECT_LT(del, lastDel) << rate;
        lastIns = ins;
        lastDel = del;
    }
}

TEST(RepeatCountStat, DistributionRunsFromDeletionsToInsertions) {
    RepeatCountStat s;
    s.deletions[6] = 1;
    s.deletions[0] = 2;
    s.noChange = 4;
    s.insertions[0] = 2;
    s.insertions[6] = 1;
    EXPECT_EQ(s.informativeTotal(), 10);
    const std::array<double, 15> d = s.distribution();
    EXPECT_DOUBLE_EQ(d[0], 0.1);
    EXPECT_DOUBLE_EQ(d[6], 0.2);
    EXPECT_DOUBLE_EQ(d[7], 0.4);
    EXPECT_DOUBLE_EQ(d[8], 0.2);
    EXPECT_DOUBLE_EQ(d[14], 0.1);
}

}  // namespace
