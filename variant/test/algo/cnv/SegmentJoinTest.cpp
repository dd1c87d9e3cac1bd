// The joins of the SNP and copy-ratio segmentations: the breakpoint events,
// the sweep with its slivers, the spurious middles, the small-segment
// merge, the tie-break coin, and the affinities with the
// Kolmogorov-Smirnov distance (checked by ks_oracle.py).
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "algo/cnv/matrix/OrderStatistics.h"
#include "algo/cnv/segment/Segments.h"
#include "algo/cnv/tncnv/AllelicFraction.h"
#include "base/Exception.h"
#include "support/TestSupport.h"

namespace {

// Checks how a SNP and a copy-ratio segmentation become one list of joint segments, and how that
// list is then thinned by merging. JoinFixture builds both segmentations from small tables for the
// event and sweep tests, while Layout makes joint segments directly for the two merge passes.
// Results are compared as short strings, so a mismatch shows the bounds and counts at once. Ties
// are settled by coins drawn from a state inside the model, so the merge tests set that state
// before they call a pass. The last tests check the numeric pieces against a plain recomputation
// or a Python script.
constexpr uint64_t TIE_BREAK_SEED = 0x5DEECE647ull;

// The end is exclusive: in the event test one target ends at 400, the next starts at 400, and the
// two bounds fall together.
struct TargetRow {
    const char* contig;
    uint32_t start, end;
    double value;
};
// A site covers one base, [position, position + 1), so a site at 400 gives an end event at 401.
struct SiteRow {
    const char* contig;
    uint32_t position;
};
// [first, end) of the probe list.
struct Cut {
    int32_t first, end;
};

// Copy-ratio segments over targets and a SNP segmentation over sites, in
// the places TNcnv gives them.
struct JoinFixture {
    // The cuts index probes, not rows of other tables. Each must hold at least one probe and stay
    // on one contig, since the segment takes its contig from the first probe alone.
    JoinFixture(const std::vector<TargetRow>& targetRows, const std::vector<Cut>& copyRatioCuts,
                const std::vector<SiteRow>& siteRows, const std::vector<Cut>& snpCuts) {
        for (const TargetRow& row : targetRows) {
            targets.push_back(std::make_unique<CnvTarget>());
            // Only the pointer is stored, so the name must outlive the target; the string literals
            // of the cases do.
            targets.back()->contig = row.contig;
            targets.back()->start = row.start;
            targets.back()->end = row.end;
            pointers.push_back(targets.back().get());
            values.push_back(row.value);
        }
        // Both vectors are complete before data() is taken, because a later push_back could move
        // the buffer.
        copyRatio = std::make_unique<Segments>(pointers, values.data());
        for (const Cut& cut : copyRatioCuts)
            copyRatio->segments.push_back(std::make_unique<CnvSegment>(pointers[size_t(cut.first)]->contig, cut.first,
                                                                       cut.end, copyRatio.get(), nullptr));
        // All sites get the same two numbers, so the cases differ only in positions, cuts and
        // target values.
        for (const SiteRow& site : siteRows) model.inputSites.push_back({site.contig, site.position, 20, 20});
        // The grouping and the estimates run first because siteIntervals and siteFractions are
        // read from the model just below.
        model.groupSitesByContig();
        model.initSiteEstimates();
        std::vector<CnvTarget*> probes;
        // The SNP cuts count along this list, in the order the model keeps its sites, and not
        // along siteRows.
        for (const auto& probe : model.siteIntervals) probes.push_back(probe.get());
        model.segmentation = std::make_unique<Segments>(probes, model.siteFractions.data());
        for (const Cut& cut : snpCuts)
            model.segmentation->segments.push_back(std::make_unique<CnvSegment>(
                probes[size_t(cut.first)]->contig, cut.first, cut.end, model.segmentation.get(), nullptr));
    }

