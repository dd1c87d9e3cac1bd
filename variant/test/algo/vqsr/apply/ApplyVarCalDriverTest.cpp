// ApplyVarCal through the driver on a small call set with hand-written
// recalibration files: the merged header, the records by cut-off, tranche,
// two models and ignored filters, the same output for any thread count and
// window size, the failures (status, messages, nothing left) and the usage.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../EvalTestKit.h"
#include "support/DriverRun.h"
#include "support/TestSupport.h"

namespace {

// Runs the driver binary in a temporary directory and compares its exit status, standard error and
// output VCF with literal text. writeInputs lays down a reference, eight calls, two recalibration
// files and three tranches files, and the option strings below name them by relative path, so a
// run needs that directory as its working directory. The ApplyVarCalRun tests read the result back
// through shell pipelines such as zcat and cut. The ApplyVarCalFailure cases make a directory of
// their own, expect a non-zero status and then look for leftovers. The expected texts follow from
// the positions, VQSLOD values and tranche limits written here, so a change to one input record
// touches several tests.
const char* const RECAL_HEADER =
    "##INFO=<ID=END,Number=1,Type=Integer,Description=\"Stop position of the interval\">\n"
    "##INFO=<ID=NEGATIVE_TRAIN_SITE,Number=0,Type=Flag,Description=\"negative\">\n"
    "##INFO=<ID=POSITIVE_TRAIN_SITE,Number=0,Type=Flag,Description=\"positive\">\n"
    "##INFO=<ID=VQSLOD,Number=1,Type=Float,Description=\"Log odds, new\">\n"
    "##INFO=<ID=culprit,Number=1,Type=String,Description=\"culprit\">\n"
    "##BrevantoCommandLine.VarCal=<ID=VarCal,Version=\"v\",Date=\"d\",CommandLine=\"varcal\">\n";

// The header of an INDEL run's recalibration file.
std::string indelRecalHeader() {
    // A std::string copy, so the shared literal stays as it is for the SNP file.
    std::string header = RECAL_HEADER;
    // The 8 characters are the six letters of varcal and its two quotes. The search is
    // case-sensitive and includes the quotes, so it passes over ID=VarCal. If the text were
    // absent, find would return npos and replace would throw std::out_of_range.
    header.replace(header.find("\"varcal\""), 8, "\"driver -r ref.fa --algo VarCal --var_type INDEL\"");
    return header;
}

// The input's meta lines: INFO and FILTER lines that the recalibration and
// the models replace, two command-line lines, a reference line.
const char* const CALLS_HEADER =
    "##INFO=<ID=AC,Number=A,Type=Integer,Description=\"Allele count\">\n"
    "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
    "##INFO=<ID=VQSLOD,Number=1,Type=Float,Description=\"old\">\n"
    "##FILTER=<ID=LOW_VQSLOD,Description=\"old, with a comma\">\n"
    "##CallerCommandLine.A=<ID=A,CommandLine=\"a\">\n"
    "##BrevantoCommandLine.B=<ID=B,CommandLine=\"b\">\n"
    "##reference=file://ref.fa\n";

// minVQSLod falls as the sensitivity rises, from 2.5 at 90.00 to -1.5 at 100.00, and a filterName
// spans from the row above to its own row. A VQSLOD of -1.0 lies below 0.0000 but not below
// -1.5000, so it belongs to VQSRTrancheSNP99.90to100.00.
const char* const TRANCHES =
    "# Variant quality score tranches file\n"
    "# Version number 5\n"
    "targetTruthSensitivity,numKnown,numNovel,knownTiTv,novelTiTv,minVQSLod,filterName,model,accessibleTruthSites,"
    "callsAtTruthSites,truthSensitivity\n"
    "90.00,1,1,2.0,2.0,2.5000,VQSRTrancheSNP0.00to90.00,SNP,10,9,0.9\n"
    "99.00,1,1,2.0,2.0,1.0000,VQSRTrancheSNP90.00to99.00,SNP,10,9,0.9\n"
    "99.90,1,1,2.0,2.0,0.0000,VQSRTrancheSNP99.00to99.90,SNP,10,9,0.9\n"
    "100.00,1,1,2.0,2.0,-1.5000,VQSRTrancheSNP99.90to100.00,SNP,10,9,0.9\n";

// Each call stands for one situation: 100 has no FILTER, 200 passes, 300 is LowQual, 400 is a
// deletion, 500 has an ALT equal to REF, 600 has no ALT, 700 replaces two bases and writes pass in
// lower case, and 800 mixes a SNP allele with an insertion.
void writeInputs(const std::string& dir) {
    evaltest::writeReference(dir);
    evaltest::writeVcf(dir, "calls.vcf.gz",
                       {"chr1 100 . A G 50 . DP=10;AC=1 GT 0/1", "chr1 200 . A T 50 PASS DP=5 GT 0/1",
                        "chr1 300 . A C 50 LowQual DP=5 GT 0/1", "chr1 400 . AT A 50 PASS DP=5 GT 0/1",
                        "chr1 500 . A A 50 PASS DP=5 GT 0/0", "chr1 600 . A . 50 PASS DP=5 GT 0/0",
                        "chr1 700 . AT GC 50 pass DP=5 GT 0/1", "chr1 800 . A C,AT 50 PASS . GT 1/2"},
                       {"S1"}, CALLS_HEADER);
    // END is the last reference base of the call: 700 has REF AT and so ends at 701. The filtered
    // call at 300 has a line too, which lets the tests tell a call skipped for its FILTER from one
    // without a score.
    evaltest::writeVcf(dir, "snp.recal.vcf.gz",
                       {"chr1 100 . N <VQSR> . . END=100;POSITIVE_TRAIN_SITE;VQSLOD=3.0000;culprit=QD",
                        "chr1 200 . N <VQSR> . . END=200;NEGATIVE_TRAIN_SITE;VQSLOD=-1.0000;culprit=FS",
                        "chr1 300 . N <VQSR> . . END=300;VQSLOD=3.0000;culprit=QD",
                        "chr1 700 . N <VQSR> . . END=701;VQSLOD=-2.0000;culprit=QD"},
                       {}, RECAL_HEADER);
    // The mixed call at 800 is scored here and not in the SNP file, so it counts as an INDEL.
    evaltest::writeVcf(dir, "indel.recal.vcf.gz",
                       {"chr1 400 . N <VQSR> . . END=401;VQSLOD=-3.0000;culprit=QD",
                        "chr1 800 . N <VQSR> . . END=800;VQSLOD=5.0000;culprit=FS"},
                       {}, indelRecalHeader());
    testkit::writeFile(dir + "/snp.tranches", TRANCHES);
    std::string indel = TRANCHES;
    // Each of the four rows holds SNP twice, in the filter name and in the model column, which
    // makes eight replacements. The search resumes at the replaced spot and still ends, because
    // INDEL does not contain SNP.
    for (size_t at = 0; (at = indel.find("SNP", at)) != std::string::npos;) indel.replace(at, 3, "INDEL");
    testkit::writeFile(dir + "/indel.tranches", indel);
    std::string mnp = TRANCHES;
    // With its commas the pattern matches the model column and not the filter names, where SNP is
    // followed by a digit. Only the first row changes; the other three keep SNP.
    mnp.replace(mnp.find(",SNP,"), 5, ",MNP,");
    testkit::writeFile(dir + "/mnp.tranches", mnp);
}

// The trailing space lets the tests append further options directly. SNP_MODEL is built from this
// string during static initialization, which runs in order of definition, so APPLY has to stay
// above it.
const std::string APPLY = "-r ref.fa --algo ApplyVarCal --vcf calls.vcf.gz ";
const std::string SNP_MODEL = APPLY + "--recal snp.recal.vcf.gz --tranches_file snp.tranches ";

// CHROM POS FILTER INFO of every record.
std::string records(const std::string& dir, const std::string& vcf = "out.vcf.gz") {
    return testkit::shellIn(dir, "zcat " + vcf + " | grep -v '^#' | cut -f 1,2,7,8");
}

// GoogleTest builds a new fixture object for each test, so every test starts with fresh inputs and
// no output from another. Within one test, repeated calls of apply write to the same out.vcf.gz.
class ApplyVarCalRun : public testing::Test {
protected:
    void SetUp() override {
        // A missing tool counts as a failure and not as a skip. The fatal failure also returns
        // from SetUp, and GoogleTest then does not run the test body.
        if (!evaltest::haveIndexTools()) FAIL() << "no bgzip or tabix";
        writeInputs(dir.path());
    }
    // The output is the last argument, after all options. SNP_MODEL already ends in a space, yet
    // the command line expected in the header has a single space there.
    testkit::DriverRun apply(const std::string& args) { return testkit::runDriver(dir.path(), args + " out.vcf.gz"); }

