// Genotyper calls on hand-made pileups: the SNP rules (reference N and IUPAC
// codes, low-quality bases, the mapping-quality cap, overlapping mates, the
// deletion gate), indel discovery (anchor margin, the quarter rule, support,
// N in insertions, insertions after deletions), given alleles and sample
// selection.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "GenotyperFixture.h"

namespace {

using testkit::SyntheticRead;

// n reads of 50M covering 0-based `pos`, staggered, with `base` at pos
// (0: the reference base).
std::vector<SyntheticRead> pileup(const gtfix::Fixture& f, const std::string& prefix, int pos, int n, char base,
                                  int qual = 40, const std::string& rg = "gA") {
    // Starts run from pos - 10 down to pos - 39, so the site is at least ten bases from either end
    // of a read. Callers need a pos of 39 or more.
    std::vector<SyntheticRead> reads;
    for (int i = 0; i < n; ++i) {
        SyntheticRead r = f.read(prefix + std::to_string(i), pos - 10 - (i % 30), "50M", qual, rg);
        if (base) gtfix::Fixture::setBase(r, r, pos, base);
        reads.push_back(r);
    }
    return reads;
}

// Returns a base that differs from the given one: G for A, and A for anything else.
char other(char base) {
    return base == 'A' ? 'G' : 'A';
}

// Takes a 1-based VCF position, unlike the 0-based ones used to place reads. The result points
// into the vector and is valid just as long as that vector is.
const gtfix::Record* at(const std::vector<gtfix::Record>& records, int pos1) {
    for (const gtfix::Record& r : records)
        if (r.pos == pos1) return &r;
    return nullptr;
}

void append(std::vector<SyntheticRead>& to, const std::vector<SyntheticRead>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

// Writes <name>.vcf.gz and its .tbi from the data lines of contig chr1.
void writeIndexedVcf(const gtfix::Fixture& f, const std::string& name, const std::string& lines) {
    testkit::writeFile(f.dir.file(name + ".vcf"), "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=" +
                                                      std::to_string(f.genome.length(0)) +
                                                      ">\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n" + lines);
    // Tabix needs the lines sorted by position, so callers pass them in order. A failed ASSERT
    // returns from this helper and not from the test that called it.
    ASSERT_EQ(testkit::runCommand("cd " + f.dir.path() + " && bgzip -f " + name + ".vcf && tabix -p vcf " + name +
                                  ".vcf.gz")
                  .status,
              0);
}

// A macro and not a function, because FAIL has to return from the test itself. Missing tools make
// the test fail; it is not skipped.
#define TOOLS_OR_SKIP() \
    if (!testkit::haveTool("bgzip") || !testkit::haveTool("tabix")) FAIL() << "bgzip and tabix are needed"

TEST(GenotyperSnp, HetAndHomAltCallsWithDbsnpIds) {
    TOOLS_OR_SKIP();
    gtfix::Fixture f;
    const std::string& ref = f.genome.bases(0);
    std::vector<SyntheticRead> reads = pileup(f, "h", 600, 20, 0);
    // Ten of the twenty reads get the other base, which makes the site heterozygous; at 900 all
    // twenty have it.
    for (int i = 0; i < 10; ++i) gtfix::Fixture::setBase(reads[size_t(i)], reads[size_t(i)], 600, other(ref[600]));
    append(reads, pileup(f, "o", 900, 20, other(ref[900])));
    // dbSNP knows the first site (and another change at the second).
    writeIndexedVcf(f, "dbsnp",
                    "chr1\t601\trs1\t" + std::string(1, ref[600]) + "\t" + std::string(1, other(ref[600])) +
                        "\t.\t.\t.\n"
                        "chr1\t901\trs2\t" + std::string(1, ref[900]) + "\t" + std::string(1, "CT"[ref[900] == 'C']) +
                        "\t.\t.\t.\n");
    const testkit::DriverRun r = f.run(reads, "-d dbsnp.vcf.gz");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto records = f.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].pos, 601);
    EXPECT_EQ(records[0].id, "rs1");
    // Split into whole keys, so that another key containing the letters DB cannot satisfy the
    // check.
    const std::vector<std::string> keys = testkit::splitText(records[0].info, ';');
    EXPECT_NE(std::find(keys.begin(), keys.end(), "DB"), keys.end()) << records[0].info;
    EXPECT_EQ(records[1].info.find("DB"), std::string::npos) << records[1].info;
    // An ID is given for a matching change, not for a matching position. The known allele here is
    // C, or T where the reference is C, while the reads carry A or G, so the two never agree.
    EXPECT_EQ(records[1].id, ".");
    EXPECT_EQ(records[0].ref, std::string(1, ref[600]));
    EXPECT_EQ(records[0].alt, std::string(1, other(ref[600])));
    EXPECT_EQ(records[0].sampleValue(0, "GT"), "0/1");
    EXPECT_EQ(records[1].pos, 901);
    EXPECT_EQ(records[1].sampleValue(0, "GT"), "1/1");
}