    // Members are destroyed in reverse order, so copyRatio goes before the targets, pointers and
    // values it was built from. Keep it declared after them.
    std::vector<std::unique_ptr<CnvTarget>> targets;
    std::vector<CnvTarget*> pointers;
    std::vector<double> values;
    std::unique_ptr<Segments> copyRatio;
    AllelicFraction model;
};

// "contig:start-end:tTARGETS(first..last):sSITES(first..last)".
std::string describeJoint(const AcnvSegment& s) {
    char text[160];
    // Ranges are half-open and -1..-1 stands for none: t2(0..2):s0(-1..-1) means targets 0 and 1
    // and no site.
    snprintf(text, sizeof text, "%s:%u-%u:t%d(%d..%d):s%d(%d..%d)", s.contig.c_str(), s.start, s.end, s.targetCount,
             s.targetFirst, s.targetLast, s.siteCount, s.siteFirst, s.siteLast);
    return text;
}

std::vector<std::string> describeJoint(const std::vector<AcnvSegment>& segments) {
    std::vector<std::string> out;
    for (const AcnvSegment& s : segments) out.push_back(describeJoint(s));
    return out;
}

TEST(BreakpointEvents, AbuttingSegmentsShareOneEventAndCopyRatioComesFirst) {
    // The rows give copy-ratio segments chr2:100-400, chr2:400-500 and chr10:50-60, and SNP
    // segments chr2:399-400 and chr2:400-401. Their ten bounds become eight events, because each
    // source has one pair that meets at 400.
    JoinFixture f({{"chr2", 100, 200, 0}, {"chr2", 300, 400, 0}, {"chr2", 400, 500, 0}, {"chr10", 50, 60, 0}},
                  {{0, 2}, {2, 3}, {3, 4}}, {{"chr2", 399}, {"chr2", 400}}, {{0, 1}, {1, 2}});
    std::set<std::string> keys;
    // The call also fills keys with contig:start:end of the copy-ratio segments; SNP segments add
    // none.
    const std::vector<BreakpointEvent> events = f.model.breakpointEvents(*f.copyRatio, keys);
    std::vector<std::string> seen;
    for (const BreakpointEvent& e : events)
        seen.push_back(e.contig + ":" + std::to_string(e.position) + (e.source == 0 ? ":cr" : ":snp") +
                       (e.isStart ? ":start" : ":end") + (e.segment ? "+" : ""));
    // chr10 sorts before chr2; the copy-ratio end at 400 starts the next
    // segment too, and the SNP segments that meet at 400 share one event.
    EXPECT_EQ(seen, (std::vector<std::string>{"chr10:50:cr:start+", "chr10:60:cr:end", "chr2:100:cr:start+",
                                              "chr2:399:snp:start+", "chr2:400:cr:start+", "chr2:400:snp:start+",
                                              "chr2:401:snp:end", "chr2:500:cr:end"}));
    // The shared event must carry the segment that starts at 400, not the one that ends there, or
    // the sweep would lose the second segment.
    EXPECT_EQ(events[4].segment, f.copyRatio->segments[1].get());
    EXPECT_EQ(keys, (std::set<std::string>{"chr10:50:60", "chr2:100:400", "chr2:400:500"}));
}

struct SweepCase {
    const char* name;
    std::vector<TargetRow> targets;
    std::vector<Cut> copyRatioCuts;
    std::vector<SiteRow> sites;
    std::vector<Cut> snpCuts;
    std::vector<std::string> expected;
};
// GoogleTest finds this overload through the argument's namespace and prints the case name;
// without it a failure would show the raw bytes of the struct.
void PrintTo(const SweepCase& c, std::ostream* os) {
    *os << c.name;
}

class SegmentJoin : public testing::TestWithParam<SweepCase> {};

TEST_P(SegmentJoin, BuildsTheJointSegments) {
    const SweepCase& c = GetParam();
    JoinFixture f(c.targets, c.copyRatioCuts, c.sites, c.snpCuts);
    // Only the copy-ratio side is passed, as the model reads the SNP side from its own
    // segmentation. The list returned has its slivers folded and its spurious middles merged
    // already.
    EXPECT_EQ(describeJoint(f.model.joinWithCnvSegments(*f.copyRatio)), c.expected);
}

// The step from 0 to 1 between targets 2 and 3 gives a piece lying between two segments a clearly
// closer side.
const std::vector<TargetRow> FIVE_TARGETS = {
    {"chr1", 100, 200, 0}, {"chr1", 300, 400, 0}, {"chr1", 500, 600, 0}, {"chr1", 700, 800, 1}, {"chr1", 900, 1000, 1}};

// In the spurious-middle case the bounds 100, 150, 161, 700, 711 and 1000 cut five pieces. The
// outer two fold into the SNP segments beside them, and 161-700, whose values are all 0, goes
// left, away from the ones. In the last case the stretch 36-100 of chr2 lies in neither
// segmentation and yields no segment.
INSTANTIATE_TEST_SUITE_P(
    Sweep, SegmentJoin,
    testing::Values(
        // Segments without sites keep their bounds and are no spurious middles.
        SweepCase{"CopyRatioOnly",
                  FIVE_TARGETS,
                  {{0, 2}, {2, 3}, {3, 5}},
                  {},
                  {},
                  {"chr1:100-400:t2(0..2):s0(-1..-1)", "chr1:500-600:t1(2..3):s0(-1..-1)",
                   "chr1:700-1000:t2(3..5):s0(-1..-1)"}},
        // The sliver before the SNP segment folds forward, the one after it back.
        SweepCase{"SliversFoldIntoTheSnpSegment",
                  FIVE_TARGETS,
                  {{0, 5}},
                  {{"chr1", 350}, {"chr1", 550}, {"chr1", 560}},
                  {{0, 3}},
                  {"chr1:100-1000:t5(0..5):s3(0..3)"}},
        // A copy-ratio bound where the SNP segment starts keeps the sliver.
        SweepCase{"SharedPositionKeepsTheSliver",
                  {{"chr1", 100, 200, 0},
                   {"chr1", 250, 350, 0},
                   {"chr1", 350, 450, 0},
                   {"chr1", 500, 600, 0},
                   {"chr1", 700, 800, 0}},
                  {{0, 2}, {2, 5}},
                  {{"chr1", 350}, {"chr1", 550}, {"chr1", 560}},
                  {{0, 3}},
                  {"chr1:100-350:t2(0..2):s0(-1..-1)", "chr1:350-800:t3(2..5):s3(0..3)"}},
        // The copy-ratio piece between two SNP segments is a spurious middle;
        // its values equal the left neighbour's.
        SweepCase{"SpuriousMiddleJoinsTheCloserNeighbour",
                  FIVE_TARGETS,
                  {{0, 5}},
                  {{"chr1", 150}, {"chr1", 160}, {"chr1", 700}, {"chr1", 710}},
                  {{0, 2}, {2, 4}},
                  {"chr1:100-700:t3(0..3):s2(0..2)", "chr1:700-1000:t2(3..5):s2(2..4)"}},
        // The sites of chr2 before its first target belong to no copy-ratio
        // segment, even where chr1's targets lie at those positions.
        SweepCase{
            "NewContigStartsOutsideBoth",
            {{"chr1", 10, 20, 0}, {"chr1", 30, 40, 0}, {"chr2", 100, 200, 0}, {"chr2", 300, 400, 0}},
            {{0, 2}, {2, 4}},
            {{"chr1", 15}, {"chr2", 15}, {"chr2", 35}},
            {{0, 1}, {1, 3}},
            {"chr1:10-40:t2(0..2):s1(0..1)", "chr2:15-36:t0(-1..-1):s2(1..3)", "chr2:100-400:t2(2..4):s0(-1..-1)"}}),
    [](const testing::TestParamInfo<SweepCase>& info) { return std::string(info.param.name); });

// Segments laid out on one owner: `count` targets of value `value` each.
struct SegmentRow {
    const char* contig;
    uint32_t start, end;
    int32_t count;
    double value;
};

// The targets get neither contig nor position; the bounds come from the rows, and the merges see
// the targets only as values and counts.
struct Layout {
    explicit Layout(const std::vector<SegmentRow>& rows) {
        for (const SegmentRow& row : rows)
            for (int32_t k = 0; k < row.count; ++k) {
                targets.push_back(std::make_unique<CnvTarget>());
                pointers.push_back(targets.back().get());
                values.push_back(row.value);
            }
        // Needs a pass of its own: the owner takes the finished value buffer, and the segments
        // below then point to the owner.
        owner = std::make_unique<Segments>(pointers, values.data());
        int32_t next = 0;
        for (const SegmentRow& row : rows) {
            AcnvSegment segment(row.contig, row.start, row.end, nullptr, nullptr);
            // A plain pointer that copies of the segment share, so the Layout must outlive any
            // list made from its segments.
            segment.targetOwner = owner.get();
            // A row without targets keeps the range its constructor gave it instead of an empty
            // one at next.
            if (row.count > 0) {
                segment.targetFirst = next;
                segment.targetLast = next + row.count;
                segment.targetCount = row.count;
            }
            // Indices run on across contigs: rows of 3, 1 and 3 targets get the ranges 0..3, 3..4
            // and 4..7.
            next += row.count;
            segments.push_back(segment);
        }
    }
    std::vector<std::unique_ptr<CnvTarget>> targets;
    std::vector<CnvTarget*> pointers;
    std::vector<double> values;
    std::unique_ptr<Segments> owner;
    std::vector<AcnvSegment> segments;
};

// A merge adds up the target counts, so the number after t shows how many segments went into one.
std::vector<std::string> bounds(const std::vector<AcnvSegment>& segments) {
    std::vector<std::string> out;
    for (const AcnvSegment& s : segments)
        out.push_back(s.contig + ":" + std::to_string(s.start) + "-" + std::to_string(s.end) + ":t" +
                      std::to_string(s.targetCount));
    return out;
}

struct SegmentListCase {
    const char* name;
    std::vector<SegmentRow> segments;
    std::vector<std::string> expected;
};
void PrintTo(const SegmentListCase& c, std::ostream* os) {
    *os << c.name;
}

class SpuriousMiddles : public testing::TestWithParam<SegmentListCase> {};

// Every segment is a spurious middle (no sites, no copy-ratio key).
TEST_P(SpuriousMiddles, MergeIntoANeighbour) {
    Layout layout(GetParam().segments);
    AllelicFraction model;
    // This model has not gone through the fixture's site calls, so the state is set directly; any
    // tie would then draw the known coins 1, 0, 1 and so on.
    model.tieBreakState = TIE_BREAK_SEED;
    // Works on the list in place. The empty key set means that no segment is kept for matching a
    // copy-ratio segment.
    model.removeSpuriousMiddles(layout.segments, {});
    EXPECT_EQ(bounds(layout.segments), GetParam().expected);
}

// Traced for the first case: 100-200 equals its left neighbour and joins it, giving 0-200 with 4
// targets. Then 200-300 at 0.1 is the middle, nearer to 0 than to 1, and joins too, giving 0-300
// with 6. The last segment has no right neighbour and stays. The names given by the lambda must be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpuriousMiddles,
    testing::Values(
        // The middle at 1 joins the left; the scan stays at 1 and merges the next
        // middle too.
        SegmentListCase{
            "LeftMergeAtOneStaysAtOne",
            {{"chr1", 0, 100, 2, 0}, {"chr1", 100, 200, 2, 0}, {"chr1", 200, 300, 2, 0.1}, {"chr1", 300, 400, 2, 1}},
            {"chr1:0-300:t6", "chr1:300-400:t2"}},
        SegmentListCase{
            "RightMergesWalkOn",
            {{"chr1", 0, 100, 2, 0}, {"chr1", 100, 200, 2, 1}, {"chr1", 200, 300, 2, 1}, {"chr1", 300, 400, 2, 1}},
            {"chr1:0-100:t2", "chr1:100-400:t6"}},
        // Middles need both neighbours on their contig.
        SegmentListCase{
            "ContigEndsAreKept",
            {{"chr1", 0, 100, 2, 0}, {"chr1", 100, 200, 2, 0}, {"chr2", 0, 100, 2, 0}, {"chr2", 100, 200, 2, 0}},
            {"chr1:0-100:t2", "chr1:100-200:t2", "chr2:0-100:t2", "chr2:100-200:t2"}}),
    [](const testing::TestParamInfo<SegmentListCase>& info) { return std::string(info.param.name); });

