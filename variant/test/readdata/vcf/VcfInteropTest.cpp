// Our VCF text against bcftools: what we write must parse there, and what it
// writes must read here.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "readdata/io/IOHandle.h"
#include "readdata/io/OpenHandle.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFRecord.h"
#include "support/TestSupport.h"

namespace {

// A missing bcftools is a failure here, not a skip: FAIL in SetUp is fatal, so gtest does not run
// the test body. gtest builds a new fixture object for each test, so each one works in its own
// dir.
class VcfInterop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testkit::haveTool("bcftools")) FAIL() << "bcftools not installed";
    }
    // Runs a command with standard error folded into the output.
    testkit::CommandResult run(const std::string& command) { return testkit::runCommand(command + " 2>&1"); }
    testkit::TempDir dir;
};

// Holds the pointer and the length, not the characters, so the text must outlive the record. The
// tests pass string literals, which last for the whole run.
VCFRecord::Allele alleleView(const char* text) {
    return VCFRecord::Allele{text, static_cast<uint32_t>(strlen(text))};
}

// One header and two records are written, then read back with bcftools query. The first record
// fills only S1 and the second only S2, so each line also shows what is written for a sample
// without values: ./. for GT and a dot for AD.
TEST_F(VcfInterop, BcftoolsReadsOurHeaderAndRecords) {
    VCFHeader header;
    header.addMeta("source", "vcf-interop-test");
    header.addInfo("DP", "1", "Integer", "\"Total depth, all samples\"");
    header.addInfo("AF", "A", "Float", "\"Allele frequency\"");
    header.addInfo("DB", "0", "Flag", "\"Known site\"");
    header.addInfo("END", "1", "Integer", "\"End position\"");
    // The null pointer ends the list of keys and values; the cast passes it as the same pointer
    // type as the strings before it.
    header.addLine("FILTER", "LowQual", "Description", "\"Low quality\"", static_cast<const char*>(nullptr));
    header.addLine("ALT", "NON_REF", "Description", "\"Any other allele\"", static_cast<const char*>(nullptr));
    header.addLine("ALT", "*:DEL", "Description", "\"Deletion\"", static_cast<const char*>(nullptr));
    for (const char* id : {"GT", "AD", "DP", "GQ", "PL"}) header.addStandardFormat(id);
    header.addContigs({{"chr1", 0, 100000}, {"chr2", 0, 5000}}, nullptr);
    header.addSample("S1");
    header.addSample("S2");

    const std::string path = dir.file("ours.vcf");
    auto out = openHandle(path, "w");
    ASSERT_TRUE(out);
    ASSERT_TRUE(header.write(*out));

    VCFRecord r;
    r.chrom = "chr1";
    // Positions in the record count from 0 and in the text from 1: 99 here is POS 100 in the
    // query.
    r.pos = 99;
    r.ref = alleleView("A");
    r.alts = {alleleView("C"), NON_REF_ALLELE};
    r.qual = 45.5;
    r.setInfoInt("DP", 20);
    r.setInfoFixed2("AF", 0.5);
    // A second call with the same key appends instead of replacing, which gives AF=0.5,0. AF is
    // declared with one value per ALT allele, and there are two: C and <NON_REF>.
    r.setInfoFixed2("AF", 0);
    r.setInfoFlag("DB", true);
    r.setFormat("S1", "GT", "0/1");
    r.setFormat("S1", "AD", "%d,%d,%d", 10, 9, 0);
    r.setFormatInt("S1", "DP", 19);
    r.setFormatInt("S1", "GQ", 99);
    // Three alleles give 3 * 4 / 2 = 6 diploid genotypes, hence six likelihoods. AD above has one
    // number per allele, so three.
    r.setFormat("S1", "PL", "%s", "200,0,180,230,200,400");
    r.write(*out, header.samples());

    // The record is reused. Without the clear, the QUAL, DP and S1 values of the first record
    // would turn up in the second line.
    r.clear();
    r.chrom = "chr2";
    r.pos = 4000;
    // Set in lower case, expected from the query as ACGT.
    r.ref = alleleView("acgt");
    // The 7 is the length of the text <*:DEL>. The code that comes back is held as an allele of
    // length 1, and the writer must turn it into the text again.
    r.alts = {STAR_ALLELE, VCFRecord::Allele{symbolicAlleleCode("<*:DEL>", 7), 1}};
    r.filters.insert("LowQual");
    // The last reference base, counted from 1: the record starts at 4000 from 0 and has four
    // bases, so 4000 + 4 = 4004.
    r.setInfoInt("END", 4004);
    r.setFormat("S2", "GT", "1|2");
    r.write(*out, header.samples());
    // Closed before bcftools opens the path, so that the whole file is there to read.
    ASSERT_EQ(out->close(), 0);

    testkit::CommandResult view = run("bcftools view " + path + " > /dev/null");
    EXPECT_EQ(view.status, 0) << view.output;
    EXPECT_EQ(view.output, "");  // no error or warning

    // The first record has no INFO/END, so %END is its last reference base, 100. The part in
    // brackets is repeated for each sample.
    testkit::CommandResult query =
        run("bcftools query -f '%CHROM|%POS|%REF|%ALT|%QUAL|%FILTER|%INFO/DP|%INFO/AF|%END[|%GT:%AD]\\n' " + path);
    EXPECT_EQ(query.status, 0);
    EXPECT_EQ(query.output,
              "chr1|100|A|C,<NON_REF>|45.5|.|20|0.5,0|100|0/1:10,9,0|./.:.\n"
              "chr2|4001|ACGT|*,<*:DEL>|.|LowQual|.|.|4004|./.:.|1|2:.\n");
    testkit::CommandResult samples = run("bcftools query -l " + path);
    EXPECT_EQ(samples.output, "S1\nS2\n");
}

