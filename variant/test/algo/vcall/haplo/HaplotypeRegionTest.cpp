// The region machinery's parts that need no driver: piece ownership at shard
// edges, region and gap pieces, the given-allele intake and the assembly
// histograms' text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "algo/vcall/haplo/AssemblyMetrics.h"
#include "algo/vcall/haplo/RegionMachine.h"

namespace {

struct OwnCase {
    const char* name;
    uint32_t s, e, lastStart, lastEnd;
    bool owned;
};

class PieceOwnership : public testing::TestWithParam<OwnCase> {};

TEST_P(PieceOwnership, ShardOneThousandToTwoThousand) {
    const OwnCase& c = GetParam();
    EXPECT_EQ(shardOwnsPiece(c.s, c.e, 1000, 2000, c.lastStart, c.lastEnd), c.owned);
}

// Ends are exclusive: a piece that ends at 1000 is not in the shard that starts there. A piece
// starting at 2000 is owned when it continues one begun inside: after 1800 to 2000 it is, after
// the empty 2000 to 2000 it is not. A start at 2100 leaves a gap after 2000, and 2300 follows a
// piece that itself began at the shard's end, so neither is owned.
INSTANTIATE_TEST_SUITE_P(
    HaplotypeRegion, PieceOwnership,
    testing::Values(OwnCase{"EndsAtShardStart", 700, 1000, 1000, 1000, false},
                    OwnCase{"CrossesShardStart", 900, 1100, 1000, 1000, true},
                    OwnCase{"Inside", 1200, 1500, 1000, 1100, true},
                    OwnCase{"ContinuesPieceBegunInside", 2000, 2300, 1800, 2000, true},
                    OwnCase{"AfterGapPastEnd", 2100, 2300, 1800, 2000, false},
                    OwnCase{"SecondPastEnd", 2300, 2600, 2000, 2300, false},
                    OwnCase{"AfterTrailingGap", 2000, 2300, 2000, 2000, false}),
    [](const testing::TestParamInfo<OwnCase>& info) { return std::string(info.param.name); });

TEST(HaplotypeRegion, GapPiecesOfAtMostTheRegionSize) {
    using Pieces = std::vector<std::pair<uint32_t, uint32_t>>;
    // Cuts are counted from the given start, not from a grid, and the last piece takes the 50
    // bases left over.
    EXPECT_EQ(cutPieces(1000, 1650, 300), (Pieces{{1000, 1300}, {1300, 1600}, {1600, 1650}}));
    EXPECT_EQ(cutPieces(5, 5, 300), Pieces{});
}

TEST(HaplotypeRegion, GapPiecesOnTheGridOfCells) {
    using Pieces = std::vector<GapPiece>;
    // Cells lie on multiples of the size, whatever the piece's own start: 1320 is in the cell 1200
    // to 1500, so the first cut comes at 1500 and not at 1620. The last piece ends at 1970 but
    // keeps its full cell up to 2100.
    EXPECT_EQ(cutGapPieces(1320, 1970, 0, 200000, 300),
              (Pieces{{1320, 1500, 1200, 1500}, {1500, 1800, 1500, 1800}, {1800, 1970, 1800, 2100}}));
    // Cells end at the interval's edges.
    EXPECT_EQ(cutGapPieces(1250, 1380, 1250, 1380, 300), (Pieces{{1250, 1380, 1250, 1380}}));
    EXPECT_EQ(cutGapPieces(1010, 1250, 1010, 1250, 100),
              (Pieces{{1010, 1100, 1010, 1100}, {1100, 1200, 1100, 1200}, {1200, 1250, 1200, 1250}}));
    EXPECT_EQ(cutGapPieces(5, 5, 0, 100, 300), Pieces{});
}

TEST(HaplotypeRegion, GapCutAnywhereKeepsEveryPositionsCell) {
    // Windows and shards end gap tasks anywhere: a position's cell (where its
    // evidence comes from) must not depend on it.
    const uint32_t from = 1320, to = 2410, lo = 1100, hi = 2450, size = 300;
    // A position in no piece gives 0, 0, which can't be a cell above lo, so a hole left at the
    // split shows as a mismatch.
    const auto cellOf = [](const std::vector<GapPiece>& pieces, uint32_t p) {
        for (const GapPiece& piece : pieces)
            if (piece.start <= p && p < piece.end) return std::make_pair(piece.cellStart, piece.cellEnd);
        return std::make_pair(0u, 0u);
    };
    const std::vector<GapPiece> whole = cutGapPieces(from, to, lo, hi, size);
    // Steps of 7 from 1321 pass 1500 as 1496 and 1503 and miss the later cell edges too, so each
    // split falls inside a cell and both halves have to name that same cell.
    for (uint32_t split = from + 1; split < to; split += 7) {
        std::vector<GapPiece> parts = cutGapPieces(from, split, lo, hi, size);
        const std::vector<GapPiece> rest = cutGapPieces(split, to, lo, hi, size);
        parts.insert(parts.end(), rest.begin(), rest.end());
        for (uint32_t p = from; p < to; ++p) {
            ASSERT_EQ(cellOf(parts, p), cellOf(whole, p)) << "split " << split << " position " << p;
            ASSERT_LE(cellOf(whole, p).second - cellOf(whole, p).first, size);
        }
    }
}

struct GivenCase {
    const char* name;
    const char* filter;
    const char* ref;
    const char* alt;
    bool kept;
    uint32_t pos;  // of the entry, the record being at 100
    const char* keptRef;
    const char* keptAlt;  // first entry; "" for REF-only
};

class GivenIntake : public testing::TestWithParam<GivenCase> {};

TEST_P(GivenIntake, Entries) {
    const GivenCase& c = GetParam();
    CandidateMap candidates;
    const bool kept = addGivenRecord(100, c.filter, c.ref, int32_t(strlen(c.ref)), c.alt, int32_t(strlen(c.alt)), 110,
                                     candidates);
    ASSERT_EQ(kept, c.kept);
    // For a refused case the expected position and alleles are not read.
    if (!kept) {
        EXPECT_TRUE(candidates.empty());
        return;
    }
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates.begin()->first, c.pos);
    const CandidateAllele& first = candidates.begin()->second.front();
    EXPECT_EQ(first.haplotype, -1);
    EXPECT_EQ(first.ref, c.keptRef);
    EXPECT_EQ(first.alt, c.keptAlt);
}