    testkit::TempDir dir;
};

TEST_F(ApplyVarCalRun, HeaderMergesRecalibrationAndModelLines) {
    const testkit::DriverRun run = apply(SNP_MODEL);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(testkit::vcfProblems(dir.file("out.vcf.gz")), "");
    EXPECT_TRUE(testkit::pathExists(dir.file("out.vcf.gz.tbi")));
    // The date of the run varies, so sed cuts each Date value down to the bare word, also in the
    // VarCal line copied from the recalibration file. FILTER and INFO lines are expected in byte
    // order of their IDs, which puts culprit after VQSLOD. The old VQSLOD and LOW_VQSLOD
    // descriptions must be gone. The substr keeps the INFO lines of RECAL_HEADER and drops its
    // command line, which is expected further up.
    EXPECT_EQ(testkit::shellIn(dir.path(), "zcat out.vcf.gz | grep '^#' | sed 's/Date=\"[^\"]*\"/Date/'"),
              "##fileformat=VCFv4.2\n"
              "##contig=<ID=chr1,length=3000>\n"
              "##CallerCommandLine.A=<ID=A,CommandLine=\"a\">\n"
              "##BrevantoCommandLine.B=<ID=B,CommandLine=\"b\">\n"
              "##BrevantoCommandLine.VarCal=<ID=VarCal,Version=\"v\",Date,CommandLine=\"varcal\">\n"
              "##BrevantoCommandLine.ApplyVarCal=<ID=ApplyVarCal,Version=\"brevanto-genomics-202010.04\",Date,"
              "CommandLine=\"" +
                  testkit::binaryPath("driver") + " " + SNP_MODEL + "out.vcf.gz\">\n" +
                  "##reference=file://ref.fa\n"
                  "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
                  "##FILTER=<ID=LOW_VQSLOD,Description=\"VQSLOD < 0.000000\">\n"
                  "##FILTER=<ID=LowQual,Description=\"Low quality\">\n"
                  "##FILTER=<ID=PASS,Description=\"Passed all filters\">\n"
                  "##INFO=<ID=AC,Number=A,Type=Integer,Description=\"Allele count\">\n"
                  "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n" +
                  std::string(RECAL_HEADER).substr(0, std::string(RECAL_HEADER).find("##Brevanto")) +
                  "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n");
}

TEST_F(ApplyVarCalRun, CutoffZeroWithoutSensitivity) {
    const testkit::DriverRun run = apply(SNP_MODEL);
    ASSERT_EQ(run.status, 0) << run.err;
    // With neither option given the cut-off is 0: 3.0 passes at 100, while -1.0 at 200 and -2.0 at
    // 700 get LOW_VQSLOD, so pass in lower case counts as passing. The LowQual call at 300 keeps
    // its FILTER and gains no VQSLOD although a line exists for it. The calls at 400 and 800 are
    // not SNPs and stay unscored. The call at 500 is dropped, 600 is kept, and INFO comes out
    // sorted by key, as AC before DP at 100 shows.
    EXPECT_EQ(records(dir.path()),
              "chr1\t100\tPASS\tAC=1;DP=10;POSITIVE_TRAIN_SITE;VQSLOD=3.0000;culprit=QD\n"
              "chr1\t200\tLOW_VQSLOD\tDP=5;NEGATIVE_TRAIN_SITE;VQSLOD=-1.0000;culprit=FS\n"
              "chr1\t300\tLowQual\tDP=5\n"
              "chr1\t400\tPASS\tDP=5\n"
              "chr1\t600\tPASS\tDP=5\n"
              "chr1\t700\tLOW_VQSLOD\tDP=5;VQSLOD=-2.0000;culprit=QD\n"
              "chr1\t800\tPASS\t.\n");
    // The other columns and the samples as read.
    EXPECT_EQ(testkit::shellIn(dir.path(), "zcat out.vcf.gz | grep -v '^#' | cut -f 3-6,9-"),
              testkit::shellIn(dir.path(), "zcat calls.vcf.gz | grep -v '^#' | awk '$2 != 500' | cut -f 3-6,9-"));
}

TEST_F(ApplyVarCalRun, TranchesTwoModelsAndIgnoredFilters) {
    // Sensitivity 99 keeps the rows from 99.00 up, so a call passes from 1.0: 3.0 passes, -1.0
    // falls in the last tranche, and -2.0 lies below -1.5 and gets the name with a plus. At 99.9
    // the limit is 0.0, so the tranche 99.00to99.90 needs no FILTER line. The INDEL cut-off of 4
    // rejects -3.0 at 400 and passes 5.0 at 800. An ignored LowQual stays in the column and the
    // verdict is added after it: 3.0 gives LowQual;LOW_VQSLOD at cut-off 3.5 and LowQual;PASS at
    // 0.
    const struct {
        const char* name;
        std::string args;
        const char* want;
        const char* filterIds;
    } cases[] = {
        {"tranches", SNP_MODEL + "--sensitivity 99",
         "chr1\t100\tPASS\n"
         "chr1\t200\tVQSRTrancheSNP99.90to100.00\n"
         "chr1\t300\tLowQual\n"
         "chr1\t400\tPASS\n"
         "chr1\t600\tPASS\n"
         "chr1\t700\tVQSRTrancheSNP99.90to100.00+\n"
         "chr1\t800\tPASS\n",
         "LOW_VQSLOD LowQual PASS VQSRTrancheSNP99.00to99.90 VQSRTrancheSNP99.90to100.00 "
         "VQSRTrancheSNP99.90to100.00+ "},
        {"two models",
         APPLY + "--vqsr_model var_type=SNP,recal=snp.recal.vcf.gz,tranches_file=snp.tranches,sensitivity=99.9 "
                 "--vqsr_model var_type=INDEL,recal=indel.recal.vcf.gz,tranches_file=indel.tranches,vqslod_cutoff=4",
         "chr1\t100\tPASS\n"
         "chr1\t200\tVQSRTrancheSNP99.90to100.00\n"
         "chr1\t300\tLowQual\n"
         "chr1\t400\tLOW_VQSLOD\n"
         "chr1\t600\tPASS\n"
         "chr1\t700\tVQSRTrancheSNP99.90to100.00+\n"
         "chr1\t800\tPASS\n",
         "LOW_VQSLOD LowQual PASS VQSRTrancheSNP99.90to100.00 VQSRTrancheSNP99.90to100.00+ "},
        {"ignored LowQual", SNP_MODEL + "--ignore_input_filters LowQual,. --vqslod_cutoff 3.5",
         "chr1\t100\tLOW_VQSLOD\n"
         "chr1\t200\tLOW_VQSLOD\n"
         "chr1\t300\tLowQual;LOW_VQSLOD\n"
         "chr1\t400\tPASS\n"
         "chr1\t600\tPASS\n"
         "chr1\t700\tLOW_VQSLOD\n"
         "chr1\t800\tPASS\n",
         "LOW_VQSLOD LowQual PASS "},
        {"ignored LowQual passing", SNP_MODEL + "--ignore_input_filters LowQual",
         "chr1\t100\tPASS\n"
         "chr1\t200\tLOW_VQSLOD\n"
         "chr1\t300\tLowQual;PASS\n"
         "chr1\t400\tPASS\n"
         "chr1\t600\tPASS\n"
         "chr1\t700\tLOW_VQSLOD\n"
         "chr1\t800\tPASS\n",
         "LOW_VQSLOD LowQual PASS "},
    };
    for (const auto& c : cases) {
        const testkit::DriverRun run = apply(c.args);
        // The assertion has to be fatal: the cases share one output name, so after a failed run
        // the checks below could read the file of the case before.
        ASSERT_EQ(run.status, 0) << c.name << "\n" << run.err;
        EXPECT_EQ(testkit::shellIn(dir.path(), "zcat out.vcf.gz | grep -v '^#' | cut -f 1,2,7"), c.want) << c.name;
        EXPECT_EQ(testkit::vcfProblems(dir.file("out.vcf.gz")), "") << c.name;
        // The models' FILTER lines with the input's, by ID, PASS once.
        EXPECT_EQ(testkit::shellIn(dir.path(),
                                   "zcat out.vcf.gz | grep '^##FILTER' | cut -d, -f1 | cut -c 14- | "
                                   "tr '\\n' ' '"),
                  c.filterIds)
            << c.name;
    }
}

TEST_F(ApplyVarCalRun, SameOutputForThreadsAndWindows) {
    ASSERT_EQ(apply(SNP_MODEL + "--sensitivity 99").status, 0);
    const std::string want = records(dir.path());
    // The calls lie 100 bases apart, so small settings such as 70/7 spread them over separate
    // pieces of work, and the writer still has to deliver them complete and in order.
    const char* const drivers[] = {"-t 1", "-t 4 --traverse_param 150/10", "-t 3 --traverse_param 70/7"};
    for (const char* driver : drivers) {
        // Driver options go in front of --algo. The separate output name keeps the first run's
        // out.vcf.gz untouched.
        const testkit::DriverRun run =
            testkit::runDriver(dir.path(), std::string(driver) + " " + SNP_MODEL + "--sensitivity 99 again.vcf.gz");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(records(dir.path(), "again.vcf.gz"), want) << driver;
        // Reads through the index and not just the file: the neighbours at 600 and 800 lie outside
        // the region, so a correct index yields 700 alone.
        EXPECT_EQ(testkit::shellIn(dir.path(), "tabix again.vcf.gz chr1:650-750 | cut -f 2"), "700\n") << driver;
    }
}

struct FailureCase {
    // Becomes part of the GoogleTest test name, so it must be unique and made of letters, digits
    // or underscores.
    const char* name;
    std::string args;
    int status;
    std::vector<std::string> lines;  // lines of standard error, in this order
};

class ApplyVarCalFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(ApplyVarCalFailure, StatusMessagesAndNoOutput) {
    if (!evaltest::haveIndexTools()) FAIL() << "no bgzip or tabix";
    const FailureCase& c = GetParam();
    testkit::TempDir dir;
    writeInputs(dir.path());
    const testkit::DriverRun run = testkit::runDriver(dir.path(), c.args + " out.vcf.gz");
    EXPECT_EQ(run.status, c.status) << run.err;
    // The search for each message starts where the last match ended, which enforces the order and
    // makes a repeated message need a second occurrence. The added newline ties the text to the
    // end of a line, but its start may follow a prefix. A message that is not found leaves the
    // position alone, so the later ones are still checked.
    size_t at = 0;
    for (const std::string& line : c.lines) {
        const size_t found = run.err.find(line + "\n", at);
        EXPECT_NE(found, std::string::npos) << line << "\n" << run.err;
        if (found != std::string::npos) at = found + line.size();
    }
    // Counts every name containing out, hidden ones included, which covers the output, its index
    // and temporary files named after it. No input file may therefore have out in its name. grep
    // exits with 1 when it counts zero, hence the || true.
    EXPECT_EQ(testkit::shellIn(dir.path(), "ls -a | grep -c 'out' || true"), "0\n");
}

const std::string SNP_TEXT = "--vqsr_model var_type=SNP,recal=snp.recal.vcf.gz,tranches_file=snp.tranches ";

// Each case breaks one rule and leaves the rest of the command valid, so the message can be tied
// to that rule. The test appends out.vcf.gz itself, which is why TwoOutputs adds just one name and
// NoInput gives none. DuplicatedModel shows that var_type is compared without regard to case but
// echoed as typed. UnknownKey expects three messages from one model: the misspelt key, the recal
// that is therefore missing, and the model as a whole.
INSTANTIATE_TEST_SUITE_P(
    Cases, ApplyVarCalFailure,
    testing::Values(
        FailureCase{"UnknownOption", SNP_MODEL + "--bogus 1", 1, {"ApplyVarCal: unknown option"}},
        FailureCase{"BothForms",
                    APPLY + SNP_TEXT + "--sensitivity 99",
                    1,
                    {"Error: ApplyVarCal: --vqsr_model and other options in [var_type, recal, tranches_file, "
                     "sensitivity, vqslod_cutoff] are exclusive"}},
        FailureCase{"DuplicatedModel",
                    APPLY + SNP_TEXT + "--vqsr_model var_type=snp,recal=snp.recal.vcf.gz,tranches_file=snp.tranches",
                    1,
                    {"Error: ApplyVarCal: Duplicated vqsr model for var_type snp"}},
        FailureCase{"BothAfterSnp",
                    APPLY + SNP_TEXT + "--vqsr_model var_type=BOTH,recal=snp.recal.vcf.gz,tranches_file=snp.tranches",
                    1,
                    {"Error: ApplyVarCal: vqsr model for var_type BOTH is conflicting with some other vqsr model "
                     "var_type SNP"}},
        FailureCase{"UnknownKey",
                    APPLY + "--vqsr_model var_type=SNP,tranches_file=snp.tranches,recall=x",
                    1,
                    {"Error: recal_mode: Unknown param recall", "Error: recal_mode: Missing param recal",
                     "Error: ApplyVarCal: Failed to parse recal model \"var_type=SNP,tranches_file=snp.tranches,"
                     "recall=x\""}},
        FailureCase{"SensitivityAbove100",
                    SNP_MODEL + "--sensitivity 100.5",
                    1,
                    {"Error: ApplyVarCal: sensitivity val 100.5 is out of range [0.000000, 100.000000]",
                     "Error: ApplyVarCal: Failed to parse recal model"}},
        FailureCase{
            "BadVarType",
            SNP_MODEL + "--var_type SNV",
            1,
            {"Error: ApplyVarCal: Invalid var_type value SNV", "Error: ApplyVarCal: Failed to parse recal model"}},
        FailureCase{"NoInput",
                    "-r ref.fa --algo ApplyVarCal --recal snp.recal.vcf.gz --tranches_file snp.tranches",
                    1,
                    {"ApplyVarCal: missing input vcf file"}},
        FailureCase{"TwoOutputs", SNP_MODEL + "extra.vcf.gz", 1, {"ApplyVarCal: extra argument after output"}},
        FailureCase{"SensitivityAndCutoff",
                    SNP_MODEL + "--sensitivity 99 --vqslod_cutoff 1",
                    1,
                    {"Error: ApplyVarCal: Cannot set both --sensitivity and --vqslod_cutoff"}},
        // The driver ends a run with status 1 for any file it cannot open.
        FailureCase{"MissingRecal",
                    APPLY + "--recal none.vcf.gz --tranches_file snp.tranches",
                    1,
                    {"Error: Failed to open vcf file none.vcf.gz: No such file or directory"}},
        FailureCase{"MnpTranches",
                    APPLY + "--recal snp.recal.vcf.gz --tranches_file mnp.tranches",
                    1,
                    {"Unsupported model=MNP in tranche file mnp.tranches"}}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// Help needs no input files and no index tools. The text goes to standard error although the
// status is 0, and it is compared exactly, down to the space that ends the --recal line.
TEST(ApplyVarCalHelp, Usage) {
    testkit::TempDir dir;
    const testkit::DriverRun run = testkit::runDriver(dir.path(), "--help algo ApplyVarCal");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err,
              "Usage for ApplyVarCal:\n"
              "  driver -r reference.fasta [driver_options] \\\n"
              "         --algo ApplyVarCal --vcf input.vcf --var_type SNP \\\n"
              "         --recal recal.vcf --sensitivity 99 \\\n"
              "         --tranches_file tranches_file [algo_options] output.recal.vcf\n\n"
              "Options for ApplyVarCal:\n"
              "  -v, --vcf             VCF file\n"
              "      --var_type        Variant type: SNP, INDEL, or BOTH (default: SNP)\n"
              "      --recal           Recalibration file, output from algo VarCal \n"
              "      --tranches_file   Tranches file, output from algo VarCal\n"
              "      --sensitivity     Truth sensitivity level\n");
}

}  // namespace