class SmallSegments : public testing::TestWithParam<SegmentListCase> {};

TEST_P(SmallSegments, MergeWithinTheirContig) {
    Layout layout(GetParam().segments);
    AllelicFraction model;
    model.tieBreakState = TIE_BREAK_SEED;
    // A segment is small below 3 targets; one with exactly 3 stays unless a small neighbour joins
    // it. Unlike the spurious-middle pass, this one returns its result.
    EXPECT_EQ(bounds(model.mergeSmallSegments(layout.segments, 3)), GetParam().expected);
}

// At the ends of a contig the values do not count: in the first case 0 merges with 5, and as 2
// targets are still too few, with 9 as well. A middle compares values: 0.9 lies 0.9 from the left
// and 0.1 from the right, so it goes right, and 1.1 then joins the same segment from the other
// side. In the tie case each small segment is 1 in value and 100 bases away from both neighbours,
// which leaves the choice to the coin.
INSTANTIATE_TEST_SUITE_P(
    Cases, SmallSegments,
    testing::Values(
        // The first of a contig merges forward until it is large enough.
        SegmentListCase{
            "FirstMergesForward",
            {{"chr1", 0, 100, 1, 0}, {"chr1", 100, 200, 1, 5}, {"chr1", 200, 300, 3, 9}, {"chr1", 300, 400, 3, 0}},
            {"chr1:0-300:t5", "chr1:300-400:t3"}},
        // A small first segment of chr2 never joins chr1.
        SegmentListCase{"FirstOfTheNextContig",
                        {{"chr1", 0, 100, 3, 0}, {"chr2", 0, 100, 1, 0}, {"chr2", 100, 200, 3, 0}},
                        {"chr1:0-100:t3", "chr2:0-200:t4"}},
        SegmentListCase{"MiddleJoinsTheCloserValues",
                        {{"chr1", 0, 100, 3, 0},
                         {"chr1", 100, 200, 1, 0.9},
                         {"chr1", 200, 300, 3, 1},
                         {"chr1", 300, 400, 1, 1.1},
                         {"chr1", 400, 500, 3, 3}},
                        {"chr1:0-100:t3", "chr1:100-400:t5", "chr1:400-500:t3"}},
        SegmentListCase{"LastJoinsItsPredecessor",
                        {{"chr1", 0, 100, 3, 0}, {"chr1", 100, 200, 1, 9}, {"chr2", 0, 100, 3, 0}},
                        {"chr1:0-200:t4", "chr2:0-100:t3"}},
        SegmentListCase{"OnlySegmentOfItsContigStays",
                        {{"chr1", 0, 100, 3, 0}, {"chr2", 0, 100, 1, 0}, {"chr3", 0, 100, 3, 0}},
                        {"chr1:0-100:t3", "chr2:0-100:t1", "chr3:0-100:t3"}},
        // Ties in values and distance: the first coin (1) sends B left, the
        // second (0) sends D right.
        SegmentListCase{"TiesFollowTheCoins",
                        {{"chr1", 0, 300, 3, 0},
                         {"chr1", 400, 500, 1, 1},
                         {"chr1", 600, 900, 3, 2},
                         {"chr1", 1000, 1100, 1, 3},
                         {"chr1", 1200, 1500, 3, 4}},
                        {"chr1:0-500:t4", "chr1:600-900:t3", "chr1:1000-1500:t4"}}),
    [](const testing::TestParamInfo<SegmentListCase>& info) { return std::string(info.param.name); });

