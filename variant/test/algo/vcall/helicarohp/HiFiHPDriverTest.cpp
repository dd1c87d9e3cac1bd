// HelicaroHP and RepeatModel through the driver on a seeded HiFi-like
// fixture (simulate_hifi.py: long reads from two haplotypes with planted
// repeat-length changes and known stutter, aligned with minimap2): the model
// is learnt, the planted changes are called with their genotypes, runs at 1
// and 8 threads and from a packed model file agree, the statistics lines
// follow shard order; and the option and model messages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/DriverRun.h"
#include "support/TestSupport.h"

namespace {

// Namespace-scope objects of one source file are initialised in order of definition, so this must
// stay above the strings built from it further down.
const std::string CALL_PREFIX = "-r ref.fa -i reads.bam --algo HelicaroHP ";
const char* const TOOLS[] = {"minimap2", "samtools", "bcftools", "bgzip", "tabix"};

// Tests share one directory and leave files in it for each other, above all the reads and the
// learnt model. A test that writes a file needs a name no other test uses with different content.
class HiFiFixture : public testing::Test {
protected:

    // Made once for every suite of the executable, removed at exit.
    static void SetUpTestSuite() {
        // gtest calls this once for each suite using the fixture. The flag is set before anything
        // is tried, so a failed attempt is not repeated; dir_ then stays null and each test fails
        // in SetUp.
        static bool tried = false;
        if (tried) return;
        tried = true;
        for (const char* tool : TOOLS)
            if (!testkit::haveTool(tool)) return;
        const char* source = getenv("VARIANT_SOURCE_DIR");
        if (!source) return;
        // The static holder owns the directory and dir_ merely borrows it, which is why no
        // tear-down deletes it.
        static std::unique_ptr<testkit::TempDir> holder = std::make_unique<testkit::TempDir>();
        dir_ = holder.get();
        const std::string python = testkit::PYTHON;
        const std::string script = std::string(source) + "/variant/test/algo/vcall/helicarohp/simulate_hifi.py";
        // The steps are joined by && so that a failed one stops those after it. The doubled
        // backslashes reach minimap2 as the two characters \t, which it turns into tabs itself;
        // the read group supplies the sample name sample1.
        const testkit::CommandResult made = testkit::runCommand(
            "cd " + dir_->path() + " && " + python + " " + script + " . && samtools faidx ref.fa && " +
            "minimap2 -t 3 -ax map-hifi -R '@RG\\tID:rg1\\tSM:sample1' ref.fa reads.fq 2>/dev/null | " +
            "samtools sort -o reads.bam - 2>/dev/null && samtools index reads.bam && " +
            "bgzip -c truth.vcf > truth.vcf.gz && tabix -f truth.vcf.gz");
        if (made.status != 0) {
            ADD_FAILURE() << "fixture failed: " << made.output;
            // Clearing the pointer keeps the tests from running on a half-made fixture. The
            // directory itself is still removed by its holder.
            dir_ = nullptr;
        }
    }
    // A fatal failure in SetUp makes gtest skip the test body, so the tests may use dir_ without
    // checking it.
    void SetUp() override {
        if (!dir_) FAIL() << "minimap2, samtools, bcftools, python3 and VARIANT_SOURCE_DIR are needed";
    }
    static std::string dir() { return dir_->path(); }
    static std::string file(const std::string& name) { return dir_->file(name); }
    // The assertion returns from this helper and not from the test that called it, so a test goes
    // on after a failed run and may report further failures.
    static void run(const std::string& args) {
        const testkit::DriverRun r = testkit::runDriver(dir(), args);
        ASSERT_EQ(r.status, 0) << args << "\n" << r.err;
    }
    // The records and the header lines but the volatile ones (dates,
    // command lines).
    static std::string records(const std::string& vcf) {
        // Each line starting with ## is dropped; the #CHROM line with the sample name and the
        // records remain to be compared.
        return testkit::shellIn(dir(), "zcat " + vcf + " | grep -v '^##'");
    }
    // The model, learnt once.
    static void learnModel() {
        // The file itself marks that the work is done. Whichever test needs the model first learns
        // it, so tests can run alone or in another order.
        if (testkit::pathExists(file("model.txt"))) return;
        run("-t 8 -r ref.fa -i reads.bam --algo RepeatModel --detail detail.txt model.txt");
    }
    static testkit::TempDir* dir_;
};

testkit::TempDir* HiFiFixture::dir_ = nullptr;

TEST_F(HiFiFixture, CallsThePlantedRepeatChangesWithTheirGenotypes) {
    learnModel();
    const std::string model = testkit::readFile(file("model.txt"));
    ASSERT_FALSE(model.empty());
    // Every member of a class gets the class's numbers: A and T agree.
    EXPECT_NE(model.find("\nT\t10\t"), std::string::npos) << model;
    run("-t 8 -r ref.fa -i reads.bam --algo HelicaroHP --repeat_model model.txt calls.vcf.gz");
    EXPECT_EQ(testkit::vcfProblems(file("calls.vcf.gz")), "");
    // Normalising both files puts the same repeat change at the same position, however it was
    // written. isec -n=2 keeps the sites found in both, truth in 0000.vcf and calls in 0001.vcf,
    // in the same order, so paste can pair the genotypes line by line. The truth's phased 1|0 is
    // first written as 1/0 and then as 0/1 before the comparison.
    testkit::writeFile(file("match.sh"),
                       "bcftools norm -f ref.fa truth.vcf.gz -Oz -o tn.vcf.gz 2>/dev/null && tabix -f tn.vcf.gz\n"
                       "bcftools norm -f ref.fa calls.vcf.gz -Oz -o cn.vcf.gz 2>/dev/null && tabix -f cn.vcf.gz\n"
                       "rm -rf isec && bcftools isec -p isec -n=2 tn.vcf.gz cn.vcf.gz\n"
                       "bcftools query -f '[%GT]\\n' isec/0000.vcf | tr '|' '/' | sed 's|1/0|0/1|' > t.gt\n"
                       "bcftools query -f '[%GT]\\n' isec/0001.vcf > c.gt\n"
                       "paste t.gt c.gt | awk '$1 == $2' | wc -l\n");
    // Planted changes called at the same place with the same alleles and genotype.
    const std::string matched = testkit::shellIn(dir(), "bash match.sh");
    // Counts the lines of the truth that are not header lines, one for each planted change.
    const int planted = std::stoi(testkit::shellIn(dir(), "grep -vc '^#' truth.vcf"));
    const int called = std::stoi(matched);
    // Nine tenths in integer arithmetic, rounded down: of 25 planted changes 225 / 10 = 22 would
    // have to match.
    EXPECT_GE(called, planted * 9 / 10) << called << " of " << planted;
}

TEST_F(HiFiFixture, ThreadsShardsAndPackedModelsGiveTheSameRecords) {
    learnModel();
    // Learning with one thread must give the same bytes as the shared model, which was learnt with
    // eight.
    run("-t 1 -r ref.fa -i reads.bam --algo RepeatModel m1.txt");
    EXPECT_EQ(testkit::readFile(file("m1.txt")), testkit::readFile(file("model.txt")));
    run("-t 1 -r ref.fa -i reads.bam --algo HelicaroHP --repeat_model model.txt --repeat_stat s1.txt c1.vcf.gz");
    // This run differs from the one before in both the thread count and the traversal parameters,
    // so a dependence on either would show in the records or in the statistics.
    run("-t 8 --traverse_param 40000/1000 -r ref.fa -i reads.bam --algo HelicaroHP --repeat_model model.txt "
        "--repeat_stat s8.txt c8.vcf.gz");
    const std::string one = records("c1.vcf.gz");
    EXPECT_EQ(records("c8.vcf.gz"), one);
    const std::string stat = testkit::readFile(file("s1.txt"));
    EXPECT_EQ(testkit::readFile(file("s8.txt")), stat);
    // Statistics lines follow the genome.
    std::istringstream lines(stat);
    std::string line;
    long last = 0, count = 0;
    while (std::getline(lines, line)) {
        // The second column is read as the position and must not decrease; equal neighbours are
        // allowed. at(1) throws on a line without a tab, which also fails the test.
        const long pos = std::stol(testkit::splitText(line, '\t').at(1));
        EXPECT_GE(pos, last) << line;
        last = pos;
        ++count;
    }
    // Without this an empty file would pass, as the loop would have nothing to check.
    EXPECT_GT(count, 100);

    testkit::writeFile(file("param.json"), R"({"algo_name": "HelicaroHP", "model_ID": "repeat-test"})");
    // Given --model_param and no reads, the algo packs the repeat model and the JSON into the file
    // named last and calls nothing. The next run then uses --model in place of --repeat_model.
    run("--algo HelicaroHP --repeat_model model.txt --model_param param.json packed.model");
    run("-t 8 -r ref.fa -i reads.bam --algo HelicaroHP --model packed.model cm.vcf.gz");
    std::string packed = records("cm.vcf.gz");
    EXPECT_EQ(packed, one);
    // The comparison above leaves out the ## lines, so this one searches the whole file. grep -c
    // prints a count and a newline, hence "0\n" for no match.
    EXPECT_NE(testkit::shellIn(dir(), "zcat cm.vcf.gz | grep -c BrevantoModelID=repeat-test"), "0\n");
}

TEST_F(HiFiFixture, ModelFilesMayNotSetPaths) {
    // A one-line model is enough, since packing needs a model but these calls are refused. It also
    // spares this test the learning step.
    testkit::writeFile(file("model_small.txt"), "A\t10\t30\t30\t9:20.0,10:0.1,11:20.0\n");
    testkit::writeFile(file("sets_path.json"), R"({"algo_name": "HelicaroHP", "algo_param": "--repeat_stat x.txt"})");
    // Packing must succeed even with the forbidden option inside; run() asserts status 0. The
    // refusal is expected when the packed file is used.
    run("--algo HelicaroHP --repeat_model model_small.txt --model_param sets_path.json sets_path.model");
    const testkit::DriverRun r = testkit::runDriver(dir(), CALL_PREFIX + "--model sets_path.model bad.vcf.gz");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("HelicaroHP: model file sets_path.model may not set --repeat_stat"), std::string::npos)
        << r.err;
    // The path named inside the model must not have been written to, whatever the message says.
    EXPECT_FALSE(testkit::pathExists(file("x.txt")));
}

