/*
 * Table-driven checks of the CIGAR helpers: parsing, left-aligning indels, trimming to a range of
 * the read, combining a read's CIGAR with that of its haplotype, and aligning a haplotype to the
 * reference. Each group has a case struct, a parameterised test that makes one call, and a list of
 * named cases. Input goes through parseCigar and results are compared as text, so the parsing
 * cases support all the others.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "algo/assembler/haplotype/CigarUtils.h"
#include "readdata/read/Read.h"

namespace {

// Comparing text makes a failure readable, and an empty CIGAR shows as "".
std::string text(const std::vector<CigarOp>& c) {
    return cigarToString(c);
}

struct ParseCase {
    const char* name;
    std::string input;
    const char* want;  // "" for the empty (invalid) result
};

class ParseCigar : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseCigar, ParsesOrRefuses) {
    EXPECT_EQ(text(parseCigar(GetParam().input)), GetParam().want);
}

// A length has 28 bits, so 268435455 is the largest accepted. The limit also holds after equal
// neighbours are merged: 268435455M1M would add up to 2^28 and is refused. A blank is accepted in
// front but not at the end.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseCigar,
    ::testing::Values(ParseCase{"empty", "", ""}, ParseCase{"star", "*", ""}, ParseCase{"zero", "0M", ""},
                      ParseCase{"lowercase", "5m", ""}, ParseCase{"negative", "-5M", ""},
                      ParseCase{"no_letter", "5", ""}, ParseCase{"trailing_number", "5M3", ""},
                      ParseCase{"trailing_blank", "5M ", ""}, ParseCase{"leading_blank", " 5M", "5M"},
                      ParseCase{"merges", "5M3M2I", "8M2I"},
                      ParseCase{"all_letters", "1M1I1D1N1S1H1P1=1X1B", "1M1I1D1N1S1H1P1=1X1B"},
                      ParseCase{"max_length", "268435455M", "268435455M"}, ParseCase{"length_2_28", "268435456M", ""},
                      ParseCase{"huge_length", "99999999999999999999M", ""},
                      ParseCase{"merge_overflow", "268435455M1M", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// With requireRefMatch set, an indel may move only across read bases that equal the reference.
struct LeftAlignCase {
    const char* name;
    const char* ref;
    const char* read;
    const char* cigar;
    bool requireRefMatch;
    const char* want;
};

class LeftAlign : public ::testing::TestWithParam<LeftAlignCase> {};

TEST_P(LeftAlign, MovesIndelsAfterOneMatchRun) {
    const LeftAlignCase& c = GetParam();
    // The same vector serves as input and output below, so this also checks that the function
    // copes with overwriting its own input.
    std::vector<CigarOp> cigar = parseCigar(c.cigar);
    // In place, as the haplotype path calls it.
    leftAlignCigarSequentially(cigar, c.ref, 0, c.read, 0, 0, 0, cigar, c.requireRefMatch);
    EXPECT_EQ(text(cigar), c.want);
}

// In deletion_in_run, dropping the last C of ACCCT leaves the same read as dropping the first, so
// 3M1D1M becomes 1M1D3M. An insertion can reach the very start, as in 1I4M, but one behind a soft
// clip and a match stays. The last two cases share their input: the read's G over the reference T
// is crossed without requireRefMatch and stops the move with it.
INSTANTIATE_TEST_SUITE_P(
    Cases, LeftAlign,
    ::testing::Values(LeftAlignCase{"deletion_in_run", "ACCCT", "ACCT", "3M1D1M", false, "1M1D3M"},
                      LeftAlignCase{"after_soft_clip_stays", "AAAAAAAA", "AAAAAAAAAAA", "3S2M1I5M", false, "3S2M1I5M"},
                      LeftAlignCase{"insertion_in_run", "ACGTTTA", "ACGTTTTA", "5M1I2M", false, "3M1I4M"},
                      LeftAlignCase{"insertion_to_start", "AAAC", "AAAAC", "3M1I1M", false, "1I4M"},
                      LeftAlignCase{"dinucleotide_deletion", "GCACACAT", "GCACAT", "5M2D1M", false, "1M2D5M"},
                      LeftAlignCase{"second_indel_after_first", "ACCGTTTA", "ACGTTA", "2M1D2M1D2M", false,
                                    "1M1D2M1D3M"},
                      LeftAlignCase{"no_repeat", "ACGTA", "ACTA", "2M1D2M", false, "2M1D2M"},
                      LeftAlignCase{"insertion_over_mismatch", "ACGTA", "ACGGGA", "4M1I1M", false, "2M1I3M"},
                      LeftAlignCase{"ref_match_stops_insertion", "ACGTA", "ACGGGA", "4M1I1M", true, "4M1I1M"}),
    [](const auto& info) { return std::string(info.param.name); });

// start and end count read bases, with end exclusive, so deletions take up no room in the range.
struct TrimCase {
    const char* name;
    const char* cigar;
    int32_t start, end;
    const char* want;
};

class TrimCigar : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimCigar, CutsToQueryRange) {
    std::vector<CigarOp> cigar = parseCigar(GetParam().cigar);
    CigarUtils::trimCigar(cigar, GetParam().start, GetParam().end);
    EXPECT_EQ(text(cigar), GetParam().want);
}

// A deletion on the border of the range is kept on either side: 10M5D10M gives 5D10M for 10 to 20
// and 10M5D for 0 to 10. An operation that crosses the border is cut, so 2 to 6 of 4M4I4M gives
// 2M2I.
INSTANTIATE_TEST_SUITE_P(Cases, TrimCigar,
                         ::testing::Values(TrimCase{"after_deletion", "10M5D10M", 10, 20, "5D10M"},
                                           TrimCase{"before_deletion", "10M5D10M", 0, 10, "10M5D"},
                                           TrimCase{"inside", "10M5D10M", 3, 13, "7M5D3M"},
                                           TrimCase{"insertion_cut", "4M4I4M", 2, 6, "2M2I"},
                                           TrimCase{"starts_at_insertion", "4M2I4M", 4, 8, "2I2M"},
                                           TrimCase{"empty_range", "5M", 2, 2, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// offset is where the read starts on the haplotype; wantOffset is the matching start on the
// reference, counted from the haplotype's start.
struct ApplyCase {
    const char* name;
    const char* read;
    const char* hap;
    int offset;
    const char* want;
    int wantOffset;
};

class ApplyCigar : public ::testing::TestWithParam<ApplyCase> {};

TEST_P(ApplyCigar, ComposesReadAndHaplotype) {
    const ApplyCase& c = GetParam();
    std::vector<CigarOp> out;
    EXPECT_EQ(applyCigarToCigar(parseCigar(c.read), parseCigar(c.hap), out, c.offset), c.wantOffset);
    EXPECT_EQ(text(out), c.want);
}

// In deletion_before_read the read starts after two haplotype bases and the three deleted ones,
// hence 2 + 3 = 5. A deletion at the read's start is dropped and moves the start instead, giving
// 4M at 1. A read deletion over inserted haplotype bases cancels out to 4M. Past the haplotype's
// end the bases count as matches, so offset 6 on 4M2D becomes 8.
INSTANTIATE_TEST_SUITE_P(Cases, ApplyCigar,
                         ::testing::Values(ApplyCase{"deletion_inside_read", "5M", "2M3D3M", 0, "2M3D3M", 0},
                                           ApplyCase{"deletion_before_read", "5M", "2M3D3M", 2, "5M", 5},
                                           ApplyCase{"leading_read_deletion", "1D4M", "5M", 0, "4M", 1},
                                           ApplyCase{"haplotype_insertion", "6M", "2M2I4M", 0, "2M2I2M", 0},
                                           ApplyCase{"read_insertion", "2M1I2M", "10M", 3, "2M1I2M", 3},
                                           ApplyCase{"read_deletion_over_hap_insertion", "2M2D2M", "2M2I4M", 0, "4M",
                                                     0},
                                           ApplyCase{"offset_past_haplotype", "3M", "4M2D", 6, "3M", 8},
                                           ApplyCase{"empty_read", "", "3M2D3M", 4, "", 6}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HaplotypeCigar, DefaultsAndPadding) {
    // With these scores one mismatch at -150 costs less than an insertion plus a deletion, which
    // open two gaps at -260 each.
    EXPECT_EQ(defaultSWParameters.matchScore, 200);
    EXPECT_EQ(defaultSWParameters.mismatchScore, -150);
    EXPECT_EQ(defaultSWParameters.gapOpen, -260);
    EXPECT_EQ(defaultSWParameters.gapExtend, -11);
    EXPECT_EQ(std::string(SWPadding), std::string(10, 'N'));
}

struct HapCase {
    const char* name;
    const char* ref;
    const char* hap;
    const char* want;
};

class HaplotypeCigar : public ::testing::TestWithParam<HapCase> {};

TEST_P(HaplotypeCigar, AlignsPaddedHaplotype) {
    const HapCase& c = GetParam();
    // Starts with one element so that the test also shows that old content is replaced and not
    // added to.
    std::vector<CigarOp> cigar{1};
    ASSERT_TRUE(computeHaplotypeCigar(c.ref, static_cast<int32_t>(std::strlen(c.ref)), c.hap,
                                      static_cast<int32_t>(std::strlen(c.hap)), cigar));
    EXPECT_EQ(text(cigar), c.want);
}

// The run of six A begins at offset 24, which is why the homopolymer cases below expect their
// indel after 24M.
const char* const REF40 = "ACGTTGCAAGCTTGACCATGGCATAAAAAACGTGGATCCA";

// The lengths must add up on both sides: 24M1D15M covers 40 reference and 39 haplotype bases,
// 24M1I16M covers 40 and 41. An empty haplotype is a single deletion of the whole reference, 40D.
INSTANTIATE_TEST_SUITE_P(
    Cases, HaplotypeCigar,
    ::testing::Values(HapCase{"equal", REF40, REF40, "40M"}, HapCase{"empty", REF40, "", "40D"},
                      HapCase{"snp", REF40, "ACGTTGCAAGCTTGACCATGTCATAAAAAACGTGGATCCA", "40M"},
                      // A deletion of one A of the homopolymer lands on its first base.
                      HapCase{"homopolymer_deletion", REF40, "ACGTTGCAAGCTTGACCATGGCATAAAAACGTGGATCCA", "24M1D15M"},
                      HapCase{"homopolymer_insertion", REF40, "ACGTTGCAAGCTTGACCATGGCATAAAAAAACGTGGATCCA", "24M1I16M"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