TEST(GenotyperSnp, ReferenceNAndIupacCodesAreSkipped) {
    std::string bases = testkit::seededBases(7, 2000);
    bases[600] = 'N';
    // R stands for A or G, so C in the reads differs from both readings of it, and the missing
    // call is due to the reference code.
    bases[700] = 'R';
    gtfix::Fixture f(2000, bases);
    std::vector<SyntheticRead> reads = pileup(f, "a", 600, 20, 'C');
    append(reads, pileup(f, "b", 700, 20, 'C'));
    append(reads, pileup(f, "c", 800, 20, other(bases[800])));
    ASSERT_EQ(f.run(reads, "").status, 0);
    const auto records = f.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].pos, 801);
    // In emit mode all every covered position is written, except N and IUPAC ones.
    ASSERT_EQ(f.run(reads, "--emit_mode all").status, 0);
    const auto all = f.records();
    EXPECT_EQ(at(all, 601), nullptr);
    EXPECT_EQ(at(all, 701), nullptr);
    // The direct neighbours are covered by the same reads, so the gaps at 601 and 701 come from
    // the reference codes and not from missing coverage.
    EXPECT_NE(at(all, 600), nullptr);
    EXPECT_NE(at(all, 702), nullptr);
}

struct QualCase {
    const char* name;
    int baseQual;
    int mapq;
    const char* options;
    bool called;
};

class GenotyperQualityTest : public testing::TestWithParam<QualCase> {};

TEST_P(GenotyperQualityTest, CalledOrNot) {
    const QualCase& c = GetParam();
    gtfix::Fixture f;
    // All twenty reads carry the other base, so that quality alone decides whether there is a
    // call.
    std::vector<SyntheticRead> reads = pileup(f, "q", 600, 20, other(f.genome.bases(0)[600]), c.baseQual);
    for (SyntheticRead& r : reads) r.mapq = c.mapq;
    ASSERT_EQ(f.run(reads, c.options).status, 0);
    EXPECT_EQ(f.records().size(), c.called ? 1u : 0u);
}

// The base quality used is the smaller of base and mapping quality: 40 with mapping quality 10
// counts as 10 and fails the default minimum. It passes when the cap is off or the minimum is 5.
// The minimum is inclusive, since quality 10 passes a minimum of 10.
INSTANTIATE_TEST_SUITE_P(Genotyper, GenotyperQualityTest,
                         testing::Values(QualCase{"LowBaseQuality", 10, 60, "", false},
                                         QualCase{"LowBaseQualityAdmitted", 10, 60, "--min_base_qual 10", true},
                                         QualCase{"MapqCapsBaseQuality", 40, 10, "", false},
                                         QualCase{"MapqCapOff", 40, 10, "--cap_base_qual 0", true},
                                         QualCase{"MapqCapAboveMinBaseQual", 40, 10, "--min_base_qual 5", true}),
                         [](const testing::TestParamInfo<QualCase>& info) { return std::string(info.param.name); });

struct GateCase {
    const char* name;
    int deletions;
    bool called;
};

class GenotyperGateTest : public testing::TestWithParam<GateCase> {};

// 95 aligned bases and 6 deletions: 6 > 0.05 * 101; 5 pass.
TEST_P(GenotyperGateTest, DeletionsOverThePosition) {
    gtfix::Fixture f;
    std::vector<SyntheticRead> reads = pileup(f, "m", 600, 95, other(f.genome.bases(0)[600]));
    // 20M from 580 ends at 599, which puts the deleted base on 600. With five such reads the bound
    // is 0.05 * 100 = 5, and 5 does not exceed it.
    for (int i = 0; i < GetParam().deletions; ++i) reads.push_back(f.read("d" + std::to_string(i), 580, "20M1D30M"));
    ASSERT_EQ(f.run(reads, "").status, 0);
    // The records are a temporary that lives to the end of this statement, long enough for the
    // comparison with null.
    EXPECT_EQ(at(f.records(), 601) != nullptr, GetParam().called);
}

