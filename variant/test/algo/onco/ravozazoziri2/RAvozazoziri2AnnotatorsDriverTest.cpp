// RAvozazoziri2's own annotators as the driver chooses them: the header of
// a run declares their keys with their own rows (not the generic
// annotators' rows of the same keys), the generic tandem-repeat rows, and
// none of the keys its default set disables.
#include <gtest/gtest.h>

#include <string>

#include "support/DriverRun.h"
#include "support/TestSupport.h"

namespace ravo_annotators_driver_test {

// Whole header lines, since the key alone would not tell these rows from generic ones. DP is
// listed as both INFO and FORMAT, with different descriptions.
const char* const OWN_ROWS[] = {
    "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Approximate read depth; some reads may have been filtered\">",
    "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Approximate read depth (reads with MQ=255 or with bad mates "
    "are filtered)\">",
    "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Allelic depths for the ref and alt alleles in the order "
    "listed\">",
    "##FORMAT=<ID=F1R2,Number=R,Type=Integer,Description=\"Count of reads in F1R2 pair orientation supporting each "
    "allele\">",
    "##FORMAT=<ID=F2R1,Number=R,Type=Integer,Description=\"Count of reads in F2R1 pair orientation supporting each "
    "allele\">",
    "##INFO=<ID=MBQ,Number=R,Type=Integer,Description=\"median base quality\">",
    "##INFO=<ID=MPOS,Number=A,Type=Integer,Description=\"median distance from end of read\">",
    "##INFO=<ID=MFRL,Number=R,Type=Integer,Description=\"median fragment length\">",
    "##INFO=<ID=MMQ,Number=R,Type=Integer,Description=\"median mapping quality\">",
    "##INFO=<ID=AS_SB_TABLE,Number=1,Type=String,Description=\"Allele-specific forward/reverse read counts for strand "
    "bias tests. Includes the reference and alleles separated by |.\">",
    "##FORMAT=<ID=SB,Number=4,Type=Integer,Description=\"Per-sample component statistics which comprise the Fisher's "
    "Exact Test to detect strand bias.\">",
    "##INFO=<ID=RPA,Number=R,Type=Integer,Description=\"Number of times tandem repeat unit is repeated, for each "
    "allele (including reference)\">",
    "##INFO=<ID=RU,Number=1,Type=String,Description=\"Tandem repeat unit (bases)\">",
    "##INFO=<ID=STR,Number=0,Type=Flag,Description=\"Variant is a short tandem repeat\">",
};

// The comma ends the key, so a longer key that starts with the same letters does not match. MBQ
// and MMQ are named with FORMAT because their INFO rows are expected above; the others are refused
// in either kind.
const char* const ABSENT_KEYS[] = {
    "ID=SA_POST_PROB,", "ID=SA_MAP_AF,", "##FORMAT=<ID=MBQ,", "##FORMAT=<ID=MMQ,", "ID=FS,", "ID=SOR,", "ID=MQ,"};

TEST(RAvozazoziri2Annotators, HeaderHoldsTheCallersOwnRows) {
    const std::string sim = testkit::simSet("tncall");
    // Missing input data fails the test instead of skipping it.
    if (sim.empty()) FAIL() << "no simulation set";
    testkit::TempDir dir;
    // No assembler: no records, only the header.
    const testkit::DriverRun r = testkit::runDriver(
        dir.path(), "-t 2 -r " + sim + "/ref.fa -i " + sim + "/tumor.bam -i " + sim +
                        "/normal.bam --interval chr1:1-2000 --algo RAvozazoziri2 --tumor_sample tumor "
                        "--normal_sample normal --assemble_mode 5 out.vcf.gz");
    // Stops here if the driver failed, as there may be no output to read and its error text says
    // more than missing rows would.
    ASSERT_EQ(r.status, 0) << r.err;
    // The pattern keeps the lines with two hash signs and leaves out the column line.
    const std::string header = testkit::shellIn(dir.path(), "bgzip -dc out.vcf.gz | grep '^##'");
    // With the newline added a row must match up to its end, so text after the closing bracket
    // would fail. These checks also guard the absence checks below, which an empty header would
    // pass.
    for (const char* row : OWN_ROWS) EXPECT_NE(header.find(std::string(row) + "\n"), std::string::npos) << row;
    for (const char* key : ABSENT_KEYS) EXPECT_EQ(header.find(key), std::string::npos) << key;
}

}  // namespace ravo_annotators_driver_test
