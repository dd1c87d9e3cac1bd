// The site record and the sample genotype fields: variantBits, fillRecord,
// and genotypeSamples from likelihoods alone and from the three read sources.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/AlgoReadTestBam.h"
#include "algo/DriverContext.h"
#include "algo/vcall/annotator/AnnotationContext.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadSegment.h"
#include "readdata/vcf/VCFRecord.h"
#include "support/SyntheticGenome.h"
#include "support/TestSupport.h"

namespace {

// In the expected statistics this stands for "no value", which needs its own test because NaN
// compares unequal to itself.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// The result points into `text`, so it must not be given a temporary that dies before the allele
// is used.
Allele allele(const std::string& text) {
    return {text.data(), static_cast<int32_t>(text.size()), 0};
}

// Alleles over texts that outlive them; "" is a dropped entry.
struct Alleles {
    // The parameters share the members' names and have been moved from by the time the body runs,
    // hence `this->`. Copying an object would leave the copy's alleles pointing at the texts of
    // the original, and changing altTexts later could leave them dangling.
    explicit Alleles(std::vector<std::string> altTexts, std::string refText = "A")
        : refText(std::move(refText)), altTexts(std::move(altTexts)) {
        ref = allele(this->refText);
        for (const std::string& t : this->altTexts) alts.push_back(allele(t));
    }
    std::string refText;
    std::vector<std::string> altTexts;
    Allele ref;
    std::vector<Allele> alts;
};

struct BitsCase {
    std::string name;
    std::string ref;
    std::vector<std::string> alts;
    // The kinds add up as bits: in the cases below a SNP gives 1, an indel 2, an MNP 4 and an
    // allele with a dot 8. An MNP beside an indel is therefore 6, and a dropped allele or one
    // equal to REF adds nothing.
    int32_t bits;
};

class VariantBitsTest : public testing::TestWithParam<BitsCase> {};

TEST_P(VariantBitsTest, KindsOfAltAlleles) {
    const Alleles a(GetParam().alts, GetParam().ref);
    EXPECT_EQ(AnnotationContext::variantBitsOf(a.ref, a.alts), GetParam().bits);
}

INSTANTIATE_TEST_SUITE_P(Sites, VariantBitsTest,
                         testing::Values(BitsCase{"Snp", "A", {"G"}, 1}, BitsCase{"Mnp", "AC", {"GT"}, 4},
                                         BitsCase{"MnpAndIndel", "AC", {"GT", "A"}, 6},
                                         BitsCase{"DroppedOnly", "A", {""}, 0}, BitsCase{"EqualToRef", "AC", {"AC"}, 0},
                                         BitsCase{"LeadingDot", "A", {".A"}, 8},
                                         BitsCase{"TrailingDot", "A", {"A."}, 8},
                                         BitsCase{"DroppedBesideSnpAndIndel", "A", {"", "G", "AT"}, 3}),
                         [](const testing::TestParamInfo<BitsCase>& info) { return info.param.name; });

// "KEY=v1,v2 ..." for one sample, keys in FORMAT order (GT first).
std::string formatText(const VCFRecord& record, const std::string& sample) {
    const auto found = record.format.find(sample);
    // A sample without fields gives an empty text, which differs from all the expected ones since
    // those start with GT.
    if (found == record.format.end()) return "";
    std::string text;
    for (const auto& [key, values] : found->second) {
        text += (text.empty() ? "" : " ") + key + "=";
        for (size_t k = 0; k < values.size(); ++k) text += (k ? "," : "") + values[k];
    }
    return text;
}

// A context over owned inputs: samples S0, S1, ... of input samples 0, 1, ...
struct ContextSite {
    // The context points at sibling members, so a site has to stay where it was built. `bits` of 0
    // or more replaces the value computed from the alleles.
    ContextSite(std::vector<std::string> altTexts, std::vector<SampleLikelihoods> samplesIn, int32_t bits = -1)
        : alleles(std::move(altTexts)), likelihoods(std::move(samplesIn)) {
        for (size_t k = 0; k < likelihoods.size(); ++k) {
            names.push_back("S" + std::to_string(k));
            source.push_back(static_cast<int32_t>(k));
        }
        // 0-based: the record test below sees this site as position 101.
        context.pos = 100;
        context.ref = &alleles.ref;
        context.alleles = &alleles.alts;
        context.sampleLikelihoods = &likelihoods;
        context.samples = &names;
        context.sampleSource = &source;
        context.variantBits = bits >= 0 ? bits : AnnotationContext::variantBitsOf(alleles.ref, alleles.alts);
    }
    Alleles alleles;
    std::vector<SampleLikelihoods> likelihoods;
    std::vector<std::string> names;
    std::vector<int32_t> source;
    std::vector<ReadSegment> noReads;
    AnnotationContext context;
    VCFRecord record;
};

struct GenotypeCase {
    std::string name;
    std::vector<std::string> alts;
    std::vector<SampleLikelihoods> samples;
    std::vector<std::string> expected;  // per sample, formatText
    // Copies of each allele per sample, REF first. Dropped ALTs keep their slot, so a 0/T call
    // beside a dropped first ALT is {1, 0, 1} although its GT reads 0/1; a no-call is empty.
    std::vector<std::vector<int32_t>> called;
    double gqMean = NaN, gqStdDev = NaN;
    int32_t variantBits = -1;  // -1: from the alleles
    bool withReads = false;    // an (empty) read list, as a haplotype caller gives
};

class GenotypeSamplesTest : public testing::TestWithParam<GenotypeCase> {};

TEST_P(GenotypeSamplesTest, WritesGenotypeFields) {
    const GenotypeCase& c = GetParam();
    ContextSite site(c.alts, c.samples, c.variantBits);
    // Pointing at an empty list is not the same as leaving the pointer unset: with the list, the
    // cases below expect DP, and AD at a variant site, even though there is nothing to count.
    if (c.withReads) site.context.reads = &site.noReads;
    site.context.genotypeSamples(site.record);
    for (size_t k = 0; k < c.expected.size(); ++k) {
        EXPECT_EQ(formatText(site.record, site.names[k]), c.expected[k]) << site.names[k];
        // A no-call is an uncalled sample for every later reader.
        EXPECT_EQ(site.likelihoods[k].gl.empty(), c.expected[k].find("GT=.") == 0) << site.names[k];
    }
    EXPECT_EQ(site.context.calledGenotypes, c.called);
    // Takes NaN as a value to be met: EXPECT_NEAR would fail even when both sides are NaN.
    const auto expectStat = [](double expected, double actual) {
        if (std::isnan(expected))
            EXPECT_TRUE(std::isnan(actual)) << actual;
        else
            EXPECT_NEAR(actual, expected, 1e-9);
    };
    expectStat(c.gqMean, site.context.gqMean);
    expectStat(c.gqStdDev, site.context.gqStdDev);
}

// `gl` holds log10 likelihoods in VCF genotype order, 0/0, 0/1, 1/1 for one ALT; an empty list
// means the sample has no likelihoods.
SampleLikelihoods sample(int ploidy, std::vector<double> gl) {
    return {0, ploidy, std::move(gl)};
}

// PL is ten times the distance from the best likelihood and GQ the distance to the second best. In
// DroppedAltSkipped the kept values -1.5, -0.5 and -2.5 give PL 10,0,20 and GQ 10. Three equal
// values are a no-call at 0 but not at -2, unless a dropped ALT made the full list uneven. In the
// cap case the distances are 150 and 50: GQ prints 99 for the first, yet the mean is 100 and the
// deviation, dividing by n - 1, is the root of 5000.
INSTANTIATE_TEST_SUITE_P(
    Sites, GenotypeSamplesTest,
    testing::Values(
        GenotypeCase{"PhredAndQuality", {"G"}, {sample(2, {0, -1, -3})}, {"GT=0/0 GQ=10 PL=0,10,30"}, {{2, 0}}, 10},
        GenotypeCase{
            "EqualLikelihoodsStillCalled", {"G"}, {sample(2, {-2, -2, -2})}, {"GT=0/0 GQ=0 PL=0,0,0"}, {{2, 0}}, 0},
        GenotypeCase{"FlatAtVariantSiteIsNoCall", {"G"}, {sample(2, {0, 0, 0})}, {"GT=./."}, {{}}},
        GenotypeCase{"DroppedAltSkipped",
                     {"", "T"},  // 0/0, 0/X, X/X, 0/T, X/T, T/T
                     {sample(2, {-1.5, 0, 0, -0.5, 0, -2.5})},
                     {"GT=0/1 GQ=10 PL=10,0,20"},
                     {{1, 0, 1}},
                     10},
        GenotypeCase{
            "DroppedAltEqualConsideredIsNoCall", {"", "T"}, {sample(2, {-1, 0, 0, -1, 0, -1})}, {"GT=./."}, {{}}},
        GenotypeCase{"QualityCapsAtNinetyNineMeanDoesNot",
                     {"G"},
                     {sample(2, {0, -15, -20}), sample(2, {0, -5, -9})},
                     {"GT=0/0 GQ=99 PL=0,150,200", "GT=0/0 GQ=50 PL=0,50,90"},
                     {{2, 0}, {2, 0}},
                     100,
                     std::sqrt(5000.0)},
        GenotypeCase{"SingleGenotypeOutOfStatistics",  // no second best to measure against
                     {},
                     {sample(2, {-1})},
                     {"GT=0/0 GQ=99 PL=0"},
                     {{2}},
                     NaN,
                     NaN,
                     1},
        GenotypeCase{"NoCallTexts",
                     {"G"},
                     {sample(1, {}), sample(2, {}), sample(3, {})},
                     {"GT=.", "GT=./.", "GT=././."},
                     {{}, {}, {}}},
        GenotypeCase{"Haploid", {"G"}, {sample(1, {-3, 0})}, {"GT=1 GQ=30 PL=30,0"}, {{0, 1}}, 30},
        GenotypeCase{"TriploidTwoAlts",
                     {"G", "T"},
                     {sample(3, {-5, -5, -5, -5, -5, 0, -5, -5, -5, -5})},
                     {"GT=0/1/2 GQ=50 PL=50,50,50,50,50,0,50,50,50,50"},
                     {{1, 1, 1}},
                     50},
        GenotypeCase{"RefOnlySite",
                     {"G"},
                     {sample(2, {0, -1, -3}), sample(2, {0, 0, 0})},
                     {"GT=0/0 DP=0", "GT=0/0 DP=0"},
                     {{2, 0}, {2, 0}},
                     NaN,
                     NaN,
                     0,
                     true},
        GenotypeCase{"DepthsOfPresentAllelesOnly",
                     {"", "G"},
                     {sample(2, {-3, 0, 0, 0, 0, -2})},
                     {"GT=0/1 AD=0,0 DP=0 GQ=20 PL=30,0,20"},
                     {{1, 0, 1}},
                     20,
                     NaN,
                     -1,
                     true}),
    [](const testing::TestParamInfo<GenotypeCase>& info) { return info.param.name; });

// 13 ALTs make 14 alleles and 14 * 15 / 2 = 105 diploid genotypes. GT and GQ are expected either
// way, PL just when a read list is set.
TEST(GenotypeSamplesTest, OverOneHundredGenotypesNeedADiploidCallerWithReads) {
    const std::vector<std::string> alts(13, "G");  // 105 diploid genotypes
    std::vector<double> gl(105, -5.0);
    // The best value 0 against -5 elsewhere gives the GQ of 50 checked below.
    gl[1] = 0;  // 0/1
    for (bool withReads : {false, true}) {
        ContextSite site(alts, {sample(2, gl)});
        if (withReads) site.context.reads = &site.noReads;
        site.context.genotypeSamples(site.record);
        const VCFRecord::SampleFormat& fields = site.record.format.at("S0");
        EXPECT_EQ(fields.at("GT"), VCFRecord::Values{"0/1"});
        EXPECT_EQ(fields.at("GQ"), VCFRecord::Values{"50"});
        // A missing PL is turned into size 0 so that one line checks both rounds; calling at() on
        // it would throw.
        EXPECT_EQ(fields.count("PL") ? fields.at("PL").size() : 0u, withReads ? 105u : 0u);
    }
}

TEST(GenotypeSamplesTest, JointCallKeepsPhasedHomAltGenotype) {
    ContextSite site({"G"}, {sample(2, {-5, -5, 0}), sample(2, {-5, 0, -5}), sample(2, {-5, -5, 0})});
    // Set before genotypeSamples runs, which is to bring PGT in line with the genotype it calls: a
    // 1/1 call turns 0|1 into 1|1, a 0/1 call leaves it alone, and an empty value stays empty.
    site.record.setFormat("S0", "PGT", "%s", "0|1");
    site.record.setFormat("S1", "PGT", "%s", "0|1");
    site.record.setFormat("S2", "PGT", "%s", "");
    site.context.genotypeSamples(site.record);
    EXPECT_EQ(formatText(site.record, "S0"), "GT=1/1 GQ=50 PGT=1|1 PL=50,50,0");
    EXPECT_EQ(formatText(site.record, "S1"), "GT=0/1 GQ=50 PGT=0|1 PL=50,0,50");
    EXPECT_EQ(formatText(site.record, "S2"), "GT=1/1 GQ=50 PGT= PL=50,50,0");
}

TEST(FillRecordTest, FixedColumns) {
    // The empty ALT must not appear in the ALT column, and with the dotted ALT the INFO column is
    // to carry SVTYPE=BND. There are no samples, so the line ends after INFO.
    ContextSite site({"", "G", "A."}, {}, -1);
    // The site keeps the address of this object, which supplies the contig, so it has to live
    // until the record is filled.
    DriverContext driver;
    driver.shard.contig = "chr7";
    site.context.driverContext = &driver;
    site.context.qual = 12.5;
    site.context.fillRecord(site.record);
    std::string line;
    site.record.appendText(line, {});
    EXPECT_EQ(line, "chr7\t101\t.\tA\tG,A.\t12.50\t.\tSVTYPE=BND\n");
    EXPECT_EQ(site.record.end, 101);
}

// Reads of two samples around position 100 (0-based), with the base each
// shows there: A is REF, G the ALT.
const char* const SAM = R"(@HD	VN:1.6	SO:coordinate
@SQ	SN:chr1	LN:1000
@RG	ID:r1	SM:S1
@RG	ID:r2	SM:S2
a3	99	chr1	81	60	30M	=	86	15	CCCCCCCCCCCCCCCCCCCCGCCCCCCCCC	*	RG:Z:r1
a2	0	chr1	91	60	20M	*	0	0	CCCCCCCCCCGCCCCCCCCC	*	RG:Z:r1
a7	0	chr1	91	60	10M	*	0	0	CCCCCCCCCC	*	RG:Z:r1
b1	0	chr1	93	60	10M	*	0	0	CCCCCCCCGC	*	RG:Z:r2
a1	0	chr1	96	60	10M	*	0	0	CCCCCACCCC	*	RG:Z:r1
a4	0	chr1	96	60	5M2D5M	*	0	0	CCCCCCCCCC	*	RG:Z:r1
c1	147	chr1	96	60	10M	=	102	-10	CCCCCGCCCC	*	RG:Z:r2
a5	0	chr1	97	60	10M	*	0	0	CCCCNCCCCC	*	RG:Z:r1
b2	0	chr1	100	60	10M	*	0	0	CTCCCCCCCC	*	RG:Z:r2
)";
// a3: a short fragment ending at 95; c1: its region starts at its mate (101);
// a4: a deletion at 100; a5: N; a7: ends at 100; b2: T.

