// The joint sites of hand-written gVCFs: allele union and extension, "*"
// under called deletions only, reference blocks through <NON_REF>, FORMAT
// mapping and pass-through, ploidies, breakend joins, the ALT limit, the
// merged raw annotations and the malformed-value failures.
#include <cmath>

#include "GVCFtyperFixture.h"
#include "algo/assembler/haplotype/CigarUtils.h"
#include "algo/vcall/annotator/StrandBiasAnnotator.h"
#include "algo/vcall/gvcftyper/GVCFtyperEngine.h"
#include "readdata/read/Read.h"

namespace gvcftyper_test {
namespace {

using testkit::pathExists;

const char* const HET = "200,0,200,230,230,460";  // REF, ALT, <NON_REF>: 0/1 called
const char* const FORMAT = "GT:AD:DP:GQ:PL";

class SitesTest : public GVCFtyperTest {
protected:
    // Four inputs: S1 and S2 with variants, S3 only one reference block, S4
    // haploid (blocks and one call).
    void writeInputs() {
        const std::string b100 = base(100), b101 = base(101);
        // The GQ of 7 at 100 disagrees with the PLs on purpose, to show that it is not copied. The
        // deletion at 500 is called and covers 501 and 502; the one at 700 has 0/0 as its best
        // genotype and so is not called.
        in1 = gvcf("in1", "S1",
                   {line(100, b100, b100 + "T,<NON_REF>", "DP=17", FORMAT, std::string("0/1:8,9,0:17:7:") + HET),
                    line(300, base(300), altBase(300) + ",<NON_REF>", "DP=20", "GT:AD:DP:PGT:PL",
                         std::string("0/1:10,10,0:20:0|1:") + HET),
                    line(500, base(500, 3), b500() + ",<NON_REF>", "DP=20", FORMAT, std::string("0/1:9,11,0:20:99:") + HET),
                    line(700, base(700, 3), base(700) + ",<NON_REF>", "DP=20", FORMAT,
                         "0/0:20,0,0:20:60:0,60,600,60,600,600")});
        // At 100 this input has a two-base REF where in1 has one base, which forces the REF to be
        // extended. Its substitutions at 501 and 701 fall inside the two deletions of in1.
        in2 = gvcf("in2", "S2",
                   {line(100, b100 + b101, b100 + ",<NON_REF>", "DP=17", FORMAT, std::string("0/1:9,8,0:17:99:") + HET),
                    line(300, base(300), altBase(300) + ",<NON_REF>", "DP=20", "PL:GT:AD:DP",
                         std::string(HET) + ":0/1:10,10,0:20"),
                    line(501, base(501), altBase(501) + ",<NON_REF>", "DP=20", FORMAT, std::string("0/1:9,11,0:20:99:") + HET),
                    line(701, base(701), altBase(701) + ",<NON_REF>", "DP=20", FORMAT, std::string("0/1:9,11,0:20:99:") + HET)});
        in3 = gvcf("in3", "S3", {block(1, 3000, "GT:DP:GQ:MIN_DP:PL", "0/0:15:45:12:0,45,450")});
        // Haploid fields have one PL per allele: two in a block, three at the call. The blocks
        // stop at 399 and resume at 401, leaving position 400 to the call.
        in4 = gvcf("in4", "S4",
                   {block(1, 399, "GT:DP:GQ:MIN_DP:PL", "0:14:45:14:0,45"),
                    line(400, base(400), altBase(400) + ",<NON_REF>", "DP=14", FORMAT, "1:0,14,0:14:99:300,0,300"),
                    block(401, 3000, "GT:DP:GQ:MIN_DP:PL", "0:14:45:14:0,45")});
    }
    std::string b500() const { return base(500); }

