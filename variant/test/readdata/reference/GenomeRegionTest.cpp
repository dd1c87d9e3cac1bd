/*
 * Pins how region text turns into zero-based, half-open ranges, and how those ranges are printed,
 * grouped by contig and merged. Parsing works inside the caller's character buffer, so the tests
 * hand over a mutable copy and then check both the range and what became of the text. A table of
 * cases drives the single-region parser. The later tests build a map from contig name to regions,
 * first through the list parser and then by hand for merging.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "readdata/reference/GenomeRegion.h"

namespace {

struct ParseCase {
    // Becomes the suffix of the test's name, so GoogleTest needs it unique and made of letters,
    // digits or underscores.
    const char* name;
    const char* text;
    bool ok;
    // Read only when ok is true; failing cases leave nullptr and zeros here.
    const char* contig;
    uint32_t start, end;
};

void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

class GenomeRegionParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(GenomeRegionParse, ReadsOneBasedTextIntoHalfOpenRange) {
    const ParseCase& c = GetParam();
    // The parser takes a mutable buffer, so it gets a copy and c.text stays as the reference. The
    // copy must outlive region, whose contig points into it.
    std::string text = c.text;
    GenomeRegion region;
    ASSERT_EQ(region.parse(text.data()), c.ok);
    if (!c.ok) {
        EXPECT_EQ(std::string(text.c_str()), c.text) << "a failed parse leaves the text whole";
        return;
    }
    EXPECT_STREQ(region.contig, c.contig);
    EXPECT_EQ(region.contig, text.c_str()) << "the contig points into the text";
    EXPECT_EQ(region.start, c.start);
    EXPECT_EQ(region.end, c.end);
}

constexpr uint32_t WHOLE = REGION_END_OF_CONTIG;

// The printed start is one-based and inclusive, so 100 becomes 99, while an inclusive end of 200
// stays 200 as a half-open end. A length counts from the start: 100+50 gives 99 + 50 = 149. For
// 10+4294967295 the sum 9 + 4294967295 does not fit 32 bits and ends at WHOLE.
INSTANTIATE_TEST_SUITE_P(
    Cases, GenomeRegionParse,
    ::testing::Values(ParseCase{"ContigOnly", "chr1", true, "chr1", 0, WHOLE},
                      ParseCase{"ContigAndColon", "chr1:", true, "chr1", 0, WHOLE},
                      ParseCase{"SingleBase", "chr1:100", true, "chr1", 99, 100},
                      ParseCase{"StartAndEnd", "chr1:100-200", true, "chr1", 99, 200},
                      ParseCase{"StartAndLength", "chr1:100+50", true, "chr1", 99, 149},
                      ParseCase{"OpenEnd", "chr1:100-", true, "chr1", 99, WHOLE},
                      ParseCase{"TrailingTextIgnored", "chr1:100-100x", true, "chr1", 99, 100},
                      ParseCase{"BlanksBeforeNumbers", "chr1: 100- 200", true, "chr1", 99, 200},
                      ParseCase{"ColonInContigName", "HLA-A*01:01:5-9", true, "HLA-A*01:01", 4, 9},
                      ParseCase{"NoCoorIgnoresCoordinates", "NO_COOR:5-10", true, "NO_COOR", 0, WHOLE},
                      ParseCase{"LengthPastTheTopClamps", "chr1:10+4294967295", true, "chr1", 9, WHOLE},
                      ParseCase{"ZeroStart", "chr1:0-10", false, nullptr, 0, 0},
                      ParseCase{"EndBeforeStart", "chr1:200-100", false, nullptr, 0, 0},
                      ParseCase{"ZeroLength", "chr1:100+0", false, nullptr, 0, 0},
                      ParseCase{"NotANumber", "chr1:abc", false, nullptr, 0, 0},
                      ParseCase{"BadSeparator", "chr1:5*7", false, nullptr, 0, 0},
                      ParseCase{"NegativeStart", "chr1:-5", false, nullptr, 0, 0},
                      ParseCase{"StartTooLarge", "chr1:4294967296", false, nullptr, 0, 0}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(GenomeRegion, ToStringPrintsOneBasedInclusiveForm) {
    EXPECT_EQ((GenomeRegion{"chr1", 99, 200}).toString(), "chr1:100-200");
    EXPECT_EQ((GenomeRegion{"chr1", 0, WHOLE}).toString(), "chr1:1-4294967295");
    EXPECT_EQ((GenomeRegion{"NO_COOR", 0, WHOLE}).toString(), "NO_COOR");
    const std::string longName(300, 'c');
    // The output stops at 255 characters, so a 300-character name fills it and the coordinates are
    // lost.
    EXPECT_EQ((GenomeRegion{longName.c_str(), 0, 1}).toString(), longName.substr(0, 255));
}

TEST(GenomeRegion, ListFilesRegionsUnderTheMapKeys) {
    // The piece ":3-4" has no contig and the trailing comma leaves an empty piece; both are
    // skipped without failing the list.
    std::string text = "chr2:5-10,chr1,:3-4,chr2:1-2,";
    GenomeRegionMap map;
    ASSERT_TRUE(parseGenomeRegionList(text.data(), map));
    ASSERT_EQ(map.size(), 2u);
    ASSERT_EQ(map["chr2"].size(), 2u);
    EXPECT_EQ(map["chr2"][0].start, 4u);
    EXPECT_EQ(map["chr2"][1].end, 2u);
    EXPECT_EQ(map["chr1"][0].end, WHOLE);
    // Compares addresses: the contigs point at the map's own keys, not into text, so regions must
    // not outlive their map entry.
    for (auto& [name, regions] : map)
        for (const GenomeRegion& r : regions) EXPECT_EQ(r.contig, name.c_str());

    std::string bad = "chr3:1-5,chr3:0-1,chr4";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(parseGenomeRegionList(bad.data(), map));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to parse interval string chr3:0-1\n");
    EXPECT_EQ(map.count("chr3"), 1u) << "regions before the bad piece stay";
    EXPECT_EQ(map.count("chr4"), 0u);
}

TEST(GenomeRegion, MergeJoinsOverlappingAndAdjacentAndDropsEmpty) {
    GenomeRegionMap map;
    // By start, 0-10 and 10-20 touch and join to 0-20, and the empty 5-5 vanishes. 21-30 begins
    // one base past 20, so it stays apart and joins 25-40 into 21-40.
    map["a"] = {{"a", 10, 20}, {"a", 0, 10}, {"a", 5, 5}, {"a", 21, 30}, {"a", 25, 40}};
    map["b"] = {{"b", 7, 7}};
    map["c"] = {{"c", 3, 4}};
    // Counts the regions left, two for "a" and one for "c"; "b" held only an empty region, so its
    // key goes too.
    EXPECT_EQ(mergeGenomeRegions(map), 3u);
    EXPECT_EQ(map.count("b"), 0u);
    ASSERT_EQ(map["a"].size(), 2u);
    EXPECT_EQ(map["a"][0].start, 0u);
    EXPECT_EQ(map["a"][0].end, 20u);
    EXPECT_EQ(map["a"][1].start, 21u);
    EXPECT_EQ(map["a"][1].end, 40u);
}

}  // namespace
