// VarCal through the driver on a small call set: the failures of a run
// (status, message, no output left), the run without SNPs and the usage.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../EvalTestKit.h"
#include "support/DriverRun.h"
#include "support/TestSupport.h"

namespace {

// calls.vcf.gz: 300 SNPs with QD (two groups), FS (missing on every
// fifth), CONST (always 1); truth.vcf.gz: every other call.
void writeCallSet(const std::string& dir) {
    evaltest::writeReference(dir);
    std::vector<std::string> calls, truth;
    for (int i = 0; i < 300; ++i) {
        // Positions rise from 5 to 5 + 9 * 299 = 2696, which keeps the records sorted for the
        // index and inside the 3000 bases of chr1.
        const int pos = 5 + 9 * i;
        // Every seventh call from i = 0 on is a bad one, 43 in all. Bad calls have QD 3 to 7 and
        // FS 20 to 26, good ones QD 20 to 30 and FS 1 to 4, so the two groups do not overlap in
        // either annotation.
        const bool good = i % 7 != 0;
        const double qd = good ? 20 + (i * 37 % 11) : 3 + (i * 13 % 5);
        const double fs = good ? 1 + (i * 17 % 7) * 0.5 : 20 + (i * 3 % 9);
        std::string info = "QD=" + std::to_string(qd) + ";CONST=1";
        // Leaves FS out of 60 records, bad and good alike, so a run with FS has to cope with
        // missing values.
        if (i % 5 != 0) info += ";FS=" + std::to_string(fs);
        const std::string alt = i % 2 ? "G" : "T";
        calls.push_back("chr1 " + std::to_string(pos) + " . A " + alt + " 50 PASS " + info);
        // Bad calls stay out of the truth set even at an even i. The positive training count
        // expected further down follows from this condition, so a change here changes that number
        // too.
        if (good && i % 2 == 0) truth.push_back("chr1 " + std::to_string(pos) + " . A " + alt + " . PASS .");
    }
    evaltest::writeVcf(dir, "calls.vcf.gz", calls, {});
    evaltest::writeVcf(dir, "truth.vcf.gz", truth, {});
    // One deletion and one insertion: a call set in which the default variant type, SNP, finds
    // nothing to collect.
    evaltest::writeVcf(dir, "indels.vcf.gz", {"chr1 100 . AT A 50 PASS QD=3", "chr1 200 . A ACC 50 PASS QD=4"}, {});
}

// These fragments are joined as plain text, so each ends in a space. RUN is built from the two
// before it, and strings at namespace scope are initialised in the order of their definition, so
// RUN has to stay last.
const std::string VARCAL = "-r ref.fa --algo VarCal --vcf calls.vcf.gz ";
const std::string TRUTH = "--resource truth.vcf.gz --resource_param truth,training=true,truth=true,prior=12 ";
// Lacks the annotation and the output name on purpose: each case adds them or leaves them out to
// provoke its failure.
const std::string RUN = VARCAL + TRUTH + "--tranches_file t.tranches --max_gaussians 2 ";

// The names A0, A1 and so on are distinct, so that the check for duplicates does not end the run
// before the check on their number. No call carries them, which does not matter as the run is
// refused first.
std::string annotations(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += "--annotation A" + std::to_string(i) + " ";
    return text;
}

// One command line and the failure expected from it. `name` becomes part of the test's name, so it
// has to be unique and made of letters and digits.
struct FailureCase {
    const char* name;
    std::string args;
    int status;
    const char* line;  // the failure's line on standard error
};

class VarCalFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(VarCalFailure, StatusMessageAndNoOutput) {
    if (!evaltest::haveIndexTools()) FAIL() << "no bgzip or tabix";
    const FailureCase& c = GetParam();
    testkit::TempDir dir;
    writeCallSet(dir.path());
    const testkit::DriverRun run = testkit::runDriver(dir.path(), c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_TRUE(run.hasLine(c.line)) << run.err;
    // `ls -a` shows hidden names as well, so a leftover temporary file counts even if its name
    // starts with a dot. grep -c prints 0 but exits with 1 when nothing matches, hence `|| true`.
    // The input files must not have recal, tranches or plot in their names, or they would be
    // counted.
    EXPECT_EQ(testkit::shellIn(dir.path(), "ls -a | grep -c 'recal\\|tranches\\|plot' || true"), "0\n");
}

// Status 1 marks command lines that are refused. The three cases with 255 have options that are
// accepted and fail later: an annotation no call has, one with the same value everywhere, and a
// run with zero marginal draws. The expected lines repeat the program's text to the letter, so a
// reworded message has to be changed here too.
INSTANTIATE_TEST_SUITE_P(
    Cases, VarCalFailure,
    testing::Values(
        FailureCase{"UnknownOption", RUN + "--annotation QD --bogus 1 recal.vcf.gz", 1, "VarCal: unknown option"},
        FailureCase{"NoOutput", RUN + "--annotation QD", 1, "VarCal: missing output file"},
        FailureCase{"TwoOutputs", RUN + "--annotation QD recal.vcf.gz recal2.vcf.gz", 1,
                    "VarCal: extra argument after output"},
        FailureCase{"NoVcf", "-r ref.fa --algo VarCal " + TRUTH + "--tranches_file t.tranches --annotation QD recal.vcf.gz",
                    1, "VarCal: missing input vcf file"},
        FailureCase{"NoResource", VARCAL + "--tranches_file t.tranches --annotation QD recal.vcf.gz", 1,
                    "VarCal: missing options --resource and --resource_param"},
        FailureCase{"ResourceTwice", VARCAL + "--resource truth.vcf.gz " + TRUTH +
                                         "--tranches_file t.tranches --annotation QD recal.vcf.gz",
                    1, "VarCal: --resource_param need follow --resource"},
        FailureCase{"NoTranchesFile", VARCAL + TRUTH + "--annotation QD recal.vcf.gz", 1,
                    "VarCal: missing option --tranches_file"},
        FailureCase{"NoAnnotation", RUN + "recal.vcf.gz", 1, "VarCal: missing option --annotation"},
        FailureCase{"AnnotationTwice", RUN + "--annotation QD --annotation QD recal.vcf.gz", 1,
                    "VarCal: --annotation QD duplicated"},
        FailureCase{"MaxGaussiansZero", RUN + "--annotation QD --max_gaussians 0 recal.vcf.gz", 1,
                    "Error: VarCal: max_gaussians val 0 is out of range [1, 100]"},
        FailureCase{"TrancheAbove100", RUN + "--annotation QD --tranche 100.5 recal.vcf.gz", 1,
                    "Error: VarCal: tranche val 100.5 is out of range [0.000000, 100.000000]"},
        FailureCase{"MaxIterZero", RUN + "--annotation QD --max_iter 0 recal.vcf.gz", 1,
                    "Error: VarCal: max_iter val 0 is out of range [1, 10000]"},
        FailureCase{"TwentyAnnotations", RUN + annotations(20) + "recal.vcf.gz", 1,
                    "Error: VarCal: prior_counts 20 must be bigger than number of annotations 20. Please increase "
                    "prior_counts."},
        FailureCase{"PlotSimuStepsZero", RUN + "--annotation QD --plot_file plot.txt --plot_simu_steps 0 recal.vcf.gz",
                    1, "Error: VarCal: plot_simu_steps val 0 is out of range [1, 1000]"},
        FailureCase{"PlotFileUnwritable", RUN + "--annotation QD --plot_file no/plot.txt recal.vcf.gz", 1,
                    "VarCal: cannot open file no/plot.txt, No such file or directory"},
        FailureCase{"ResourceParamWithoutComma",
                    VARCAL + "--resource truth.vcf.gz --resource_param x --tranches_file t.tranches --annotation QD "
                             "recal.vcf.gz",
                    1, "Error: ValCal: Failed to parse training data source x"},
        FailureCase{"PriorNotANumber",
                    VARCAL + "--resource truth.vcf.gz --resource_param t,training=true,prior=abc --tranches_file "
                             "t.tranches --annotation QD recal.vcf.gz",
                    1, "Error: resource_param: Invalid prior value abc"},
        FailureCase{"NoTrainingData", RUN + "--annotation QD --annotation XX recal.vcf.gz", 255,
                    "There is no training data for annotation XX for var_type SNP. Please remove XX from "
                    "annotations"},
        FailureCase{"ConstantAnnotation", RUN + "--annotation QD --annotation CONST recal.vcf.gz", 255,
                    "Training data is constant for annotation CONST for var_tpe SNP. Please remove CONST from "
                    "annotations"},
        FailureCase{"NoMarginalDraws", RUN + "--annotation QD --annotation FS --iter_for_marginal 0 recal.vcf.gz",
                    255, "VarCal failed"},
        FailureCase{"Sharded", "--shard chr1:1-1000 " + RUN + "--annotation QD recal.vcf.gz", 1,
                    "Algo VarCal does not support sharded traversal mode"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// Both runs work in one folder, so the second uses output names of its own and cannot pass on
// files the first one left.
TEST(VarCalRun, SmallCallSetAndInputWithoutSnps) {
    if (!evaltest::haveIndexTools()) FAIL() << "no bgzip or tabix";
    testkit::TempDir dir;
    writeCallSet(dir.path());
    testkit::DriverRun run = testkit::runDriver(dir.path(), RUN + "--annotation QD --annotation FS recal.vcf.gz");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.hasLine("data size = 300")) << run.err;
    // 150 calls have an even i, and 22 of them (0, 14, up to 294) are multiples of 7 and so not in
    // the truth file: 150 - 22 = 128.
    EXPECT_TRUE(run.hasLine("positive training data size 128 (Warning: too few training variant sites!)")) << run.err;
    EXPECT_EQ(testkit::vcfProblems(dir.file("recal.vcf.gz")), "");
    // Each of the 300 calls gets a record, including the bad ones and those without FS.
    EXPECT_EQ(testkit::shellIn(dir.path(), "zcat recal.vcf.gz | grep -vc '^#'"), "300\n");

    // An input without any SNP is no error: the run ends with status 0 and still writes each
    // output it was asked for, empty of data but well formed.
    run = testkit::runDriver(dir.path(), "-r ref.fa --algo VarCal --vcf indels.vcf.gz " + TRUTH +
                                             "--tranches_file empty.tranches --annotation QD --plot_file empty.plot empty.vcf.gz");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.hasLine("could not find training data. Skip the recalibration.")) << run.err;
    // The command line's own header line depends on how the driver was called, so it is filtered
    // out before the exact comparison. The text ends with the #CHROM line: there are no records.
    EXPECT_EQ(testkit::shellIn(dir.path(), "zcat empty.vcf.gz | grep -v '^##BrevantoCommandLine'"),
              "##fileformat=VCFv4.2\n"
              "##INFO=<ID=END,Number=1,Type=Integer,Description=\"Stop position of the interval\">\n"
              "##INFO=<ID=NEGATIVE_TRAIN_SITE,Number=0,Type=Flag,Description=\"This variant was used to build the "
              "negative training set of bad variants\">\n"
              "##INFO=<ID=POSITIVE_TRAIN_SITE,Number=0,Type=Flag,Description=\"This variant was used to build the "
              "positive training set of good variants\">\n"
              "##INFO=<ID=VQSLOD,Number=1,Type=Float,Description=\"Log odds ratio of being a true variant versus "
              "being false under the trained gaussian mixture model\">\n"
              "##INFO=<ID=culprit,Number=1,Type=String,Description=\"The annotation which was the worst performing "
              "in the Gaussian mixture model, likely the reason why the variant was filtered out\">\n"
              "##contig=<ID=chr1,length=3000,assembly=hg19>\n"
              "##reference=file://ref.fa\n"
              "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n");
    EXPECT_TRUE(testkit::pathExists(dir.file("empty.vcf.gz.tbi")));
    // The three lines are the two comment lines and the column names, with no tranche row below
    // them.
    EXPECT_EQ(testkit::shellIn(dir.path(), "wc -l < empty.tranches"), "3\n");
    EXPECT_TRUE(testkit::pathExists(dir.file("empty.plot")));
    EXPECT_EQ(testkit::readFile(dir.file("empty.plot")), "");
}

TEST(VarCalRun, FailedRunLeavesAnExistingPlotFile) {
    if (!evaltest::haveIndexTools()) FAIL() << "no bgzip or tabix";
    testkit::TempDir dir;
    writeCallSet(dir.path());
    // Stands for the result of an earlier run; it has to be there before the driver starts.
    testkit::writeFile(dir.file("plot.txt"), "earlier plot\n");
    // Zero marginal draws make the run fail after its options are accepted, so the failure comes
    // from the run itself and not from a refused command line.
    const testkit::DriverRun run = testkit::runDriver(
        dir.path(), RUN + "--annotation QD --annotation FS --iter_for_marginal 0 --plot_file plot.txt recal.vcf.gz");
    EXPECT_EQ(run.status, 255) << run.err;
    EXPECT_EQ(testkit::readFile(dir.file("plot.txt")), "earlier plot\n");
    // The failed run may leave no temporary file for the plot beside the old one either.
    EXPECT_EQ(testkit::temporaryOutputs(dir.file("plot.txt")), std::vector<std::string>{});
}

// Help needs neither a reference nor any input, ends with status 0 and goes to standard error. The
// comparison is exact, so a new option or default has to be copied here. Some accepted options are
// not listed in the text, among them --iter_for_marginal and --plot_simu_steps, which the cases
// above use.
TEST(VarCalHelp, Usage) {
    testkit::TempDir dir;
    const testkit::DriverRun run = testkit::runDriver(dir.path(), "--help algo VarCal");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err,
              "Usage for VarCal:\n"
              "  driver -r reference.fasta [driver_options] \\\n"
              "         --algo VarCal --vcf input.vcf --var_type SNP \\\n"
              "         --resource resource.vcf --resource_param resource_params \\\n"
              "         --annotation AN1 --annotation AN2 --plot_file plot_data_output \\\n"
              "         --tranches_file tranches_file [algo_options] recal.vcf\n\n"
              "Options for VarCal:\n"
              "  -v, --vcf             VCF file\n"
              "      --var_type        Variant type: SNP, INDEL, or BOTH (default: SNP)\n"
              "      --resource        Resource VCF file name\n"
              "      --resource_param  Resource params, must be paired with --resource\n"
              "      --aggregate_data  Aggregate VCF file\n"
              "      --annotation      Annotation\n"
              "      --tranche         truth sensitivity level (default: [90,99,99.9,100])\n"
              "      --max_gaussians   Maximum of gaussians for the positive model\n"
              "                        (default: 8/SNP, 4/INDEL)\n"
              "      --max_neg_gaussians\n"
              "                        Maximum of gaussians for the negative model (default: 2)\n"
              "      --srand           random seed\n"
              "      --max_mq          Maximum MQ\n"
              "      --max_iter        Maximum of VBEM iterations (default: 150)\n"
              "      --tranches_file   Tranches output file\n"
              "      --plot_file       Plot data output file\n");
}

}  // namespace