// Likelihood rows (REF, G) of the reads that overlap 100.
const std::map<std::string, std::vector<double>> ROWS = {{"a1", {0, -2}},   {"a2", {-2, 0}},  {"a3", {-0.1, 0}},
                                                         {"a4", {-NaN, 0}}, {"a5", {NaN, 0}}, {"b1", {-3, 0}},
                                                         {"b2", {0, 0}},    {"c1", {-1, 0}}};

struct SourceCase {
    std::string name;
    // The two flags choose which sources the context gets; with both set, the depths expected
    // below also depend on the ploidy.
    bool pileup;
    bool reads;
    int ploidy;
    std::vector<std::string> alts;
    std::string s1, s2;  // AD and DP of the two samples
};

class GenotypeReadSourcesTest : public testing::TestWithParam<SourceCase> {};

TEST_P(GenotypeReadSourcesTest, AlleleDepthsAndDepth) {
    const SourceCase& c = GetParam();
    testkit::TempDir dir;
    testkit::writeBam(dir.file("reads.bam"), SAM);
    AlgoReadTestBam bam(dir.file("reads.bam"));
    ASSERT_NE(bam.cache->setContig("chr1"), nullptr);
    bam.cache->loadWindow(0, 1000);
    std::vector<Read*> pileup;
    // All nine reads of the text must arrive, or the depths below would be checked against fewer
    // reads than the cases assume. The contig and window have to be loaded before this fetch.
    ASSERT_EQ(bam.cache->fetch(0, 1000, 0, pileup), 9u);
    std::vector<ReadSegment> segments;
    std::vector<double> matrix;
    for (Read* read : pileup) {
        // a7 has no row because it ends just before the site; it stays in the pileup but not among
        // the segments.
        if (!ROWS.count(read->name)) continue;
        segments.push_back({});
        segments.back().read = read;
        const std::vector<double>& row = ROWS.at(read->name);
        matrix.insert(matrix.end(), row.begin(), row.end());
        // Pads the two-value row to one column per allele, so that the matrix holds one row per
        // segment in the same order. A case needs at least one ALT, otherwise this unsigned
        // difference would wrap around.
        matrix.insert(matrix.end(), c.alts.size() + 1 - row.size(), -9.0);
    }
    // One genotype per allele when haploid, n(n + 1)/2 when diploid: 3 for two alleles and 6 for
    // three. Other ploidies would need their own formula.
    const int64_t genotypes =
        c.ploidy == 1 ? int64_t(c.alts.size()) + 1 : int64_t(c.alts.size() + 1) * (c.alts.size() + 2) / 2;
    std::vector<double> gl(static_cast<size_t>(genotypes), -3.0);
    // Makes the homozygous reference genotype best by 3, so both samples are called and the test
    // is about the depths.
    gl[0] = 0;
    ContextSite site(c.alts, {sample(c.ploidy, gl), sample(c.ploidy, gl)});
    // Replaces the default S0 and S1 with the SM names of the read groups, by which reads and
    // samples can be matched. The context points at this vector, so it sees the change.
    site.names = {"S1", "S2"};
    if (c.pileup) site.context.pileup = &pileup;
    if (c.reads) {
        site.context.reads = &segments;
        site.context.likelihoods = matrix.data();
    }
    site.context.genotypeSamples(site.record);
    // at() throws when AD or DP was not written, which fails the test instead of comparing an
    // empty text.
    const auto depths = [&](const std::string& name) {
        const VCFRecord::SampleFormat& f = site.record.format.at(name);
        std::string text = "AD=";
        for (size_t k = 0; k < f.at("AD").size(); ++k) text += (k ? "," : "") + f.at("AD")[k];
        return text + " DP=" + f.at("DP")[0];
    };
    EXPECT_EQ(depths("S1"), c.s1);
    EXPECT_EQ(depths("S2"), c.s2);
}

