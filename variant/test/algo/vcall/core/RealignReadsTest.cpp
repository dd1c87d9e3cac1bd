// realignReadChunk: which clips are realigned, to which haplotype, and the
// CIGAR a read gets through its haplotype.
#include "algo/vcall/core/RealignReads.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/haplotype/CigarUtils.h"
#include "algo/assembler/haplotype/Haplotype.h"
#include "algo/vcall/core/DebugOutput.h"
#include "algo/vcall/core/HapReads.h"
#include "readdata/read/ReadSegment.h"

namespace {

constexpr double REALIGN_NEG_INF = -std::numeric_limits<double>::infinity();
// Tested with both signs, since a comparison with NaN is false whichever sign it has and the
// choice must not depend on it.
constexpr double NAN_VALUE = std::numeric_limits<double>::quiet_NaN();
// The CIGAR checks of the region's likelihood dumps on, and no debug output.
const DebugOutput CHECKED(DebugOutput::LIKELIHOODS, nullptr);
const DebugOutput QUIET;

// A window of reference bases at 1000 with a 3-base deletion after a repeat
// (the deletion can move left by one unit) and the reads of one test.
class RealignReads : public testing::Test {
protected:
    RealignReads() {
        // "CAG" repeated: deleting any one copy gives the same bases.
        ref = "TTGACCTGAAGTCCATGGTACAGCAGCAGCAGTTCGATCCAGTGACTTGACCAGTTGCAAGTCA";  // CAG x4 at 20
        // The copies start at 20, 23, 26 and 29. The reference has 64 bases and the alternate 61,
        // so the alternate's CIGAR is 26M3D35M.
        const int32_t del = 26;  // delete ref[26, 29): a CAG copy, not the leftmost
        alt = ref.substr(0, del) + ref.substr(del + 3);
        const GenomeLoc loc{1000, 1000 + int32_t(ref.size()), "chr1"};
        refHap = std::make_unique<Haplotype>(ref.c_str(), ref.size(), loc, true, 0,
                                             std::vector<CigarOp>{makeCigarOp(uint32_t(ref.size()), CIGAR_MATCH)});
        altHap = std::make_unique<Haplotype>(
            alt.c_str(), alt.size(), loc, false, 0,
            parseCigar(std::to_string(del) + "M3D" + std::to_string(alt.size() - del) + "M"));
        // The order fixes the meaning of the indices: 0 is the reference and 1 the alternate, both
        // in hapIndex and in the columns of a likelihood row.
        haps = {refHap.get(), altHap.get()};
    }

    // A clip of the alternate haplotype's bases [from, to), aligned as all matches.
    ReadSegment clipOfAlt(int32_t from, int32_t to) {
        // Offsets are used both in the haplotype and, after adding 1000, as reference positions,
        // so the read's own alignment knows nothing of the deletion: bases 4 to 50 become 46M at
        // 1004. Tests can then tell a realigned CIGAR from the original one.
        texts.push_back(alt.substr(size_t(from), size_t(to - from)));
        quals.emplace_back(size_t(to - from), 30);
        cigars.push_back({makeCigarOp(uint32_t(to - from), CIGAR_MATCH)});
        auto read = std::make_unique<Read>();
        read->name = "r";
        read->length = to - from;
        read->bases = texts.back().c_str();
        read->quals = quals.back().data();
        read->start = 1000 + uint32_t(from);
        read->end = read->start + uint32_t(to - from);
        read->cigar = cigars.back().data();
        read->cigarCount = 1;
        ReadSegment clip{read.get(), 0, to - from, read->start, read->end};
        // Moving the pointer leaves the Read where it is, so the clip built above still points to
        // it.
        reads.push_back(std::move(read));
        return clip;
    }