    // Paths relative to the test directory, empty until writeInputs() has run.
    std::string in1, in2, in3, in4;
};

TEST_F(SitesTest, AllelesSamplesAndSpanningDeletions) {
    writeInputs();
    // The order of the inputs fixes the sample indexes used below: samples[0] is S1 and samples[3]
    // is S4.
    typer("out.vcf " + in1 + " " + in2 + " " + in3 + " " + in4);
    const std::vector<Site> all = sites("out.vcf");

    // A/AT with AC/A: REF AC, ALTs ATC and A; the block sample maps both
    // ALTs to <NON_REF>, DP from MIN_DP; GQ is computed, never copied.
    const Site* s = at(all, 100);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->ref, base(100, 2));
    // The common REF has one base more than in1's, so that base is appended to in1's ALT as well:
    // base 100, T, base 101. The deletion from in2 already has the longer REF and keeps its ALT.
    EXPECT_EQ(s->alt, base(100) + "T" + base(101) + "," + base(100));
    ASSERT_EQ(s->samples.size(), 4u);
    EXPECT_EQ(s->samples[0].at("GT"), "0/1");
    EXPECT_EQ(s->samples[0].at("AD"), "8,9,0");
    // The PLs are 200,0,200 for the called allele, so the next best genotype is 200 away and the
    // quality is capped at 99; the input said 7.
    EXPECT_EQ(s->samples[0].at("GQ"), "99");
    EXPECT_EQ(s->samples[1].at("GT"), "0/2");
    EXPECT_EQ(s->samples[2].at("GT"), "0/0");
    // The block's depth goes to REF in full, and it is MIN_DP 12 rather than DP 15.
    EXPECT_EQ(s->samples[2].at("AD"), "12,0,0");
    EXPECT_EQ(s->samples[2].at("DP"), "12");
    EXPECT_EQ(s->samples[3].at("GT"), "0");  // haploid from its first record
    // 17 + 17 from the two variant records, plus the MIN_DP of the blocks, 12 and 14.
    EXPECT_EQ(s->infoValue("DP"), "60");

    // PL before GT: no likelihoods for S2; PGT passes through as text.
    s = at(all, 300);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->samples[1].at("GT"), "./.");
    EXPECT_TRUE(s->samples[1].count("AD") == 0 || s->samples[1].at("AD") == ".");
    EXPECT_EQ(s->samples[0].at("PGT"), "0|1");

    s = at(all, 400);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->samples[3].at("GT"), "1");
    // The input had 300,0,300; the value for <NON_REF> goes with the allele.
    EXPECT_EQ(s->samples[3].at("PL"), "300,0");

    // "*" under the deletion called at 500, not under the one failing at 700.
    s = at(all, 501);
    ASSERT_NE(s, nullptr);
    // The "*" comes after the real ALT, so S1, which has the deletion, is 0/2 here.
    EXPECT_EQ(s->alt, altBase(501) + ",*");
    EXPECT_EQ(s->samples[0].at("GT"), "0/2");
    s = at(all, 701);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->alt, altBase(701));
    for (const Site& site : all) EXPECT_NE(site.pos, 700) << "uncalled deletion written";

    if (!testkit::haveTool("bcftools")) FAIL() << "bcftools missing";
    for (const std::string& path : {in1, in2, in3, in4, std::string("out.vcf")})
        EXPECT_EQ(testkit::runCommand("bcftools view " + dir.file(path) + " > /dev/null 2>&1").status, 0) << path;
    const testkit::CommandResult norm = testkit::runCommand("bcftools norm -c e -f " + dir.file("ref.fa") + " " +
                                                            dir.file("out.vcf") + " 2>&1 > /dev/null");
    EXPECT_EQ(norm.status, 0) << norm.output;
}

