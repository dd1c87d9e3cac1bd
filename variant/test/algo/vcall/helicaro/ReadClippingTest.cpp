// clipStrErrors and trimLargeInserts on hand-made reads over a seeded
// reference with one homopolymer run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../HandReads.h"
#include "algo/vcall/helicaro/ReadClipping.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/read/Read.h"
#include "support/SyntheticGenome.h"

namespace {

// Reads of the run tests start at 20, which leaves 40 aligned bases before the run, room for
// errors on that side too.
constexpr uint32_t RUN_START = 60;

class Clipping : public testing::Test {
protected:
    // The reference with a run of `length` A bases at RUN_START, C on both sides.
    void makeReference(uint32_t length) {
        // The fixed seed gives the same 300 bases on each call, so the expected positions can be
        // written as plain numbers.
        const std::string bases = testkit::seededBases(23, 300);
        reference.assign(bases.begin(), bases.end());
        for (uint32_t k = 0; k < length; ++k) reference[RUN_START + k] = 'A';
        // The C on each side fixes the run's length. A seeded A next to it would turn a run of
        // nine into ten and change what the test expects.
        reference[RUN_START - 1] = reference[RUN_START + length] = 'C';
    }
    // A read at `start` following the reference along `ops` (HandReads::add),
    // all qualities 30, as one segment of the whole read.
    Read& addRead(const std::string& name, uint32_t start, const std::vector<std::pair<char, uint32_t>>& ops,
                  bool reverse = false) {
        Read& read = hand.add(std::string(reference.begin(), reference.end()), start, ops, 30, name);
        read.flag = reverse ? BAM_FREVERSE : 0;
        // The new segment may move the whole vector, so mate pointers into it are set only after a
        // test's last addRead.
        ReadSegment& seg = segments.emplace_back();
        seg.read = &read;
        seg.readStart = 0;
        // Both ends are exclusive: a read of 130 M at 20 covers read bases 0 to 130 and reference
        // positions 20 to 150.
        seg.readEnd = read.length;
        seg.refStart = start;
        seg.refEnd = read.end;
        return read;
    }
    // A mismatch of quality `qual` at reference position `pos` of a read of ungapped M ops.
    void mismatch(Read& read, uint32_t pos, uint8_t qual) {
        // Reference and read offsets differ by a constant only while no insertion, deletion or
        // clip comes before pos.
        const size_t offset = pos - read.start;
        // The new base differs from the reference whatever stands there: A becomes C, anything
        // else becomes A.
        const_cast<char*>(read.bases)[offset] = reference[pos] == 'A' ? 'C' : 'A';
        const_cast<uint8_t*>(read.quals)[offset] = qual;
    }

