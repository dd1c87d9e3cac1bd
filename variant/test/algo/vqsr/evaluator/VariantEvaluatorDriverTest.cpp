// VariantEvaluator through the driver on small call sets: how records pair
// and which strata they land in, the failures of a run, and the usage.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../EvalTestKit.h"
#include "support/DriverRun.h"
#include "support/TestSupport.h"

namespace {

// A call set to write before the run; its name is also how the driver's arguments refer to it.
struct TrackFile {
    const char* name;
    std::vector<std::string> records;
};

// One expected cell of the report, compared as text. The stratum joins the row's keys with blanks:
// the comp track first, the eval track second and the novelty (all, known or novel) last.
struct Value {
    const char* table;
    const char* stratum;
    const char* column;
    const char* value;
};

// Describes a whole run: the files, the arguments around --algo and the cells to check. Cells that
// matter to the case are listed, not the full report.
struct PairingCase {
    const char* name;
    std::vector<TrackFile> files;
    const char* driverArgs;  // before --algo, after the reference
    const char* bed;         // regions.bed, or null
    const char* algoArgs;    // before the report
    std::vector<Value> values;
    // The exact list also proves which strata are absent, something the single values cannot show.
    std::vector<std::string> compOverlapStrata;  // CompOverlap's strata in order; empty: not checked
};

class Pairing : public testing::TestWithParam<PairingCase> {};

TEST_P(Pairing, CountsAndStrata) {
    if (!evaltest::haveIndexTools()) FAIL() << "no bgzip or tabix";
    const PairingCase& c = GetParam();
    testkit::TempDir dir;
    evaltest::writeReference(dir.path());
    for (const TrackFile& file : c.files) evaltest::writeVcf(dir.path(), file.name, file.records);
    if (c.bed) testkit::writeFile(dir.file("regions.bed"), c.bed);
    // The driver runs inside the temporary directory, so all file names in the cases are relative.
    // The fixed -t 2 puts every case on two threads, and the counts must not depend on that.
    const testkit::DriverRun run =
        testkit::runDriver(dir.path(), std::string("-t 2 -r ref.fa ") + c.driverArgs + " --algo VariantEvaluator " +
                                           c.algoArgs + " report.txt");
    // Fatal, because after a failed run there is no report worth reading; the driver's own
    // messages are printed instead.
    ASSERT_EQ(run.status, 0) << run.err;
    const evaltest::Report report(testkit::readFile(dir.file("report.txt")));
    for (const Value& v : c.values)
        EXPECT_EQ(report.value(v.table, v.stratum, v.column), v.value)
            << v.table << " [" << v.stratum << "] " << v.column;
    if (!c.compOverlapStrata.empty()) {
        EXPECT_EQ(report.strata("CompOverlap"), c.compOverlapStrata);
    }
}

// A to G is a transition, which is why the case with a rival A to C record can tell from nTiInComp
// = 1 and nTvInComp = 0 which comp record was paired.
const char* const SNP_100 = "chr1 100 . A G . PASS . GT 0/1";

// In the first case the deletion has 10 REF bases from 998 on, so it covers 998 to 1007 and
// crosses into the next window. OtherTypeStaysUnpaired puts an insertion at the SNP's position,
// and the two do not match, so the SNP is novel even though its position is in the known file. In
// the interval case 0-500 and 300-700 overlap and merge to 700 bases, not 900, and the record at
// 2500 lies outside, leaving two called loci.
INSTANTIATE_TEST_SUITE_P(
    Cases, Pairing,
    testing::Values(
        // The eval record takes the comp record with its own alleles, and
        // both comp records take the eval record, so neither counts alone.
        PairingCase{"SameAllelesBeforeFirstCompatible",
                    {{"e.vcf.gz", {SNP_100, "chr1 998 . ACGTACGTAC A . PASS . GT 0/1"}},
                     {"c.vcf.gz", {"chr1 100 . A C . PASS . GT 0/1", "chr1 100 . A G . PASS . GT 0/1"}}},
                    "",
                    nullptr,
                    "--eval e.vcf.gz --comp c.vcf.gz",
                    {{"CompOverlap", "comp eval none all", "nVariantsAtComp", "1"},
                     {"CompOverlap", "comp eval none all", "nConcordant", "1"},
                     {"ValidationReport", "comp eval none all", "nComp", "1"},
                     {"ValidationReport", "comp eval none all", "TP", "1"},
                     {"TiTvVariantEvaluator", "comp eval none all", "nTiInComp", "1"},
                     {"TiTvVariantEvaluator", "comp eval none all", "nTvInComp", "0"},
                     // the deletion reaching into the second window counts once
                     {"CountVariants", "comp eval none all", "nCalledLoci", "2"},
                     {"CountVariants", "comp eval none all", "nProcessedLoci", "3000"}},
                    {"comp eval none all", "comp eval none novel"}},
        PairingCase{"OtherTypeStaysUnpaired",
                    {{"e.vcf.gz", {SNP_100}}, {"c.vcf.gz", {"chr1 100 . A AT . PASS ."}}},
                    "",
                    nullptr,
                    "--eval e.vcf.gz --comp c.vcf.gz --known c.vcf.gz",
                    {{"CompOverlap", "comp eval none all", "novelSites", "1"},
                     {"CompOverlap", "comp eval none all", "nVariantsAtComp", "0"},
                     {"CompOverlap", "comp eval none novel", "nEvalVariants", "1"},
                     {"ValidationReport", "comp eval none all", "nComp", "1"},
                     {"ValidationReport", "comp eval none all", "CompPolyEvalNoCall", "1"},
                     {"ValidationReport", "comp eval none novel", "FN", "1"}},
                    {"comp eval none all", "comp eval none novel"}},
        // In the rows of a track whose record matches, the eval record is
        // known; in the rows of the other track it has no partner.
        PairingCase{
            "TwoCompTracks",
            {{"e.vcf.gz", {SNP_100, "chr1 300 . C T . PASS . GT 1/1"}},
             {"a.vcf.gz", {SNP_100}},
             {"b.vcf.gz", {"chr1 300 . C T . PASS . GT 0/1"}}},
            "",
            nullptr,
            "--eval e.vcf.gz --name A --comp a.vcf.gz --name B --comp b.vcf.gz --known a.vcf.gz",
            {{"CompOverlap", "A eval none known", "nEvalVariants", "1"},
             {"CompOverlap", "A eval none known", "nConcordant", "1"},
             {"CompOverlap", "A eval none novel", "nEvalVariants", "1"},
             {"CompOverlap", "A eval none novel", "nVariantsAtComp", "0"},
             {"CompOverlap", "B eval none all", "nEvalVariants", "2"},
             {"CompOverlap", "B eval none novel", "nEvalVariants", "2"},
             {"CompOverlap", "B eval none novel", "nVariantsAtComp", "1"}},
            {"A eval none all", "A eval none known", "A eval none novel", "B eval none all", "B eval none novel"}},
        // A comp record left without a partner is novel, whatever the
        // novelty of the eval record at its position.
        PairingCase{"UnpairedCompIsNovel",
                    {{"e.vcf.gz", {SNP_100}},
                     {"c.vcf.gz", {"chr1 100 . A AT . PASS . GT 0/1", "chr1 100 . A G . PASS . GT 0/1"}}},
                    "",
                    nullptr,
                    "--eval e.vcf.gz --dbsnp c.vcf.gz -k c.vcf.gz",
                    {{"ValidationReport", "dbsnp eval none known", "nComp", "1"},
                     {"ValidationReport", "dbsnp eval none known", "TP", "1"},
                     {"ValidationReport", "dbsnp eval none novel", "nComp", "1"},
                     {"ValidationReport", "dbsnp eval none novel", "CompPolyEvalNoCall", "1"},
                     {"CompOverlap", "dbsnp eval none known", "nEvalVariants", "1"}},
                    {"dbsnp eval none all", "dbsnp eval none known"}},
        PairingCase{"IntervalsLimitRecordsAndBases",
                    {{"e.vcf.gz", {SNP_100, "chr1 300 . C T . PASS . GT 1/1", "chr1 2500 . C T . PASS . GT 1/1"}},
                     {"c.vcf.gz", {SNP_100}}},
                    "--interval regions.bed",
                    "chr1\t0\t500\nchr1\t300\t700\n",
                    "--eval e.vcf.gz --comp c.vcf.gz",
                    {{"CountVariants", "comp eval none all", "nCalledLoci", "2"},
                     {"CountVariants", "comp eval none all", "nProcessedLoci", "700"},
                     {"MultiallelicSummary", "comp eval none all", "nProcessedLoci", "700"},
                     {"VariantSummary", "comp eval none all", "nProcessedLoci", "700"}},
                    {}}),
    [](const testing::TestParamInfo<PairingCase>& info) { return std::string(info.param.name); });

// ---- failures ---------------------------------------------------------------

struct FailureCase {
    // A command line that must fail, with the exit status and one complete line of standard error;
    // other lines may be printed around it.
    const char* name;
    const char* args;  // the driver's arguments
    int status;
    const char* line;  // the failure's line on standard error
};

class Failure : public testing::TestWithParam<FailureCase> {};

// Besides status and message, every failure must leave no report behind, whether it happens while
// reading the arguments or at the opening of the output.
TEST_P(Failure, StatusMessageAndNoReport) {
    if (!evaltest::haveIndexTools()) FAIL() << "no bgzip or tabix";
    const FailureCase& c = GetParam();
    testkit::TempDir dir;
    evaltest::writeReference(dir.path());
    evaltest::writeVcf(dir.path(), "e.vcf.gz", {SNP_100});
    // Its header declares just the contig chrZ, which the reference lacks, so using this file as a
    // track is refused for its contigs.
    evaltest::writeVcf(dir.path(), "other.vcf.gz", {SNP_100}, {"S1"}, "##contig=<ID=chrZ,length=500>\n");
    const testkit::DriverRun run = testkit::runDriver(dir.path(), c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_TRUE(run.hasLine(c.line)) << run.err;
    // Counts the directory entries with "report" in their names, hidden ones included through -a,
    // so a leftover temporary file would show up too. grep exits with 1 when it counts 0, and `||
    // true` keeps that from looking like a failed command.
    EXPECT_EQ(testkit::shellIn(dir.path(), "ls -a | grep -c report || true"), "0\n");
}

// Each row breaks one thing in an otherwise valid command. The unknown option, for example, gets
// an existing file, so the option name alone is at fault, and the contig case has a good eval
// track, so the comp track must be what is refused. nodir is never created, which makes the
// opening of the report fail with the system's message.
INSTANTIATE_TEST_SUITE_P(
    Cases, Failure,
    testing::Values(
        FailureCase{"NoEval", "-r ref.fa --algo VariantEvaluator --comp e.vcf.gz report.txt", 1,
                    "VariantEvaluator: no evaluation track"},
        FailureCase{"NoOutput", "-r ref.fa --algo VariantEvaluator --eval e.vcf.gz", 1,
                    "VariantEvaluator: missing output file"},
        FailureCase{"TwoOutputs", "-r ref.fa --algo VariantEvaluator --eval e.vcf.gz report.txt report2.txt", 1,
                    "VariantEvaluator: extra argument after output"},
        FailureCase{"NoReference", "--algo VariantEvaluator --eval e.vcf.gz report.txt", 1,
                    "Error: VariantEvaluator: Missing reference"},
        FailureCase{"UnknownOption", "-r ref.fa --algo VariantEvaluator --eval e.vcf.gz --vcf e.vcf.gz report.txt", 1,
                    "VariantEvaluator: unknown option"},
        FailureCase{"CompWithOtherContigs",
                    "-r ref.fa --algo VariantEvaluator --eval e.vcf.gz --comp other.vcf.gz report.txt", 1,
                    "VariantEvaluator: Contigs in vcf other.vcf.gz are not compatible with reference"},
        FailureCase{"ReportInMissingDirectory", "-r ref.fa --algo VariantEvaluator --eval e.vcf.gz nodir/report.txt", 1,
                    "VariantEvaluator: cannot open file nodir/report.txt, No such file or directory"},
        FailureCase{"Sharded", "-r ref.fa --shard chr1:1-1000 --algo VariantEvaluator --eval e.vcf.gz report.txt", 1,
                    "Algo VariantEvaluator does not support sharded traversal mode"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// ---- usage ---------------------------------------------------------------------

TEST(VariantEvaluatorHelp, UsageAndListing) {
    // The directory stays empty: help needs neither a reference nor input files.
    testkit::TempDir dir;
    testkit::DriverRun run = testkit::runDriver(dir.path(), "--help algo VariantEvaluator");
    // Asking for help counts as success, yet the text goes to standard error, where the whole
    // usage is compared letter by letter. A new or reworded option therefore has to be entered
    // here as well.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err,
              "Usage for VariantEvaluator:\n"
              "  driver -r reference.fasta [driver_options] \\\n"
              "         --algo VariantEvaluator [algo_options] --eval eval.vcf report.txt\n\n"
              "Options for VariantEvaluator:\n"
              "  -d, --dbsnp           dbSNP file\n"
              "  -k, --known           Known variants file\n"
              "      --comp            Comparison file\n"
              "      --eval            Evaluation file (required)\n"
              "      --name            Track name for the next comp or eval file\n");
    // The listing covers all algos, so the test looks for this one entry alone. The newline and
    // two blanks before the name and the newline after it make it a full line, so a longer name
    // that contains it does not match.
    run = testkit::runDriver(dir.path(), "--help algo");
    EXPECT_NE(run.err.find("\n  VariantEvaluator\n"), std::string::npos) << run.err;
}

}  // namespace