// The header goes through bcftools before our reader sees it. The input holds two traps: a comma
// inside a quoted description, and a sample name with a space, which stays whole only if the line
// is split at tabs alone.
TEST_F(VcfInterop, ReadsBcftoolsHeaderWithSameSamples) {
    const std::string text = dir.file("in.vcf");
    testkit::writeFile(text,
                       "##fileformat=VCFv4.1\n"
                       "##contig=<ID=1,length=1000>\n"
                       "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth, total\">\n"
                       "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
                       "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tNA00001\tNA00002\tsample three\n"
                       "1\t10\t.\tA\tG\t30\tPASS\tDP=5\tGT\t0/1\t1/1\t0/0\n");
    const std::string gz = dir.file("made.vcf.gz");
    ASSERT_EQ(run("bcftools view -Oz -o " + gz + " " + text).status, 0);
    const std::string headerText = dir.file("header.txt");
    ASSERT_EQ(run("bcftools view -h " + gz + " > " + headerText).status, 0);

    auto in = openHandle(headerText, "r");
    ASSERT_TRUE(in);
    VCFHeader header;
    ASSERT_TRUE(header.read(*in));
    testkit::CommandResult listed = run("bcftools query -l " + gz);
    ASSERT_EQ(listed.status, 0);
    std::string ours;
    for (const std::string& s : header.samples()) ours += s + "\n";
    EXPECT_EQ(ours, listed.output);
    const char *number, *type, *description;
    ASSERT_TRUE(header.getInfoDef("DP", &number, &type, &description));
    EXPECT_STREQ(number, "1");
    EXPECT_STREQ(type, "Integer");
    size_t cursor = 0;
    // The input declares no PASS filter; bcftools adds that line to the headers it writes.
    EXPECT_NE(header.find("FILTER", "PASS", cursor), nullptr);
}