    std::string ref, alt;
    std::unique_ptr<Haplotype> refHap, altHap;
    std::vector<const Haplotype*> haps;
    // Deques, because appending to one leaves its elements in place: earlier reads keep pointers
    // into these texts, qualities and operations.
    std::deque<std::string> texts;
    std::deque<std::vector<uint8_t>> quals;
    std::deque<std::vector<CigarOp>> cigars;
    std::vector<std::unique_ptr<Read>> reads;
};

TEST_F(RealignReads, ReadAcrossADeletionGetsItLeftAligned) {
    std::vector<ReadSegment> clips{clipOfAlt(4, 50)};
    const Read* original = clips[0].read;
    // One row for each clip with one column for each haplotype; here the alternate is far more
    // likely.
    const std::vector<double> likelihoods{-20.0, -1.0};
    std::vector<std::unique_ptr<RealignedRead>> realigned(1);
    // The clip starts at base 4 of the haplotype, so the deletion at 26 first gives 22M3D24M.
    // Moved to 20 it gives 16M3D30M, with 46 read bases either way.
    realignReadChunk(haps, likelihoods.data(), *refHap, clips, 0, 1, CHECKED, realigned);
    ASSERT_TRUE(realigned[0]);
    EXPECT_EQ(realigned[0]->hapIndex, 1);
    EXPECT_EQ(realigned[0]->start, 1004u);
    // The deleted copy moves to the repeat's first copy at 20.
    EXPECT_EQ(cigarToString(std::vector<CigarOp>(realigned[0]->cigar, realigned[0]->cigar + realigned[0]->cigarCount)),
              "16M3D30M");
    // Realigning replaces the read in the clip, while the result vector owns the new read. The
    // original stays with the fixture.
    EXPECT_EQ(clips[0].read, realigned[0].get());
    EXPECT_NE(original, clips[0].read);
}

struct RowCase {
    const char* name;
    std::vector<double> row;
    int32_t hapIndex;      // -1: left alone
    double tolerance = 0;  // RealignOptions::bestTolerance
};

class RealignRow : public RealignReads, public testing::WithParamInterface<RowCase> {};

TEST_P(RealignRow, BestHaplotypeOrNone) {
    // Two clips with the range 1 to 2, so that work outside the range would show.
    std::vector<ReadSegment> clips{clipOfAlt(0, 20), clipOfAlt(30, 55)};
    const Read* before = clips[1].read;
    // Row of clip 0. On its own it would pick haplotype 0, so a row looked up from the start of
    // the range instead of the start of the matrix would give wrong answers for clip 1.
    std::vector<double> likelihoods{-1.0, -2.0};
    likelihoods.insert(likelihoods.end(), GetParam().row.begin(), GetParam().row.end());
    std::vector<std::unique_ptr<RealignedRead>> realigned(2);
    RealignOptions options;
    options.bestTolerance = GetParam().tolerance;
    realignReadChunk(haps, likelihoods.data(), *refHap, clips, 1, 2, QUIET, realigned, options);
    EXPECT_FALSE(realigned[0]);  // outside the range
    if (GetParam().hapIndex < 0) {
        EXPECT_FALSE(realigned[1]);
        // A clip left alone keeps its original read, so its alignment is still usable afterwards.
        EXPECT_EQ(clips[1].read, before);
    } else {
        ASSERT_TRUE(realigned[1]);
        EXPECT_EQ(realigned[1]->hapIndex, GetParam().hapIndex);
    }
}

// A later haplotype has to beat the earlier one by more than the tolerance. A lead of 5e-5 wins at
// tolerance 0 but not at 1e-4, while 2e-4 wins at both. A NaN leaves the clip alone even though
// the other column holds a finite -1, and so does a row without a finite value.
INSTANTIATE_TEST_SUITE_P(Rows, RealignRow,
                         testing::Values(RowCase{"NegativeNaN", {-NAN_VALUE, -1.0}, -1},
                                         RowCase{"PositiveNaN", {NAN_VALUE, -1.0}, -1},
                                         RowCase{"AllMinusInfinity", {REALIGN_NEG_INF, REALIGN_NEG_INF}, -1},
                                         RowCase{"TieGoesToTheFirst", {-3.0, -3.0}, 0},
                                         RowCase{"Second", {-9.0, -3.0}, 1},
                                         RowCase{"StrictlyLargerWins", {-3.0, -3.0 + 5e-5}, 1},
                                         RowCase{"WithinTheToleranceKeepsTheLower", {-3.0, -3.0 + 5e-5}, 0, 1e-4},
                                         RowCase{"BeyondTheTolerance", {-3.0, -3.0 + 2e-4}, 1, 1e-4},
                                         RowCase{"MinusInfinityFirstWithTolerance", {REALIGN_NEG_INF, -50.0}, 1, 1e-4}),
                         [](const testing::TestParamInfo<RowCase>& info) { return std::string(info.param.name); });

// The second tumor-normal caller's choice: the best and runner-up by more
// than 1e-4, then among the haplotypes within 0.2 of the best the one of
// the greatest weight (isRef + 1 - CIGAR operations).
struct TargetCase {
    const char* name;
    std::vector<double> row;
    // One weight for each column of the row, in the same order.
    std::vector<int32_t> weights;
    size_t target;
};

class SimplerTarget : public testing::TestWithParam<TargetCase> {};

TEST_P(SimplerTarget, ChoosesTheSimplestNearTheBest) {
    RealignOptions options;
    options.bestTolerance = 1e-4;
    options.simplicityWindow = 0.2;
    const TargetCase& c = GetParam();
    // The choice is tested on bare numbers, without reads or haplotypes, so the weights need not
    // belong to real CIGARs.
    EXPECT_EQ(realignTarget(c.row.data(), c.row.size(), c.weights, options), c.target);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SimplerTarget,
    testing::Values(TargetCase{"FewerOperationsWinAlthoughLessLikely", {-3.0, -2.9}, {1, -2}, 0},
                    TargetCase{"ReferenceAgainstThreeOperationsAtEqualLikelihood", {-3.0, -3.0}, {-2, 1}, 1},
                    TargetCase{"BeyondTheWindowTheBestStays", {-3.0, -2.7}, {1, -2}, 1},
                    TargetCase{"AllMinusInfinityGoesToTheFirst", {REALIGN_NEG_INF, REALIGN_NEG_INF}, {-2, 1}, 0},
                    TargetCase{"SingleHaplotype", {-5.0}, {-4}, 0},
                    TargetCase{"HighestWeightWithinTheWindow", {-3.0, -3.1, -3.15, -3.25}, {-2, -1, 0, 5}, 2}),
    [](const testing::TestParamInfo<TargetCase>& info) { return std::string(info.param.name); });

TEST(SimplicityWeight, ReferenceOneOperationIsOneAndEachOperationCostsOne) {
    const std::string bases = "ACGTACGTAC";
    const GenomeLoc loc{0, 10, "chr1"};
    const Haplotype ref(bases.c_str(), 10, loc, true, 0, {makeCigarOp(10, CIGAR_MATCH)});
    const Haplotype alt(bases.c_str(), 10, loc, false, 0, parseCigar("4M1I5M"));
    // An empty CIGAR weighs 0, as much as a single operation on a non-reference haplotype (0 + 1 -
    // 1). The insertion has three operations and weighs 0 + 1 - 3 = -2.
    const Haplotype bare(bases.c_str(), 10, loc, false, 0, {});
    EXPECT_EQ(haplotypeSimplicityWeight(ref), 1);
    EXPECT_EQ(haplotypeSimplicityWeight(alt), -2);
    EXPECT_EQ(haplotypeSimplicityWeight(bare), 0);
}

// The second caller's realignment of whole reads: hard clips for the bases
// outside the segment, left alignment only of a single indel.
class SecondCallerRealign : public RealignReads {
protected:
    // Starts from the default options and sets those in which this caller differs; the tests below
    // pass them on unchanged.
    SecondCallerRealign() {
        options.bestTolerance = 1e-4;
        options.scores = SWParameters(10, -15, -30, -5);
        options.simplicityWindow = 0.2;
        options.leftAlignReferenceCheck = true;
        options.leftAlignSingleIndelOnly = true;
        options.hardClipOutside = true;
        options.softClipEndInsertions = false;
        options.dropLeadingDeletion = true;
    }
    static std::string cigarOf(const RealignedRead& read) {
        return cigarToString(std::vector<CigarOp>(read.cigar, read.cigar + read.cigarCount));
    }
    RealignOptions options;
};

TEST_F(SecondCallerRealign, BasesOutsideTheSegmentBecomeHardClips) {
    std::vector<ReadSegment> clips{clipOfAlt(0, 50)};
    // Five bases are cut from each end of a 50-base read, and the reference start moves along with
    // the read start.
    clips[0].readStart = 5;
    clips[0].readEnd = 45;
    clips[0].refStart = 1005;
    const std::vector<double> likelihoods{-20.0, -1.0};
    std::vector<std::unique_ptr<RealignedRead>> realigned(1);
    realignReadChunk(haps, likelihoods.data(), *refHap, clips, 0, 1, CHECKED, realigned, options);
    ASSERT_TRUE(realigned[0]);
    // The single deletion is left-aligned to the repeat's first copy.
    EXPECT_EQ(cigarOf(*realigned[0]), "5H15M3D25M5H");
    // Hard-clipped bases are not stored, so they count neither in the length nor in the start.
    EXPECT_EQ(realigned[0]->length, 40);
    EXPECT_EQ(realigned[0]->start, 1005u);
}

TEST_F(SecondCallerRealign, TwoIndelsAreNotLeftAligned) {
    // The CAG copy at 26 deleted and a T inserted 16 bases after it.
    const std::string two = ref.substr(0, 26) + ref.substr(29, 16) + "T" + ref.substr(45);
    const GenomeLoc loc{1000, 1000 + int32_t(ref.size()), "chr1"};
    // 26 + 16 + 1 + 19 = 62 bases, which is the reference's 64 less three deleted and one
    // inserted.
    const Haplotype twoHap(two.c_str(), two.size(), loc, false, 0,
                           parseCigar("26M3D16M1I" + std::to_string(ref.size() - 45) + "M"));
    const std::vector<const Haplotype*> three{refHap.get(), altHap.get(), &twoHap};
    // The first 55 bases reach 12 past the insertion (55 - 26 - 16 - 1), which gives the final
    // 12M.
    texts.push_back(two.substr(0, 55));
    quals.emplace_back(55, 30);
    cigars.push_back({makeCigarOp(55, CIGAR_MATCH)});
    auto read = std::make_unique<Read>();
    read->name = "two";
    read->length = 55;
    read->bases = texts.back().c_str();
    read->quals = quals.back().data();
    read->start = 1000;
    read->end = 1055;
    read->cigar = cigars.back().data();
    read->cigarCount = 1;
    std::vector<ReadSegment> clips{ReadSegment{read.get(), 0, 55, 1000, 1055}};
    reads.push_back(std::move(read));
    const std::vector<double> likelihoods{-20.0, -20.0, -1.0};
    std::vector<std::unique_ptr<RealignedRead>> realigned(1);
    realignReadChunk(three, likelihoods.data(), *refHap, clips, 0, 1, CHECKED, realigned, options);
    ASSERT_TRUE(realigned[0]);
    EXPECT_EQ(realigned[0]->hapIndex, 2);
    // The deletion could slide from 26 to 20 as in the tests above, but stays because the
    // insertion makes it one of two indels.
    EXPECT_EQ(cigarOf(*realigned[0]), "26M3D16M1I12M");
}

}  // namespace
