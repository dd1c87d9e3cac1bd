/*
 * Checks how contigs, intervals and shard spans become the numbered regions of a traversal, and
 * how the traverse parameter text is parsed. buildBaseRegions turns intervals or whole contigs
 * into base regions, and buildTraverseRegions cuts these to the shard span and adds up the bases.
 * The describe overloads turn either list into one string, so a test compares order, bounds and
 * groups at once. Input text is one-based and inclusive, while the regions are zero-based with an
 * exclusive end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TraversalTestKit.h"
#include "driver/TraverseRegion.h"
#include "readdata/reference/IntervalList.h"

namespace {

// "contig:start-end/group" per region, blank-separated.
std::string describe(const std::vector<TraverseRegion>& regions) {
    std::string text;
    for (const TraverseRegion& region : regions) {
        if (!text.empty()) text += " ";
        text += std::string(region.contig) + ":" + std::to_string(region.start) + "-" + std::to_string(region.end) +
                "/" + std::to_string(region.group);
    }
    return text;
}

std::string describe(const std::vector<GenomeRegion>& regions) {
    std::string text;
    for (const GenomeRegion& region : regions) {
        if (!text.empty()) text += " ";
        text += std::string(region.contig) + ":" + std::to_string(region.start) + "-" + std::to_string(region.end);
    }
    return text;
}

class TraverseRegionTest : public ::testing::Test {
protected:
    // The regions hold pointers to the names stored in this set, so it lives as long as the test
    // using them.
    ContigSet set{{{"chr1", 3000}, {"chr2", 500}, {"chr3", 800}}};
};

TEST_F(TraverseRegionTest, IntervalsAreClippedPerContigInContigOrderAndUnknownContigsReported) {
    IntervalList intervals;
    // chr2:11-20 becomes 10-20, and chr1:2901-4000 is cut at the contig length to 2900-3000.
    ASSERT_TRUE(intervals.parseStrings("chr2:11-20,chrZ:1-5,chr1:2901-4000,chrA:3-4,chr1:101-200"));
    std::vector<GenomeRegion> base;
    testing::internal::CaptureStderr();
    buildBaseRegions(set.contigs, &intervals, base);
    // The unknown contigs are reported in name order, although chrZ comes first in the input.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown contig chrA, ignored\nUnknown contig chrZ, ignored\n");
    // List order within a contig, contig-list order across contigs.
    EXPECT_EQ(describe(base), "chr1:2900-3000 chr1:100-200 chr2:10-20");
    // The regions point at the contig list's names (shards compare names by identity).
    EXPECT_EQ(base[0].contig, set.contigs[0].contig);

    std::vector<TraverseRegion> regions;
    uint64_t total = 0;
    ASSERT_TRUE(buildTraverseRegions(set.contigs, base, {}, regions, total));
    EXPECT_EQ(describe(regions), "chr1:2900-3000/0 chr1:100-200/1 chr2:10-20/2");
    // 100 + 100 + 10 bases.
    EXPECT_EQ(total, 210u);
    // A region refers to its base region by address, so `base` must not be resized or destroyed
    // while `regions` is in use.
    EXPECT_EQ(regions[1].source, &base[1]);
    EXPECT_EQ(regions[1].index, 0);
}

TEST_F(TraverseRegionTest, WithoutIntervalsEveryContigIsARegion) {
    std::vector<GenomeRegion> base;
    buildBaseRegions(set.contigs, nullptr, base);
    std::vector<TraverseRegion> regions;
    uint64_t total = 0;
    ASSERT_TRUE(buildTraverseRegions(set.contigs, base, {}, regions, total));
    // NO_COOR is a region too. It takes the last group but adds no bases, so the total is 3000 +
    // 500 + 800.
    EXPECT_EQ(describe(regions), "chr1:0-3000/0 chr2:0-500/1 chr3:0-800/2 NO_COOR:0-0/3");
    EXPECT_EQ(total, 4300u);
}

// One shard list with its outcome. `bases` counts only for lists that are accepted.
struct ShardCase {
    const char* name;
    const char* shards;    // --shard value
    const char* expected;  // regions, or the message
    uint64_t bases;
};

class ShardRegionTest : public TraverseRegionTest, public ::testing::WithParamInterface<ShardCase> {};

TEST_P(ShardRegionTest, BuildsOrRejects) {
    const ShardCase& c = GetParam();
    std::string text = c.shards;
    GenomeRegionMap shardRegions;
    ASSERT_TRUE(parseGenomeRegionList(text.data(), shardRegions));
    std::vector<TraverseRegion> regions;
    uint64_t total = 0;
    testing::internal::CaptureStderr();
    const bool built = buildTraverseRegions(set.contigs, set.contigs, shardRegions, regions, total);
    const std::string printed = testing::internal::GetCapturedStderr();
    // An expected text starting with "Discontinuity" marks a list that must be rejected, with
    // exactly that message on stderr.
    if (std::string(c.expected).rfind("Discontinuity", 0) == 0) {
        EXPECT_FALSE(built);
        EXPECT_EQ(printed, c.expected);
    } else {
        ASSERT_TRUE(built) << printed;
        EXPECT_EQ(describe(regions), c.expected);
        EXPECT_EQ(total, c.bases);
    }
}

// Shard regions must follow each other without a gap. Across contigs this means that the first
// ends at its contig's last base and the next starts at base 1 of the following contig:
// chr1:2001-3000 then chr2:1-100 passes, but ending at 2999 or starting at 2 fails. Touching
// regions of one contig become one. Groups are positions in the base list, here the contig list,
// so chr3 alone would still be group 2.
const ShardCase SHARD_CASES[] = {
    {"GapInsideContig", "chr1:1-1000,chr1:2001-3000", "Discontinuity between shard chr1:1-1000 and chr1:2001-3000\n",
     0},
    {"AdjacentRegionsMerge", "chr1:1-1000,chr1:1001-2000", "chr1:0-2000/0", 2000},
    {"AcrossContigBoundary", "chr1:2001-3000,chr2:1-100", "chr1:2000-3000/0 chr2:0-100/1", 1100},
    {"SkippedContig", "chr1:2001-3000,chr3:1-100", "Discontinuity between shard chr1:2001-3000 and chr3:1-100\n", 0},
    {"PreviousShortOfEnd", "chr1:2001-2999,chr2:1-100", "Discontinuity between shard chr1:2001-2999 and chr2:1-100\n",
     0},
    {"NextNotFromStart", "chr1:2001-3000,chr2:2-100", "Discontinuity between shard chr1:2001-3000 and chr2:2-100\n", 0},
    {"LastContigThenUnmapped", "chr3:701-800,NO_COOR", "chr3:700-800/2 NO_COOR:0-0/3", 100},
    {"WholeContig", "chr2", "chr2:0-500/1", 500},
};

INSTANTIATE_TEST_SUITE_P(Cases, ShardRegionTest, ::testing::ValuesIn(SHARD_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TraverseRegionTest, IntervalClippedToNothingInsideTheShardSpanLeavesItsGroupEmpty) {
    IntervalList intervals;
    ASSERT_TRUE(intervals.parseStrings("chr1:1-100,chr1:3001-3500,chr2:1-50,chr3:1-10"));
    std::vector<GenomeRegion> base;
    buildBaseRegions(set.contigs, &intervals, base);
    // The interval past the end of chr1 stays in the list as the empty 3000-3000, so the intervals
    // after it keep their positions.
    EXPECT_EQ(describe(base), "chr1:0-100 chr1:3000-3000 chr2:0-50 chr3:0-10");
    std::string text = "chr1:1-3000,chr2:1-500";
    GenomeRegionMap shardRegions;
    ASSERT_TRUE(parseGenomeRegionList(text.data(), shardRegions));
    std::vector<TraverseRegion> regions;
    uint64_t total = 0;
    ASSERT_TRUE(buildTraverseRegions(set.contigs, base, shardRegions, regions, total));
    // The empty interval gives no region, but its group 1 is not reused and chr2 stays 2. chr3
    // lies outside the shard span and is dropped.
    EXPECT_EQ(describe(regions), "chr1:0-100/0 chr2:0-50/2");
    EXPECT_EQ(total, 150u);
}

// The sizes are the values expected after parsing, for rejected texts as well.
struct ParamCase {
    const char* name;
    const char* text;
    bool accepted;
    uint32_t shardSize;
    uint32_t windowStep;
};

class TraverseParamTest : public ::testing::TestWithParam<ParamCase> {};

TEST_P(TraverseParamTest, ParsesOrRejectsZero) {
    const ParamCase& c = GetParam();
    // These start values differ from the sizes in the accepted texts, so a value that was left
    // alone can be told from one that was parsed.
    uint32_t shardSize = 1000000;
    uint32_t windowStep = 1000;
    testing::internal::CaptureStderr();
    EXPECT_EQ(parseTraverseParam(c.text, shardSize, windowStep), c.accepted);
    const std::string printed = testing::internal::GetCapturedStderr();
    // A rejected text must change neither value: "5000/0" leaves the shard size at 1000000
    // although its first number is valid.
    EXPECT_EQ(shardSize, c.shardSize);
    EXPECT_EQ(windowStep, c.windowStep);
    if (c.accepted) {
        EXPECT_EQ(printed, "");
    } else {
        EXPECT_EQ(printed, std::string("Invalid --traverse_param ") + c.text +
                               ", shard size and window step must be positive\n");
    }
}

// A missing window step keeps its start value, and "x/5" is accepted silently with both values
// unchanged. Only a zero leads to rejection here.
const ParamCase PARAM_CASES[] = {
    {"Both", "5000/100", true, 5000, 100},
    {"ShardSizeOnly", "2000", true, 2000, 1000},
    {"NoMatch", "x/5", true, 1000000, 1000},
    {"ZeroShardSize", "0/100", false, 1000000, 1000},
    {"ZeroWindowStep", "5000/0", false, 1000000, 1000},
};

INSTANTIATE_TEST_SUITE_P(Cases, TraverseParamTest, ::testing::ValuesIn(PARAM_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