TEST_F(SitesTest, EmitModeAllWritesBlockOnlyPositions) {
    writeInputs();
    typer("--emit_mode all out.vcf " + in3 + " " + in4);
    const std::vector<Site> all = sites("out.vcf");
    // c1 has 3000 bases and the blocks cover it whole, giving one line per position. Position 400,
    // where S4 has a call, counts once like the others, and c2 has no data and gives no lines.
    EXPECT_EQ(all.size(), 3000u);
    const Site* s = at(all, 1000);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->alt, ".");
    EXPECT_EQ(s->samples[0].at("GT"), "0/0");
    // Blocks whose PLs are all 0 give a reference site with a missing QUAL.
    const std::string flat = gvcf("flat", "F1", {block(1, 3000, "GT:DP:GQ:MIN_DP:PL", "0/0:3:0:3:0,0,0")});
    typer("--emit_mode all flat.vcf " + flat);
    const std::vector<Site> flatSites = sites("flat.vcf");
    ASSERT_FALSE(flatSites.empty());
    EXPECT_EQ(flatSites.front().qual, ".");
    // The same flat blocks that give lines in mode all give none in mode confident.
    typer("--emit_mode confident none.vcf " + flat);
    EXPECT_TRUE(sites("none.vcf").empty());
}

TEST_F(SitesTest, BreakendsJoinAtTwentyFiveSharedBasesNotFifteen) {
    const std::string b = base(200), c = base(250);
    const std::string common25 = "ACGTTGCAACGTAGCTAGCTTGACA", common15 = "TTGACCATGCAAGTC";
    // Both sequences are 40 bases: 15 of their own, then the 25 shared ones. The bases just before
    // the shared part are A and C, so the match counted from the end stops at exactly 25.
    const std::string seqA = std::string("GGGGGGGGGGGGGGA") + common25, seqB = std::string("CCCCCCCCCCCCCCC") + common25;
    // Built alike but 41 bases long: 25 filler bases, one differing base (A or T), then 15 shared
    // ones.
    const std::string sepA = std::string(25, 'G') + "A" + common15, sepB = std::string(25, 'C') + "T" + common15;
    // A breakend ALT with a trailing dot: the reference base, inserted bases, then the dot. The
    // two inputs differ in the length of the insertion, so their ALTs can only be joined through
    // BNDHAP, not by equal text.
    const std::string longer = b + "ACGTA.", shorter = b + "AC.";
    const std::string longer2 = c + "ACGTA.", shorter2 = c + "AC.";
    const std::string p1 = gvcf("b1", "S1",
                                {line(200, b, longer + ",<NON_REF>", "DP=20;BNDHAP=" + seqA + "|40M", FORMAT,
                                      std::string("0/1:10,10,0:20:99:") + HET),
                                 line(250, c, longer2 + ",<NON_REF>", "DP=20;BNDHAP=" + sepA + "|41M", FORMAT,
                                      std::string("0/1:10,10,0:20:99:") + HET)});
    const std::string p2 = gvcf("b2", "S2",
                                {line(200, b, shorter + ",<NON_REF>", "DP=20;BNDHAP=" + seqB + "|40M", FORMAT,
                                      std::string("0/1:10,10,0:20:99:") + HET),
                                 line(250, c, shorter2 + ",<NON_REF>", "DP=20;BNDHAP=" + sepB + "|41M", FORMAT,
                                      std::string("0/1:10,10,0:20:99:") + HET)});
    typer("out.vcf " + p1 + " " + p2);
    const std::vector<Site> all = sites("out.vcf");
    const Site* joined = at(all, 200);
    ASSERT_NE(joined, nullptr);
    // The joined allele is written with the longer insertion, and S2, whose own text was the
    // shorter one, is mapped to it as 0/1 below.
    EXPECT_EQ(joined->alt, longer);
    // 25 shared bases and the differing one: the haplotype narrowed to them.
    EXPECT_EQ(joined->infoValue("BNDHAP"), seqA.substr(14) + "|26M");
    EXPECT_EQ(joined->samples[1].at("GT"), "0/1");
    const Site* apart = at(all, 250);
    ASSERT_NE(apart, nullptr);
    EXPECT_EQ(apart->alt, longer2 + "," + shorter2);
    // Alleles that stay apart keep their full haplotypes, listed one per ALT in ALT order.
    EXPECT_EQ(apart->infoValue("BNDHAP"), sepA + "|41M," + sepB + "|41M");
    EXPECT_EQ(apart->samples[1].at("GT"), "0/2");
}