INSTANTIATE_TEST_SUITE_P(Genotyper, GenotyperGateTest,
                         testing::Values(GateCase{"SixDeletions", 6, false}, GateCase{"FiveDeletions", 5, true}),
                         [](const testing::TestParamInfo<GateCase>& info) { return std::string(info.param.name); });

// Overlapping mates count as one fragment: two agreeing mates weigh about
// as much as one base at the fragment error rate, and a mate below
// min_base_qual leaves exactly the other mate's single-base information.
TEST(GenotyperSnp, OverlappingMatesAreOneFragment) {
    gtfix::Fixture f;
    const std::string& ref = f.genome.bases(0);
    std::vector<SyntheticRead> reads;
    const auto mates = [&](const std::string& name, int pos, int mateQual) {
        // Both mates cover the site, at offsets 20 and 10. The given quality applies to the second
        // mate alone.
        SyntheticRead a = f.read(name, pos - 20, "50M"), b = f.read(name, pos - 10, "50M", mateQual);
        // The flags are 99 and 147: a proper pair, with the first mate forward and the second
        // reversed. Shared names and these flags are what mark the two reads as one fragment.
        a.flag = 0x1 | 0x2 | 0x20 | 0x40;
        b.flag = 0x1 | 0x2 | 0x10 | 0x80;
        a.mateTid = b.mateTid = 0;
        a.matePos = b.pos;
        b.matePos = a.pos;
        a.insertSize = 300;
        b.insertSize = -300;
        gtfix::Fixture::setBase(a, a, pos, other(ref[size_t(pos)]));
        gtfix::Fixture::setBase(b, b, pos, other(ref[size_t(pos)]));
        reads.push_back(a);
        reads.push_back(b);
    };
    mates("pair", 600, 40);
    mates("lowmate", 900, 5);
    // Two reads with different names are two fragments, the counterpart to the pair above.
    for (int i = 0; i < 2; ++i) {
        SyntheticRead s = f.read("two" + std::to_string(i), 1180 + i, "50M");
        gtfix::Fixture::setBase(s, s, 1200, other(ref[1200]));
        reads.push_back(s);
    }
    SyntheticRead one = f.read("one", 1480, "50M");
    gtfix::Fixture::setBase(one, one, 1500, other(ref[1500]));
    reads.push_back(one);
    // Emit mode all and zero thresholds, so that the site with a single read gets a record as
    // well.
    ASSERT_EQ(f.run(reads, "--emit_mode all --call_conf 0 --emit_conf 0").status, 0);
    const auto records = f.records();
    const gtfix::Record *pair = at(records, 601), *low = at(records, 901), *two = at(records, 1201),
                        *single = at(records, 1501);
    ASSERT_TRUE(pair && low && two && single);
    // PL starts with the value of the homozygous reference genotype, and stoi stops at the comma
    // after it.
    const auto homRefPL = [](const gtfix::Record* r) { return std::stoi(r->sampleValue(0, "PL")); };
    // Evidence against the reference: two separate reads add up to about 84, whereas two agreeing
    // mates give about 45, little more than one base would.
    EXPECT_NEAR(homRefPL(pair), 45, 3);
    EXPECT_NEAR(homRefPL(two), 84, 3);
    // Compared as text, not within a margin: the mate of quality 5 must add nothing at all.
    EXPECT_EQ(low->sampleValue(0, "PL"), single->sampleValue(0, "PL"));
}

// --- Indel discovery ---------------------------------------------------------------------

// Deletion reads: `n` reads whose 1-base deletion follows anchor `anchor`,
// plus `plain` reference reads covering it.
std::vector<SyntheticRead> deletionPileup(const gtfix::Fixture& f, int anchor, int n, int plain,
                                          const std::string& cigarTail = "1D30M") {
    std::vector<SyntheticRead> reads;
    for (int i = 0; i < n; ++i) {
        // Leads of 15 to 19 bases all end on the anchor. With anchor 400 and lead 17 the read
        // starts at 384, matches through 400 and lacks 401. The varied leads spread the read
        // starts.
        const int lead = 15 + i % 5;
        reads.push_back(f.read("del" + std::to_string(anchor) + "_" + std::to_string(i), anchor + 1 - lead,
                               std::to_string(lead) + "M" + cigarTail));
    }
    for (int i = 0; i < plain; ++i)
        reads.push_back(f.read("ref" + std::to_string(anchor) + "_" + std::to_string(i), anchor - 20 + i % 10, "50M"));
    return reads;
}

