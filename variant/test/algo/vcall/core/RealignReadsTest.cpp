// realignReadChunk: which clips are realigned, to which haplotype, and the
// CIGAR a read gets through its haplotype.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/haplotype/CigarUtils.h"
#include "algo/assembler/haplotype/Haplotype.h"
#include "algo/vcall/core/HapReads.h"
#include "algo/vcall/core/RealignReads.h"
#include "readdata/read/ReadSegment.h"

namespace {

constexpr double REALIGN_NEG_INF = -std::numeric_limits<double>::infinity();
constexpr double NAN_VALUE = std::numeric_limits<double>::quiet_NaN();

// A window of reference bases at 1000 with a 3-base deletion after a repeat
// (the deletion can move left by one unit) and the reads of one test.
class RealignReads : public testing::Test {
protected:
    RealignReads() {
        // "CAG" repeated: deleting any one copy gives the same bases.
        ref = "TTGACCTGAAGTCCATGGTACAGCAGCAGCAGTTCGATCCAGTGACTTGACCAGTTGCAAGTCA";  // CAG x4 at 20
        const int32_t del = 26;  // delete ref[26, 29): a CAG copy, not the leftmost
        alt = ref.substr(0, del) + ref.substr(del + 3);
        const GenomeLoc loc{1000, 1000 + int32_t(ref.size()), "chr1"};
        refHap = std::make_unique<Haplotype>(ref.c_str(), ref.size(), loc, true, 0,
                                             std::vector<CigarOp>{makeCigarOp(uint32_t(ref.size()), CIGAR_MATCH)});
        altHap = std::make_unique<Haplotype>(
            alt.c_str(), alt.size(), loc, false, 0,
            parseCigar(std::to_string(del) + "M3D" + std::to_string(alt.size() - del) + "M"));
        haps = {refHap.get(), altHap.get()};
    }

    // A clip of the alternate haplotype's bases [from, to), aligned as all matches.
    ReadSegment clipOfAlt(int32_t from, int32_t to) {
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
        reads.push_back(std::move(read));
        return clip;
    }

    std::string ref, alt;
    std::unique_ptr<Haplotype> refHap, altHap;
    std::vector<const Haplotype*> haps;
    std::deque<std::string> texts;
    std::deque<std::vector<uint8_t>> quals;
    std::deque<std::vector<CigarOp>> cigars;
    std::vector<std::unique_ptr<Read>> reads;
};

TEST_F(RealignReads, ReadAcrossADeletionGetsItLeftAligned) {
    std::vector<ReadSegment> clips{clipOfAlt(4, 50)};
    const Read* original = clips[0].read;
    const std::vector<double> likelihoods{-20.0, -1.0};
    std::vector<std::unique_ptr<RealignedRead>> realigned(1);
    realignReadChunk(haps, likelihoods.data(), *refHap, clips, 0, 1, 16, realigned);
    ASSERT_TRUE(realigned[0]);
    EXPECT_EQ(realigned[0]->hapIndex, 1);
    EXPECT_EQ(realigned[0]->start, 1004u);
    // The deleted copy moves to the repeat's first copy at 20.
    EXPECT_EQ(cigarToString(std::vector<CigarOp>(realigned[0]->cigar, realigned[0]->cigar + realigned[0]->cigarCount)),
              "16M3D30M");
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
    std::vector<ReadSegment> clips{clipOfAlt(0, 20), clipOfAlt(30, 55)};
    const Read* before = clips[1].read;
    std::vector<double> likelihoods{-1.0, -2.0};
    likelihoods.insert(likelihoods.end(), GetParam().row.begin(), GetParam().row.end());
    std::vector<std::unique_ptr<RealignedRead>> realigned(2);
    RealignOptions options;
    options.bestTolerance = GetParam().tolerance;
    realignReadChunk(haps, likelihoods.data(), *refHap, clips, 1, 2, 0, realigned, options);
    EXPECT_FALSE(realigned[0]);  // outside the range
    if (GetParam().hapIndex < 0) {
        EXPECT_FALSE(realigned[1]);
        EXPECT_EQ(clips[1].read, before);
    } else {
        ASSERT_TRUE(realigned[1]);
        EXPECT_EQ(realigned[1]->hapIndex, GetParam().hapIndex);
    }
}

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

}  // namespace