// `lo` and `hi` are query offsets counted from 0, with `hi` excluded. An interval that runs past
// the read is cut at its end: 40M clipped to 14..44 leaves 40 - 14 = 26M.
struct ClipCase {
    const char* name;
    const char* cigar;
    int32_t lo, hi;
    const char* clipped;
};

class CigarClip : public testing::TestWithParam<ClipCase> {};

TEST_P(CigarClip, KeepsTheQueryInterval) {
    const ClipCase& c = GetParam();
    EXPECT_EQ(cigarToString(clipCigarToQuery(parseCigar(c.cigar), c.lo, c.hi)), c.clipped);
}

// In Front, 0..12 takes ten matched bases and two of the five inserted. A deletion uses no query
// bases: it is kept when it lies inside the interval, but dropped when it falls right at `lo`, as
// the result would then start with it. Soft-clipped bases do count as query bases, so 5S20M from 5
// is 20M.
INSTANTIATE_TEST_SUITE_P(
    Cases, CigarClip,
    testing::Values(ClipCase{"Inside", "40M", 14, 44, "26M"}, ClipCase{"Front", "10M5I10M", 0, 12, "10M2I"},
                    ClipCase{"DeletionAfterLo", "10M3D10M", 5, 20, "5M3D10M"},
                    ClipCase{"DeletionAtLo", "10M3D10M", 10, 20, "10M"},
                    ClipCase{"SoftClipDropped", "5S20M", 5, 25, "20M"}),
    [](const testing::TestParamInfo<ClipCase>& info) { return std::string(info.param.name); });

// Backwards, GGACGT and TTACGT share ACGT and the first mismatch is added, giving 5; equal strings
// have no mismatch and give 4. Forwards, ACGTTT and ACGAAA share ACG and give just 3. This added
// base is why the joined haplotype above has 26 bases for 25 shared.
TEST(BreakendOverlap, CountsTheDifferingBaseOnlyBackwards) {
    EXPECT_EQ(breakendOverlap("GGACGT", "TTACGT", true), 5);
    EXPECT_EQ(breakendOverlap("ACGT", "ACGT", true), 4);
    EXPECT_EQ(breakendOverlap("ACGTTT", "ACGAAA", false), 3);
}

TEST_F(SitesTest, AltLimitKeepsTheStrongestAndTheFirstOfATie) {
    const std::string a600 = altBase(600, 0), b600 = altBase(600, 1), a650 = altBase(650, 0), b650 = altBase(650, 1);
    const std::string p1 = gvcf("m1", "S1",
                                {line(600, base(600), a600 + ",<NON_REF>", "DP=20", FORMAT, std::string("0/1:10,10,0:20:99:") + HET),
                                 line(650, base(650), a650 + ",<NON_REF>", "DP=20", FORMAT, std::string("0/1:10,10,0:20:99:") + HET)});
    // At 600 both inputs have the same likelihoods, a tie. At 650 the second input is homozygous
    // for its ALT, with PLs 400,300,0 against 200,0,200 in the first, so the later allele is the
    // stronger.
    const std::string p2 = gvcf("m2", "S2",
                                {line(600, base(600), b600 + ",<NON_REF>", "DP=20", FORMAT, std::string("0/1:10,10,0:20:99:") + HET),
                                 line(650, base(650), b650 + ",<NON_REF>", "DP=20", FORMAT,
                                      "1/1:0,20,0:20:99:400,300,0,430,330,460")});
    typer("--max_alt_alleles 1 out.vcf " + p1 + " " + p2);
    std::vector<Site> all = sites("out.vcf");
    const Site* tie = at(all, 600);
    ASSERT_NE(tie, nullptr);
    EXPECT_EQ(tie->alt, a600);
    // S2's own allele was removed by the limit, so its call falls back to the reference.
    EXPECT_EQ(tie->samples[1].at("GT"), "0/0");
    const Site* strong = at(all, 650);
    ASSERT_NE(strong, nullptr);
    EXPECT_EQ(strong->alt, b650);
    // A limit of 0 means no trimming: both ALTs come back, in input order.
    typer("--max_alt_alleles 0 all.vcf " + p1 + " " + p2);
    // This assignment replaces the sites that `tie` and `strong` point to; neither may be used
    // after it, so the checks below look the site up again.
    all = sites("all.vcf");
    ASSERT_NE(at(all, 600), nullptr);
    EXPECT_EQ(at(all, 600)->alt, a600 + "," + b600);
}