// A file bcftools wrote, copied through our reader and writer, has the same
// records for bcftools.
TEST_F(VcfInterop, CopyToolKeepsRecords) {
    const std::string text = dir.file("src.vcf");
    testkit::writeFile(text,
                       "##fileformat=VCFv4.2\n"
                       "##contig=<ID=20,length=100000>\n"
                       "##FILTER=<ID=q10,Description=\"Quality below 10\">\n"
                       "##INFO=<ID=AF,Number=A,Type=Float,Description=\"Allele Frequency\">\n"
                       "##INFO=<ID=DB,Number=0,Type=Flag,Description=\"dbSNP membership\">\n"
                       "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Total Depth\">\n"
                       "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
                       "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Read Depth\">\n"
                       "##FORMAT=<ID=GQ,Number=1,Type=Integer,Description=\"Genotype Quality\">\n"
                       "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tA\tB\n"
                       "20\t14370\trs6054257\tG\tA\t29\tPASS\tAF=0.5;DB;DP=14\tGT:DP:GQ\t0|0:1:48\t1|0:8:48\n"
                       "20\t17330\t.\tT\tA\t3\tq10\tAF=0.017;DP=11\tGT:DP:GQ\t0|0:3:49\t0|1:5:3\n"
                       "20\t1110696\trs6040355\tA\tG,T\t67\tPASS\tAF=0.333,0.667;DP=10\tGT:DP:GQ\t1|2:6:21\t2|1:0:2\n"
                       "20\t1230237\t.\tT\t.\t47\tPASS\tDP=13\tGT:DP:GQ\t0|0:7:54\t./.\n");
    const std::string made = dir.file("made.vcf");
    // bcftools rewrites the hand-made text first, so that a difference found later comes from our
    // copy and not from its own formatting.
    ASSERT_EQ(run("bcftools view -Ov -o " + made + " " + text).status, 0);
    const std::string copy = dir.file("copy.vcf");
    testkit::CommandResult tool = run(testkit::binaryPath("vcf_copy") + " " + made + " " + copy);
    ASSERT_EQ(tool.status, 0) << tool.output;

    testkit::CommandResult check = run("bcftools view " + copy + " > /dev/null");
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.output, "");
    // -H leaves the header out, so only records are compared; the sample names are checked on
    // their own below.
    testkit::CommandResult before = run("bcftools view -H " + made);
    testkit::CommandResult after = run("bcftools view -H " + copy);
    ASSERT_EQ(before.status, 0);
    ASSERT_EQ(after.status, 0);
    EXPECT_EQ(after.output, before.output);
    EXPECT_EQ(run("bcftools query -l " + copy).output, "A\nB\n");
}

// The suite's VCF check (vcf-validator and bcftools) must judge the file, not
// its path: the validator decompresses any path holding ".gz", so a plain VCF
// in a temporary folder whose random name began with "Gz" failed by chance.
TEST_F(VcfInterop, CheckJudgesTheFileNotItsFolderName) {
    const std::string folder = dir.file("run.Gz1x");
    std::filesystem::create_directory(folder);
    const std::string plain = folder + "/calls.vcf";
    testkit::writeFile(plain,
                       "##fileformat=VCFv4.2\n##reference=ref.fa\n##contig=<ID=chr1,length=1000>\n"
                       "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nchr1\t5\t.\tA\tC\t10\tPASS\t.\n");
    EXPECT_EQ(testkit::vcfProblems(plain), "");
    // -c writes to standard output and keeps the plain file in place.
    ASSERT_EQ(run("bgzip -c '" + plain + "' > '" + plain + ".gz'").status, 0);
    EXPECT_EQ(testkit::vcfProblems(plain + ".gz"), "");
    // The counter-check: with no #CHROM line and a record of two columns, the checker must report
    // something.
    testkit::writeFile(plain, "##fileformat=VCFv4.2\nchr1\t5\n");
    EXPECT_NE(testkit::vcfProblems(plain), "");
}

}  // namespace
