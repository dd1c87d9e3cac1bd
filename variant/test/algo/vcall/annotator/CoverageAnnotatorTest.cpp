// Allele counts and coverage on hand-built sites: each input path of the
// coverage annotator (pileup, read list, merged raw values), the QD length
// factor, and the key swaps of the two emit modes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "AnnotatorTestSite.h"
#include "support/TestSupport.h"
#include "base/Exception.h"

namespace {

using annotest::calledAs;
using annotest::Site;
using annotest::TestRead;

// The sign bit of this NaN carries meaning in the read-list test, where the value is used both as
// it is and negated.
constexpr double COVERAGE_NAN = std::numeric_limits<double>::quiet_NaN();

// The calls hold 1 + 2 ALT alleles out of 4, so AC is 3 and AF 0.75; the sample without a call
// adds nothing to AN. MLEAC is written as given, even above AN, while MLEAF would be 5/4 and is
// capped at 1.
TEST(AlleleCountAnnotator, CountsOfCalledGenotypesAndCappedMle) {
    // 0/1, 1/1 and a sample without a call.
    Site site("A", {"G"}, {calledAs(1, 3), calledAs(2, 3), {0, 2, {}}});
    site.genotype();
    site.af.mleAlleleCounts = {5};
    site.annotate({"AN", "AC", "AF", "MLEAC", "MLEAF"});
    EXPECT_EQ(site.info("AC"), "3");
    EXPECT_EQ(site.info("AF"), "0.75");
    EXPECT_EQ(site.info("AN"), "4");
    EXPECT_EQ(site.info("MLEAC"), "5");
    EXPECT_EQ(site.info("MLEAF"), "1");
}

TEST(AlleleCountAnnotator, DroppedEntryTakesNoValueAndNoCallsWriteNothing) {
    // Two ALT entries make six diploid genotypes in the order 0/0, 0/1, 1/1, 0/2, 1/2, 2/2, so
    // index 3 is REF with the second entry, T.
    Site site("A", {"", "T"}, {calledAs(3, 6)});  // 0/T
    site.genotype();
    // One result per ALT entry, the dropped one included. Its 0 is left out on writing, and the 1
    // of T over AN 2 gives 0.5.
    site.af.mleAlleleCounts = {0, 1};
    site.annotate({"AN", "AC", "AF", "MLEAF"});
    EXPECT_EQ(site.info("AC"), "1");
    EXPECT_EQ(site.info("AF"), "0.5");
    EXPECT_EQ(site.info("MLEAF"), "0.5");

    Site none("A", {"G"}, {{0, 2, {}}});
    none.genotype();
    none.annotate({"AN", "AC"});
    // Without any called genotype not even AN=0 is written.
    EXPECT_TRUE(none.record.info.empty());
}

// MLEAC and MLEAF come from the site's allele-frequency result: one value
// per ALT entry is written as is, any other count stops the run naming the
// site, never a short list. A 1/2 sample (0/1 with one ALT) over 1-3 ALTs,
// results of 0-3 entries.
struct MleCase {
    int alts;
    int results;
};

class MleCountTest : public testing::TestWithParam<MleCase> {};

TEST_P(MleCountTest, OneValuePerAltOrTheRunStops) {
    const MleCase c = GetParam();
    const std::vector<std::string> altTexts = {"G", "T", "C"};
    // Number of diploid genotypes for the given ALT count: 3, 6 and 10 for one, two and three
    // ALTs.
    const int genotypes = (c.alts + 1) * (c.alts + 2) / 2;
    // Index 4 is 1/2 as soon as there are two ALTs; with a single ALT only indices 0 to 2 exist,
    // so 0/1 is used.
    Site site("A", {altTexts.begin(), altTexts.begin() + c.alts}, {calledAs(c.alts == 1 ? 1 : 4, genotypes)});
    site.record.chrom = "chr20p";
    // Positions in the record are 0-based; the error text prints 101.
    site.record.pos = 100;
    site.genotype();
    site.af.mleAlleleCounts.assign(size_t(c.results), 0);
    // Mirrors the called genotype, one copy of each of the first two ALTs. When the sizes agree,
    // MLEAC and MLEAF must then equal AC and AF, for example 1,1,0 with three ALTs.
    for (int k = 0; k < c.results && k < 2; ++k) site.af.mleAlleleCounts[size_t(k)] = 1;
    site.af.log10PosteriorAlleleAbsent.assign(size_t(c.results), -5.0);
    if (c.results == c.alts) {
        site.annotate({"AN", "AC", "AF", "MLEAC", "MLEAF"});
        EXPECT_EQ(site.info("MLEAC"), site.info("AC"));
        EXPECT_EQ(site.info("MLEAF"), site.info("AF"));
        EXPECT_EQ(site.info("MLEAC"), c.alts == 1 ? "1" : c.alts == 2 ? "1,1" : "1,1,0");
    } else {
        // Both too few and too many results have to stop the run, and the message gives the two
        // counts.
        EXPECT_THROW_MSG(site.annotate({"AN", "AC", "AF", "MLEAC", "MLEAF"}), RuntimeError,
                         "Error: MLEAC at chr20p:101: " + std::to_string(c.results) + " values for " +
                             std::to_string(c.alts) + " ALT alleles\n");
    }
}

// Twelve combinations, of which the three with equal counts take the writing branch and the other
// nine expect the error.
std::vector<MleCase> mleCases() {
    std::vector<MleCase> cases;
    for (int alts = 1; alts <= 3; ++alts)
        for (int results = 0; results <= 3; ++results) cases.push_back({alts, results});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Sizes, MleCountTest, testing::ValuesIn(mleCases()),
                         [](const testing::TestParamInfo<MleCase>& info) {
                             return std::to_string(info.param.alts) + "Alts" + std::to_string(info.param.results) +
                                    "Results";
                         });

// Pileup path: reads covering position 100 (0-based) of one sample called 0/1.
struct PileupCase {
    std::string name;
    std::vector<TestRead> reads;
    std::string dp, udp, mq;
};

class CoveragePileupTest : public testing::TestWithParam<PileupCase> {};

TEST_P(CoveragePileupTest, DepthAndMappingQuality) {
    const PileupCase& c = GetParam();
    Site site("A", {"G"}, {calledAs(1, 3)});
    site.usePileup(c.reads);
    site.genotype();
    site.annotate({"DP", "UDP", "MQ", "QD"});
    EXPECT_EQ(site.info("DP"), c.dp);
    EXPECT_EQ(site.info("UDP"), c.udp);
    EXPECT_EQ(site.info("MQ"), c.mq);
    // QD needs a depth, so it must be absent together with DP. Its value is left to the other
    // tests.
    if (c.dp == "<none>") {
        EXPECT_EQ(site.info("QD"), "<none>");
    }
}

TestRead at(int32_t pos, int mapq, const std::string& cigar = "10M") {
    TestRead r;
    r.pos = pos;
    r.mapq = mapq;
    r.cigar = cigar;
    return r;
}

// A forward read of a 10-base fragment (mate at 95): its region ends at 105.
TestRead shortFragment(int32_t pos) {
    TestRead r = at(pos, 60, "20M");
    // Paired read whose mate lies on the reverse strand.
    r.flag = 0x1 | 0x20;
    r.insertSize = 10;
    r.mateStart = 95;
    return r;
}

// RootMeanSquare is sqrt((3600 + 400 + 0) / 3) = 36.51, so a mapping quality of 0 still counts as
// a read. 3M4D3M from 95 deletes 98 to 101 and so spans the site, while 10M from 90 ends just
// before it. In the last case the clipped read is alone: with no filtered depth UDP is left out
// too, although the case before counts such a read there.
INSTANTIATE_TEST_SUITE_P(
    Reads, CoveragePileupTest,
    testing::Values(PileupCase{"RootMeanSquare", {at(95, 60), at(96, 20), at(100, 0)}, "3", "3", "36.51"},
                    PileupCase{"MapqUnavailableCountsForDepthOnly", {at(95, 255), at(96, 40)}, "2", "2", "40.00"},
                    PileupCase{"DeletionOverSiteCovers", {at(95, 30, "3M4D3M")}, "1", "1", "30.00"},
                    PileupCase{"EndingAtSiteIsNotOver", {at(90, 60), at(95, 50)}, "1", "1", "50.00"},
                    PileupCase{"ClippedFragmentCountsUnfilteredOnly",
                               {shortFragment(90), at(96, 40)},
                               "1",
                               "2",
                               "40.00"},
                    PileupCase{"NothingCoversWritesNothing", {shortFragment(90)}, "<none>", "<none>", "<none>"}),
    [](const testing::TestParamInfo<PileupCase>& info) { return info.param.name; });

TEST(CoverageAnnotator, ReadListNanMarkers) {
    Site site("A", {"G"}, {calledAs(1, 3)});
    // The two markers differ only in the sign bit, which ordinary comparisons cannot see.
    const double excluded = -COVERAGE_NAN, unusable = COVERAGE_NAN;
    // Marked reads carry NaN in the REF column and 0 for ALT. Taking the ALT value at face value
    // would make them ALT reads and AD 1,3 instead of 1,1. The read at 120 does not span the site,
    // which keeps it out of UDP.
    site.useReads({at(95, 60), at(96, 40), at(97, 10), at(120, 20)},
                  {{0, -2}, {excluded, 0}, {unusable, 0}, {-3, 0}});
    site.genotype();
    site.annotate({"DP", "UDP", "MQ", "AS_MQ"});
    // The clear-sign NaN read counts only as spanning the site; the read at
    // 120 counts for DP and MQ wherever it lies.
    EXPECT_EQ(site.info("UDP"), "3");
    EXPECT_EQ(site.info("DP"), "3");
    EXPECT_EQ(site.info("MQ"), "43.20");  // sqrt((3600 + 1600 + 400) / 3)
    // AD 1,1: REF 60 squared over one read, ALT 20 squared over one read;
    // the sign-set NaN read joins no allele.
    EXPECT_EQ(site.format("S0", "AD"), "1,1");
    EXPECT_EQ(site.info("AS_MQ"), "20.00");
}

// No reads are attached, so the results have to come from the raw values already in the record, as
// after merging. The raw keys and MIN_DP are consumed and must be gone afterwards.
TEST(CoverageAnnotator, MergedRawValues) {
    Site site("A", {"G"}, {calledAs(0, 3), calledAs(1, 3)});
    site.genotype();
    site.record.setInfo("DP", "%d", 30);
    site.record.setInfo("RAW_MQ", "%s", "54000.00");
    site.record.setInfo("AS_RAW_MQ", "%s", "36000.000|10000.000");
    site.record.setFormat("S0", "MIN_DP", "%d", 5);
    site.record.setFormat("S1", "MIN_DP", "%d", 7);
    // Each setFormat call adds one value to the list, so the two calls make AD 6,4.
    site.record.setFormat("S1", "AD", "%d", 6);
    site.record.setFormat("S1", "AD", "%d", 4);
    site.annotate({"DP", "MQ", "AS_MQ", "QD"});
    EXPECT_EQ(site.info("MQ"), "46.48");  // sqrt(54000 / (30 - 5)); MIN_DP of the variant sample is not taken off
    EXPECT_EQ(site.info("AS_MQ"), "50.00");  // sqrt(10000 / 4)
    EXPECT_EQ(site.info("RAW_MQ"), "<none>");
    EXPECT_EQ(site.info("AS_RAW_MQ"), "<none>");
    EXPECT_EQ(site.info("DP"), "30");  // left as merged
    EXPECT_EQ(site.format("S0", "MIN_DP"), "<none>");
    EXPECT_EQ(site.format("S1", "MIN_DP"), "<none>");
    EXPECT_EQ(site.info("QD"), "5.00");  // QUAL 50 over the variant sample's AD total 10

    // An MQ already present wins over the raw value: sqrt(100 / 3) would give 5.77, but 41.00
    // stays. RAW_MQ is removed all the same.
    Site kept("A", {"G"}, {calledAs(1, 3)});
    kept.genotype();
    kept.record.setInfo("MQ", "%s", "41.00");
    kept.record.setInfo("RAW_MQ", "%s", "100");
    kept.record.setInfo("DP", "%d", 3);
    kept.record.setInfo("AS_RAW_MQ", "%s", "1|x");
    kept.record.setFormat("S0", "AD", "%d", 1);
    kept.record.setFormat("S0", "AD", "%d", 2);
    kept.annotate({"MQ", "AS_MQ"});
    EXPECT_EQ(kept.info("MQ"), "41.00");
    EXPECT_EQ(kept.info("RAW_MQ"), "<none>");
    EXPECT_EQ(kept.info("AS_MQ"), "<none>");  // the raw text does not parse
}

struct FactorCase {
    std::string name;
    std::string ref;
    std::vector<std::string> alts;
    // Whether the site also gets a read list. The nine-base deletion has the same alleles in both
    // settings, and its QD is reduced only with the list.
    bool withReads;
    std::string qd;
};

class QdFactorTest : public testing::TestWithParam<FactorCase> {};

// Without a factor QD is 48 / 8 = 6.00. The nine-base deletion with a read list expects 2.00, a
// division by 3, while the two-base deletion stays at 6.00 because the divisor does not drop below
// 1.
TEST_P(QdFactorTest, LengthFactor) {
    const FactorCase& c = GetParam();
    // Two samples 1/1 with AD 0,4 each: depth 8, QUAL 48.
    Site site(c.ref, c.alts, {calledAs(2, 3), calledAs(2, 3)});
    site.context.qual = 48;
    std::vector<TestRead> reads;
    for (int i = 0; i < 4; ++i)
        for (int s = 0; s < 2; ++s) {
            // Starts 90 to 93 with 20M all cover position 100, giving four reads for each of the
            // two samples.
            TestRead r = at(90 + i, 60, "20M");
            r.sample = s;
            reads.push_back(r);
        }
    site.usePileup(reads);
    if (c.withReads) site.useReads(reads, std::vector<std::vector<double>>(reads.size(), {-5, 0}));
    site.genotype();
    for (const std::string& name : site.names) {
        // Any AD left by genotype() has to go first, since setFormat would append 0 and 4 to it
        // and change the depth total.
        site.record.format[name].erase("AD");
        site.record.setFormat(name.c_str(), "AD", "%d", 0);
        site.record.setFormat(name.c_str(), "AD", "%d", 4);
    }
    site.annotate({"QD"});
    EXPECT_EQ(site.info("QD"), c.qd);
}

INSTANTIATE_TEST_SUITE_P(Sites, QdFactorTest,
                         testing::Values(FactorCase{"NineBaseDeletion", "ACCCCCCCCC", {"A"}, true, "2.00"},
                                         FactorCase{"Snp", "A", {"G"}, true, "6.00"},
                                         FactorCase{"DeletionWithoutReadList", "ACCCCCCCCC", {"A"}, false, "6.00"},
                                         FactorCase{"TwoBaseDeletionAtLeastOne", "ACC", {"A"}, true, "6.00"}),
                         [](const testing::TestParamInfo<FactorCase>& info) { return info.param.name; });

// Checks header rows only, so the site needs no reads and no genotype call.
TEST(CoverageAnnotator, EmitModeKeySwaps) {
    for (bool gvcf : {true, false}) {
        Site site("A", {"G"}, {calledAs(1, 3)});
        // The inherited row shows the removal: without gvcf RAW_MQ must disappear from the header
        // even though it is among the requested keys.
        site.header.addInfo("RAW_MQ", "1", "Float", "\"inherited\"");
        site.annotate({"DP", "MQ", "AS_MQ", "RAW_MQ"}, {"MIN_DP"}, gvcf);
        // In gvcf mode MQ and AS_MQ give way to their raw forms. Otherwise the final forms are
        // listed, and QD comes along without being requested.
        EXPECT_EQ(annotest::headerIds(site.header, "INFO"), gvcf ? "DP RAW_MQ AS_RAW_MQ" : "DP MQ QD AS_MQ") << gvcf;
        EXPECT_EQ(annotest::headerIds(site.header, "FORMAT"), gvcf ? "MIN_DP" : "") << gvcf;
    }
}

}  // namespace