TEST_F(SitesTest, AnnotationsFromRawValues) {
    // MQ = sqrt(RAW_MQ / (DP - MIN_DP of hom-ref samples)) = sqrt(43207.8 / 20).
    const std::string p1 = gvcf(
        "r1", "S1",
        {line(100, base(100), altBase(100) + ",<NON_REF>", "DP=20;RAW_MQ=43207.8;AS_RAW_MQ=0.00|36000.00|0.00",
              "GT:AD:DP:GQ:PL:SB", std::string("0/1:10,10,0:20:99:") + HET + ":10,2,3,9"),
         line(300, base(300), altBase(300) + ",<NON_REF>", "DP=20;RAW_MQ=abc", FORMAT, std::string("0/1:10,10,0:20:99:") + HET),
         line(400, base(400), altBase(400) + ",<NON_REF>", "DP=20;RAW_MQ=x1", FORMAT, std::string("0/1:10,10,0:20:99:") + HET)});
    const std::string p2 = gvcf("r2", "S2", {block(1, 3000, "GT:DP:GQ:MIN_DP:PL", "0/0:5:15:5:0,15,150")});
    const testkit::DriverRun run = typer("out.vcf " + p1 + " " + p2);
    const std::vector<Site> all = sites("out.vcf");
    const Site* s = at(all, 100);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->infoValue("DP"), "25");
    EXPECT_EQ(s->infoValue("MQ"), "46.48");
    // The ALT's raw value 36000 over its 10 reads in AD is 3600, and the root of that is 60.
    EXPECT_EQ(s->infoValue("AS_MQ"), "60.00");
    const int32_t table[4] = {10, 2, 3, 9};
    char fs[32], sor[32];
    // The expected texts come from the annotator's own functions with S1's SB counts. This checks
    // that the counts arrive in the right order and are printed with three decimals, not the
    // formulas themselves.
    snprintf(fs, sizeof fs, "%.3f", fisherStrand(200, table));
    snprintf(sor, sizeof sor, "%.3f", strandOddsRatio(table));
    EXPECT_EQ(s->infoValue("FS"), fs);
    EXPECT_EQ(s->infoValue("SOR"), sor);
    // SB and RAW_MQ serve as inputs to the final annotations and are not written out.
    EXPECT_EQ(s->samples[0].count("SB"), 0u);
    EXPECT_EQ(s->infoValue("RAW_MQ"), "");
    // RAW_MQ text that does not parse: no MQ there, one warning for the input.
    ASSERT_NE(at(all, 300), nullptr);
    EXPECT_EQ(at(all, 300)->infoValue("MQ"), "");
    ASSERT_NE(at(all, 400), nullptr);
    EXPECT_EQ(at(all, 400)->infoValue("MQ"), "");
    size_t warnings = 0;
    for (const std::string& l : testkit::splitText(run.err, '\n')) warnings += l.find("INFO RAW_MQ") != std::string::npos;
    // Two sites of the same input have unreadable values, yet one line of warning is expected.
    EXPECT_EQ(warnings, 1u) << run.err;
}