// A model's tunable values are read by the same option checks as the command line's.
TEST_F(HiFiFixture, ModelFileValuesAreCheckedAsOptions) {
    // The same file with the same content as in the test before, written again so that either test
    // can run alone.
    testkit::writeFile(file("model_small.txt"), "A\t10\t30\t30\t9:20.0,10:0.1,11:20.0\n");
    testkit::writeFile(file("bad_ploidy.json"), R"({"algo_name": "HelicaroHP", "algo_param": "--ploidy 12abc"})");
    // The bad value goes into the packed file without complaint and is refused when a call run
    // reads it back.
    run("--algo HelicaroHP --repeat_model model_small.txt --model_param bad_ploidy.json bad_ploidy.model");
    const testkit::DriverRun r = testkit::runDriver(dir(), CALL_PREFIX + "--model bad_ploidy.model bad.vcf.gz");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("HelicaroHP: invalid ploidy 12abc"), std::string::npos) << r.err;
    // The refusal comes before any output file is left behind.
    EXPECT_FALSE(testkit::pathExists(file("bad.vcf.gz")));
}

// args and message are std::string because rows join their text to the shared CALL and LEARN
// prefixes.
struct ErrorCase {
    const char* name;
    std::string args;
    std::string message;
};

class HiFiErrors : public HiFiFixture, public testing::WithParamInterface<ErrorCase> {};