bool hasIndel(const std::vector<gtfix::Record>& records, int anchor) {
    // The anchor is 0-based and the record 1-based. An ALT of "." is as long as a one-base REF, so
    // a site written without a variant does not count as an indel.
    const gtfix::Record* r = at(records, anchor + 1);
    if (!r) return false;
    for (const std::string& alt : testkit::splitText(r->alt, ','))
        if (alt.size() != r->ref.size()) return true;
    return false;
}

TEST(GenotyperIndel, AnchorMarginAndQuarterRule) {
    gtfix::Fixture f;
    // Too near the start of the contig to be called, although all ten reads have the deletion; the
    // same pileup at 400 is called.
    std::vector<SyntheticRead> reads = deletionPileup(f, 79, 10, 0);
    append(reads, deletionPileup(f, 400, 10, 0));
    // The share must be at least a quarter: 5 of 20 is exactly 0.25 and passes, 5 of 21 is about
    // 0.24 and does not.
    append(reads, deletionPileup(f, 1000, 5, 15));  // 5 of 20
    append(reads, deletionPileup(f, 1400, 5, 16));  // 5 of 21
    ASSERT_EQ(f.run(reads, "--var_type indel --emit_mode all").status, 0);
    const auto records = f.records();
    EXPECT_FALSE(hasIndel(records, 79));
    EXPECT_TRUE(hasIndel(records, 400));
    EXPECT_TRUE(hasIndel(records, 1000));
    EXPECT_FALSE(hasIndel(records, 1400));
    const gtfix::Record* del = at(records, 401);
    ASSERT_NE(del, nullptr);
    // The indel is written from its anchor: REF is the anchor and the deleted base, ALT the anchor
    // alone.
    EXPECT_EQ(del->ref, f.genome.bases(0).substr(400, 2));
    EXPECT_EQ(del->alt, f.genome.bases(0).substr(400, 1));
    EXPECT_EQ(del->sampleValue(0, "GT"), "1/1");
}

TEST(GenotyperIndel, SupportAndInsertionRules) {
    gtfix::Fixture f;
    // Four reads of a 1-base and six of a 2-base deletion at one anchor.
    std::vector<SyntheticRead> reads = deletionPileup(f, 500, 4, 0);
    // The leads end on 500, the same anchor as the four shorter deletions, so the two compete for
    // one record.
    for (int i = 0; i < 6; ++i) reads.push_back(f.read("two" + std::to_string(i), 501 - 15 - i, std::to_string(15 + i) + "M2D30M"));
    // Insertions with an N, a clean one, and insertions right after a deletion.
    for (int i = 0; i < 8; ++i) {
        const std::string lead = std::to_string(15 + i % 5);
        // The inserted bases contain an N, which keeps the insertion from becoming a candidate;
        // the clean GT in the next line is placed the same way and is called.
        reads.push_back(f.read("insn" + std::to_string(i), 900 + 1 - 15 - i % 5, lead + "M2I30M", 40, "gA", "AN"));
        reads.push_back(f.read("ins" + std::to_string(i), 1200 + 1 - 15 - i % 5, lead + "M2I30M", 40, "gA", "GT"));
        reads.push_back(f.read("di" + std::to_string(i), 1500 + 1 - 15 - i % 5, lead + "M1D1I30M", 40, "gA", "T"));
    }
    ASSERT_EQ(f.run(reads, "--var_type indel --emit_mode all").status, 0);
    const auto records = f.records();
    const std::string& ref = f.genome.bases(0);
    const gtfix::Record* del = at(records, 501);
    ASSERT_NE(del, nullptr);
    // The 2-base deletion wins with six reads to four: REF is the anchor plus two bases, and the
    // 1-base deletion does not appear as a second ALT.
    EXPECT_EQ(del->ref, ref.substr(500, 3));
    EXPECT_EQ(del->alt, ref.substr(500, 1));
    EXPECT_FALSE(hasIndel(records, 900));
    const gtfix::Record* ins = at(records, 1201);
    ASSERT_NE(ins, nullptr);
    EXPECT_EQ(ins->ref, ref.substr(1200, 1));
    EXPECT_EQ(ins->alt, ref.substr(1200, 1) + "GT");
    // Reads with an insertion right after a deletion carry the fixed badCigar
    // bit: they make no candidate at all.
    EXPECT_FALSE(hasIndel(records, 1500));
    // Base 1501 is the deleted one, just before the insertion, so an insertion anchored there
    // would show up here.
    EXPECT_FALSE(hasIndel(records, 1501));
}

