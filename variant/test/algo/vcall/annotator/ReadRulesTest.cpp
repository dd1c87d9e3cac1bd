// The shared read rules: fragment clipping, the NaN markers, the best allele.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "algo/vcall/annotator/ReadRules.h"
#include "algo/vcall/core/Allele.h"

namespace {

// One read that starts at 100, its mate, and the region that should remain of it. The region is
// half-open, so expectedEnd is the first position outside.
struct FragmentCase {
    std::string name;
    uint16_t flag;
    int32_t insertSize;
    int64_t mateStart;
    uint32_t end;  // the read starts at 100
    uint32_t expectedStart, expectedEnd;
};

class FragmentClippingTest : public testing::TestWithParam<FragmentCase> {};

TEST_P(FragmentClippingTest, CutsShortFragments) {
    const FragmentCase& c = GetParam();
    Read read;
    read.start = 100;
    read.end = c.end;
    read.flag = c.flag;
    read.insertSize = c.insertSize;
    read.mateStart = static_cast<uint32_t>(c.mateStart);
    // No case expects 0 for either bound, so the checks fail if fragmentRegion leaves one unset.
    uint32_t start = 0, end = 0;
    fragmentRegion(read, start, end);
    EXPECT_EQ(start, c.expectedStart);
    EXPECT_EQ(end, c.expectedEnd);
    // Probes both sides of both borders, so that fragmentCovers agrees with the region: for 100 to
    // 130, positions 100 and 129 are covered, 99 and 130 are not.
    EXPECT_FALSE(fragmentCovers(read, static_cast<int32_t>(c.expectedStart) - 1));
    EXPECT_TRUE(fragmentCovers(read, static_cast<int32_t>(c.expectedStart)));
    EXPECT_TRUE(fragmentCovers(read, static_cast<int32_t>(c.expectedEnd) - 1));
    EXPECT_FALSE(fragmentCovers(read, static_cast<int32_t>(c.expectedEnd)));
}

// FLAG bits as defined by the SAM format.
constexpr uint16_t PAIRED = 0x1, UNMAPPED = 0x4, MATE_UNMAPPED = 0x8, REVERSE = 0x10, MATE_REVERSE = 0x20;

// Clipping needs a pair with both ends mapped, opposite strands and an insert size of 1 to 100 in
// either sign. A forward read is cut at start + |insert|, here 100 + 30 = 130, but only if that
// lies before its end: with 80 the cut would be at 180, past 150, and nothing changes. A reverse
// read instead starts at its mate, 120, unless the mate starts before the read or on its last
// base.
INSTANTIATE_TEST_SUITE_P(
    Reads, FragmentClippingTest,
    testing::Values(FragmentCase{"Unpaired", MATE_REVERSE, 30, 120, 150, 100, 150},
                    FragmentCase{"ForwardShortFragment", PAIRED | MATE_REVERSE, 30, 120, 150, 100, 130},
                    FragmentCase{"InsertOf100Qualifies", PAIRED | MATE_REVERSE, 100, 150, 250, 100, 200},
                    FragmentCase{"InsertOf101DoesNot", PAIRED | MATE_REVERSE, 101, 150, 250, 100, 250},
                    FragmentCase{"NegativeInsertQualifies", PAIRED | MATE_REVERSE, -30, 140, 150, 100, 130},
                    FragmentCase{"ForwardMateTooFarBack", PAIRED | MATE_REVERSE, -30, 60, 150, 100, 150},
                    FragmentCase{"CutNotEarlier", PAIRED | MATE_REVERSE, 80, 120, 150, 100, 150},
                    FragmentCase{"ReverseStartsAtMate", PAIRED | REVERSE, -40, 120, 150, 120, 150},
                    FragmentCase{"ReverseMateBeforeStart", PAIRED | REVERSE, -40, 90, 150, 100, 150},
                    FragmentCase{"ReverseMateAtEnd", PAIRED | REVERSE, -40, 149, 150, 100, 150},
                    FragmentCase{"BothReverse", PAIRED | REVERSE | MATE_REVERSE, 30, 120, 150, 100, 150},
                    FragmentCase{"NeitherReverse", PAIRED, 30, 120, 150, 100, 150},
                    FragmentCase{"MateUnmapped", PAIRED | MATE_UNMAPPED | MATE_REVERSE, 30, 120, 150, 100, 150},
                    FragmentCase{"ReadUnmapped", PAIRED | UNMAPPED | MATE_REVERSE, 30, 120, 150, 100, 150},
                    FragmentCase{"ZeroInsert", PAIRED | MATE_REVERSE, 0, 120, 150, 100, 150}),
    [](const testing::TestParamInfo<FragmentCase>& info) { return info.param.name; });

TEST(ReadRulesTest, NaNMarkersAreToldApartBySign) {
    // Negating a NaN flips only its sign bit. NaN compares unequal to everything, itself included,
    // so that bit is all that separates the two markers.
    const double excluded = -std::numeric_limits<double>::quiet_NaN();
    const double unusable = std::numeric_limits<double>::quiet_NaN();
    ASSERT_TRUE(std::signbit(excluded));
    EXPECT_TRUE(isExcludedRead(excluded));
    EXPECT_FALSE(isUnusableRead(excluded));
    EXPECT_TRUE(isUnusableRead(unusable));
    EXPECT_FALSE(isExcludedRead(unusable));
    // The sign alone must not be enough: ordinary negative values, and even minus infinity, are
    // neither marker.
    EXPECT_FALSE(isExcludedRead(-1.0));
    EXPECT_FALSE(isUnusableRead(-std::numeric_limits<double>::infinity()));
}

struct BestCase {
    std::string name;
    // Column 0 is REF and column i + 1 belongs to ALT i, so a row has one value more than
    // altLengths.
    std::vector<double> row;
    std::vector<int32_t> altLengths;  // 0: a dropped entry
    int32_t column;
    bool informative;
};

class BestAlleleTest : public testing::TestWithParam<BestCase> {};

TEST_P(BestAlleleTest, LargestPresentColumnByMoreThanATenthOfTwo) {
    const BestCase& c = GetParam();
    std::vector<Allele> alts;
    // The bases are the same for each ALT; the length is what tells a present entry from a dropped
    // one.
    for (int32_t len : c.altLengths) alts.push_back({"GTT", len, 0});
    const BestAllele best = bestAllele(c.row.data(), alts);
    EXPECT_EQ(best.column, c.column);
    EXPECT_EQ(best.informative, c.informative);
}

// The best column must lead the next present one by more than 0.2: -0.5 over -0.9 is informative,
// 0 over -0.2 is not. In DroppedColumnIgnored the largest value, 0, sits in a dropped column, so
// REF wins with -1 against -3. When REF is the only column present it has no rival and is
// informative even at -7.
INSTANTIATE_TEST_SUITE_P(Rows, BestAlleleTest,
                         testing::Values(BestCase{"Reference", {-0.5, -0.9}, {1}, 0, true},
                                         BestCase{"SecondAlt", {-3, -2, -0.5}, {1, 1}, 2, true},
                                         BestCase{"ExactlyTwoTenthsIsNotEnough", {-0.2, 0}, {1}, 1, false},
                                         BestCase{"TieKeepsTheLowestColumn", {-1, 0, 0}, {1, 2}, 1, false},
                                         BestCase{"DroppedColumnIgnored", {-1, -3, 0}, {1, 0}, 0, true},
                                         BestCase{"OnlyReferencePresent", {-7, 0}, {0}, 0, true}),
                         [](const testing::TestParamInfo<BestCase>& info) { return info.param.name; });

}  // namespace