TEST(TieBreak, FirstCoinComesFromTheSeedState) {
    JoinFixture f({}, {}, {{"chr1", 10}}, {});
    // The fixture never assigns the state, so this shows that the model itself starts from the
    // seed.
    EXPECT_EQ(f.model.tieBreakState, TIE_BREAK_SEED);
    // Bit 47 of state x 0x5DEECE66D + 11 modulo 2^48, from the seed on.
    const std::vector<int> expected = {1, 0, 1, 0, 0, 1, 0, 1, 1, 0, 1, 0, 0, 0, 0, 1};
    std::vector<int> coins;
    // Each call advances the state, so an added or dropped draw shifts all later ties. The first
    // eight coins equal the bits that the Lcg48 test expects from the same start value.
    for (size_t k = 0; k < expected.size(); ++k) coins.push_back(f.model.tieBreakCoin());
    EXPECT_EQ(coins, expected);
}

struct ShiftCase {
    const char* name;
    std::vector<double> left, middle, right;
    // Weights that add up to 1 in every case; the larger one names the neighbour that the middle
    // is closer to.
    double toLeft, toRight;
};
void PrintTo(const ShiftCase& c, std::ostream* os) {
    *os << c.name;
}

class ShiftAffinity : public testing::TestWithParam<ShiftCase> {};