// --- Given alleles and samples -------------------------------------------------------

TEST(GenotyperGiven, OneRecordPerGivenSite) {
    TOOLS_OR_SKIP();
    std::string bases = testkit::seededBases(11, 2000);
    // The given REF alleles at 601 and 701 are written into the reference so that they agree with
    // it.
    bases.replace(600, 3, "CAT");
    bases.replace(700, 2, "TC");
    gtfix::Fixture f(2000, bases);
    // These reads start between 621 and 640 and cover 621 to 689. The given sites at 601, 702 and
    // 901 therefore have no reads, and still get records.
    std::vector<SyntheticRead> reads = pileup(f, "a", 650, 20, 0);
    append(reads, pileup(f, "b", 1200, 20, 0));
    writeIndexedVcf(f, "given",
                    "chr1\t601\t.\tCAT\tCT\t.\tPASS\t.\n"
                    "chr1\t701\t.\tTC\tTG\t.\t.\t.\n"
                    "chr1\t801\t.\tA\tC\t.\tLowQual\t.\n"
                    "chr1\t901\t.\t" + std::string(1, bases[900]) + "\t*\t.\tPASS\t.\n"
                    "chr1\t1201\t.\t" + std::string(1, bases[1200]) + "\t*\t.\tPASS\t.\n"
                    "chr1\t1201\t.\t" + std::string(1, bases[1200]) + "\tn,g\t.\tPASS\t.\n");
    const testkit::DriverRun r = f.run(reads, "--var_type both --emit_mode all --given given.vcf.gz");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto records = f.records();
    // Six given lines make four records: the one with filter LowQual is left out, while PASS and
    // "." are accepted, and the two lines at 1201 become one record.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].pos, 601);
    // The T shared at the end is trimmed: CAT to CT becomes CA to C, and the position stays.
    EXPECT_EQ(records[0].ref, "CA");
    EXPECT_EQ(records[0].alt, "C");
    // Here the shared base is at the front: TC to TG becomes C to G, and the position moves from
    // 701 to 702.
    EXPECT_EQ(records[1].pos, 702);
    EXPECT_EQ(records[1].ref, "C");
    EXPECT_EQ(records[1].alt, "G");
    EXPECT_EQ(records[2].pos, 901);
    // With "*" as its one allele the site keeps no alternate, but it is still written.
    EXPECT_EQ(records[2].alt, ".");
    EXPECT_EQ(records[3].pos, 1201);
    EXPECT_EQ(records[3].alt, "G");  // upper-cased, N dropped; the "*" record beside it stops nothing
    EXPECT_EQ(records[3].sampleValue(0, "GT"), "0/0");
}

TEST(GenotyperSamples, SelectionOrderAndOtherSamplesIgnored) {
    gtfix::Fixture f;
    const std::string& ref = f.genome.bases(0);
    std::vector<SyntheticRead> reads = pileup(f, "a", 600, 20, 0, 40, "gA");
    append(reads, pileup(f, "b", 600, 20, other(ref[600]), 40, "gB"));
    append(reads, pileup(f, "c", 900, 20, other(ref[900]), 40, "gC"));
    ASSERT_EQ(f.run(reads, "--sample B,A").status, 0);
    // The columns follow the order of the option, not that of the reads, so index 0 is B and index
    // 1 is A below.
    EXPECT_EQ(f.headerSamples(), (std::vector<std::string>{"B", "A"}));
    const auto records = f.records();
    // The variant at 900 is found in sample C alone, which was not selected, so it makes no
    // record.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].pos, 601);
    EXPECT_EQ(records[0].sampleValue(0, "GT"), "1/1");
    EXPECT_EQ(records[0].sampleValue(1, "GT"), "0/0");
}

}  // namespace
