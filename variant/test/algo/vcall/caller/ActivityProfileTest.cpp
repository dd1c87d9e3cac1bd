/*
 * Checks how per-position activity is smoothed into a profile and how regions are cut out of it.
 * Values enter through add or spread, which distribute them over neighbouring positions from the
 * origin set by reset, and popRegion then takes regions off the front. A position is final only
 * when it lies margin() or more behind the end of the input, since later input could still change
 * it; truncate declares that no more will come. Most region cases use half-width 0, so that the
 * values put in are the values searched and the margin is 50.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "algo/vcall/caller/ActivityProfile.h"

namespace {

TEST(ActivityProfileTest, CallersKernel) {
    ActivityProfile profile(50, 17.0, 1e-5);
    // The kernel is symmetric, so only the centre and one side are stored. That is why the sums
    // below take entry 0 once and the others twice.
    ASSERT_EQ(profile.kernel.size(), 51u);  // 101 taps
    EXPECT_NEAR(profile.kernel[0], 0.023537, 1e-6);
    EXPECT_NEAR(profile.kernel[50], 3.114e-4, 1e-7);
    double sum = profile.kernel[0];
    for (size_t i = 1; i < profile.kernel.size(); ++i) sum += 2 * profile.kernel[i];
    EXPECT_NEAR(sum, 1.0, 1e-12);
    // The margin is the half-width plus 50, the cap on an extent; it stays 50 without smoothing.
    EXPECT_EQ(profile.margin(), 100);
    // A cut-off above the outer weights shortens the kernel, which again sums to 1.
    ActivityProfile narrow(50, 17.0, 0.01);
    // The weight at distance d is 0.0235 * exp(-d^2 / 578), which stays above 0.01 up to d = 22,
    // so 23 entries remain.
    ASSERT_EQ(narrow.kernel.size(), 23u);
    sum = narrow.kernel[0];
    for (size_t i = 1; i < narrow.kernel.size(); ++i) sum += 2 * narrow.kernel[i];
    EXPECT_NEAR(sum, 1.0, 1e-12);
    EXPECT_TRUE(ActivityProfile(0, 17.0, 1e-5).kernel.empty());
    EXPECT_EQ(ActivityProfile(0, 17.0, 1e-5).margin(), 50);
}

TEST(ActivityProfileTest, SpreadClipsAtTheOrigin) {
    ActivityProfile profile(50, 17.0, 1e-5);
    profile.reset(100);
    profile.spread(102, 1.0);
    ASSERT_EQ(profile.probs.size(), 53u);  // offsets -2 .. 50
    EXPECT_EQ(profile.probs.begin()->first, 100u);
    EXPECT_DOUBLE_EQ(profile.probs.begin()->second, profile.kernel[2]);
    EXPECT_EQ(profile.probs.rbegin()->first, 152u);
    profile.reset(100);
    // 49 + 50 = 99 still lies before the origin, so no position receives anything.
    profile.spread(49, 1.0);  // more than the half-width before the origin
    EXPECT_TRUE(profile.probs.empty());
}

// Values before smoothing (half-width 0) of one value 0.1 with an extent.
std::map<uint32_t, double> withExtent(bool atCentre, uint32_t position, int32_t extent) {
    ActivityProfile profile(0, 17.0, 1e-5);
    profile.extentAtCentre = atCentre;
    profile.reset(0);
    const double value = 0.1;
    profile.add(position, position + 1, &value, &extent);
    return profile.probs;
}

TEST(ActivityProfileTest, Extents) {
    // With extentAtCentre the value is multiplied by the positions it would have covered: 7 to 13
    // make 7 * 0.1. At position 1 the range is clipped to 0 to 4, which leaves 5.
    EXPECT_EQ(withExtent(true, 10, 3), (std::map<uint32_t, double>{{10, 0.7}}));
    EXPECT_NEAR(withExtent(true, 1, 3).at(1), 0.5, 1e-12);
    std::map<uint32_t, double> spread = withExtent(false, 10, 3);
    ASSERT_EQ(spread.size(), 7u);
    EXPECT_EQ(spread.begin()->first, 7u);
    EXPECT_EQ(spread.rbegin()->first, 13u);
    for (const auto& [position, value] : spread) EXPECT_EQ(value, 0.1) << position;
    // From 10, the capped extent reaches 0 to 60, which is 61 positions.
    spread = withExtent(false, 10, 80);  // capped at 50, clipped at 0
    EXPECT_EQ(spread.size(), 61u);
    EXPECT_EQ(spread.rbegin()->first, 60u);
}

struct PopCase {
    const char* name;
    std::map<uint32_t, double> activity;  // raw activity (no smoothing); other positions 0
    uint32_t addedTo;                     // positions [0, addedTo) are added
    bool truncateAfter;                   // truncate at addedTo before popping
    uint32_t minSize, maxSize;
    std::vector<std::string> pops;  // "s-e" per true return, then "false s-e"
};

// Activity `value` on [from, to).
std::map<uint32_t, double> run(uint32_t from, uint32_t to, double value, std::map<uint32_t, double> extra = {}) {
    // emplace does not overwrite, so a position already given in extra keeps its own value. The
    // cases use this to put dips inside a run.
    for (uint32_t p = from; p < to; ++p) extra.emplace(p, value);
    return extra;
}

class PopRegionTest : public testing::TestWithParam<PopCase> {};

TEST_P(PopRegionTest, Regions) {
    const PopCase& c = GetParam();
    ActivityProfile profile(0, 17.0, 1e-5);
    profile.reset(0);
    std::vector<double> values(c.addedTo, 0.0);
    for (const auto& [position, value] : c.activity)
        if (position < c.addedTo) values[position] = value;
    if (c.addedTo) profile.add(0, c.addedTo, values.data());
    if (c.truncateAfter) profile.truncate(c.addedTo);
    std::vector<std::string> got;
    uint32_t start = 0, end = 0;
    // The bound on got ends the loop if popRegion should keep returning true.
    while (profile.popRegion(start, end, c.minSize, c.maxSize) && got.size() < 20)
        got.push_back(std::to_string(start) + "-" + std::to_string(end));
    // After a false return, start tells how far the search has advanced: to a region still
    // undecided, or to the end of the final positions.
    got.push_back("false " + std::to_string(start) + "-" + std::to_string(end));
    EXPECT_EQ(got, c.pops);
    if (c.truncateAfter) {
        EXPECT_TRUE(profile.probs.empty());
    }
}

// With 100 positions added, those below 50 are final. A region starting at 40 could reach 60, so
// it waits; one starting at 30 can reach only 50 and is decided. A region that is still active at
// maxSize is cut behind its lowest value, which stays in the left part: a dip at 14 gives 10-15,
// exactly minSize, while a dip at 13 would leave 4 positions and is ignored. A region that ends by
// itself may be shorter than minSize, such as 10-14. After truncate, draining ends with both
// values at the largest uint32_t.
INSTANTIATE_TEST_SUITE_P(
    Cases, PopRegionTest,
    testing::Values(
        PopCase{"Fresh", {}, 0, false, 5, 20, {"false 0-0"}},
        PopCase{"FinalEndEqualsMaxSize", run(0, 5, 0.5), 70, false, 5, 20, {"false 0-0"}},
        PopCase{"NothingActive", run(10, 20, 0.002), 100, false, 5, 20, {"false 50-50"}},
        PopCase{"EndNotDecidedYet", run(40, 45, 0.5), 100, false, 5, 20, {"false 40-40"}},
        PopCase{"StopsAtInactive", run(10, 14, 0.5, {{14, 0.002}}), 100, false, 5, 20, {"10-14", "false 50-50"}},
        PopCase{"HumpCutAtMaxSize", run(10, 40, 0.5), 100, false, 5, 20, {"10-30", "30-40", "false 50-50"}},
        PopCase{"LaterEqualMinimumWins",
                run(10, 40, 0.5, {{16, 0.1}, {19, 0.1}}),
                100,
                false,
                5,
                20,
                {"10-20", "20-40", "false 50-50"}},
        PopCase{"MinimumBeforeMinSizeIgnored",
                run(10, 40, 0.5, {{13, 0.1}}),
                100,
                false,
                5,
                20,
                {"10-30", "30-40", "false 50-50"}},
        PopCase{"MinimumAtMinSizeCuts",
                run(10, 40, 0.5, {{14, 0.1}}),
                100,
                false,
                5,
                20,
                {"10-15", "15-35", "false 35-35"}},
        PopCase{"LastPositionIsTheMinimum",
                run(10, 29, 0.5, {{29, 0.1}, {30, 0.3}, {16, 0.2}}),
                100,
                false,
                5,
                20,
                {"10-30", "30-31", "false 50-50"}},
        PopCase{"TruncateDrains",
                run(10, 40, 0.5, {{60, 0.5}}),
                70,
                true,
                5,
                20,
                {"10-30", "30-40", "60-61", "false 4294967295-4294967295"}}),
    [](const testing::TestParamInfo<PopCase>& info) { return info.param.name; });

TEST(ActivityProfileTest, UndecidedRegionComesOutAfterMoreInput) {
    ActivityProfile profile(0, 17.0, 1e-5);
    profile.reset(0);
    std::vector<double> values(100, 0.0);
    for (uint32_t p = 40; p < 45; ++p) values[p] = 0.5;
    profile.add(0, 100, values.data());
    uint32_t start = 0, end = 0;
    EXPECT_FALSE(profile.popRegion(start, end, 5, 20));
    EXPECT_EQ(start, 40u);
    // The new block must continue where the first ended. It moves the final end from 50 to 70,
    // past 40 + 20, so the waiting region can be decided.
    std::vector<double> more(20, 0.0);
    profile.add(100, 120, more.data());
    ASSERT_TRUE(profile.popRegion(start, end, 5, 20));
    EXPECT_EQ(start, 40u);
    EXPECT_EQ(end, 45u);
}

}  // namespace