// With dL the median of left minus middle and dR that of middle minus right, equal signs give
// toLeft = |dR / (dL + dR)|. The crossing is intended: for 0, 0.2 and 1, dL is -0.2 and dR is
// -0.8, so the nearer left gets 0.8.
TEST_P(ShiftAffinity, Signs) {
    const ShiftCase& c = GetParam();
    const Affinity a = AllelicFraction::shiftAffinity(c.left, c.middle, c.right);
    EXPECT_DOUBLE_EQ(a.toLeft, c.toLeft);
    EXPECT_DOUBLE_EQ(a.toRight, c.toRight);
}

INSTANTIATE_TEST_SUITE_P(Cases, ShiftAffinity,
                         testing::Values(ShiftCase{"AllEqual", {1}, {1}, {1}, 0.5, 0.5},
                                         ShiftCase{"EqualToTheLeft", {0}, {0}, {1}, 1, 0},
                                         ShiftCase{"BetweenNearerTheLeft", {0}, {0.2}, {1}, 0.8, 0.2},
                                         ShiftCase{"BetweenNearerTheRight", {1}, {0.2}, {0}, 0.2, 0.8},
                                         // Beyond both on one side: all to the nearer neighbour.
                                         ShiftCase{"AboveBothNearerTheLeft", {2}, {3}, {0}, 1, 0},
                                         ShiftCase{"AboveBothNearerTheRight", {0}, {3}, {1}, 0, 1},
                                         ShiftCase{"BelowBothAtEqualDistance", {1}, {0}, {1}, 0, 1},
                                         // Medians of 4 and of 6 differences: -1.5 and -3.
                                         ShiftCase{"Medians", {0, 1}, {1, 3}, {4, 5, 6}, 3 / 4.5, 1.5 / 4.5}),
                         [](const testing::TestParamInfo<ShiftCase>& info) { return std::string(info.param.name); });