TEST_P(HiFiErrors, ExitOneWithTheMessage) {
    const ErrorCase& c = GetParam();
    const testkit::DriverRun r = testkit::runDriver(dir(), c.args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Rows write to bad.vcf.gz or bad.txt depending on the algo, so both are checked. The
    // directory is shared, so a file left by one row would make the later ones fail too.
    EXPECT_FALSE(testkit::pathExists(file("bad.vcf.gz")));
    EXPECT_FALSE(testkit::pathExists(file("bad.txt")));
}

// A short second name for the same string, to keep the table rows readable.
const std::string& CALL = CALL_PREFIX;
const std::string LEARN = "-r ref.fa -i reads.bam --algo RepeatModel ";

// max_below_min sets just the maximum: 3 is below the default minimum of 4, which gives the "(3 <
// 4)". The two model_param rows differ in their inputs: with reference and reads the option itself
// is refused, without them packing is attempted and the repeat model is missing.
INSTANTIATE_TEST_SUITE_P(
    Cases, HiFiErrors,
    testing::Values(
        ErrorCase{"min_count", CALL + "--min_repeat_count 2 bad.vcf.gz", "HelicaroHP: invalid min_repeat_count 2"},
        ErrorCase{"max_below_min", CALL + "--max_repeat_count 3 bad.vcf.gz",
                  "HelicaroHP: max_repeat_count smaller than min_repeat_count (3 < 4)"},
        ErrorCase{"map_qual", CALL + "--min_map_qual 256 bad.vcf.gz", "HelicaroHP: invalid min_map_qual 256"},
        ErrorCase{"model_param_traversal", CALL + "--model_param p.json bad.vcf.gz",
                  "HelicaroHP: invalid --model_param usage"},
        ErrorCase{"no_model_data", "--algo HelicaroHP --model_param p.json bad.vcf.gz",
                  "HelicaroHP: missing model data"},
        ErrorCase{"no_model_file", CALL + "--repeat_model none.txt bad.vcf.gz",
                  "HelicaroHP: failed to open model file none.txt: No such file or directory"},
        ErrorCase{"decay", LEARN + "--min_decay 0.5 bad.txt", "RepeatModel: invalid min_decay 0.5"},
        ErrorCase{"group_count", LEARN + "--min_group_count -1 bad.txt", "RepeatModel: invalid min_group_count -1"},
        ErrorCase{"unit_size", LEARN + "--max_repeat_unit_size 0 bad.txt",
                  "RepeatModel: invalid max_repeat_unit_size 0"},
        ErrorCase{"no_bam", "-r ref.fa --algo RepeatModel bad.txt", "Error: RepeatModel: Missing bam input"}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// Needs neither the tools nor the reads, so it stands outside the fixture with an empty directory
// of its own.
TEST(HiFiHelp, PrintsTheUsageWithTheDefaultsInForce) {
    testkit::TempDir dir;
    for (const char* algo : {"HelicaroHP", "RepeatModel"}) {
        // The usage text is expected on the error stream although the exit status is 0.
        const testkit::DriverRun r = testkit::runDriver(dir.path(), std::string("--help algo ") + algo);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(std::string("Options for ") + algo + ":"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Maximum repeat unit size (default: 2)"), std::string::npos) << r.err;
        // The same default of 4 that the max_below_min row relies on; a change to it has to be
        // made in both places.
        EXPECT_NE(r.err.find("Minimum repeat count (default: 4)"), std::string::npos) << r.err;
    }
}

}  // namespace
