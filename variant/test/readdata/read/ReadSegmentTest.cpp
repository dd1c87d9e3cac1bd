#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "readdata/bam/BamTestRecords.h"
#include "readdata/read/BAMRead.h"
#include "readdata/read/ReadFlagWord.h"
#include "readdata/read/ReadSegment.h"

using namespace bamtest;

namespace {

struct ReadSpec {
    std::string name = "r";
    std::string cigar = "20M";
    int32_t pos = 100;
    uint16_t flag = 0;
    int32_t matePos = -1;
    int32_t insertSize = 0;
    std::vector<uint8_t> quals;  // empty: 30 for every base
    std::string bases;           // empty: A, C, G, T repeated
    std::vector<uint8_t> aux;
};

size_t segmentQueryBases(const std::string& cigar) {
    size_t n = 0;
    for (CigarOp op : parseCigar(cigar))
        if (cigarCodeConsumesQuery(cigarOpCode(op))) n += cigarOpLength(op);
    return n;
}

std::unique_ptr<BAMRead> makeRead(const ReadSpec& s, bool addDefaults = false) {
    BamRecord r = makeRecord([&](RecordFields& f) {
        f.name = s.name;
        f.cigar = s.cigar;
        f.pos = s.pos;
        f.flag = s.flag;
        f.mateTid = s.matePos >= 0 ? 0 : -1;
        f.matePos = s.matePos;
        f.insertSize = s.insertSize;
        const size_t n = segmentQueryBases(s.cigar);
        f.bases = s.bases;
        for (size_t i = f.bases.size(); i < n; ++i) f.bases += "ACGT"[i % 4];
        f.quals = s.quals.empty() ? std::vector<uint8_t>(n, 30) : s.quals;
        f.aux = s.aux;
    });
    return std::make_unique<BAMRead>(r, nullptr, addDefaults);
}

std::vector<uint8_t> qualsWith(size_t n, uint8_t fill, std::vector<std::pair<size_t, uint8_t>> set) {
    std::vector<uint8_t> q(n, fill);
    for (auto [i, v] : set) q[i] = v;
    return q;
}

std::string describeSegments(const ReadSegment& s) {
    return "read[" + std::to_string(s.readStart) + "," + std::to_string(s.readEnd) + ") ref[" +
           std::to_string(s.refStart) + "," + std::to_string(s.refEnd) + ")";
}

// --- ReadSegment::init ----------------------------------------------------------------

struct InitCase {
    const char* name;
    ReadSpec read;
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
    EXPECT_EQ(seg.read, read.get());
    EXPECT_EQ(seg.mate, nullptr);
    EXPECT_EQ(seg.capAgree, 20);
    EXPECT_EQ(seg.capDisagree, 0);
    EXPECT_EQ(seg.capIndel, 255);
}

ReadSpec planned(std::string cigar, int32_t pos, std::vector<uint8_t> quals = {}) {
    ReadSpec s;
    s.cigar = std::move(cigar);
    s.pos = pos;
    s.quals = std::move(quals);
    return s;
}

ReadSpec pairSpec(std::string cigar, int32_t pos, uint16_t flag, int32_t matePos, int32_t insertSize) {
    ReadSpec s = planned(std::move(cigar), pos);
    s.flag = flag;
    s.matePos = matePos;
    s.insertSize = insertSize;
    return s;
}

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
    EXPECT_FALSE(ReadSegment::init(&read, 115, 120, 0, seg, 0));
    ASSERT_TRUE(ReadSegment::initPlain(&read, 100, 120, seg));
    EXPECT_LE(seg.readEnd, 10);
}

// --- initPlain and initGenotyper ---------------------------------------------------------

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
        EXPECT_EQ(seg.alnStart, read->start);
    }
}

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

struct GenotyperCase {
    const char* name;
    ReadSpec read;
    uint32_t ws, we, locus;
    int32_t distance;
    std::string expected;
};

class SegmentInitGenotyperTest : public testing::TestWithParam<GenotyperCase> {};

TEST_P(SegmentInitGenotyperTest, Segment) {
    const GenotyperCase& c = GetParam();
    auto read = makeRead(c.read);
    ReadSegment seg;
    const bool ok = ReadSegment::initGenotyper(read.get(), c.ws, c.we, c.locus, c.distance, 20, seg);
    EXPECT_EQ(ok ? describeSegments(seg) : "", c.expected);
    if (!ok) return;
    const uint8_t* q = read->getQual();
    if (seg.readEnd > seg.readStart) {
        EXPECT_GT(q[seg.readStart], 20);
        EXPECT_GT(q[seg.readEnd - 1], 20);
    }
}

INSTANTIATE_TEST_SUITE_P(
    ReadSegment, SegmentInitGenotyperTest,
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

// --- Mate links and capped qualities ----------------------------------------------------

// Two mates of "p": a forward at 100 and a reverse at 110, 20M each, all
// qualities 35; the reverse read differs at reference position 115.
struct MatePair {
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
        buildReadSegments(0, 1000, 0, {a.get(), b.get()}, segs, 0);
    }
};

