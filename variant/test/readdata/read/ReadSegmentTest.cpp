/*
 * Checks how reads are cut down to segments inside a reference window and how segments of mates
 * are linked so that their shared bases count with capped qualities. ReadSegment::init and
 * initPlain turn one read and a window into read and reference ranges; buildReadSegments does this
 * for a list and sorts the result. buildMateReadSegments then links segments of the same name by
 * pointers into that list, and the quality getters apply the caps stored in the linked segments.
 * The last suite covers the separation of overlapping pairs from other reads.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "readdata/bam/BamTestRecords.h"
#include "readdata/read/BAMRead.h"
#include "readdata/read/ReadFlagWord.h"
#include "readdata/read/ReadSegment.h"
#include "readdata/read/SegmentTestReads.h"

using namespace bamtest;

namespace {

using segtest::describeSegments;
using segtest::makeRead;
using segtest::pairSpec;
using segtest::planned;
using segtest::qualsWith;
using segtest::ReadSpec;

// --- ReadSegment::init ----------------------------------------------------------------

struct InitCase {
    const char* name;
    ReadSpec read;
    // The window is half-open on the reference: ws belongs to it, we does not.
    uint32_t ws, we;
    int minQual, switches;
    std::string expected;  // describe() of the segment, "" when none
};

class SegmentInitTest : public testing::TestWithParam<InitCase> {};

TEST_P(SegmentInitTest, Segment) {
    const InitCase& c = GetParam();
    auto read = makeRead(c.read);
    ReadSegment seg;
    const bool ok = ReadSegment::init(read.get(), c.ws, c.we, c.minQual, seg, c.switches);
    EXPECT_EQ(ok ? describeSegments(seg) : "", c.expected);
    if (!ok) return;
    // The segment keeps a pointer to the read, so the read has to outlive it.
    EXPECT_EQ(seg.read, read.get());
    EXPECT_EQ(seg.mate, nullptr);
    // Until a mate is linked the caps hold these defaults, which the link functions replace with
    // their own arguments.
    EXPECT_EQ(seg.capAgree, 20);
    EXPECT_EQ(seg.capDisagree, 0);
    EXPECT_EQ(seg.capIndel, 255);
}

// With a minimum of 10, GoodBasesInMiddle loses its low-quality ends and keeps bases 2 to 5. The
// adaptor cut ends the forward read at 1000 + 150 = 1150 and starts the reverse one at its mate's
// start, 1020. The deletion of 10M5D10M covers 110 to 114, so a window starting at 112 moves the
// start to 115. An insertion on a window edge stays in. Good bases found only in the clip of
// 10S10M lie at 90 to 94 and are shifted by 5 to meet the alignment, unless SEGMENT_NO_SHIFT is
// set.
INSTANTIATE_TEST_SUITE_P(
    ReadSegment, SegmentInitTest,
    testing::Values(
        InitCase{"AllBelowMinimum", planned("10M", 100, std::vector<uint8_t>(10, 5)), 0, 1000, 10, 0, ""},
        InitCase{"GoodBasesInMiddle", planned("10M", 100, {5, 5, 30, 30, 30, 30, 5, 5, 5, 5}), 0, 1000, 10, 0,
                 "read[2,6) ref[102,106)"},
        InitCase{"AdaptorCutForward", pairSpec("200M", 1000, 0x21, 1050, 150), 0, 5000, 0, SEGMENT_CUT_ADAPTOR,
                 "read[0,150) ref[1000,1150)"},
        InitCase{"AdaptorCutReverse", pairSpec("200M", 1000, 0x11, 1020, -150), 0, 5000, 0, SEGMENT_CUT_ADAPTOR,
                 "read[20,200) ref[1020,1200)"},
        InitCase{"AdaptorNeedsDifferentStrands", pairSpec("200M", 1000, 0x1, 1050, 150), 0, 5000, 0,
                 SEGMENT_CUT_ADAPTOR, "read[0,200) ref[1000,1200)"},
        InitCase{"AdaptorSwitchDropsClipsOfOthers", planned("5S95M", 100), 0, 1000, 0, SEGMENT_CUT_ADAPTOR,
                 "read[5,100) ref[100,195)"},
        InitCase{"NoSoftClipsSwitch", planned("5S95M", 100), 0, 1000, 0, SEGMENT_NO_SOFT_CLIPS,
                 "read[5,100) ref[100,195)"},
        InitCase{"SoftClipsIncluded", planned("5S95M", 100), 0, 1000, 0, 0, "read[0,100) ref[95,195)"},
        InitCase{"WindowCutsBothEnds", planned("20M", 100), 105, 110, 0, 0, "read[5,10) ref[105,110)"},
        InitCase{"WindowStartsInDeletion", planned("10M5D10M", 100), 112, 200, 0, 0, "read[10,20) ref[115,125)"},
        InitCase{"WindowEndsInDeletion", planned("10M5D10M", 100), 100, 112, 0, 0, "read[0,10) ref[100,110)"},
        InitCase{"WindowEndsAtDeletionEnd", planned("10M5D10M", 100), 100, 115, 0, 0, "read[0,10) ref[100,110)"},
        InitCase{"WindowInsideDeletion", planned("10M5D10M", 100), 111, 114, 0, 0, ""},
        InitCase{"InsertionAtWindowStart", planned("10M2I10M", 100), 110, 200, 0, 0, "read[10,22) ref[110,120)"},
        InitCase{"InsertionAtWindowEnd", planned("10M2I10M", 100), 100, 110, 0, 0, "read[0,12) ref[100,110)"},
        InitCase{"LowQualityStartInInsertion", planned("10M2I10M", 100, qualsWith(22, 30, {{0, 2}, {1, 2}, {2, 2},
                     {3, 2}, {4, 2}, {5, 2}, {6, 2}, {7, 2}, {8, 2}, {9, 2}, {10, 2}})), 0, 200, 10, 0,
                 "read[11,22) ref[110,120)"},
        InitCase{"GoodBasesOnlyInClipShifted", planned("10S10M", 100, qualsWith(20, 2, {{0, 30}, {1, 30}, {2, 30},
                     {3, 30}, {4, 30}})), 0, 1000, 10, 0, "read[0,5) ref[95,100)"},
        InitCase{"GoodBasesOnlyInClipNoShift", planned("10S10M", 100, qualsWith(20, 2, {{0, 30}, {1, 30}, {2, 30},
                     {3, 30}, {4, 30}})), 0, 1000, 10, SEGMENT_NO_SHIFT, "read[0,5) ref[90,95)"},
        InitCase{"ClipBeforeContigStart", planned("10S10M", 3), 0, 1000, 0, 0, "read[7,20) ref[0,13)"},
        InitCase{"TrailingClipIncluded", planned("10M4S", 100), 0, 1000, 0, 0, "read[0,14) ref[100,114)"},
        InitCase{"WindowAfterRead", planned("10M", 100), 200, 300, 0, 0, ""}),
    [](const testing::TestParamInfo<InitCase>& info) { return std::string(info.param.name); });

TEST(SegmentInitTest, MalformedReadNeverPastItsBases) {
    // CIGAR 20M over 10 bases: the segment stays inside the read.
    BamRecord r = makeRecord([](RecordFields& f) {
        f.cigar = "20M";
        f.bases = "ACGTACGTAC";
        f.quals.assign(10, 30);
    });
    BAMRead read(r, nullptr, false);
    ReadSegment seg;
    ASSERT_TRUE(ReadSegment::init(&read, 0, 1000, 0, seg, 0));
    EXPECT_LE(seg.readEnd, 10);
    // Reference position 115 would be read position 15, past the ten bases, so no segment is left
    // although the CIGAR covers the window.
    EXPECT_FALSE(ReadSegment::init(&read, 115, 120, 0, seg, 0));
    ASSERT_TRUE(ReadSegment::initPlain(&read, 100, 120, seg));
    EXPECT_LE(seg.readEnd, 10);
}

// --- initPlain -------------------------------------------------------------------------

struct PlainCase {
    const char* name;
    ReadSpec read;
    uint32_t ws, we;
    std::string expected;
};

class SegmentInitPlainTest : public testing::TestWithParam<PlainCase> {};

TEST_P(SegmentInitPlainTest, Segment) {
    const PlainCase& c = GetParam();
    auto read = makeRead(c.read);
    ReadSegment seg;
    const bool ok = ReadSegment::initPlain(read.get(), c.ws, c.we, seg);
    EXPECT_EQ(ok ? describeSegments(seg) : "", c.expected);
    if (ok) {
        // alnStart stays at the read's own start even where the window moves refStart: 10M5D10M at
        // 100 with window 112 to 120 has refStart 115 and alnStart 100.
        EXPECT_EQ(seg.alnStart, read->start);
    }
}

// Clips are handled unevenly: a leading clip is left out of the read range, while a trailing one
// is passed over in it without widening the reference range, so 10M5S gives read end 15 but
// reference end 110. A window edge inside a deletion moves to the nearest aligned base within the
// window. Outside shows the half-open end: a window ending at 100 misses a read starting there.
INSTANTIATE_TEST_SUITE_P(
    ReadSegment, SegmentInitPlainTest,
    testing::Values(PlainCase{"LeadingClipLeftOut", planned("5S10M", 100), 0, 200, "read[5,15) ref[100,110)"},
                    PlainCase{"TrailingClipPassed", planned("10M5S", 100), 0, 200, "read[0,15) ref[100,110)"},
                    PlainCase{"StartInDeletion", planned("10M5D10M", 100), 112, 120, "read[10,15) ref[115,120)"},
                    PlainCase{"EndInDeletion", planned("10M5D10M", 100), 100, 112, "read[0,10) ref[100,110)"},
                    PlainCase{"EndAtDeletionEnd", planned("10M5D10M", 100), 100, 115, "read[0,10) ref[100,110)"},
                    PlainCase{"InsertionAtStart", planned("10M2I10M", 100), 110, 115, "read[10,17) ref[110,115)"},
                    PlainCase{"OnlyDeletion", planned("10M5D10M", 100), 111, 114, ""},
                    PlainCase{"Outside", planned("10M", 100), 0, 100, ""}),
    [](const testing::TestParamInfo<PlainCase>& info) { return std::string(info.param.name); });

// --- Mate links and capped qualities ----------------------------------------------------

// Two mates of "p": a forward at 100 and a reverse at 110, 20M each, all
// qualities 35; the reverse read differs at reference position 115.
struct MatePair {
    // The segments point at these reads, so both must live as long as segs is in use.
    std::unique_ptr<BAMRead> a, b;
    std::vector<ReadSegment> segs;
    explicit MatePair(bool withIndelQuals = false) {
        ReadSpec sa = pairSpec("20M", 100, 0x21, 110, 30), sb = pairSpec("20M", 110, 0x11, 100, -30);
        sa.name = sb.name = "p";
        sa.quals.assign(20, 35);
        sb.quals.assign(20, 35);
        sa.bases = std::string(20, 'A');
        sb.bases = std::string(20, 'A');
        sb.bases[5] = 'C';
        a = makeRead(sa, withIndelQuals);
        b = makeRead(sb, withIndelQuals);
        // Segments are built here but not linked; a test that needs links calls
        // buildMateReadSegments with its own caps. The links point into segs, so the vector must
        // not be resized or reordered after that.
        buildReadSegments(0, 1000, 0, {a.get(), b.get()}, segs, 0);
    }
};

TEST(MateOverlapTest, CapsAgreeingAndDisagreeingBases) {
    MatePair pair;
    // The three numbers are the caps for agreeing bases, for disagreeing bases and for indel
    // qualities; 255 leaves the last without effect.
    buildMateReadSegments(pair.segs, 20, 0, 255);
    ASSERT_EQ(pair.segs.size(), 2u);
    ReadSegment& sa = pair.segs[0];
    ReadSegment& sb = pair.segs[1];
    ASSERT_EQ(sa.mate, &sb);
    ASSERT_EQ(sb.mate, &sa);
    // The reads cover 100 to 119 and 110 to 129, so they share 110 to 119: the last ten bases of
    // the first and the first ten of the second.
    EXPECT_EQ(sa.overlapOffset, 10);
    EXPECT_EQ(sb.overlapOffset, 0);
    EXPECT_EQ(sa.overlapLength, 10);
    EXPECT_EQ(sb.overlapLength, 10);

    std::vector<uint8_t> expectA(20, 35), expectB(20, 35);
    for (int i = 0; i < 10; ++i) expectA[10 + i] = expectB[i] = 20;
    // Position 115 is base 15 of the first read and base 5 of the second. They differ there, so
    // both drop to the disagreement cap of 0 instead of 20.
    expectA[15] = expectB[5] = 0;
    uint8_t buffer[20];
    // Both calls get the same buffer, so the first result is compared before the second call may
    // overwrite it.
    const uint8_t* qa = ReadSegment::getQuals(buffer, sa);
    EXPECT_EQ(std::vector<uint8_t>(qa, qa + 20), expectA);
    const uint8_t* qb = ReadSegment::getQuals(buffer, sb);
    EXPECT_EQ(std::vector<uint8_t>(qb, qb + 20), expectB);
    // Reading one position at a time must agree with the whole array.
    for (int32_t i = 0; i < 20; ++i) {
        EXPECT_EQ(ReadSegment::getQualAt(sa, i), expectA[size_t(i)]) << i;
        EXPECT_EQ(ReadSegment::getQualAt(sb, i), expectB[size_t(i)]) << i;
    }
}

TEST(MateOverlapTest, UnlinkedSegmentReturnsReadQualities) {
    MatePair pair;
    uint8_t buffer[20] = {};
    // With no mate there is nothing to cap: the read's own array comes back and the buffer stays
    // untouched.
    EXPECT_EQ(ReadSegment::getQuals(buffer, pair.segs[0]), pair.a->getQual());
    EXPECT_EQ(buffer[0], 0);
    char text[20];
    // These reads carry no insertion qualities, so the default N is filled in. The text has no
    // terminator to rely on, hence the explicit length.
    EXPECT_EQ(std::string(ReadSegment::getInsQuals(text, pair.segs[0]), 20), std::string(20, 'N'));
}

struct IndelCapCase {
    const char* name;
    uint8_t capIndel;
    bool withIndelQuals;
    bool deletion;
    std::string expectedA;
};

class MateIndelCapTest : public testing::TestWithParam<IndelCapCase> {};

TEST_P(MateIndelCapTest, Values) {
    const IndelCapCase& c = GetParam();
    MatePair pair(c.withIndelQuals);
    buildMateReadSegments(pair.segs, 20, 0, c.capIndel);
    char buffer[20];
    const ReadSegment& sa = pair.segs[0];
    const char* values = c.deletion ? ReadSegment::getDelQuals(buffer, sa) : ReadSegment::getInsQuals(buffer, sa);
    EXPECT_EQ(std::string(values, 20), c.expectedA);
    // With indel qualities present and no cap, the getter hands out the read's own string instead
    // of a copy in the buffer.
    if (c.withIndelQuals && c.capIndel == 255) {
        EXPECT_EQ(values, c.deletion ? pair.a->getBaseDeletionQual() : pair.a->getBaseInsertionQual());
    }
}

// Values are characters with an offset of 33, so a cap of 20 shows as 5 (code 53) and N stands for
// 45. The first ten bases lie before the overlap and keep N. CapWithoutTags gets the same result
// from filled-in defaults.
INSTANTIATE_TEST_SUITE_P(
    ReadSegment, MateIndelCapTest,
    testing::Values(IndelCapCase{"NoCapIns", 255, true, false, std::string(20, 'N')},
                    IndelCapCase{"NoCapDel", 255, true, true, std::string(20, 'N')},
                    IndelCapCase{"CapIns", 20, true, false, std::string(10, 'N') + std::string(10, '5')},
                    IndelCapCase{"CapDel", 20, true, true, std::string(10, 'N') + std::string(10, '5')},
                    IndelCapCase{"CapWithoutTags", 20, false, false, std::string(10, 'N') + std::string(10, '5')}),
    [](const testing::TestParamInfo<IndelCapCase>& info) { return std::string(info.param.name); });

TEST(MateOverlapTest, ThirdSegmentOfANameWaitsAgain) {
    std::vector<std::unique_ptr<BAMRead>> owned;
    for (int32_t pos : {100, 105, 110}) {
        // Mate position 100 lies before the end of each of the three reads, so position does not
        // keep any of them from being linked.
        ReadSpec s = pairSpec("20M", pos, 0x1, 100, 30);
        s.name = "t";
        owned.push_back(makeRead(s));
    }
    std::vector<ReadSegment> segs;
    buildReadSegments(0, 1000, 0, {owned[0].get(), owned[1].get(), owned[2].get()}, segs, 0);
    buildMateReadSegments(segs, 20, 0, 255);
    EXPECT_EQ(segs[0].mate, &segs[1]);
    EXPECT_EQ(segs[1].mate, &segs[0]);
    // The first two segments of the name pair up and close that pair, so the third waits for a
    // partner that does not come.
    EXPECT_EQ(segs[2].mate, nullptr);
    // Reads at 100 and 105 share 105 to 119, which starts at base 5 and is 15 bases long.
    EXPECT_EQ(segs[0].overlapOffset, 5);
    EXPECT_EQ(segs[0].overlapLength, 15);
}

TEST(MateOverlapTest, MateStartingAfterSegmentTakesNoPart) {
    // The first read records its mate at 300, past its own end at 120. The recorded position
    // decides, so no link is made even though the second read really starts at 110.
    ReadSpec sa = pairSpec("20M", 100, 0x21, 300, 220), sb = pairSpec("20M", 110, 0x11, 100, -30);
    sa.name = sb.name = "q";
    auto a = makeRead(sa), b = makeRead(sb);
    std::vector<ReadSegment> segs;
    buildReadSegments(0, 1000, 0, {a.get(), b.get()}, segs, 0);
    buildMateReadSegments(segs, 20, 0, 255);
    EXPECT_EQ(segs[0].mate, nullptr);
    EXPECT_EQ(segs[1].mate, nullptr);
}

struct ByCigarCase {
    const char* name;
    std::string cigarA;
    int32_t startA;
    std::string cigarB;
    int32_t startB;
    bool ok;
    int32_t offsetA, offsetB, length;
};

class MateOverlapByCigarTest : public testing::TestWithParam<ByCigarCase> {};

TEST_P(MateOverlapByCigarTest, Overlap) {
    const ByCigarCase& c = GetParam();
    auto a = makeRead(planned(c.cigarA, c.startA));
    auto b = makeRead(planned(c.cigarB, c.startB));
    ReadSegment sa, sb;
    ASSERT_TRUE(ReadSegment::initPlain(a.get(), 0, 100000, sa));
    // The second segment is filled by hand to span its whole read, clips included, while its
    // reference range covers just the aligned part.
    sb.read = b.get();
    sb.readStart = 0;
    sb.readEnd = b->length;
    sb.refStart = sb.alnStart = b->start;
    sb.refEnd = sb.alnEnd = b->end;
    ASSERT_EQ(ReadSegment::setMateOverlapByCigar(sa, sb, 20, 255, 20), c.ok);
    // A refused overlap must leave both segments unlinked.
    if (!c.ok) {
        EXPECT_EQ(sa.mate, nullptr);
        EXPECT_EQ(sb.mate, nullptr);
        return;
    }
    EXPECT_EQ(sa.mate, &sb);
    EXPECT_EQ(sb.mate, &sa);
    EXPECT_EQ(sa.overlapOffset, c.offsetA);
    EXPECT_EQ(sb.overlapOffset, c.offsetB);
    EXPECT_EQ(sa.overlapLength, c.length);
    EXPECT_EQ(sb.overlapLength, c.length);
    EXPECT_EQ(sb.capDisagree, 255);
}

// In DeletionAndClip the common range starts at 112. That falls in the first read's deletion and
// so moves to base 10, while the second read has it at base 3 after its clip; the first read has
// 10 bases left. Offsets count from the segment start: 5S15M is cut to read 5 to 20, and its
// offset is 0, not 5. Disjoint reads touch at 120 without sharing a base.
INSTANTIATE_TEST_SUITE_P(
    ReadSegment, MateOverlapByCigarTest,
    testing::Values(ByCigarCase{"Staggered", "20M", 100, "20M", 105, true, 5, 0, 15},
                    ByCigarCase{"DeletionAndClip", "10M5D10M", 100, "3S20M", 112, true, 10, 3, 10},
                    ByCigarCase{"Disjoint", "20M", 100, "20M", 120, false, 0, 0, 0},
                    ByCigarCase{"LeadingClipOfWindowSegment", "5S15M", 100, "20M", 100, true, 0, 0, 15}),
    [](const testing::TestParamInfo<ByCigarCase>& info) { return std::string(info.param.name); });

TEST(SegmentListTest, SortedByStartThenForwardThenName) {
    std::vector<std::unique_ptr<BAMRead>> owned;
    std::vector<Read*> reads;
    struct Item {
        const char* name;
        int32_t pos;
        uint16_t flag;
    };
    for (Item item : {Item{"z", 105, 0}, Item{"b", 100, 0x10}, Item{"c", 100, 0}, Item{"a", 100, 0},
                      Item{"low", 100, 0}}) {
        ReadSpec s = planned("20M", item.pos);
        s.name = item.name;
        s.flag = item.flag;
        // Quality 2 is below the minimum of 10 used here, so this read gives no segment and is
        // missing from the order.
        if (std::string(item.name) == "low") s.quals.assign(20, 2);
        owned.push_back(makeRead(s));
        reads.push_back(owned.back().get());
    }
    // The list starts with three stale entries, which the build has to replace rather than append
    // to.
    std::vector<ReadSegment> segs(3);
    buildReadSegments(0, 1000, 10, reads, segs, 0);
    std::string order;
    for (const ReadSegment& s : segs) order += s.read->name;
    // At 100 the forward reads a and c come before the reverse read b, sorted by name between
    // them; z starts later.
    EXPECT_EQ(order, "acbz");
    // Room is kept for one segment per read, including the one that was dropped.
    EXPECT_GE(segs.capacity(), reads.size());
}

// --- Pairs for pileup algos ------------------------------------------------------------

class RemoveMateOverlapsTest : public testing::TestWithParam<segtest::PairCase> {};

TEST_P(RemoveMateOverlapsTest, Pairs) {
    const segtest::PairCase& c = GetParam();
    EXPECT_EQ(segtest::extractPairs(c, removeMateOverlaps), std::make_pair(c.kept, c.pairs));
}

// Reads that overlap their mate move to the pair list and the rest stay. The mate at 300 lies past
// the end of 10M at 100, so both of those reads stay. In TwoPairsKeepOrder the reads interleave,
// yet each pair comes out together, a before b.
INSTANTIATE_TEST_SUITE_P(
    ReadSegment, RemoveMateOverlapsTest,
    testing::Values(
        segtest::PairCase{"OverlappingPair", 0,
                          {{"a", 100, "100M", 0x21, 150}, {"x", 120, "100M", 0, -1}, {"a", 150, "100M", 0x11, 100}},
                          "x@120", "a@100 a@150"},
        segtest::PairCase{"MateAfterEnd", 0, {{"a", 100, "10M", 0x21, 300}, {"a", 300, "10M", 0x11, 100}},
                          "a@100 a@300", ""},
        segtest::PairCase{"TwoPairsKeepOrder", 0,
                          {{"a", 100, "50M", 0x1, 120}, {"b", 110, "50M", 0x1, 130}, {"a", 120, "50M", 0x1, 100},
                           {"b", 130, "50M", 0x1, 110}},
                          "", "a@100 a@120 b@110 b@130"}),
    [](const testing::TestParamInfo<segtest::PairCase>& info) { return std::string(info.param.name); });

}  // namespace