    HandReads hand;
    std::vector<char> reference;
    std::vector<ReadSegment> segments;
};

// One row of the table: where the errors lie, how good they are, and whether a cut is expected.
// Direction matters because errors count on the side that is sequenced after the run.
struct StrCase {
    const char* name;
    uint32_t runLength;
    bool reverse;
    bool errorsAfterRun;  // in sequencing direction: after the run's end (forward) or before its start (reverse)
    std::vector<uint8_t> errorQuals;  // one error each 5 bases away from the run, nearest first
    int64_t protect;                  // a protected position, or -1
    bool cut;
};

class StrClipping : public Clipping, public testing::WithParamInterface<StrCase> {};

TEST_P(StrClipping, CutsPastTheRun) {
    const StrCase& c = GetParam();
    makeReference(c.runLength);
    Read& read = addRead("r", 20, {{'M', 130}}, c.reverse);
    // One past the last A: 72 for a run of 12.
    const uint32_t runEnd = RUN_START + c.runLength;
    std::vector<uint32_t> errors;
    for (size_t k = 0; k < c.errorQuals.size(); ++k) {
        const uint32_t step = 5 * uint32_t(k + 1);
        // "After" in sequencing direction is to the right on the reference for a forward read and
        // to the left for a reverse one, so the two flags are compared. With a run of 12 the
        // nearest error lies at 71 + 5 = 76 on the right, or at 60 - 5 = 55 on the left.
        const bool after = c.errorsAfterRun != c.reverse;
        errors.push_back(after ? runEnd - 1 + step : RUN_START - step);
        mismatch(read, errors.back(), c.errorQuals[k]);
    }
    std::vector<uint32_t> protect;
    if (c.protect >= 0) protect.push_back(uint32_t(c.protect));
    // The 3 is the number of errors needed and the 6 the quality they must exceed. Rows without a
    // protected position pass null and not an empty list.
    const int32_t cut = clipStrErrors(segments, 3, 6, reference, 0, c.protect >= 0 ? &protect : nullptr);
    ASSERT_EQ(segments.size(), 1u);
    const ReadSegment& seg = segments[0];
    // The return value counts the segments that were cut.
    EXPECT_EQ(cut, c.cut ? 1 : 0);
    if (!c.cut) {
        EXPECT_EQ(seg.refStart, 20u);
        EXPECT_EQ(seg.refEnd, 150u);
        EXPECT_EQ(seg.readEnd - seg.readStart, 130);
    } else if (c.reverse) {  // starts at the last error, which stays in
        // With the nearest error at 55 the segment keeps 55 to 150, and its first read base is 55
        // - 20 = 35.
        EXPECT_EQ(seg.refStart, errors[0]);
        EXPECT_EQ(seg.readStart, int32_t(errors[0] - 20));
        EXPECT_EQ(seg.refEnd, 150u);
    } else {  // ends before the first error
        // The end is exclusive, so with the first error at 76 the last base kept is 75, and
        // readEnd is 56.
        EXPECT_EQ(seg.refEnd, errors[0]);
        EXPECT_EQ(seg.readEnd, int32_t(errors[0] - 20));
        EXPECT_EQ(seg.refStart, 20u);
    }
}

// Rows come in pairs around each limit: a run of 9 or 10, two errors or more, quality 6 or 7. A
// protected position blocks the cut when it is in the removed part, and also at 75, the last base
// that would be kept; 74 no longer blocks it. For the reverse read 30 lies before the cut start
// 55, so it blocks.
INSTANTIATE_TEST_SUITE_P(
    Helicaro, StrClipping,
    testing::Values(StrCase{"RunOfNine", 9, false, true, {30, 30, 30}, -1, false},
                    StrCase{"RunOfTen", 10, false, true, {30, 30, 30}, -1, true},
                    StrCase{"TwoErrors", 12, false, true, {30, 30}, -1, false},
                    StrCase{"FourErrors", 12, false, true, {30, 30, 30, 30}, -1, true},
                    StrCase{"QualityAtThreshold", 12, false, true, {6, 30, 30}, -1, false},
                    StrCase{"QualityAboveThreshold", 12, false, true, {7, 30, 30}, -1, true},
                    StrCase{"ErrorsBeforeTheRunOfAForwardRead", 12, false, false, {30, 30, 30}, -1, false},
                    StrCase{"ReverseRead", 12, true, true, {30, 30, 30}, -1, true},
                    StrCase{"ReverseReadErrorsAfterTheRun", 12, true, false, {30, 30, 30}, -1, false},
                    StrCase{"ProtectedInTheRemovedPart", 12, false, true, {30, 30, 30}, 90, false},
                    StrCase{"ProtectedNextToTheFirstError", 12, false, true, {30, 30, 30}, 75, false},
                    StrCase{"ProtectedBeforeTheCut", 12, false, true, {30, 30, 30}, 74, true},
                    StrCase{"ReverseProtected", 12, true, true, {30, 30, 30}, 30, false}),
    [](const testing::TestParamInfo<StrCase>& info) { return std::string(info.param.name); });

// Segments are kept in order of refStart. Cutting a reverse read moves its start from 20 to 55,
// past the second read at 30, so the two must change places and their mate pointers must follow
// them to the new slots.
TEST_F(Clipping, ReverseCutKeepsTheOrderAndTheMates) {
    makeReference(12);
    Read& first = addRead("a", 20, {{'M', 130}}, true);
    for (uint32_t pos : {55u, 50u, 45u}) mismatch(first, pos, 30);
    addRead("b", 30, {{'M', 100}});
    segments[0].mate = &segments[1];
    segments[1].mate = &segments[0];
    EXPECT_EQ(clipStrErrors(segments, 3, 6, reference, 0), 1);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].read->name, std::string("b"));  // 30 before the cut start 55
    EXPECT_EQ(segments[1].refStart, 55u);
    EXPECT_EQ(segments[0].mate, &segments[1]);
    EXPECT_EQ(segments[1].mate, &segments[0]);
}

