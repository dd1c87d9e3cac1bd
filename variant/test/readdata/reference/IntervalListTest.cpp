/*
 * Parses interval text into an IntervalList, changes the list and compares a one-line text dump
 * with the expected string. The table-driven cases run in a fixed order: parse, name the first
 * contig's intervals, set contig lengths, apply one operation, dump. Separate tests cover parsing,
 * comparison with a reference's contigs, conversion to per-contig maps and moving. Some compare
 * char pointers by address, because intervals and contigs borrow their name text from the keys of
 * contigIndexByName.
 */
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "readdata/reference/IntervalList.h"
#include "support/TestSupport.h"

namespace {

constexpr uint32_t WHOLE_LIST = REGION_END_OF_CONTIG;

// "contig:start-end:name" per interval (0-based half-open), in list order.
std::string describeList(const IntervalList& list) {
    std::ostringstream out;
    for (const auto& v : list.intervals)
        for (const GenomeInterval& iv : v) {
            out << iv.contig << ":" << iv.start << "-" << iv.end;
            if (!iv.name.empty()) out << ":" << iv.name;
            if (iv.reverse) out << ":-";
            out << " ";
        }
    std::string s = out.str();
    if (!s.empty()) s.pop_back();
    return s;
}

IntervalList fromStrings(const std::string& text) {
    IntervalList list;
    EXPECT_TRUE(list.parseStrings(text));
    return list;
}

void name(IntervalList& list, size_t contig, size_t index, const char* text) {
    list.intervals[contig][index].name = text;
}

TEST(IntervalList, ParseStringsEntersContigsInOrderOfFirstAppearance) {
    IntervalList list;
    // Text positions are 1-based and inclusive, so 11-20 becomes 10-20. The bare chr1 spans 0 to
    // the top uint32_t value, and the item with no contig name adds nothing without failing the
    // parse. The later chr2 item joins the first chr2 entry in input order, unsorted.
    ASSERT_TRUE(list.parseStrings("chr2:11-20,chr1,:5-6,chr2:1-5"));
    EXPECT_EQ(describeList(list), "chr2:10-20 chr2:0-5 chr1:0-4294967295");
    ASSERT_EQ(list.contigs.size(), 2u);
    EXPECT_STREQ(list.contigs[0].name, "chr2");
    EXPECT_EQ(static_cast<uint32_t>(list.contigs[0].length), IntervalList::UNKNOWN_LENGTH);
    // EXPECT_EQ on two char pointers compares addresses: the contig must point at the map key
    // itself, not at an equal copy.
    EXPECT_EQ(list.contigs[1].name, list.contigIndexByName.find("chr1")->first.c_str());
    EXPECT_EQ(list.kinds, 0);
    EXPECT_EQ(list.intervalCount, 0u);

    testing::internal::CaptureStderr();
    // Items are entered as they are parsed and a failure undoes nothing: chr3 stays, the inverted
    // 9-8 stops the parse, and chr4 is not reached.
    EXPECT_FALSE(list.parseStrings("chr3:1-2,chr1:9-8,chr4"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to parse interval string chr1:9-8\n");
    EXPECT_EQ(list.contigIndexByName.count("chr3"), 1u);
    EXPECT_EQ(list.contigIndexByName.count("chr4"), 0u);
}

struct TransformCase {
    const char* name;
    const char* intervals;
    std::vector<const char*> names;  // names of the first contig's intervals, in order
    const char* contigLengths;       // "@SQ-like" lengths per contig: "chr1=100"
    std::function<void(IntervalList&)> apply;
    const char* expected;
};

void PrintTo(const TransformCase& c, std::ostream* os) {
    *os << c.name;
}

class IntervalListTransform : public ::testing::TestWithParam<TransformCase> {};

TEST_P(IntervalListTransform, GivesTheExpectedIntervals) {
    const TransformCase& c = GetParam();
    IntervalList list = fromStrings(c.intervals);
    for (size_t i = 0; i < c.names.size(); ++i) name(list, 0, i, c.names[i]);
    if (c.contigLengths[0]) {
        std::string lengths = c.contigLengths;
        // The last item has no comma, so comma becomes the string size and pos ends one past it,
        // which stops the loop; "c=25" gives name c and length 25.
        for (size_t pos = 0; pos < lengths.size();) {
            size_t comma = lengths.find(',', pos);
            if (comma == std::string::npos) comma = lengths.size();
            std::string item = lengths.substr(pos, comma - pos);
            size_t eq = item.find('=');
            list.contigs[list.contigIndexByName.at(item.substr(0, eq))].length = std::stoi(item.substr(eq + 1));
            pos = comma + 1;
        }
    }
    c.apply(list);
    EXPECT_EQ(describeList(list), c.expected);
}

// A negative n narrows from both sides. For 10-20, pad(-5) meets at 15-15, while pad(-8) would
// give 18-12, so the end is raised to the start: 18-18. A positive n stops at 0 on the left.
auto pad(int32_t n) {
    return [n](IntervalList& l) { l.pad(n); };
}
// The rows expect length / n pieces, rounded down, with the remainder spread over them: 39 by 10
// gives three of 13, 25 by 10 gives 0-12 and 12-25, and 30 by 20 gives one piece that keeps its
// name without a suffix.
auto split(uint32_t n) {
    return [n](IntervalList& l) { l.split(n); };
}
// Touching half-open intervals join, as 0-10 and 10-20 do, but a gap of one base keeps 0-10 and
// 11-20 apart.
void merge(IntervalList& l) {
    l.merge();
}
// Overlapping neighbours meet at the middle of the overlap: 0-10 and 6-20 share 6-10, so both are
// cut at 8. Near the top of the range the sum of the two borders would wrap in 32 bits.
void cut(IntervalList& l) {
    l.cutOverlaps();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IntervalListTransform,
    ::testing::Values(
        TransformCase{"PadWidens", "c:1-10", {}, "", pad(5), "c:0-15"},
        TransformCase{"PadKeepsWholeContigEnd", "c", {}, "", pad(100), "c:0-4294967295"},
        TransformCase{"PadNarrowsToEmpty", "c:11-20", {}, "", pad(-5), "c:15-15"},
        TransformCase{"PadNarrowingNeverInverts", "c:11-20", {}, "", pad(-8), "c:18-18"},
        TransformCase{"PadLeavesEmptyIntervals",
                      "c:11-20,c:5-4294967295",
                      {},
                      "",
                      [](IntervalList& l) {
                          // pad(3) must leave this zero-length interval at 10-10, though it moves
                          // the second one's start from 4 to 1.
                          l.intervals[0][0].end = 10;
                          l.pad(3);
                      },
                      "c:10-10 c:1-4294967295"},
        TransformCase{"PadThenMergeDropsEmptied",
                      "c:11-20,c:31-40",
                      {},
                      "",
                      [](IntervalList& l) {
                          l.pad(-5);
                          l.merge();
                      },
                      ""},
        TransformCase{"MergeAdjacent", "c:1-10,c:11-20", {}, "", merge, "c:0-20"},
        TransformCase{"MergeKeepsGap", "c:12-20,c:1-10", {}, "", merge, "c:0-10 c:11-20"},
        TransformCase{"MergeJoinsNames", "c:1-10,c:5-20,c:15-30", {"a", "b", "c"}, "", merge, "c:0-30:a|b|c"},
        TransformCase{"MergeUnnamedThenNamed", "c:1-10,c:5-20", {"", "b"}, "", merge, "c:0-20:b"},
        TransformCase{"MergeNamedThenUnnamed", "c:1-10,c:5-20", {"a", ""}, "", merge, "c:0-20:a"},
        TransformCase{"MergeSortsFirst", "c:50-60,c:1-10,c:8-12", {"x", "y", "z"}, "", merge, "c:0-12:y|z c:49-60:x"},
        TransformCase{"MergeKeepsStrandOfKept",
                      "c:1-10,c:5-20",
                      {},
                      "",
                      [](IntervalList& l) {
                          l.intervals[0][0].reverse = true;
                          l.merge();
                      },
                      "c:0-20:-"},
        TransformCase{"SplitIntoThreeNamed", "c:1-30", {"t"}, "", split(10), "c:0-10:t_0 c:10-20:t_1 c:20-30:t_2"},
        TransformCase{"SplitShortStaysWhole", "c:1-30", {"t"}, "", split(20), "c:0-30:t"},
        TransformCase{"SplitUnevenLength", "c:1-39", {}, "", split(10), "c:0-13 c:13-26 c:26-39"},
        TransformCase{"SplitTwiceSize", "c:1-20", {}, "", split(10), "c:0-10 c:10-20"},
        TransformCase{"SplitWholeContigClipsFirst", "c", {"w"}, "c=25", split(10), "c:0-12:w_0 c:12-25:w_1"},
        TransformCase{"SplitWholeContigOfUnknownLength", "c", {}, "", split(10), "c:0-4294967295"},
        TransformCase{"SplitSizeZeroChangesNothing", "c:1-30", {}, "", split(0), "c:0-30"},
        TransformCase{"CutAtMidpoint", "c:1-10,c:7-20", {}, "", cut, "c:0-8 c:8-20"},
        TransformCase{"CutLeavesDisjoint", "c:1-10,c:11-20", {}, "", cut, "c:0-10 c:10-20"},
        TransformCase{"CutContainedNeverInverts", "c:1-100,c:51-52", {}, "", cut, "c:0-52 c:52-52"},
        TransformCase{"CutNearTopInSixtyFourBits",
                      "c:4294967000-4294967295,c:4294967100-4294967295",
                      {},
                      "",
                      cut,
                      "c:4294966999-4294967197 c:4294967197-4294967295"},
        TransformCase{"CutSkipsUnsortedNonOverlapping", "c:51-60,c:11-20", {}, "", cut, "c:50-60 c:10-20"}),
    [](const ::testing::TestParamInfo<TransformCase>& info) { return std::string(info.param.name); });

TEST(IntervalList, CheckContigsComparesNamesAndKnownLengths) {
    IntervalList list = fromStrings("chr1:1-5,chr2");
    // Only chr1 gets a length; chr2 keeps the unknown one, so its 500 in the reference is no
    // mismatch, and the extra chr3 doesn't matter either.
    list.contigs[0].length = 1000;
    std::vector<Contig> reference = {{"chr1", 0, 1000}, {"chr2", 0, 500}, {"chr3", 0, 10}};
    EXPECT_EQ(list.checkContigs(reference), 1);
    EXPECT_EQ(list.checkContigs({{"chr1", 0, 1000}}), 0) << "chr2 is missing from the reference";
    testing::internal::CaptureStderr();
    EXPECT_EQ(list.checkContigs({{"chr1", 0, 999}}), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Contig chr1 from the interval list has an unexpected size 1000 != 999\n");
    EXPECT_EQ(IntervalList().checkContigs({}), 1);
}

TEST(IntervalList, MapsPerContig) {
    IntervalList list = fromStrings("b:20-30,a:5-6,b:1-10");
    GenomeIntervalMap intervals;
    EXPECT_FALSE(list.toContigMap(intervals)) << "only interval-list and BED loads give whole intervals";
    EXPECT_TRUE(intervals.empty());

    // Set by hand, since parsing strings leaves kinds at 0 and toContigMap refuses such a list.
    list.kinds = IntervalList::KIND_BED;
    // An entry already in the map wins: the list's own interval on a, 4-6, must be neither added
    // nor put in its place.
    intervals["a"] = {GenomeInterval{"a", 100, 200, false, "old"}};
    ASSERT_TRUE(list.toContigMap(intervals));
    ASSERT_EQ(intervals["b"].size(), 2u);
    EXPECT_EQ(intervals["b"][0].start, 0u) << "sorted by start";
    EXPECT_EQ(intervals["a"].size(), 1u);
    EXPECT_EQ(intervals["a"][0].name, "old");

    GenomeRegionMap regions;
    list.toRegionMap(regions);
    ASSERT_EQ(regions["b"].size(), 2u);
    EXPECT_EQ(regions["b"][0].start, 19u) << "vector order, not sorted";
    EXPECT_EQ(regions["b"][0].contig, regions.find("b")->first.c_str());
    EXPECT_EQ(regions["a"][0].end, 6u);
}

TEST(IntervalList, MovedListKeepsItsNamePointers) {
    IntervalList list = fromStrings("chrA:1-2");
    // The move has to take over the map nodes with their keys; copied keys would sit at new
    // addresses and leave the contig pointers aimed at the old ones.
    IntervalList moved = std::move(list);
    EXPECT_EQ(moved.intervals[0][0].contig, moved.contigIndexByName.begin()->first.c_str());
    EXPECT_EQ(moved.contigs[0].name, moved.intervals[0][0].contig);
}

}  // namespace
