// The callers' segment helpers: the pileup genotyper's segment around a
// locus, the tumor-normal mate tables and the pair extraction of the
// variant-caller pileups, on hand-made reads.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "algo/vcall/core/CallerSegments.h"
#include "readdata/read/ReadSegment.h"
#include "readdata/read/SegmentTestReads.h"

namespace {

using segtest::describeSegments;
using segtest::makeRead;
using segtest::pairSpec;
using segtest::planned;
using segtest::qualsWith;
using segtest::ReadSpec;

// --- initGenotyper ----------------------------------------------------------------------

struct GenotyperCase {
    const char* name;
    ReadSpec read;
    uint32_t ws, we, locus;
    int32_t distance;
    // Text form of the segment, or empty where initGenotyper must return false.
    std::string expected;
};

class SegmentInitGenotyperTest : public testing::TestWithParam<GenotyperCase> {};

TEST_P(SegmentInitGenotyperTest, Segment) {
    const GenotyperCase& c = GetParam();
    auto read = makeRead(c.read);
    ReadSegment seg;
    // The 20 is the base quality bound, and an edge base must lie above it to stay: a quality of
    // exactly 20 is cut.
    const bool ok = initGenotyper(read.get(), c.ws, c.we, c.locus, c.distance, 20, seg);
    EXPECT_EQ(ok ? describeSegments(seg) : "", c.expected);
    if (!ok) return;
    const uint8_t* q = read->getQual();
    // An empty read range has no edge bases to look up.
    if (seg.readEnd > seg.readStart) {
        EXPECT_GT(q[seg.readStart], 20);
        EXPECT_GT(q[seg.readEnd - 1], 20);
    }
}

// In the first case the window 110 to 130 selects bases 10 to 30 of the read at 100, and the
// distance of 5 widens the reference range to 105 to 135. In the second, bases 10 and 11 with
// qualities 20 and 5 fall away, so the ranges start at 12 and 107. A leading 2I moves the
// reference start two further left: 100 - 3 - 2 = 95.
INSTANTIATE_TEST_SUITE_P(
    CallerSegments, SegmentInitGenotyperTest,
    testing::Values(
        GenotyperCase{"WindowInsideRead", planned("50M", 100), 110, 130, 120, 5, "read[10,30) ref[105,135)"},
        GenotyperCase{"LowQualityNearLocusTrimmed", planned("50M", 100, qualsWith(50, 30, {{10, 20}, {11, 5}})), 110,
                      130, 112, 5, "read[12,30) ref[107,135)"},
        GenotyperCase{"LowQualityAtFarWindowEdgesStaysCut",
                      planned("50M", 100, qualsWith(50, 30, {{10, 5}, {29, 5}})), 110, 130, 120, 5,
                      "read[11,29) ref[106,134)"},
        GenotyperCase{"ForwardAdaptorEnd", pairSpec("50M", 100, 0x21, 110, 30), 100, 200, 120, 5,
                      "read[0,30) ref[95,135)"},
        GenotyperCase{"LeadingInsertionWidens", planned("2I48M", 100), 90, 200, 120, 3, "read[0,50) ref[95,151)"},
        GenotyperCase{"AllAtThreshold", planned("50M", 100, std::vector<uint8_t>(50, 20)), 110, 130, 120, 5, ""}),
    [](const testing::TestParamInfo<GenotyperCase>& info) { return std::string(info.param.name); });

// --- Mate tables ------------------------------------------------------------------------

// One name on three reads: four mate segments for three window segments.
// The links must stay valid while the mate storage grows (run under ASan).
TEST(MateOverlapTest, Tn2OneNameOnThreeReads) {
    // Owns the reads. The segments hold raw pointers to them, so this must outlive both segment
    // lists.
    std::vector<std::unique_ptr<BAMRead>> owned;
    std::vector<Read*> reads;
    for (int32_t pos : {100, 105, 110}) {
        ReadSpec s = pairSpec("20M", pos, 0x1, 100, 30);
        s.name = "t";
        for (int32_t i = 0; i < 20; ++i) s.bases += "ACGT"[(pos + i) % 4];  // mates agree
        owned.push_back(makeRead(s, true));
        reads.push_back(owned.back().get());
    }
    ReadSpec other = pairSpec("20M", 102, 0x1, 102, 30);
    other.name = "solo";
    owned.push_back(makeRead(other, true));
    reads.push_back(owned.back().get());

    std::vector<ReadSegment> window;
    buildReadSegments(0, 1000, 0, reads, window, SEGMENT_NO_SHIFT);
    ASSERT_EQ(window.size(), 4u);
    // A deque keeps the addresses of its elements when it grows at the end, so mate pointers taken
    // earlier stay valid; a vector could move them.
    std::deque<ReadSegment> mates;
    buildMateReadSegmentsTN2(window, reads, mates, 20, 255, 20);
    ASSERT_EQ(mates.size(), 4u);
    auto segmentOf = [&](const Read* r) -> ReadSegment& {
        for (ReadSegment& s : window)
            if (s.read == r) return s;
        throw std::runtime_error("no segment");
    };
    ReadSegment& w1 = segmentOf(reads[0]);
    ReadSegment& w2 = segmentOf(reads[1]);
    ReadSegment& w3 = segmentOf(reads[2]);
    EXPECT_EQ(segmentOf(reads[3]).mate, nullptr);
    // The reads of one name form a chain of two pairs, first with second and second with third,
    // and each pair adds two mate segments. The second pair links w2 to mates[2], so mates[1]
    // still points at w2 without being linked back.
    EXPECT_EQ(w1.mate, &mates[0]);
    EXPECT_EQ(mates[0].read, reads[1]);
    EXPECT_EQ(mates[1].mate, &w2);
    EXPECT_EQ(w2.mate, &mates[2]);  // relinked by the second pair of the name
    EXPECT_EQ(mates[2].read, reads[2]);
    EXPECT_EQ(w3.mate, &mates[3]);
    EXPECT_EQ(mates[3].read, reads[1]);
    // Reads of 20 bases at 100 and 105 share 105 to 120: 15 bases, starting at base 5 of the
    // first. The third read, at 110, starts inside the second, so its own offset is 0 and the
    // second's is 5.
    EXPECT_EQ(w1.overlapOffset, 5);
    EXPECT_EQ(w1.overlapLength, 15);
    EXPECT_EQ(w3.overlapOffset, 0);
    EXPECT_EQ(mates[3].overlapOffset, 5);

    // Every linked segment reads its mate's bases and values; where the link
    // is mutual, the agreeing overlap is capped.
    uint8_t quals[20];
    char values[20];
    for (ReadSegment* s : {&w1, &w2, &w3, &mates[0], &mates[1], &mates[2], &mates[3]}) {
        ASSERT_NE(s->mate, nullptr);
        const uint8_t* q = ReadSegment::getQuals(quals, *s);
        const char* ins = ReadSegment::getInsQuals(values, *s);
        if (s->mate->mate != s) continue;  // mates[1]: its window segment was linked again
        // Qualities drop from 30 to 20 inside the overlap only. The character '5' is the same 20
        // with an offset of 33.
        for (int32_t i = 0; i < 20; ++i) {
            const bool inside = i >= s->overlapOffset && i < s->overlapOffset + s->overlapLength;
            EXPECT_EQ(q[i], inside ? 20 : 30) << describeSegments(*s) << " " << i;
            EXPECT_EQ(ins[i], inside ? '5' : 'N');
        }
    }
}

TEST(MateOverlapTest, TnMateIndexLinksRepeatsToFirst) {
    std::vector<std::unique_ptr<BAMRead>> owned;
    std::vector<Read*> reads;
    const char* names[] = {"a", "b", "a", "a"};
    for (int i = 0; i < 4; ++i) {
        ReadSpec s = planned("20M", 100 + i);
        s.name = names[i];
        owned.push_back(makeRead(s));
        reads.push_back(owned.back().get());
    }
    std::vector<ReadSegment> segs;
    std::vector<int32_t> mateIndex;
    buildMateReadSegmentsTN(0, 1000, reads, segs, mateIndex);
    // The first read of a name points at the latest repeat and each repeat points back at the
    // first, while -1 marks a name seen once. The link is an index in this table; the mate pointer
    // of the first segment stays null.
    EXPECT_EQ(mateIndex, (std::vector<int32_t>{3, -1, 0, 0}));
    EXPECT_EQ(segs[0].mate, nullptr);
}

// --- Pairs for pileup callers -----------------------------------------------------------

class RemoveMateOverlapsVEradTest : public testing::TestWithParam<segtest::PairCase> {};

TEST_P(RemoveMateOverlapsVEradTest, Pairs) {
    const segtest::PairCase& c = GetParam();
    EXPECT_EQ(segtest::extractPairs(c, removeMateOverlapsVErad), std::make_pair(c.kept, c.pairs));
}

// Reads of 100 bases at 100 and 300 do not touch, but at 100 and 150 they do. In the third case
// the 10-base read ends before 300, so the read at 300 waits in its place and pairs with the one
// at 350. Without the flag 0x1, overlapping reads are both kept.
INSTANTIATE_TEST_SUITE_P(
    CallerSegments, RemoveMateOverlapsVEradTest,
    testing::Values(
        segtest::PairCase{"Apart", 0, {{"a", 100, "100M", 0x1, 300}, {"a", 300, "100M", 0x1, 100}}, "a@100 a@300", ""},
        segtest::PairCase{"Overlap", 0, {{"a", 100, "100M", 0x1, 150}, {"a", 150, "100M", 0x1, 100}}, "",
                          "a@100 a@150"},
        segtest::PairCase{"LaterReadWaitsInstead", 0,
                          {{"a", 100, "10M", 0x1, 300}, {"a", 300, "100M", 0x1, 100}, {"a", 350, "100M", 0x1, 100}},
                          "a@100", "a@300 a@350"},
        segtest::PairCase{"UnpairedIgnored", 0, {{"a", 100, "100M", 0, 150}, {"a", 150, "100M", 0, 100}},
                          "a@100 a@150", ""}),
    [](const testing::TestParamInfo<segtest::PairCase>& info) { return std::string(info.param.name); });

}  // namespace
