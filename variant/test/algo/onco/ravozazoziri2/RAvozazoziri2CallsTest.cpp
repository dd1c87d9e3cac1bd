// RAvozazoziri2's site decisions on data made in memory: the fragments of a
// region's segments (two mates, three or more segments with and without
// primary reads), the normal log odds, the site and allele gates, the
// allele fractions, the germline allele matching and frequencies of
// POPAF, and the tumor genotype text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "algo/onco/ravozazoziri2/RAvozazoziri2Calls.h"
#include "algo/onco/tnregion/TnRegionReads.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadSegment.h"
#include "readdata/vcf/VcfLineParser.h"

namespace {

// A NaN likelihood cell stands for a read that was not scored at that position. NaN compares
// unequal even to itself, so code under test has to look for it explicitly, and no expected row
// may contain it.
constexpr double NAN_CELL = std::numeric_limits<double>::quiet_NaN();
constexpr double NEG_INF = -std::numeric_limits<double>::infinity();
// SAM flag bits. A read with neither bit set counts as primary in the cases below.
constexpr uint16_t SECONDARY = 0x100, SUPPLEMENTARY = 0x800;

// One segment of a fragment case: its read name, reference start, start in
// the read (bases clipped before it), BAM flag and its two haplotype cells.
struct FragmentSegment {
    const char* name;
    // Where the segment begins on the reference. The read itself begins readStart bases earlier,
    // so refStart must not be smaller than readStart or the unsigned subtraction in the test
    // wraps.
    uint32_t refStart;
    int32_t readStart;
    uint16_t flag;
    // Log10 likelihoods of the read under two haplotypes. Cells of one fragment add up column by
    // column, so {-1, -2} and {-3, -4} give {-4, -6}.
    double cells[2];
};

// The expected spans run from two bases before the read's start to two bases past its end: a
// 50-base read at 100 gives 98 to 152. With two segments the span joins both reads whatever their
// flags. With three or more, summing stops at the second primary read and only primaries shape the
// span, so the supplementary read at 300 does not stretch 98 to 252.
struct FragmentCase {
    const char* name;
    std::vector<FragmentSegment> segments;
    // Per segment: whether it holds its fragment, with the row and the span.
    std::vector<int> holder;
    // One row and one span per fragment, listed in the order of the holding segments, so they are
    // shorter than `holder` when segments share a fragment.
    std::vector<std::vector<double>> rows;
    std::vector<FragmentSpan> spans;
};

// Reads of 50 bases; a segment covers the read from readStart to its end.
const FragmentCase FRAGMENT_CASES[] = {
    {"OneSegmentKeepsItsRowAndReadSpan", {{"a", 100, 0, 0, {-1, -2}}}, {1}, {{-1, -2}}, {{98, 152}}},
    {"SegmentStartInReadMovesTheSpan", {{"a", 110, 10, 0, {-1, -2}}}, {1}, {{-1, -2}}, {{98, 152}}},
    {"TwoMatesSummedOverBothReads",
     {{"a", 100, 0, 0, {-1, -2}}, {"a", 180, 0, SUPPLEMENTARY, {-3, -4}}},
     {1, 0},
     {{-4, -6}},
     {{98, 232}}},
    {"NamesKeepTheirOwnFragments",
     {{"a", 100, 0, 0, {-1, -2}}, {"b", 120, 0, 0, {-5, -5}}, {"a", 150, 0, 0, {-1, -1}}},
     {1, 1, 0},
     {{-2, -3}, {-5, -5}},
     {{98, 202}, {118, 172}}},
    {"ThreeSegmentsSummedToTheSecondPrimary",
     {{"a", 100, 0, 0, {-1, -2}},
      {"a", 300, 0, SUPPLEMENTARY, {-1, -1}},
      {"a", 200, 0, 0, {-2, -2}},
      {"a", 400, 0, 0, {-9, -9}}},
     {1, 0, 0, 0},
     {{-4, -5}},
     {{98, 252}}},
    {"ThreeSegmentsOnePrimaryTakeItsSpan",
     {{"a", 100, 0, SECONDARY, {-1, -2}}, {"a", 200, 0, 0, {-1, -1}}, {"a", 300, 0, SUPPLEMENTARY, {-2, -2}}},
     {1, 0, 0},
     {{-4, -5}},
     {{198, 252}}},
    {"ThreeSegmentsNoPrimaryTakeTheFirstSpan",
     {{"a", 300, 0, SECONDARY, {-1, -2}},
      {"a", 100, 0, SUPPLEMENTARY, {-1, -1}},
      {"a", 500, 0, SUPPLEMENTARY, {-2, -2}}},
     {1, 0, 0},
     {{-4, -5}},
     {{298, 352}}},
    {"UnscoredSegmentsAreLeftOut",
     {{"a", 100, 0, 0, {NAN_CELL, -2}}, {"a", 180, 0, 0, {-3, -4}}},
     {0, 1},
     {{-3, -4}},
     {{178, 232}}},
};

class RegionFragmentsTest : public testing::TestWithParam<FragmentCase> {};

TEST_P(RegionFragmentsTest, RowsAndSpans) {
    const FragmentCase& c = GetParam();
    TnRegionReads store;
    std::vector<ReadSegment> segments;
    std::vector<double> cells;
    for (const FragmentSegment& s : c.segments) {
        // The read is placed at its unclipped start: refStart 110 with readStart 10 puts it at
        // 100. The segment's own starts are then set by hand below.
        ReadSegment seg = store.segmentOf(s.name, TnRegionReads::TUMOR, s.refStart - uint32_t(s.readStart), 50);
        // The segment exposes its read as const, so the flag is written through a cast. It has to
        // be in place before the fragments are built, because the choice between primary and other
        // reads depends on it.
        const_cast<Read*>(seg.read)->flag = s.flag;
        seg.readStart = s.readStart;
        seg.refStart = s.refStart;
        segments.push_back(seg);
        // Cells are laid out row by row, two per segment, in the same order as `segments`.
        // buildRegionFragments gets only a pointer and the column count, so the two containers
        // must stay in step.
        cells.insert(cells.end(), s.cells, s.cells + 2);
    }
    RegionFragments fragments;
    buildRegionFragments(segments, cells.data(), 2, fragments);
    // The result has one entry per segment, with a null row for a segment that does not hold its
    // fragment.
    ASSERT_EQ(fragments.rows.size(), segments.size());
    // Index into the case's shorter lists of rows and spans, advanced only at a holding segment.
    size_t held = 0;
    for (size_t i = 0; i < segments.size(); ++i) {
        SCOPED_TRACE(i);
        // A fatal assertion, so that the comparison below never reads through a null row.
        ASSERT_EQ(fragments.rows[i] != nullptr, c.holder[i] != 0);
        if (!c.holder[i]) continue;
        // The sums are of small whole numbers, which doubles hold exactly, so exact comparison
        // works here.
        EXPECT_EQ(std::vector<double>(fragments.rows[i], fragments.rows[i] + 2), c.rows[held]);
        EXPECT_EQ(fragments.spans[i].start, c.spans[held].start);
        EXPECT_EQ(fragments.spans[i].end, c.spans[held].end);
        ++held;
    }
    // Catches a case that lists more fragments than its holders account for.
    EXPECT_EQ(held, c.rows.size());
}

// gtest requires these names to be unique and made of letters and digits, so a new case needs a
// name of that form.
INSTANTIATE_TEST_SUITE_P(Table, RegionFragmentsTest, testing::ValuesIn(FRAGMENT_CASES),
                         [](const testing::TestParamInfo<FragmentCase>& info) { return std::string(info.param.name); });

// Rows of three columns (REF, ALT1, ALT2) and their sides.
struct SiteRows {
    // Appends `copies` identical reads, keeping one tumorRow entry for each three cells of the
    // matrix.
    void add(bool tumor, double ref, double alt1, double alt2, int copies = 1) {
        for (int i = 0; i < copies; ++i) {
            matrix.insert(matrix.end(), {ref, alt1, alt2});
            tumorRow.push_back(tumor ? 1 : 0);
        }
    }
    std::vector<double> matrix;
    std::vector<uint8_t> tumorRow;
};

TEST(SomaticSiteLods, NormalLodIsHomozygousAgainstHeterozygousAndZeroWithoutNormalReads) {
    SiteRows rows;
    // Four of the ten tumor reads favour ALT1 over REF by 4.9 log units each, while none favours
    // ALT2. That is why the tumor odds below are high for ALT1 and negative for ALT2.
    rows.add(true, -5, -0.1, -5, 4);
    rows.add(true, -0.1, -5, -5, 6);
    rows.add(false, -0.2, -3, -1);
    rows.add(false, NAN_CELL, -9, -9);  // not counted
    const SiteLods lods = somaticSiteLods(rows.matrix, 3, rows.tumorRow, true);
    ASSERT_EQ(lods.normal.size(), 2u);
    // A heterozygous genotype draws a read from either allele with equal chance, so its likelihood
    // is the mean of the two, taken in linear space.
    const auto het = [](double alt, double ref) { return std::log10((std::pow(10, alt) + std::pow(10, ref)) / 2); };
    // With one read: log10((0.001 + 0.631) / 2) is about -0.500, so the odds are -0.2 + 0.500 =
    // 0.300. For ALT2, whose cell is -1, they come to about 0.237.
    EXPECT_NEAR(lods.normal[0], -0.2 - het(-3, -0.2), 1e-4);
    EXPECT_NEAR(lods.normal[1], -0.2 - het(-1, -0.2), 1e-4);
    EXPECT_GT(lods.tumor[0], 3);
    EXPECT_LT(lods.tumor[1], 0);
    // The one normal read holds no ALT1: no sign of an artifact.
    EXPECT_GT(lods.artifact[0], 0);

    SiteRows tumorOnly;
    tumorOnly.add(true, -5, -0.1, -5, 4);
    // Zero odds are expected whether or not a normal sample is declared, as long as no normal row
    // exists. The gate cases below show what a zero does at a site with a normal.
    for (const bool withNormal : {true, false}) {
        const SiteLods t = somaticSiteLods(tumorOnly.matrix, 3, tumorOnly.tumorRow, withNormal);
        EXPECT_EQ(t.normal, std::vector<double>(2, 0.0));
        EXPECT_EQ(t.artifact, std::vector<double>(2, 0.0));
        EXPECT_GT(t.tumor[0], 3);
    }
}

// With a normal, the site opens if one allele meets both thresholds or a given allele is present.
// After that each allele stands on its tumor odds alone or on being given. For TLOD {5, 4, 1} and
// NLOD {3, -7, 9}, allele 0 opens the site, allele 1 follows with 4, and allele 2 fails with 1.
struct GateCase {
    const char* name;
    bool withNormal;
    // A length of 0 marks a dropped allele, which is not kept even when it is given and has high
    // odds.
    std::vector<int32_t> altLengths;
    std::vector<int32_t> given;
    std::vector<double> tlod, nlod;
    // Indices into the site's ALT list, in ascending order.
    std::vector<size_t> kept;
};

const double NAN_LOD = std::numeric_limits<double>::quiet_NaN();

// Thresholds: TLOD 3, NLOD 2.2.
const GateCase GATE_CASES[] = {
    {"TumorOnlySkipsTheSiteGate", false, {1, 1}, {0, 0}, {5, 1}, {0, 0}, {0}},
    {"NormalLodZeroStopsTheSite", true, {1}, {0}, {8}, {0}, {}},
    {"NormalLodZeroWithGivenAllele", true, {1, 1}, {0, 1}, {8, 0}, {0, 0}, {0, 1}},
    {"OnePassingAlleleLetsTheOthersThrough", true, {1, 1, 1}, {0, 0, 0}, {5, 4, 1}, {3, -7, 9}, {0, 1}},
    {"GivenAllelePassesWhateverItsLods", true, {1, 1}, {1, 0}, {-9, 1}, {-9, -9}, {0}},
    {"DroppedAllelesNeverPass", true, {0, 1}, {1, 0}, {9, 9}, {9, 9}, {1}},
    {"NanNeverPasses", true, {1, 1}, {0, 0}, {NAN_LOD, 9}, {9, NAN_LOD}, {}},
    {"NanTumorLodFails", false, {1, 1}, {0, 0}, {NAN_LOD, 4}, {0, 0}, {1}},
    {"ThresholdsAreInclusive", true, {1}, {0}, {3}, {double(2.2f)}, {0}},
    // min_normal_lod is single precision: 2.2 lies below it.
    {"NormalLodThresholdWidenedFromFloat", true, {1}, {0}, {3}, {2.2}, {}},
};

class SomaticGates : public testing::TestWithParam<GateCase> {};

TEST_P(SomaticGates, KeptAlleles) {
    const GateCase& c = GetParam();
    std::vector<Allele> alts;
    for (int32_t len : c.altLengths) alts.push_back({"ACGT", len, 0});
    SiteLods lods;
    lods.tumor = c.tlod;
    lods.normal = c.nlod;
    lods.artifact.assign(alts.size(), 0.0);
    SiteGateSettings settings;
    settings.withNormal = c.withNormal;
    // The float is widened to about 2.20000005, which is what separates the last two cases:
    // double(2.2f) passes and 2.2 does not.
    settings.minNormalLod = double(2.2f);
    settings.minTumorLod = 3.0;
    EXPECT_EQ(passingSomaticAlleles(alts, c.given, lods, settings), c.kept);
}

INSTANTIATE_TEST_SUITE_P(Table, SomaticGates, testing::ValuesIn(GATE_CASES),
                         [](const testing::TestParamInfo<GateCase>& info) { return std::string(info.param.name); });

// Each read is shared among REF and the kept alleles by likelihood, and one pseudocount is added
// per column. Seven REF and three ALT1 reads give 8 and 4, hence 4/12. Counting the five normal
// rows as well would give about 9/17.
TEST(SomaticAlleleFractions, PosteriorOfTheKeptColumnsWithUnitPrior) {
    SiteRows rows;
    rows.add(true, -0.01, -6, -3, 7);
    rows.add(true, -6, -0.01, -3, 3);
    rows.add(false, -6, -0.01, -6, 5);          // another side
    // Normalising this row would divide zero by zero, and the resulting NaN would spread to the
    // fractions.
    rows.add(true, NEG_INF, NEG_INF, NEG_INF);  // adds nothing
    // Kept ALT1 only: pseudocounts about 7 + 1 and 3 + 1.
    std::vector<double> f = somaticAlleleFractions(rows.matrix, 3, rows.tumorRow, {0});
    ASSERT_EQ(f.size(), 1u);
    EXPECT_NEAR(f[0], 4.0 / 12, 0.005);
    // Both kept: one value each, ALT2 near its prior share.
    f = somaticAlleleFractions(rows.matrix, 3, rows.tumorRow, {0, 1});
    ASSERT_EQ(f.size(), 2u);
    EXPECT_NEAR(f[0], 4.0 / 13, 0.01);
    EXPECT_NEAR(f[1], 1.0 / 13, 0.01);
    // No rows: the prior alone.
    f = somaticAlleleFractions({}, 3, {}, {0});
    ASSERT_EQ(f.size(), 1u);
    // One pseudocount each for REF and ALT1 gives 1/2.
    EXPECT_DOUBLE_EQ(f[0], 0.5);
}

// Two pairs match when the longer one adds the same trailing bases to both REF and ALT of the
// shorter. AT>A and ATG>AG differ by a G on each side; ATG>AC does not end in that G. Either pair
// may be the longer one.
struct PairCase {
    const char* germlineRef;
    const char* germlineAlt;
    const char* siteRef;
    const char* siteAlt;
    bool matches;
};

const PairCase PAIR_CASES[] = {
    {"AT", "A", "AT", "A", true},    {"AT", "A", "ATG", "AG", true}, {"ATG", "AG", "AT", "A", true},
    {"AT", "A", "ATG", "AC", false}, {"C", "T", "CG", "TG", true},   {"C", "T", "CG", "TC", false},
    {"AT", "A", "A", "T", false},    {"A", "AT", "AG", "ATG", true}, {"AT", "A", "CTG", "CG", false},
    {"A", "C", "A", "G", false},
};

TEST(GermlinePairMatches, SameEventWrittenWithMoreReferenceBases) {
    const auto allele = [](const char* text) { return Allele{text, int32_t(strlen(text)), 0}; };
    for (const PairCase& c : PAIR_CASES)
        EXPECT_EQ(
            germlinePairMatches(allele(c.germlineRef), allele(c.germlineAlt), allele(c.siteRef), allele(c.siteAlt)),
            c.matches)
            << c.germlineRef << ">" << c.germlineAlt << " vs " << c.siteRef << ">" << c.siteAlt;
}

// Each AF value belongs to the ALT at the same place in the record. For ATG>A,AG with 0.1,0.2, the
// 0.1 goes to the site's third allele and the 0.2 to its first.
struct FrequencyCase {
    const char* name;
    const char* line;  // REF, ALT and INFO of a germline record at the site
    std::vector<double> frequency;
};

// Site REF ATG with ALTs AG, ATGT and A.
const FrequencyCase FREQUENCY_CASES[] = {
    {"DeletionWithOneReferenceBaseFewer", "AT\tA\tAF=0.25", {0.25, 1e-6, 1e-6}},
    {"AlleleListsWalkedInStep", "ATG\tA,AG\tDP=3;AF=0.1,0.2", {0.2, 1e-6, 0.1}},
    {"ValueNotANumberLeavesTheDefault", "AT\tA\tAF=.", {1e-6, 1e-6, 1e-6}},
    {"ShorterValueListEndsTheWalk", "ATG\tAG,A\tAF=0.3", {0.3, 1e-6, 1e-6}},
    {"ShorterAltListEndsTheWalk", "ATG\tATGT\tAF=0.4,0.5", {1e-6, 0.4, 1e-6}},
    {"LaterMatchOverwrites", "ATG\tAG,AG\tAF=0.1,0.2", {0.2, 1e-6, 1e-6}},
    {"NoAfKeyChangesNothing", "AT\tA\tAC=3", {1e-6, 1e-6, 1e-6}},
    {"NoAltChangesNothing", "AT\t.\tAF=0.3", {1e-6, 1e-6, 1e-6}},
};

class GermlineFrequencies : public testing::TestWithParam<FrequencyCase> {};

TEST_P(GermlineFrequencies, PerSiteAlt) {
    const FrequencyCase& c = GetParam();
    std::string line = std::string("chr1\t11\t.\t") + c.line;
    // The last tab stands before INFO, so inserting there puts QUAL and FILTER in their VCF
    // places: AT, A, then "." and PASS, then AF=0.25.
    const size_t info = line.rfind('\t');
    line.insert(info, "\t.\tPASS");
    VcfEvent event;
    ASSERT_EQ(parseVcfEventLine(event, line.data()), 0);
    const std::vector<Allele> alts{{"AG", 2, 0}, {"ATGT", 4, 0}, {"A", 1, 0}};
    // Entries start at the default, so an expected 1e-6 shows that no matching value was written
    // for that allele.
    std::vector<double> frequency(3, 1e-6);
    applyGermlineFrequencies(event, Allele{"ATG", 3, 0}, alts, frequency);
    // Exact equality, so AF has to be parsed at double precision; a value that passed through
    // float would differ from the literal.
    EXPECT_EQ(frequency, c.frequency);
}

INSTANTIATE_TEST_SUITE_P(Table, GermlineFrequencies, testing::ValuesIn(FREQUENCY_CASES),
                         [](const testing::TestParamInfo<FrequencyCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(SomaticGenotype, OneIndexPerKeptAllele) {
    // The argument is just a count, so the indices number the kept alleles from 1 and not their
    // places among all the site's alleles. With alleles 0 and 2 kept, the text is 0/1/2.
    EXPECT_EQ(somaticGenotype(1), "0/1");
    EXPECT_EQ(somaticGenotype(2), "0/1/2");
    EXPECT_EQ(somaticGenotype(3), "0/1/2/3");
}

}  // namespace