// The medians without the arrays of differences equal those of the arrays.
TEST(ShiftAffinityMedians, MatchTheMediansOfAllDifferences) {
    // The engine's numbers are fixed by the standard but those of the distributions are not, so
    // another standard library may test other vectors.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> small(0, 6);
    std::normal_distribution<double> normal(0, 1);
    for (int round = 0; round < 60; ++round) {
        std::vector<double> arrays[3];
        for (auto& a : arrays) {
            // One to nine values, never none, so each median has at least one difference to work
            // on.
            const int n = 1 + int(random() % 9);
            // Even rounds draw from seven steps of 0.25 between -0.75 and 0.75, which makes equal
            // values and zero medians common; odd rounds draw values that hardly ever tie.
            for (int k = 0; k < n; ++k) a.push_back(round % 2 ? normal(random) : small(random) * 0.25 - 0.75);
        }
        const auto medianOf = [](const std::vector<double>& x, const std::vector<double>& y) {
            std::vector<double> d;
            for (double a : x)
                for (double b : y) d.push_back(a - b);
            return median(d);
        };
        const double dL = medianOf(arrays[0], arrays[1]), dR = medianOf(arrays[1], arrays[2]);
        const Affinity a = AllelicFraction::shiftAffinity(arrays[0], arrays[1], arrays[2]);
        // Handled apart because the ratio below would be 0 / 0. If only one median is 0 the ratio
        // works: dL = 0 gives toLeft 1.
        if (dL == 0 && dR == 0) {
            EXPECT_EQ(a.toLeft, 0.5);
        } else if (dL * dR < 0) {
            // Opposite signs put the middle above or below both neighbours, and the nearer one
            // takes all. The comparison is strict, so equal distances go right, as for 1, 0, 1.
            EXPECT_EQ(a.toLeft, std::fabs(dR) > std::fabs(dL) ? 1.0 : 0.0) << round;
        } else {
            // Compared exactly, not within a tolerance: the shortcut has to find the same medians
            // to the last bit.
            EXPECT_EQ(a.toLeft, std::fabs(dR / (dL + dR))) << round;
            EXPECT_EQ(a.toRight, std::fabs(dL / (dL + dR))) << round;
        }
    }
}

