// The site choice and the estimate's arithmetic of ContaminationAssessment:
// the population INFO parse, the genotype test, the grid, the trim limit,
// the interval walk and p(f>=0.5) of an all-minor site.
#include "algo/onco/contamination/assessment/ContaminationEstimate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "support/TestSupport.h"

namespace {

// A rejected row fills major, minor and maf with zeros, because the test returns before it reads
// them.
struct InfoCase {
    const char* name;
    const char* info;
    bool accepted;
    char major, minor;
    double maf;
};

class PopulationInfo : public testing::TestWithParam<InfoCase> {};

TEST_P(PopulationInfo, ParsesTheFirstAllelesFrequency) {
    const InfoCase& c = GetParam();
    // These start values are ones no row expects from a successful parse. A rejected INFO must
    // leave major at 'x', which shows that the parse did not write that allele before it failed.
    PopulationSite site{'x', 'y', -1};
    EXPECT_EQ(parsePopulationInfo(c.info, "CEU", site), c.accepted);
    if (!c.accepted) {
        EXPECT_EQ(site.major, 'x');
        return;
    }
    EXPECT_EQ(site.major, c.major);
    EXPECT_EQ(site.minor, c.minor);
    EXPECT_DOUBLE_EQ(site.maf, c.maf);
}

// Only the first allele's number decides the result. G=0.27 makes G the minor allele with maf
// 0.27, while G=0.73 makes it the major one with maf 1 - 0.73. The second number may disagree, as
// A=0.5 does, without rejecting the row. Exactly one character must stand between the population
// name and the brace, so "CEU=x{" is no match and the search goes on to a later "CEU={".
const InfoCase INFO_CASES[] = {
    {"MinorFirst", "CEU={G=0.27,A=0.73}", true, 'A', 'G', 0.27},
    {"MajorFirst", "CEU={G=0.73,A=0.27}", true, 'G', 'A', 1 - 0.73},
    {"SecondFrequencyNeverRead", "CEU={G=0.27,A=0.5}", true, 'A', 'G', 0.27},
    {"NameAsSubstring", "XCEU={G=0.27,A=0.73}", true, 'A', 'G', 0.27},
    {"AnyOneSeparator", "CEU:{G=0.27,A=0.73}", true, 'A', 'G', 0.27},
    {"LaterMatchAfterFalseOne", "CEU=x{T=0.1,C=0.9};CEU={G=0.27,A=0.73}", true, 'A', 'G', 0.27},
    {"AmongOtherItems", "AF=0.3;CEU={C=0.6,T=0.4};DP=9", true, 'C', 'T', 1 - 0.6},
    {"NoSeparator", "CEU{G=0.27,A=0.73}", false, 0, 0, 0},
    {"TwoCharacterSeparator", "CEU=x{G=0.27,A=0.73}", false, 0, 0, 0},
    {"NoClosingBrace", "CEU={G=0.27,A=0.73", false, 0, 0, 0},
    {"NoComma", "CEU={G=0.27}", false, 0, 0, 0},
    {"NoEquals", "CEU={G,A}", false, 0, 0, 0},
    {"NoPopulation", "YRI={G=0.27,A=0.73}", false, 0, 0, 0},
    {"NotANumber", "CEU={G=x,A=0.73}", false, 0, 0, 0},
    {"AboveOne", "CEU={G=1.5,A=0.73}", false, 0, 0, 0},
    {"Negative", "CEU={G=-0.1,A=0.73}", false, 0, 0, 0},
    {"NaN", "CEU={G=nan,A=0.73}", false, 0, 0, 0},
};

// The row's name becomes part of the test's name, so it must be unique in the table and hold only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, PopulationInfo, testing::ValuesIn(INFO_CASES),
                         [](const testing::TestParamInfo<InfoCase>& info) { return std::string(info.param.name); });

TEST(HomAltGenotype, OnlyUnphasedOneOneUnderTheFirstGtKey) {
    struct Case {
        const char* format;
        const char* samples;
        bool homAlt;
    } cases[] = {
        {"GT", "1/1", true},
        {"GT:AD", "1/1:0,30\t0/0:30,0", true},
        {"AD:GT", "0,30:1/1", true},
        {"GT", "1|1", false},
        {"GT", "0/1", false},
        {"GT", "1/1/1", false},
        {"GT", "0/0\t1/1", false},  // only the first sample counts
        {"AD", "1/1", false},
        {"AD:GT", "0,30", false},  // the column has no item for GT
    };
    for (const Case& c : cases) EXPECT_EQ(isHomAltGenotype(c.format, c.samples), c.homAlt) << c.format << " " << c.samples;
}

// The sizes fit 100 / step + 1 points: 1001 for 0.1 and 11 for 10. The percentage at index j is
// 100 * (n - j) / n, so it falls as the index rises and ends at 100 / n, not at 0. With n = 11,
// index 1 gives 1000 / 11 = 90.909.
TEST(ContaminationGrid, PointsAndPercents) {
    EXPECT_EQ(contaminationGridSize(0.1), 1001);
    EXPECT_DOUBLE_EQ(gridPercent(1001, 0), 100.0);
    EXPECT_NEAR(gridPercent(1001, 1000), 100.0 / 1001, 1e-12);
    const int32_t n = contaminationGridSize(10);
    ASSERT_EQ(n, 11);
    const char* const expected[] = {"100.000", "90.909", "81.818", "72.727", "63.636", "54.545",
                                    "45.455",  "36.364", "27.273", "18.182", "9.091"};
    for (size_t j = 0; j < 11; ++j) {
        char text[16];
        snprintf(text, sizeof text, "%3.3f", gridPercent(n, j));
        EXPECT_STREQ(text, expected[j]) << j;
    }
}

