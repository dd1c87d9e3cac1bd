// Joint segments: which targets and sites a new segment takes, the range
// rules of merge and its two-contig error, and fitBounds.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "algo/cnv/segment/Segments.h"
#include "algo/cnv/tncnv/AcnvSegment.h"
#include "support/TestSupport.h"

namespace {

// Probes [start, end) on chr1 with one segment over all of them.
struct Probes {
    // Builds from the bottom up: `owner` receives the probe pointers and the address of `values`,
    // so both vectors must be filled first, and `whole` needs `owner`. The probes live on the
    // heap, so their addresses survive the growth of `store`. The bounds of `whole` are probe
    // indices, 0 to the number of probes, and not positions.
    explicit Probes(const std::vector<std::pair<uint32_t, uint32_t>>& bounds) {
        for (const auto& [start, end] : bounds) {
            store.push_back(std::make_unique<CnvTarget>());
            store.back()->contig = "chr1";
            store.back()->start = start;
            store.back()->end = end;
            pointers.push_back(store.back().get());
        }
        values.assign(pointers.size(), 0.0);
        owner = std::make_unique<Segments>(pointers, values.data());
        whole = std::make_unique<CnvSegment>("chr1", 0, int32_t(pointers.size()), owner.get(), nullptr);
    }
    // Members are destroyed in reverse order, so `whole` and `owner` go before the values and
    // probes they were built from.
    std::vector<std::unique_ptr<CnvTarget>> store;
    std::vector<CnvTarget*> pointers;
    std::vector<double> values;
    std::unique_ptr<Segments> owner;
    std::unique_ptr<CnvSegment> whole;
};

TEST(AcnvSegment, TakesTheTargetsAndSitesInside) {
    // Only the targets at index 1 and 2 lie in [200, 700): the first ends at 200 and the last
    // starts at 700. The index range is half-open, hence 1 to 3 with a count of 2.
    const Probes targets({{100, 200}, {200, 300}, {600, 700}, {700, 800}});
    const Probes sites({{199, 200}, {200, 201}, {699, 700}, {700, 701}});
    const AcnvSegment segment("chr1", 200, 700, targets.whole.get(), sites.whole.get());
    EXPECT_EQ(segment.length, 500);
    // A target ending at the start is outside; so is one starting at the end.
    EXPECT_EQ(segment.targetFirst, 1);
    EXPECT_EQ(segment.targetLast, 3);
    EXPECT_EQ(segment.targetCount, 2);
    // Sites by position: 200 and 699.
    EXPECT_EQ(segment.siteFirst, 1);
    EXPECT_EQ(segment.siteLast, 3);
    EXPECT_EQ(segment.siteCount, 2);
    EXPECT_EQ(segment.targetOwner, targets.owner.get());
    EXPECT_EQ(segment.siteOwner, sites.owner.get());

    // Lies exactly between two targets. The owner is still recorded although no target is inside,
    // whereas a null site segment leaves the site owner null. An empty range is marked by -1 at
    // both ends.
    const AcnvSegment gap("chr1", 300, 600, targets.whole.get(), nullptr);
    EXPECT_EQ(gap.targetOwner, targets.owner.get());
    EXPECT_EQ(gap.siteOwner, nullptr);
    EXPECT_EQ(gap.targetCount, 0);
    EXPECT_EQ(gap.targetFirst, -1);
    EXPECT_EQ(gap.targetLast, -1);
    EXPECT_EQ(gap.siteCount, 0);
    EXPECT_EQ(gap.siteFirst, -1);
}

// A segment on chr1 with target and site ranges (-1, -1: none).
AcnvSegment segmentWith(uint32_t start, uint32_t end, int32_t targetFirst, int32_t targetLast, int32_t siteFirst,
                        int32_t siteLast) {
    // Null segments leave the new segment without owners, so the ranges can be set by hand without
    // real probes behind them.
    AcnvSegment segment("chr1", start, end, nullptr, nullptr);
    segment.targetFirst = targetFirst;
    segment.targetLast = targetLast;
    // A negative first index means no targets and forces the count to 0; otherwise the range is
    // half-open, so 2 to 5 counts 3. Sites follow the same rule below.
    segment.targetCount = targetFirst < 0 ? 0 : targetLast - targetFirst;
    segment.siteFirst = siteFirst;
    segment.siteLast = siteLast;
    segment.siteCount = siteFirst < 0 ? 0 : siteLast - siteFirst;
    return segment;
}

struct MergeCase {
    const char* name;
    AcnvSegment left;
    AcnvSegment right;
    // Expected ranges and counts of the merged segment, with -1, -1, 0 for an empty one.
    int32_t targetFirst, targetLast, targetCount;
    int32_t siteFirst, siteLast, siteCount;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const MergeCase& c, std::ostream* os) {
    *os << c.name;
}

class AcnvSegmentMerge : public testing::TestWithParam<MergeCase> {};

// The order of the arguments matters: the start comes from the left segment and the end from the
// right one, and the length is derived from these two.
TEST_P(AcnvSegmentMerge, JoinsTheRanges) {
    const MergeCase& c = GetParam();
    const AcnvSegment merged = AcnvSegment::merge(c.left, c.right);
    EXPECT_EQ(merged.start, c.left.start);
    EXPECT_EQ(merged.end, c.right.end);
    EXPECT_EQ(merged.length, int32_t(c.right.end - c.left.start));
    EXPECT_EQ(merged.targetFirst, c.targetFirst);
    EXPECT_EQ(merged.targetLast, c.targetLast);
    EXPECT_EQ(merged.targetCount, c.targetCount);
    EXPECT_EQ(merged.siteFirst, c.siteFirst);
    EXPECT_EQ(merged.siteLast, c.siteLast);
    EXPECT_EQ(merged.siteCount, c.siteCount);
}

// Adjacent ranges 0 to 2 and 2 to 5 join to 0 to 5. The overlapping pair holds 3 targets on both
// sides, yet the merged count is 5 and not 6. An empty side adds nothing, so its -1 must not leak
// into the result: the other side's 5 to 7 is taken as it stands. Targets and sites are joined
// independently, as LeftEmpty shows with targets from the right and sites from the left.
INSTANTIATE_TEST_SUITE_P(Ranges, AcnvSegmentMerge,
                         testing::Values(MergeCase{"BothFull", segmentWith(100, 300, 0, 2, 0, 4),
                                                   segmentWith(300, 500, 2, 5, 4, 9), 0, 5, 5, 0, 9, 9},
                                         // Overlapping ranges: the count runs from left's first to right's last.
                                         MergeCase{"Overlapping", segmentWith(100, 300, 0, 3, -1, -1),
                                                   segmentWith(300, 500, 2, 5, -1, -1), 0, 5, 5, -1, -1, 0},
                                         MergeCase{"LeftEmpty", segmentWith(100, 300, -1, -1, 3, 4),
                                                   segmentWith(300, 500, 5, 7, -1, -1), 5, 7, 2, 3, 4, 1},
                                         MergeCase{"BothEmpty", segmentWith(100, 300, -1, -1, -1, -1),
                                                   segmentWith(300, 500, -1, -1, -1, -1), -1, -1, 0, -1, -1, 0}),
                         [](const testing::TestParamInfo<MergeCase>& info) { return std::string(info.param.name); });

TEST(AcnvSegment, MergeTakesTheRightOwnerWhenTheLeftHasNone) {
    const Probes targets({{100, 200}});
    AcnvSegment left = segmentWith(0, 50, -1, -1, -1, -1);
    const AcnvSegment right("chr1", 50, 300, targets.whole.get(), nullptr);
    EXPECT_EQ(AcnvSegment::merge(left, right).targetOwner, targets.owner.get());
    // Only a distinct non-null address is wanted here. It does not point to a real Segments
    // object, so this works only while merge passes the owner on without dereferencing it.
    left.targetOwner = reinterpret_cast<Segments*>(&left);
    EXPECT_EQ(AcnvSegment::merge(left, right).targetOwner, left.targetOwner);
}

TEST(AcnvSegment, MergeOfTwoContigsFails) {
    // The segments touch at 300 and have valid ranges, so the differing contig is the only ground
    // for the error.
    AcnvSegment right = segmentWith(300, 500, 0, 1, -1, -1);
    right.contig = "chr2";
    EXPECT_THROW_MSG(AcnvSegment::merge(segmentWith(100, 300, 0, 1, -1, -1), right), RuntimeError,
                     "Cannot merge two segements on two contigs.");
}

struct BoundsCase {
    const char* name;
    uint32_t start, end;
    bool withTargets, withSites;
    // Expected bounds after fitting; the expected length is their difference.
    uint32_t fittedStart, fittedEnd;
};
void PrintTo(const BoundsCase& c, std::ostream* os) {
    *os << c.name;
}

class AcnvSegmentBounds : public testing::TestWithParam<BoundsCase> {};

// Targets span [100, 800); sites at 50 and 420 or, in [150, 750), 420 only.
TEST_P(AcnvSegmentBounds, FitTheContent) {
    const BoundsCase& c = GetParam();
    const Probes targets({{100, 200}, {300, 400}, {700, 800}});
    const Probes sites({{50, 51}, {420, 421}});
    // A null segment stands for a missing kind of data, so the same probes serve all combinations
    // of targets and sites.
    AcnvSegment segment("chr1", c.start, c.end, c.withTargets ? targets.whole.get() : nullptr,
                        c.withSites ? sites.whole.get() : nullptr);
    segment.fitBounds();
    EXPECT_EQ(segment.start, c.fittedStart);
    EXPECT_EQ(segment.end, c.fittedEnd);
    EXPECT_EQ(segment.length, int32_t(c.fittedEnd - c.fittedStart));
}

// Without targets the sites set the bounds, from the first site at 50 to the end of the last at
// 421. With targets the segment shrinks to their span but does not grow to it, so [150, 750)
// stays. A site outside the fitted targets widens the result: 50 moves the start from 100, while
// 420 is already inside and leaves the end at 800. With neither the bounds are unchanged.
INSTANTIATE_TEST_SUITE_P(Cases, AcnvSegmentBounds,
                         testing::Values(BoundsCase{"SitesOnly", 0, 1000, false, true, 50, 421},
                                         BoundsCase{"TargetsShrink", 0, 1000, true, false, 100, 800},
                                         BoundsCase{"InsideTheTargetsStays", 150, 750, true, false, 150, 750},
                                         BoundsCase{"SitesWiden", 20, 1000, true, true, 50, 800},
                                         BoundsCase{"Neither", 20, 1000, false, false, 20, 1000}),
                         [](const testing::TestParamInfo<BoundsCase>& info) { return std::string(info.param.name); });

TEST(ReplaceSegments, TakesTheSiteRanges) {
    const Probes sites({{10, 11}, {20, 21}, {30, 31}, {40, 41}});
    // One distinct value per site, so the slice copied into a new segment reveals which sites it
    // took.
    sites.owner->values = {1, 2, 3, 4};
    // Site ranges are 0 to 2, none, and 2 to 4. The target ranges differ from them, so using the
    // wrong pair would show in the checks.
    std::vector<AcnvSegment> joint = {segmentWith(0, 25, 0, 1, 0, 2), segmentWith(25, 28, 1, 2, -1, -1),
                                      segmentWith(28, 50, 2, 3, 2, 4)};
    // The probes are all on chr1, so a new segment that reports chr2 must have taken its contig
    // from the joint segment.
    joint[2].contig = "chr2";
    sites.owner->replaceSegments(joint);
    const auto& segments = sites.owner->segments;
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[0]->contig, "chr1");
    // Start and end of the new segments are site indices, not positions: the joint segment [0, 25)
    // becomes 0 to 2.
    EXPECT_EQ(segments[0]->start, 0);
    EXPECT_EQ(segments[0]->end, 2);
    EXPECT_EQ(segments[0]->values, (std::vector<double>{1, 2}));
    // A joint segment without sites still gets an entry, which keeps both lists aligned by index.
    // Its bounds are only required to form an empty range, not to have particular values.
    EXPECT_EQ(segments[1]->count, 0);
    EXPECT_GE(segments[1]->start, segments[1]->end);
    EXPECT_EQ(segments[2]->contig, "chr2");
    EXPECT_EQ(segments[2]->start, 2);
    EXPECT_EQ(segments[2]->end, 4);
    EXPECT_EQ(segments[2]->owner, sites.owner.get());
}

}  // namespace