// From the pileup, S1 counts a1 and a2; in S2 b1 shows G while b2's T adds to DP alone. An indel
// ALT gets 0, as the anchor base cannot show it. From likelihoods, a clear preference counts: a1
// for REF, a2, b1 and c1 for G, while a3's gap of 0.1, the NaN rows and b2's tie count for
// neither. With both sources a diploid DP takes in all the reads that have rows, 5 and 3; the
// haploid and reads-only cases expect the sum of AD.
INSTANTIATE_TEST_SUITE_P(
    Sources, GenotypeReadSourcesTest,
    testing::Values(
        SourceCase{"PileupBases", true, false, 2, {"G"}, "AD=1,1 DP=2", "AD=0,1 DP=2"},
        SourceCase{"PileupIndelSharingTheAnchorBase", true, false, 2, {"G", "AT"}, "AD=1,1,0 DP=2", "AD=0,1,0 DP=2"},
        SourceCase{"ReadsAndPileupHaploid", true, true, 1, {"G"}, "AD=1,1 DP=2", "AD=0,2 DP=2"},
        SourceCase{"ReadsAndPileupDiploid", true, true, 2, {"G"}, "AD=1,1 DP=5", "AD=0,2 DP=3"},
        SourceCase{"ReadsOnly", false, true, 2, {"G"}, "AD=1,1 DP=2", "AD=0,2 DP=2"}),
    [](const testing::TestParamInfo<SourceCase>& info) { return info.param.name; });

}  // namespace