TEST(KsStatistic, MatchesThePythonDefinitionWithTies) {
    std::mt19937 random(11);
    // The fixed cases cover signed zeros, samples of equal values but different sizes, and samples
    // that do not overlap, where the distance is 1.
    std::vector<std::pair<std::vector<double>, std::vector<double>>> cases = {
        {{0.0}, {-0.0}}, {{-0.0, 0.0, 0.0}, {0.0, -0.0}}, {{1, 1, 1}, {1, 1}}, {{0.1, 0.2}, {0.3, 0.4, 0.5}}};
    for (int round = 0; round < 40; ++round) {
        std::vector<double> x, y;
        const int n = 1 + int(random() % 12), m = 1 + int(random() % 12);
        // So few distinct values force ties within and between the samples, and both zeros are
        // among them.
        const double values[] = {0.0, -0.0, 0.25, 0.5, 0.5, 0.75, 1.0};
        for (int k = 0; k < n; ++k) x.push_back(values[random() % 7]);
        // In every fourth round y comes from a fine grid of thousandths instead, so that it seldom
        // ties with x.
        for (int k = 0; k < m; ++k) y.push_back(round % 4 == 0 ? double(random() % 1000) / 999 : values[random() % 7]);
        cases.emplace_back(x, y);
    }
    std::string text;
    std::vector<double> ours;
    for (const auto& [x, y] : cases) {
        // Each case takes two lines, x and then y, which is the order the script has to read them
        // in.
        for (const auto* values : {&x, &y}) {
            for (size_t k = 0; k < values->size(); ++k) {
                char hex[40];
                // %a writes the exact binary value and keeps the sign of -0, so rounding in the
                // text cannot cause a difference.
                snprintf(hex, sizeof hex, "%s%a", k ? " " : "", (*values)[k]);
                text += hex;
            }
            text += "\n";
        }
        ours.push_back(ksStatistic(x, y));
    }
    testkit::TempDir dir;
    testkit::writeFile(dir.file("in.txt"), text);
    // Standard error is joined to the output so that a failing script shows its message in the
    // assertion. On success the output must hold numbers only, as every line is parsed below.
    const testkit::CommandResult oracle =
        testkit::runCommand("/usr/bin/python3 " CNV_KS_ORACLE " " + dir.file("in.txt") + " 2>&1");
    ASSERT_EQ(oracle.status, 0) << oracle.output;
    std::vector<double> theirs;
    size_t at = 0;
    while (at < oracle.output.size()) {
        const size_t nl = oracle.output.find('\n', at);
        // For a last line without a newline nl is npos; substr then stops at the end of the text,
        // and the next statement ends the loop.
        theirs.push_back(std::stod(oracle.output.substr(at, nl - at)));
        at = nl == std::string::npos ? oracle.output.size() : nl + 1;
    }
    // Checked before the comparison, which pairs the results by index and would otherwise read
    // past the shorter list.
    ASSERT_EQ(theirs.size(), ours.size());
    // Exact equality also requires the script to print enough digits to restore each double.
    for (size_t k = 0; k < ours.size(); ++k) EXPECT_EQ(ours[k], theirs[k]) << "case " << k;
    // The tie rule in one case: -0 sorts below +0 but counts as its own value.
    EXPECT_EQ(ksStatistic({0.0}, {-0.0}), 1.0);
}

TEST(AltFraction, NeedsReads) {
    // The second count over the sum of both: 10 / (30 + 10). With two zero counts the division has
    // no value, hence the exception.
    EXPECT_DOUBLE_EQ(altFraction(30, 10), 0.25);
    EXPECT_THROW_MSG(altFraction(0, 0), RuntimeError, "Failed to estimate Alt allele fraction.");
}

}  // namespace