TEST_F(SitesTest, UnusableAllelesAreLeftOutWithOneWarningPerInput) {
    const std::string het = std::string("0/1:10,10,0:20:99:") + HET;
    const std::string p1 = gvcf("u1", "S1",
                                {line(100, base(100), "<DUP>,<NON_REF>", "DP=20", FORMAT, het),
                                 line(200, base(200), "<INV>,<NON_REF>", "DP=20", FORMAT, het),
                                 line(300, base(300), base(300) + "AC.,<NON_REF>", "DP=20", FORMAT, het),
                                 line(400, base(400), base(400) + "GT.,<NON_REF>", "DP=20", FORMAT, het)});
    const std::string p2 = gvcf("u2", "S2", {line(100, base(100), altBase(100) + ",<NON_REF>", "DP=20", FORMAT, het)});
    const testkit::DriverRun run = typer("out.vcf " + p1 + " " + p2);
    const std::vector<Site> all = sites("out.vcf");
    // Position 100 survives because the second input has a usable ALT there. The other three
    // positions have nothing but left-out alleles and give no line.
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].alt, altBase(100));
    // S1's 0/1 pointed at <DUP>; with that allele gone the sample is called reference.
    EXPECT_EQ(all[0].samples[0].at("GT"), "0/0");
    size_t symbolic = 0, breakends = 0;
    for (const std::string& l : testkit::splitText(run.err, '\n')) {
        // Whole lines are compared, so a warning with different wording or a different path is not
        // counted. The input has two alleles of each kind, and one line per kind is expected.
        symbolic += l == "Warning: GVCFtyper: symbolic ALT alleles other than <*:DEL> and <NON_REF> in " + p1 +
                             " are left out";
        breakends += l == "Warning: GVCFtyper: breakend ALT alleles without a BNDHAP item in " + p1 + " are left out";
    }
    EXPECT_EQ(symbolic, 1u) << run.err;
    EXPECT_EQ(breakends, 1u) << run.err;
}

// `key` is the FORMAT field that the error message must name, which need not be the first field of
// `format`.
struct MalformedCase {
    const char* name;
    const char* format;
    const char* sample;
    const char* key;
};

class Malformed : public GVCFtyperTest, public testing::WithParamInterface<MalformedCase> {};

TEST_P(Malformed, FailsNamingTheInputAndLeavesNoOutput) {
    const MalformedCase& c = GetParam();
    const std::string bad = gvcf("bad", "S1", {line(100, base(100), altBase(100) + ",<NON_REF>", "DP=20", c.format, c.sample)});
    const testkit::DriverRun run = driver("-r ref.fa --algo GVCFtyper out.vcf.gz " + bad);
    EXPECT_EQ(run.status, 255);
    EXPECT_TRUE(run.hasLine(std::string("GVCFtyper: malformed ") + c.key + " in " + bad + " at c1:100")) << run.err;
    EXPECT_FALSE(pathExists(dir.file("out.vcf.gz")));
    // Output under a temporary name must be gone as well, not just the final file.
    EXPECT_TRUE(testkit::temporaryOutputs(dir.file("out.vcf.gz")).empty());
}

// Three alleles and a diploid GT call for six PLs and three AD values. ShortPL gives three PLs,
// MissingPL a lone dot and LongAD four counts; ShortSAC has three values and is refused too. The
// LongAD and ShortSAC cases have complete PLs, so that the named key is the one at fault.
INSTANTIATE_TEST_SUITE_P(
    Cases, Malformed,
    testing::Values(MalformedCase{"ShortPL", "GT:PL", "0/1:200,0,200", "PL"},
                    MalformedCase{"MissingPL", "GT:PL", "0/1:.", "PL"},
                    MalformedCase{"LongAD", "GT:AD:PL", "0/1:1,2,3,4:200,0,200,230,230,460", "AD"},
                    MalformedCase{"ShortSAC", "GT:SAC:PL", "0/1:1,2,3:200,0,200,230,230,460", "SAC"}),
    [](const testing::TestParamInfo<MalformedCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace gvcftyper_test