// The product is cut, not rounded: 150 * 0.01 = 1.5 gives 1 and 99 * 0.01 = 0.99 gives 0. A
// fraction of 1 allows the whole depth.
TEST(ContaminationTrim, LimitIsTheFloorOfTheFraction) {
    EXPECT_EQ(trimLimit(150, 0.01), 1u);
    EXPECT_EQ(trimLimit(99, 0.01), 0u);
    EXPECT_EQ(trimLimit(200, 0.01), 2u);
    EXPECT_EQ(trimLimit(10, 1.0), 10u);
    EXPECT_EQ(trimLimit(10, 0.0), 0u);
}

// The interval holds at least two points, even where the peak alone weighs 0.96. In the rows with
// the peak at an end, 0.5 + 0.3 + 0.1 = 0.9 is not yet enough, and the next 0.06 ends the walk at
// 0.96. Both bounds are inclusive.
TEST(ContaminationInterval, WalkTable) {
    struct Case {
        const char* name;
        std::vector<double> w;
        size_t m;
        size_t lo, hi;
    } cases[] = {
        {"PeakAtZeroTakesIndexOne", {0.96, 0.03, 0.01}, 0, 0, 1},
        {"PeakInsideTakesTheLowerNeighbour", {0.01, 0.02, 0.97}, 2, 1, 2},
        {"ExactlyTheLevel", {0.05, 0.95, 0.0}, 1, 0, 1},
        {"WidensTowardTheHeavierEnd", {0.0, 0.1, 0.5, 0.36, 0.04}, 2, 1, 3},
        {"TiesWidenToTheLowerIndex", {0.0, 0.3, 0.4, 0.3, 0.0}, 2, 1, 3},
        {"TieAfterOneStep", {0.2, 0.25, 0.3, 0.25, 0.0}, 2, 0, 3},
        {"AtTheFirstIndexOnlyUp", {0.5, 0.3, 0.1, 0.06, 0.04}, 0, 0, 3},
        {"AtTheLastIndexOnlyDown", {0.04, 0.06, 0.1, 0.3, 0.5}, 4, 1, 4},
    };
    for (const Case& c : cases) {
        const GridInterval r = contaminationInterval(c.w, c.m);
        EXPECT_EQ(r.lo, c.lo) << c.name;
        EXPECT_EQ(r.hi, c.hi) << c.name;
    }
}

// The three weights add up to 0.9 only, so the walk runs out of grid on both sides and has to
// throw instead of returning the full range.
TEST(ContaminationInterval, WholeGridBelowTheLevelFails) {
    const std::vector<double> w{0.3, 0.4, 0.2};
    EXPECT_THROW_MSG(contaminationInterval(w, 1), RuntimeError, "error in compute contanmination error bar");
}

// Each sum becomes ten to the power of its distance from the maximum: -3 - (-1) = -2 gives 0.01,
// the two maxima give 1 each, and -2 - (-1) = -1 gives 0.1. The total is taken before the
// division, and the normalised weights replace the sums in place.
TEST(ContaminationWeights, BaseTenOfNaturalLogDifferences) {
    std::vector<double> sums{-3.0, -1.0, -1.0, -2.0};
    double total = 0;
    EXPECT_EQ(normaliseWeights(sums, total), 1u);  // the first of two equal maxima
    EXPECT_DOUBLE_EQ(total, 2 + 0.01 + 0.1);
    EXPECT_DOUBLE_EQ(sums[0], 0.01 / total);
    EXPECT_DOUBLE_EQ(sums[1], 1 / total);
}

TEST(ContaminationSite, AllMinorBasesGiveTwoToTheMinusDepthPlusOne) {
    // A depth of 0 gives 0.5 and a depth of 1 gives 0.25. At 200 the expected value is far below
    // the tolerance, so that depth only shows that the result stays at practically zero. The cast
    // to int comes before the minus because d is unsigned.
    for (uint64_t d : {0, 1, 5, 30, 200})
        EXPECT_NEAR(majorAboveHalf(0, d), std::ldexp(1.0, -int(d + 1)), 1e-15) << d;
    // The curve of such a site is largest at the last grid point.
    SiteCurve curve;
    const int32_t n = contaminationGridSize(1);
    curve.reset(n, 0.2);
    std::vector<double> bins(size_t(n), 0.0);
    for (int i = 0; i < 20; ++i) curve.addBase(30, true, bins);
    // The test asks for a strict rise at each step, which is more than a maximum at the end. The
    // last index stands for the lowest percentage of the grid.
    for (size_t j = 0; j + 1 < bins.size(); ++j) EXPECT_LT(bins[j], bins[j + 1]) << j;
}

}  // namespace