TEST(MateOverlapTest, CapsAgreeingAndDisagreeingBases) {
    MatePair pair;
    buildMateReadSegments(pair.segs, 20, 0, 255);
    ASSERT_EQ(pair.segs.size(), 2u);
    ReadSegment& sa = pair.segs[0];
    ReadSegment& sb = pair.segs[1];
    ASSERT_EQ(sa.mate, &sb);
    ASSERT_EQ(sb.mate, &sa);
    EXPECT_EQ(sa.overlapOffset, 10);
    EXPECT_EQ(sb.overlapOffset, 0);
    EXPECT_EQ(sa.overlapLength, 10);
    EXPECT_EQ(sb.overlapLength, 10);

    std::vector<uint8_t> expectA(20, 35), expectB(20, 35);
    for (int i = 0; i < 10; ++i) expectA[10 + i] = expectB[i] = 20;
    expectA[15] = expectB[5] = 0;
    uint8_t buffer[20];
    const uint8_t* qa = ReadSegment::getQuals(buffer, sa);
    EXPECT_EQ(std::vector<uint8_t>(qa, qa + 20), expectA);
    const uint8_t* qb = ReadSegment::getQuals(buffer, sb);
    EXPECT_EQ(std::vector<uint8_t>(qb, qb + 20), expectB);
    for (int32_t i = 0; i < 20; ++i) {
        EXPECT_EQ(ReadSegment::getQualAt(sa, i), expectA[size_t(i)]) << i;
        EXPECT_EQ(ReadSegment::getQualAt(sb, i), expectB[size_t(i)]) << i;
    }
}

TEST(MateOverlapTest, UnlinkedSegmentReturnsReadQualities) {
    MatePair pair;
    uint8_t buffer[20] = {};
    EXPECT_EQ(ReadSegment::getQuals(buffer, pair.segs[0]), pair.a->getQual());
    EXPECT_EQ(buffer[0], 0);
    char text[20];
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
    if (c.withIndelQuals && c.capIndel == 255) {
        EXPECT_EQ(values, c.deletion ? pair.a->getBaseDeletionQual() : pair.a->getBaseInsertionQual());
    }
}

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
        ReadSpec s = pairSpec("20M", pos, 0x1, 100, 30);
        s.name = "t";
        owned.push_back(makeRead(s));
    }
    std::vector<ReadSegment> segs;
    buildReadSegments(0, 1000, 0, {owned[0].get(), owned[1].get(), owned[2].get()}, segs, 0);
    buildMateReadSegments(segs, 20, 0, 255);
    EXPECT_EQ(segs[0].mate, &segs[1]);
    EXPECT_EQ(segs[1].mate, &segs[0]);
    EXPECT_EQ(segs[2].mate, nullptr);
    EXPECT_EQ(segs[0].overlapOffset, 5);
    EXPECT_EQ(segs[0].overlapLength, 15);
}

TEST(MateOverlapTest, MateStartingAfterSegmentTakesNoPart) {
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
    sb.read = b.get();
    sb.readStart = 0;
    sb.readEnd = b->length;
    sb.refStart = sb.alnStart = b->start;
    sb.refEnd = sb.alnEnd = b->end;
    ASSERT_EQ(ReadSegment::setMateOverlapByCigar(sa, sb, 20, 255, 20), c.ok);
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

INSTANTIATE_TEST_SUITE_P(
    ReadSegment, MateOverlapByCigarTest,
    testing::Values(ByCigarCase{"Staggered", "20M", 100, "20M", 105, true, 5, 0, 15},
                    ByCigarCase{"DeletionAndClip", "10M5D10M", 100, "3S20M", 112, true, 10, 3, 10},
                    ByCigarCase{"Disjoint", "20M", 100, "20M", 120, false, 0, 0, 0},
                    ByCigarCase{"LeadingClipOfWindowSegment", "5S15M", 100, "20M", 100, true, 0, 0, 15}),
    [](const testing::TestParamInfo<ByCigarCase>& info) { return std::string(info.param.name); });

// One name on three reads: four mate segments for three window segments.
// The links must stay valid while the mate storage grows (run under ASan).
TEST(MateOverlapTest, Tn2OneNameOnThreeReads) {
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
    EXPECT_EQ(w1.mate, &mates[0]);
    EXPECT_EQ(mates[0].read, reads[1]);
    EXPECT_EQ(mates[1].mate, &w2);
    EXPECT_EQ(w2.mate, &mates[2]);  // relinked by the second pair of the name
    EXPECT_EQ(mates[2].read, reads[2]);
    EXPECT_EQ(w3.mate, &mates[3]);
    EXPECT_EQ(mates[3].read, reads[1]);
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
    EXPECT_EQ(mateIndex, (std::vector<int32_t>{3, -1, 0, 0}));
    EXPECT_EQ(segs[0].mate, nullptr);
}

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
        if (std::string(item.name) == "low") s.quals.assign(20, 2);
        owned.push_back(makeRead(s));
        reads.push_back(owned.back().get());
    }
    std::vector<ReadSegment> segs(3);
    buildReadSegments(0, 1000, 10, reads, segs, 0);
    std::string order;
    for (const ReadSegment& s : segs) order += s.read->name;
    EXPECT_EQ(order, "acbz");
    EXPECT_GE(segs.capacity(), reads.size());
}

