// The arithmetic and read rules of VErad's calls on hand-made inputs: the
// diploid model (worked example, cached against computing form), the offset
// statistics, the genotype pick, mate-overlap resolution, the choice of one
// of two overlapping mates, the usable span, the read-quality check and the
// near-indel marks; and two picks of the decision on a whole engine over a
// small BAM (a tie between alleles, the reads the contamination test keeps).
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/onco/verad/VEradDecision.h"
#include "algo/onco/VEradFixture.h"
#include "algo/onco/verad/VEradWalk.h"
#include "algo/onco/power/VarAlleleDiploidModel.h"
#include "readdata/bam/BamTestRecords.h"
#include "readdata/read/BAMRead.h"
#include "support/DriverRun.h"
#include "support/TestSupport.h"

namespace {

const std::vector<std::string> CONTIGS = {"chr1"};

// A read from one SAM line (no read group).
std::unique_ptr<BAMRead> samRead(const std::string& line) {
    return std::make_unique<BAMRead>(bamtest::recordFromSam(line, CONTIGS), nullptr, false);
}

// --- diploid model -------------------------------------------------------------

struct ModelCase {
    const char* name;
    double x;
    double added[10];  // AA AC CC AG CG GG AT CT GT TT
};

// Anchor A, observed C at quality 30, e = 0.
const ModelCase MODEL_CASES[] = {
    {"LowPartnerFraction",
     0.02,
     {-3.477121, -1.692361, -0.000435, -3.477121, -0.301320, -3.477121, -3.477121, -0.301320, -3.477121, -3.477121}},
    {"Half",
     0.5,
     {-3.477121, -0.301320, -0.000435, -3.477121, -0.301320, -3.477121, -3.477121, -0.301320, -3.477121, -3.477121}},
};

class DiploidModelExample : public testing::TestWithParam<ModelCase> {};

TEST_P(DiploidModelExample, AddsTheWorkedValuesInBothForms) {
    const ModelCase& c = GetParam();
    const VarAlleleDiploidModel computing(c.x, 0);
    const VarAlleleDiploidModelWithCache cached(c.x, 0);
    for (const DiploidLikelihoodModel* model : {static_cast<const DiploidLikelihoodModel*>(&computing),
                                                static_cast<const DiploidLikelihoodModel*>(&cached)}) {
        double lik[10] = {};
        model->addBaseLikelihoods(0, 1, 30, lik);
        for (int g = 0; g < 10; ++g) EXPECT_NEAR(lik[g], c.added[g], 1e-6) << "genotype " << g;
        // A second base accumulates.
        model->addBaseLikelihoods(0, 1, 30, lik);
        for (int g = 0; g < 10; ++g) EXPECT_NEAR(lik[g], 2 * c.added[g], 2e-6) << "genotype " << g;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DiploidModelExample, testing::ValuesIn(MODEL_CASES),
                         [](const testing::TestParamInfo<ModelCase>& info) { return std::string(info.param.name); });

TEST(DiploidModel, CacheEqualsComputingFormEverywhere) {
    for (const double x : {0.0, 0.02, 0.5}) {
        const VarAlleleDiploidModel computing(x, 0);
        const VarAlleleDiploidModelWithCache cached(x, 0);
        for (uint8_t anchor = 0; anchor < 4; ++anchor)
            for (uint8_t base = 0; base < 4; ++base)
                for (int q = 0; q < 256; ++q) {
                    double a[10] = {}, b[10] = {};
                    computing.addBaseLikelihoods(anchor, base, uint8_t(q), a);
                    cached.addBaseLikelihoods(anchor, base, uint8_t(q), b);
                    for (int g = 0; g < 10; ++g) {
                        ASSERT_EQ(a[g], b[g]) << "x " << x << " anchor " << int(anchor) << " base " << int(base)
                                              << " q " << q << " genotype " << g;
                        // Quality 0 carries no information.
                        if (q == 0) {
                            ASSERT_NEAR(a[g], 0, 1e-12);
                        }
                    }
                }
    }
}

TEST(DiploidModel, NoPartnerMakesTheAnchorHeterozygoteHomozygous) {
    double none[10] = {}, half[10] = {};
    VarAlleleDiploidModel(0, 0).addBaseLikelihoods(2, 0, 25, none);  // anchor G, observed A
    VarAlleleDiploidModel(0.5, 0).addBaseLikelihoods(2, 0, 25, half);
    for (const int g : {3, 4, 8}) EXPECT_NEAR(none[g], none[5], 1e-12) << g;  // AG, CG, GT as GG
    for (const int g : {0, 1, 2, 5, 6, 7, 9}) EXPECT_EQ(none[g], half[g]) << g;  // no anchor allele, or hom
}

// --- genotype pick ---------------------------------------

TEST(BestGenotype, ALaterGenotypeWithinTheToleranceWins) {
    struct Case {
        double likelihoods[10];
        int best;
    } cases[] = {
        {{-1, -2, -3, -4, -5, -6, -7, -8, -9, -10}, 0},
        {{-5, -5, -5, -5, -5, -5, -5, -5, -5, -5}, 9},
        {{-5, -5 - 5e-9, -9, -9, -9, -9, -9, -9, -9, -9}, 1},
        {{-5, -5 - 2e-8, -9, -9, -9, -9, -9, -9, -9, -9}, 0},
        {{-9, -9, -9, -1, -9, -9, -9, -9, -9, -2}, 3},
    };
    for (const Case& c : cases) EXPECT_EQ(bestGenotype(c.likelihoods), c.best) << c.likelihoods[1];
}

// --- mate overlaps -------------------------------------------------------------

struct OverlapCase {
    const char* name;
    // Two entries of one read name: base (4 = deletion), quality.
    uint8_t base1, quality1, base2, quality2;
    bool preferNonRef;
    bool kept1, kept2;
};

// The reference is A (0).
const OverlapCase OVERLAP_CASES[] = {
    {"AgreeSecondBetter", 1, 20, 1, 30, false, false, true},
    {"AgreeTieKeepsFirst", 1, 30, 1, 30, false, true, false},
    {"BothDeletions", 4, 60, 4, 60, true, true, false},
    {"DisagreeDropsBoth", 0, 30, 1, 30, false, false, false},
    {"DisagreePrefersTheAlternative", 0, 30, 1, 20, true, false, true},
    {"DisagreeNewReferenceLoses", 1, 20, 0, 40, true, true, false},
    {"DeletionBeatsTheReference", 0, 30, 4, 60, true, false, true},
    {"TwoAlternativesKeepTheLater", 1, 30, 2, 30, true, false, true},
};

VEradPileupEntry entry(const Read* read, uint8_t base, uint8_t quality) {
    const bool deletion = base == 4;
    return {deletion ? 0u : ENTRY_HAS_BASE, 0.0, read, deletion ? uint8_t(0) : base, quality};
}

class MateOverlaps : public testing::TestWithParam<OverlapCase> {};

TEST_P(MateOverlaps, KeptBits) {
    const OverlapCase& c = GetParam();
    Read mate, other;
    mate.name = "pair";
    other.name = "single";
    std::vector<VEradPileupEntry> pileup = {entry(&mate, c.base1, c.quality1), entry(&other, 2, 10),
                                            entry(&mate, c.base2, c.quality2)};
    std::vector<int32_t> scratch;
    resolveMateOverlaps(pileup, 0, c.preferNonRef, scratch);
    EXPECT_EQ(bool(pileup[0].flags & ENTRY_KEPT), c.kept1);
    EXPECT_TRUE(pileup[1].flags & ENTRY_KEPT);
    EXPECT_EQ(bool(pileup[2].flags & ENTRY_KEPT), c.kept2);
}

INSTANTIATE_TEST_SUITE_P(Table, MateOverlaps, testing::ValuesIn(OVERLAP_CASES),
                         [](const testing::TestParamInfo<OverlapCase>& info) { return std::string(info.param.name); });

TEST(MateOverlaps, ANameThatLeftTheTableStartsAfresh) {
    Read mate;
    mate.name = "pair";
    std::vector<VEradPileupEntry> pileup = {entry(&mate, 0, 30), entry(&mate, 1, 30), entry(&mate, 2, 30)};
    std::vector<int32_t> scratch;
    resolveMateOverlaps(pileup, 0, false, scratch);
    EXPECT_FALSE(pileup[0].flags & ENTRY_KEPT);
    EXPECT_FALSE(pileup[1].flags & ENTRY_KEPT);
    EXPECT_TRUE(pileup[2].flags & ENTRY_KEPT);
}

// --- one of two overlapping mates (coverage and initial LOD passes) -----------

struct MateCase {
    const char* name;
    MateView first, second;
    int off, on;  // the counted mate without and with the preference for non-reference
};

constexpr MateView B(uint8_t base, uint8_t quality) {
    return {MateView::BASE, base, quality};
}
constexpr MateView DEL{MateView::DELETION, 0, 0};
constexpr MateView NONE{};

// The reference is C (1).
const MateCase MATE_CASES[] = {
    {"SameBaseHigherQuality", B(2, 20), B(2, 30), 2, 2},
    {"SameBaseTieToTheFirst", B(2, 30), B(2, 30), 1, 1},
    {"DifferentSecondIsReference", B(2, 30), B(1, 30), 0, 1},
    {"DifferentFirstIsReference", B(1, 30), B(2, 30), 0, 2},
    {"DifferentNeitherReference", B(2, 30), B(3, 30), 0, 2},
    {"BaseThenDeletion", B(2, 30), DEL, 0, 0},
    {"BaseAlone", B(2, 30), NONE, 1, 1},
    {"DeletionThenAlternative", DEL, B(2, 30), 0, 2},
    {"DeletionThenReference", DEL, B(1, 30), 0, 0},
    {"SecondAlone", NONE, B(1, 30), 2, 2},
    {"TwoDeletions", DEL, DEL, 0, 0},
    {"Nothing", NONE, NONE, 0, 0},
};

class OverlappingMates : public testing::TestWithParam<MateCase> {};

TEST_P(OverlappingMates, CountedMate) {
    const MateCase& c = GetParam();
    EXPECT_EQ(countedMate(c.first, c.second, 1, false), c.off);
    EXPECT_EQ(countedMate(c.first, c.second, 1, true), c.on);
}

INSTANTIATE_TEST_SUITE_P(Table, OverlappingMates, testing::ValuesIn(MATE_CASES),
                         [](const testing::TestParamInfo<MateCase>& info) { return std::string(info.param.name); });

// --- usable span ---------------------------------------------------------------

struct SpanCase {
    const char* name;
    int flag;
    int32_t mateStart1, insertSize;  // the read is 100M at 1001 (0-based 1000)
    uint32_t s, e;
};

const SpanCase SPAN_CASES[] = {
    {"ReverseClippedAtTheMateStart", 0x1 | 0x10, 1021, -80, 1020, 1100},
    {"ForwardClippedAtTheFragmentEnd", 0x1 | 0x20, 1001, 80, 1000, 1080},
    {"ForwardLongFragmentKept", 0x1 | 0x20, 1001, 101, 1000, 1100},
    {"ReverseAnyNegativeSize", 0x1 | 0x10, 1051, -300, 1050, 1100},
    {"SameOrientationKept", 0x1 | 0x10 | 0x20, 1021, -80, 1000, 1100},
    {"MateUnmappedKept", 0x1 | 0x10 | 0x8, 1021, -80, 1000, 1100},
    {"ZeroSizeKept", 0x1 | 0x20, 1001, 0, 1000, 1100},
};

class UsableSpan : public testing::TestWithParam<SpanCase> {};

TEST_P(UsableSpan, Range) {
    const SpanCase& c = GetParam();
    const auto read = samRead("r\t" + std::to_string(c.flag) + "\tchr1\t1001\t60\t100M\t=\t" +
                              std::to_string(c.mateStart1) + "\t" + std::to_string(c.insertSize) + "\t" +
                              std::string(100, 'A') + "\t" + std::string(100, 'I'));
    uint32_t s = 0, e = 0;
    EXPECT_TRUE(fragmentSpan(*read, 0, 5000, s, e));
    EXPECT_EQ(s, c.s);
    EXPECT_EQ(e, c.e);
    // The window clips too.
    EXPECT_TRUE(fragmentSpan(*read, 1030, 1060, s, e));
    EXPECT_EQ(s, std::max(1030u, c.s));
    EXPECT_EQ(e, std::min(1060u, c.e));
}

INSTANTIATE_TEST_SUITE_P(Table, UsableSpan, testing::ValuesIn(SPAN_CASES),
                         [](const testing::TestParamInfo<SpanCase>& info) { return std::string(info.param.name); });

// --- read-quality check and near-indel marks -----------------------------------

struct NoisyCase {
    const char* name;
    std::string cigar;
    int mismatches;      // bases changed from the reference at quality 20, then one at `lastQuality`
    int lastQuality;     // 0: none
    std::string aux;     // extra SAM aux field
    bool noisy;
};

const NoisyCase NOISY_CASES[] = {
    {"Clean", "100M", 0, 0, "", false},
    {"ThirtyClippedOfHundred", "30S70M", 0, 0, "", true},
    {"FortyClippedOfHundred", "20S60M20S", 0, 0, "", true},
    {"TwentyNineClipped", "29S71M", 0, 0, "", false},
    {"MismatchSumHundred", "100M", 5, 0, "", false},
    {"MismatchSumHundredAndOne", "100M", 5, 1, "", true},
    {"UniqueMappingTagIsFine", "100M", 0, 0, "\tXT:A:U", false},
    {"MateRescuedTag", "100M", 0, 0, "\tXT:A:M", true},
};

class NoisyRead : public testing::TestWithParam<NoisyCase> {};

TEST_P(NoisyRead, Check) {
    const NoisyCase& c = GetParam();
    // The reference window: ACGT repeated from position 0.
    std::string window;
    for (int i = 0; i < 2000; ++i) window += "ACGT"[i % 4];
    const int32_t length = 100;
    int32_t clip = 0;
    for (CigarOp op : bamtest::parseCigar(c.cigar)) {
        if (cigarOpCode(op) != CIGAR_SOFT_CLIP) break;
        clip += int32_t(cigarOpLength(op));
    }
    // Aligned at 1000: read offset clip matches window[1000].
    std::string bases(size_t(length), 'A');
    for (int32_t i = 0; i < length; ++i) bases[size_t(i)] = window[size_t(1000 - clip + i)];
    std::string quals(size_t(length), char(20 + 33));
    for (int i = 0; i < c.mismatches + (c.lastQuality ? 1 : 0); ++i) {
        const size_t at = size_t(clip + 3 * i);
        bases[at] = bases[at] == 'A' ? 'C' : 'A';
        quals[at] = char((i < c.mismatches ? 20 : c.lastQuality) + 33);
    }
    const auto read = samRead("r\t0\tchr1\t1001\t60\t" + c.cigar + "\t*\t0\t0\t" + bases + "\t" + quals + c.aux);
    EXPECT_EQ(isNoisyRead(*read, window.data(), 0, uint32_t(window.size()), {0.3f, 100}), c.noisy);
}

INSTANTIATE_TEST_SUITE_P(Table, NoisyRead, testing::ValuesIn(NOISY_CASES),
                         [](const testing::TestParamInfo<NoisyCase>& info) { return std::string(info.param.name); });

TEST(NoisyRead, BasesOutsideTheReferenceWindowAreNotCompared) {
    std::string window(50, 'C');
    const auto read = samRead("r\t0\tchr1\t1001\t60\t100M\t*\t0\t0\t" + std::string(100, 'C') + "\t" +
                              std::string(100, 'I'));
    // The read runs 50 bases past the window, where nothing is compared.
    EXPECT_FALSE(isNoisyRead(*read, window.data(), 1000, 50, {0.3f, 100}));
    EXPECT_TRUE(isNoisyRead(*read, std::string(50, 'G').data(), 1000, 50, {0.3f, 100}));
}

TEST(IndelContext, MarksAroundEachIndelFromTheRunningCigarOffset) {
    // 10S 20M 2D 20M 1I 9M: the deletion stands at offset 30 (soft clip
    // included), the insertion at 10 + 20 + 2 + 20 = 52, past its own bases.
    const auto read = samRead("r\t0\tchr1\t1001\t60\t10S20M2D20M1I9M\t*\t0\t0\t" + std::string(60, 'A') + "\t" +
                              std::string(60, 'I'));
    std::vector<uint32_t> marks;
    readIndelContext(*read, marks);
    ASSERT_EQ(marks.size(), 60u);
    for (size_t o = 0; o < 60; ++o) {
        uint32_t want = 0;
        if (o >= 25 && o < 36) want = ENTRY_NEAR_DELETION;
        if (o >= 47 && o < 58) want = ENTRY_NEAR_INSERTION;
        EXPECT_EQ(marks[o], want) << "offset " << o;
    }
    // An insertion whose offset lies past the read marks nothing there and
    // never runs backwards.
    const auto late = samRead("r\t0\tchr1\t1001\t60\t5M300D5M2I\t*\t0\t0\t" + std::string(12, 'A') + "\t" +
                              std::string(12, 'I'));
    readIndelContext(*late, marks);
    ASSERT_EQ(marks.size(), 12u);
    for (size_t o = 0; o < 12; ++o) EXPECT_EQ(marks[o], o < 11 ? ENTRY_NEAR_DELETION : 0u) << "offset " << o;
}

// --- the decision on a whole engine -----------------------------------------------

// Tumor reads of 10 bases over chr1:97-106, at quality 40, each showing
// `bases[i]` at chr1:101 (reference A, the fixture's pattern).
std::string readsOverSite(const std::string& bases) {
    const std::string around = VEradFixture::pattern().substr(96, 10);
    std::string sam;
    for (size_t i = 0; i < bases.size(); ++i) {
        std::string seq = around;
        seq[4] = bases[i];
        sam += "s" + std::to_string(i) + "\t0\tchr1\t97\t60\t10M\t*\t0\t0\t" + seq + "\tIIIIIIIIII\tRG:Z:t\n";
    }
    return sam;
}

// The call-stats columns of chr1:101 after a tumor-only run over `reads`.
std::map<std::string, std::string> callStatsAtSite(const std::string& reads) {
    VEradFixture f(false, reads);
    f.start({"--tumor_sample", "tumor", "--call_stats_out", f.file("cs.txt")});
    f.bam->cache->setContig("chr1");
    f.bam->cache->loadWindow(0, VEradFixture::CONTIG_LENGTH);
    f.beginShard("chr1", 0, VEradFixture::CONTIG_LENGTH, 0).exec(0, VEradFixture::CONTIG_LENGTH);
    f.endShard();
    f.finish();
    const std::vector<std::string> lines = testkit::splitText(testkit::readFile(f.file("cs.txt")), '\n');
    std::map<std::string, std::string> out;
    if (lines.size() < 2) return out;
    const std::vector<std::string> header = testkit::splitText(lines[1], '\t');
    for (size_t i = 2; i < lines.size(); ++i) {
        const std::vector<std::string> f = testkit::splitText(lines[i], '\t');
        if (f.size() > 1 && f[0] == "chr1" && f[1] == "101")
            for (size_t k = 0; k < header.size() && k < f.size(); ++k) out[header[k]] = f[k];
    }
    return out;
}

TEST(Decision, EqualTumorLodsGoToTheLaterBase) {
    // One C and one G read: the two alleles' tumor LODs are the same sums.
    for (const char* bases : {"CG", "GC"}) {
        const std::map<std::string, std::string> row = callStatsAtSite(readsOverSite(bases));
        ASSERT_FALSE(row.empty()) << bases;
        EXPECT_EQ(row.at("alt_allele"), "G") << bases;
    }
}

struct KeepCase {
    size_t depth;
    size_t kept;  // ALT reads the contamination model keeps
};

class ContaminationReads : public testing::TestWithParam<KeepCase> {};

// The cap 0.02, held in single precision, lies a hair below 0.02: 49 reads
// (0.98) and 50 reads (0.99999998) keep none of the ALT reads, so the
// contamination LOD is that of a reference-only pileup; 51 reads keep one.
TEST_P(ContaminationReads, KeepsTheCapsShareOfAltReadsRoundedDown) {
    const KeepCase& c = GetParam();
    const size_t alts = 5;
    const std::map<std::string, std::string> row =
        callStatsAtSite(readsOverSite(std::string(c.depth - alts, 'A') + std::string(alts, 'C')));
    ASSERT_FALSE(row.empty());
    EXPECT_EQ(row.at("alt_allele"), "C");
    const VarAlleleDiploidModel model(double(0.02f), 0);
    double lik[10] = {};
    for (size_t i = 0; i < c.depth; ++i) model.addBaseLikelihoods(0, i < c.kept ? 1 : 0, 40, lik);
    const RefHetHom h = refHetHom(lik, 0, 1);
    EXPECT_NEAR(std::stod(row.at("contaminant_lod")), h.het - h.homRef, 2e-6);
}

INSTANTIATE_TEST_SUITE_P(Table, ContaminationReads, testing::Values(KeepCase{49, 0}, KeepCase{50, 0}, KeepCase{51, 1}),
                         [](const auto& info) { return "Depth" + std::to_string(info.param.depth); });

}  // namespace