// Common ends are trimmed before common starts, with at least one base left in each allele. ACGT
// to ACT loses the last T, then the first A, which gives CG to C at 101; starts first would give
// GT to T at 102. StarDropped also shows lower-case bases kept in upper case. The 12-base REF
// reaches 112, past the 110 that the test passes.
INSTANTIATE_TEST_SUITE_P(
    HaplotypeRegion, GivenIntake,
    testing::Values(GivenCase{"SuffixThenPrefix", "PASS", "ACGT", "ACT", true, 101, "CG", "C"},
                    GivenCase{"LowQualIgnored", "LowQual", "A", "C", false, 0, "", ""},
                    GivenCase{"AltDotRefOnly", ".", "GAT", ".", true, 100, "G", ""},
                    GivenCase{"NonRefOnlyRefOnly", "PASS", "TA", "<NON_REF>", true, 100, "T", ""},
                    GivenCase{"StarDropped", "PASS", "ac", "*,ag", true, 101, "C", "G"},
                    GivenCase{"PastPaddedWindow", "PASS", "ACGTACGTACGT", "A", false, 0, "", ""},
                    GivenCase{"SameAsReference", "PASS", "AC", "AC", false, 0, "", ""}),
    [](const testing::TestParamInfo<GivenCase>& info) { return std::string(info.param.name); });

TEST(AssemblyMetrics, ZeroHistogramsText) {
    std::string expected = "hist_org_hcnt : \n";
    // A tab follows each zero, the last one included, and the calls must come in the order of the
    // text they append to.
    const auto zeros = [&expected](int n) {
        for (int i = 0; i < n; ++i) expected += "0\t";
    };
    zeros(129);
    expected += "\ntot_cnt=0\nhist_unmatched_read_ratio : \n";
    zeros(101);
    expected += "\ntot_cnt=0\nhist_hcnt : \n";
    zeros(129);
    expected += "\ntot_cnt=0\nhist_poor_read_ratio : \n";
    zeros(101);
    expected += "\ntot_cnt=0\n";
    EXPECT_EQ(AssemblyMetrics().text(), expected);
}

}  // namespace