// --- Pairs for pileup algos ------------------------------------------------------------

struct PairRead {
    const char* name;
    int32_t pos;
    std::string cigar;
    uint16_t flag;
    int32_t matePos;
};

enum class Extractor { Plain, VErad, Dedup };

struct PairCase {
    const char* name;
    Extractor extractor;
    uint32_t mask;
    std::vector<PairRead> reads;
    std::string kept, pairs;  // "name@pos" joined by spaces
};

class RemoveMateOverlapsTest : public testing::TestWithParam<PairCase> {};

std::string listText(const std::vector<Read*>& reads) {
    std::string text;
    for (const Read* r : reads) text += (text.empty() ? "" : " ") + std::string(r->name) + "@" + std::to_string(r->start);
    return text;
}

TEST_P(RemoveMateOverlapsTest, Pairs) {
    const PairCase& c = GetParam();
    std::vector<std::unique_ptr<BAMRead>> owned;
    std::vector<Read*> reads;
    for (const PairRead& p : c.reads) {
        ReadSpec s = pairSpec(p.cigar, p.pos, p.flag, p.matePos, 0);
        s.name = p.name;
        owned.push_back(makeRead(s));
        reads.push_back(owned.back().get());
    }
    Read* earlier = nullptr;
    std::vector<Read*> pairs{earlier};  // appended after what is there
    switch (c.extractor) {
    case Extractor::Plain: removeMateOverlaps(reads, pairs); break;
    case Extractor::VErad: removeMateOverlapsVErad(reads, pairs); break;
    case Extractor::Dedup: removeMateOverlapsDedup(reads, pairs, c.mask); break;
    }
    ASSERT_EQ(pairs.front(), nullptr);
    pairs.erase(pairs.begin());
    EXPECT_EQ(listText(reads), c.kept);
    EXPECT_EQ(listText(pairs), c.pairs);
}

INSTANTIATE_TEST_SUITE_P(
    ReadSegment, RemoveMateOverlapsTest,
    testing::Values(
        PairCase{"OverlappingPair", Extractor::Plain, 0,
                 {{"a", 100, "100M", 0x21, 150}, {"x", 120, "100M", 0, -1}, {"a", 150, "100M", 0x11, 100}}, "x@120",
                 "a@100 a@150"},
        PairCase{"MateAfterEnd", Extractor::Plain, 0,
                 {{"a", 100, "10M", 0x21, 300}, {"a", 300, "10M", 0x11, 100}}, "a@100 a@300", ""},
        PairCase{"TwoPairsKeepOrder", Extractor::Plain, 0,
                 {{"a", 100, "50M", 0x1, 120}, {"b", 110, "50M", 0x1, 130}, {"a", 120, "50M", 0x1, 100},
                  {"b", 130, "50M", 0x1, 110}},
                 "", "a@100 a@120 b@110 b@130"},
        PairCase{"VEradApart", Extractor::VErad, 0,
                 {{"a", 100, "100M", 0x1, 300}, {"a", 300, "100M", 0x1, 100}}, "a@100 a@300", ""},
        PairCase{"VEradOverlap", Extractor::VErad, 0,
                 {{"a", 100, "100M", 0x1, 150}, {"a", 150, "100M", 0x1, 100}}, "", "a@100 a@150"},
        PairCase{"VEradLaterReadWaitsInstead", Extractor::VErad, 0,
                 {{"a", 100, "10M", 0x1, 300}, {"a", 300, "100M", 0x1, 100}, {"a", 350, "100M", 0x1, 100}},
                 "a@100", "a@300 a@350"},
        PairCase{"VEradUnpairedIgnored", Extractor::VErad, 0,
                 {{"a", 100, "100M", 0, 150}, {"a", 150, "100M", 0, 100}}, "a@100 a@150", ""},
        PairCase{"DedupPairsAtAnyDistance", Extractor::Dedup, 0x400,
                 {{"a", 100, "10M", 0x1, 5000}, {"b", 200, "10M", 0x401, 300}, {"b", 300, "10M", 0x401, 200},
                  {"a", 5000, "10M", 0x1, 100}},
                 "b@200 b@300", "a@100 a@5000"},
        PairCase{"DedupMaskOnProgramBits", Extractor::Dedup, READ_FLAG_MALFORMED,
                 {{"a", 100, "10M", 0x1, 200}, {"a", 200, "10M", 0x1, 100}}, "a@100 a@200", ""}),
    [](const testing::TestParamInfo<PairCase>& info) { return std::string(info.param.name); });

}  // namespace