// With a half length of 16 an insertion may have up to 2 * 16 = 32 bases. At 33 the segment is
// split, each part keeping the 16 inserted bases next to its own aligned side.
TEST_F(Clipping, InsertionsOfThirtyTwoAndThirtyThreeBases) {
    makeReference(12);
    addRead("kept", 20, {{'M', 40}, {'I', 32}, {'M', 40}});
    trimLargeInserts(segments, 16);
    ASSERT_EQ(segments.size(), 1u);
    // 40 + 32 + 40: the segment still covers the whole read.
    EXPECT_EQ(segments[0].readEnd, 112);

    segments.clear();
    addRead("split", 20, {{'M', 40}, {'I', 33}, {'M', 40}});
    addRead("mate", 25, {{'M', 100}});
    segments[0].mate = &segments[1];
    segments[1].mate = &segments[0];
    trimLargeInserts(segments, 16);
    ASSERT_EQ(segments.size(), 3u);
    // The split part starting at 60 is placed behind the mate at 25, so the order by refStart
    // holds with three segments.
    const ReadSegment &head = segments[0], &mate = segments[1], &tail = segments[2];
    EXPECT_EQ(head.read->name, std::string("split"));
    EXPECT_EQ(head.refStart, 20u);
    // An insertion uses no reference positions, so the head ends and the tail starts at the same
    // one, 20 + 40 = 60.
    EXPECT_EQ(head.refEnd, 60u);
    EXPECT_EQ(head.readStart, 0);
    EXPECT_EQ(head.readEnd, 40 + 16);  // 16 inserted bases
    EXPECT_EQ(tail.refStart, 60u);
    EXPECT_EQ(tail.refEnd, 100u);
    // This is 57 while the head ends at 56: a single read base, the middle one of the 33, belongs
    // to neither part.
    EXPECT_EQ(tail.readStart, 40 + 33 - 16);  // 16 inserted bases
    EXPECT_EQ(tail.readEnd, 113);
    // The continuing segment stays linked with the mate; the split-off copy points at it too.
    EXPECT_EQ(mate.read->name, std::string("mate"));
    EXPECT_EQ(mate.mate, &tail);
    EXPECT_EQ(tail.mate, &mate);
    EXPECT_EQ(head.mate, &mate);
}

TEST_F(Clipping, SoftClipsCutToTheHalfLength) {
    makeReference(12);
    // The starts 40, 41 and 42 differ so that the order is fixed and each index below names a
    // known read.
    addRead("lead17", 40, {{'S', 17}, {'M', 60}});
    addRead("lead16", 41, {{'S', 16}, {'M', 60}});
    addRead("trail17", 42, {{'M', 60}, {'S', 17}});
    trimLargeInserts(segments, 16);
    ASSERT_EQ(segments.size(), 3u);
    // One base of 17 is removed to leave 16. Clipped bases have no reference position, so refStart
    // stays at 40.
    EXPECT_EQ(segments[0].readStart, 1);
    EXPECT_EQ(segments[0].refStart, 40u);
    EXPECT_EQ(segments[1].readStart, 0);  // 16 bases: kept
    EXPECT_EQ(segments[2].readEnd, 60 + 16);
    EXPECT_EQ(segments[2].refEnd, 102u);
}

}  // namespace
