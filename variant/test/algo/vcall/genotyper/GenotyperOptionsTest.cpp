// The Genotyper's command line through the driver: the usage, every refused
// option value and argument list, and the accepted edge values.
#include <gtest/gtest.h>

#include <string>

#include "GenotyperFixture.h"

namespace {

// One row of the table below: a Genotyper command line and the outcome it must have.
struct OptionCase {
    // Becomes part of the gtest case name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    const char* args;  // after the driver's -r/-i part (with_inputs) or alone
    bool withInputs;
    int status;
    const char* message;  // a line of standard error; "" for none
};

// The cases share one directory with ref.fa and in.bam, built once for the suite, because each
// case varies only the command line.
class GenotyperOptionTest : public testing::TestWithParam<OptionCase> {
protected:
    // A run with default options serves to write the inputs; its status 0 also shows that they are
    // usable, so a later refusal comes from the arguments under test.
    static void SetUpTestSuite() {
        fixture = new gtfix::Fixture(400);
        std::vector<testkit::SyntheticRead> reads;
        // Four reads starting at 100 to 103, each 50 bases long, so the last ends well inside the
        // 400-base contig.
        for (int i = 0; i < 4; ++i) reads.push_back(fixture->read("r" + std::to_string(i), 100 + i, "50M"));
        ASSERT_EQ(fixture->run(reads, "").status, 0);
    }
    static void TearDownTestSuite() { delete fixture; }
    static gtfix::Fixture* fixture;
};
gtfix::Fixture* GenotyperOptionTest::fixture = nullptr;

// Starts the driver in the shared directory, which is why the rows can use bare file names.
TEST_P(GenotyperOptionTest, StatusAndMessage) {
    const OptionCase& c = GetParam();
    const std::string args = std::string(c.withInputs ? "-r ref.fa -i in.bam " : "") + "--algo Genotyper " + c.args;
    const testkit::DriverRun r = testkit::runDriver(fixture->dir.path(), args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // An empty message marks a row that checks the status alone. Otherwise the text may stand
    // anywhere in standard error, so a prefix before it does no harm.
    if (*c.message) {
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// Refused rows expect status 1 and a message, accepted rows status 0. Limits are tested from both
// sides: min_base_qual 256 is refused and 255 accepted. Repeated --phmm_param values are joined
// with commas before they are checked, hence "indelGCP=8,indelGOP=4x" in the message. There "4x"
// fails as a format, while 400 parses and is refused as a setting; a trailing comma, as in
// "indelGCP=8,", is accepted. "Both" and "INDEL" show that the case of --var_type is ignored.
INSTANTIATE_TEST_SUITE_P(
    Genotyper, GenotyperOptionTest,
    testing::Values(
        OptionCase{"UnknownOption", "--bogus 1 o.vcf", true, 1, "Genotyper: unknown option"},
        OptionCase{"EmitModeGvcf", "--emit_mode gvcf o.vcf", true, 1, "Genotyper: unknown emit mode gvcf"},
        OptionCase{"VarTypeSnps", "--var_type snps o.vcf", true, 1, "Genotyper: unknown variant type snps"},
        OptionCase{"GenotypeModel", "--genotype_model exact o.vcf", true, 1, "Genotyper: unknown genotype model exact"},
        OptionCase{"MinBaseQual256", "--min_base_qual 256 o.vcf", true, 1, "Genotyper: invalid min_base_qual 256"},
        OptionCase{"MinBaseQualNegative", "--min_base_qual -1 o.vcf", true, 1, "Genotyper: invalid min_base_qual -1"},
        OptionCase{"CapBaseQual2", "--cap_base_qual 2 o.vcf", true, 1, "Genotyper: invalid cap_base_qual 2"},
        OptionCase{"Ploidy0", "--ploidy 0 o.vcf", true, 1, "Genotyper: invalid ploidy 0"},
        OptionCase{"PhmmEmptyValue", "--phmm_param indelGOP= o.vcf", true, 1,
                   "Genotyper: invalid phmm_param format indelGOP="},
        OptionCase{"PhmmTrailingText", "--phmm_param indelGCP=8 --phmm_param indelGOP=4x o.vcf", true, 1,
                   "Genotyper: invalid phmm_param format indelGCP=8,indelGOP=4x"},
        OptionCase{"PhmmRefused", "--phmm_param indelGOP=400 o.vcf", true, 1,
                   "Genotyper: invalid phmm_param settings indelGOP=400"},
        OptionCase{"BadReadFlagMask", "--read_flag_mask nonsense o.vcf", true, 1, "read_flag_mask: Invalid value"},
        OptionCase{"NoOutput", "", true, 1, "Genotyper: missing output file"},
        OptionCase{"TwoOutputs", "a.vcf b.vcf", true, 1, "Genotyper: extra argument after output"},
        OptionCase{"MergeWithInputs", "--merge o.vcf p.vcf", true, 1,
                   "Genotyper: --merge must not have input reference or bam files"},
        OptionCase{"MergeWithoutParts", "--merge o.vcf", false, 1, "Genotyper: no partial files for merge"},
        OptionCase{"MissingReference", "o.vcf", false, 1, "Genotyper: Missing reference and bam input"},
        OptionCase{"SampleTwice", "--sample A,A o.vcf", true, 1, "Genotyper: sample name A is already specified"},
        OptionCase{"SampleUnknown", "--sample Z o.vcf", true, 1, "Genotyper: invalid sample list"},
        OptionCase{"VarTypeMixedCase", "--var_type Both --min_base_qual 255 o.vcf", true, 0, ""},
        OptionCase{"VarTypeAllPloidy3", "--var_type all --ploidy 3 o.vcf", true, 0, ""},
        OptionCase{"VarTypeIndelPhmm", "--var_type INDEL --phmm_param indelGOP=40 --phmm_param indelGCP=8, o.vcf", true,
                   0, ""}),
    [](const testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.name); });

// Leaves out one input at a time, where the table's MissingReference row leaves out both; each of
// the three situations has its own message.
TEST(GenotyperDriver, MissingReferenceOrInput) {
    gtfix::Fixture f(400);
    // Needed only for in.bam and ref.fa. It writes its calls to out.vcf, so an o.vcf found at the
    // end could only come from one of the two refused runs.
    ASSERT_EQ(f.run({f.read("r", 100, "50M")}, "").status, 0);
    testkit::DriverRun r = testkit::runDriver(f.dir.path(), "-i in.bam --algo Genotyper o.vcf");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error: Genotyper: Missing reference"), std::string::npos) << r.err;
    r = testkit::runDriver(f.dir.path(), "-r ref.fa --algo Genotyper o.vcf");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error: Genotyper: Missing bam input"), std::string::npos) << r.err;
    EXPECT_FALSE(testkit::pathExists(f.dir.file("o.vcf")));
}

// The help goes to standard error although the status is 0, so the checks search `err`.
TEST(GenotyperDriver, HelpListsTheTenOptions) {
    testkit::TempDir dir;
    const testkit::DriverRun r = testkit::runDriver(dir.path(), "--help algo Genotyper");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Usage for Genotyper:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                         "         --algo Genotyper [algo_options] output.vcf[.gz]\n"),
              std::string::npos)
        << r.err;
    // Counts the options found, each comparison adding 0 or 1, so one missing name gives 9 and
    // fails the test.
    int listed = 0;
    for (const char* option : {"--annotation", "--dbsnp", "--var_type", "--call_conf", "--emit_conf", "--emit_mode",
                               "--genotype_model", "--min_base_qual", "--ploidy", "--given"})
        listed += r.err.find(option) != std::string::npos;
    EXPECT_EQ(listed, 10) << r.err;
    // These options are left out of the help, though the table above shows the driver knows them.
    // The search is for a substring, so a listed option whose name merely begins with one of these
    // would fail here too.
    for (const char* hidden : {"--cap_base_qual", "--phmm_param", "--merge", "--read_flag_mask", "--sample"})
        EXPECT_EQ(r.err.find(hidden), std::string::npos) << hidden;
}

}  // namespace
