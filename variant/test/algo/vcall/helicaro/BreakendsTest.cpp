// Breakend alleles: the site text of a soft-clip candidate, the haplotype
// the favouring reads support most, and the BNDHAP value of a site.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/haplotype/Haplotype.h"
#include "algo/vcall/core/Allele.h"
#include "algo/vcall/redividuza/Breakends.h"
#include "readdata/bam/BamRecord.h"

namespace {

constexpr double NAN_ = std::numeric_limits<double>::quiet_NaN();

TEST(BreakendText, DotOnTheClipSide) {
    EXPECT_EQ(breakendText(2, "GGTA", 'A'), ".GGTA");  // clip GGT, anchor A
    EXPECT_EQ(breakendText(3, "AGGT", 'A'), "AGGT.");  // anchor A, clip GGT
    EXPECT_EQ(breakendText(2, "GGTC", 'A'), ".GGTA");  // the reference base is the anchor
}

TEST(ChooseBreakendHaplotype, SumsOverReadsThatFavourTheAllele) {
    // Columns REF, ALT1 (haplotypes 1, 2), ALT2 (haplotype 3); four haplotypes.
    const std::vector<std::vector<int32_t>> haps = {{0}, {1, 2}, {3}};
    const std::vector<double> hap = {
        -5, -1, -3, -9,    // favours ALT1 by 4: haplotype 1 gains -1, haplotype 2 -3
        -5, -4, -0.5, -9,  // favours ALT1: 2 leads in sum (-3.5 against -5)
        -1, -1.1, -9, -9,  // ALT1 only 0.1 behind REF: not counted
        NAN_, 0, 0, 0,     // unused read
    };
    const std::vector<double> allele = {-5, -1, -9, -5, -0.5, -9, -1, -1.1, -9, NAN_, 0, 0};
    EXPECT_EQ(chooseBreakendHaplotype(1, 3, 4, 4, haps, hap.data(), allele.data()), 2);
    EXPECT_EQ(chooseBreakendHaplotype(1, 3, 0, 4, haps, hap.data(), allele.data()), 1);  // no read: the first
    EXPECT_EQ(chooseBreakendHaplotype(2, 3, 4, 4, haps, hap.data(), allele.data()), 3);
    const std::vector<std::vector<int32_t>> none = {{0}, {}};
    EXPECT_EQ(chooseBreakendHaplotype(1, 2, 4, 4, none, hap.data(), allele.data()), -1);
}

TEST(BreakendHaplotypes, AlignedPartAndEmptyItemsForOtherAlts) {
    // Haplotype 1: 3 clipped bases then 7 aligned; haplotype 2 the mirror.
    std::vector<std::unique_ptr<Haplotype>> haplotypes;
    const GenomeLoc loc{100, 107, "chr1"};
    haplotypes.push_back(std::make_unique<Haplotype>("ACGTACG", 7, loc, true, 0,
                                                     std::vector<CigarOp>{makeCigarOp(7, CIGAR_MATCH)}));
    haplotypes.push_back(std::make_unique<Haplotype>(
        "TTTACGTACG", 10, loc, false, 0, std::vector<CigarOp>{makeCigarOp(3, CIGAR_SOFT_CLIP), makeCigarOp(7, CIGAR_MATCH)}));
    haplotypes.push_back(std::make_unique<Haplotype>(
        "ACGTACGTTT", 10, loc, false, 0, std::vector<CigarOp>{makeCigarOp(7, CIGAR_MATCH), makeCigarOp(3, CIGAR_SOFT_CLIP)}));
    const std::string before = ".TTTA", after = "GTTT.", snp = "C";
    const std::vector<Allele> alts = {{before.data(), 5, 0}, {snp.data(), 1, 0}, {snp.data(), 0, 0}, {after.data(), 5, 0}};
    const std::vector<std::vector<int32_t>> haps = {{0}, {1}, {}, {}, {2}};
    EXPECT_EQ(breakendHaplotypes(alts, 0, haplotypes, haps, nullptr, nullptr),
              "ACGTACG|3S7M,,ACGTACG|7M3S");  // the dropped ALT has no item
    EXPECT_EQ(breakendHaplotypes({{snp.data(), 1, 0}}, 0, haplotypes, {{0}, {1}}, nullptr, nullptr), "");
}

}  // namespace
