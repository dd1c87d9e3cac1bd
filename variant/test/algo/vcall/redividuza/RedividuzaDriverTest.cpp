// Redividuza through the driver on a small hand-made BAM: the usage, every
// refused option value and input, and the accepted edge values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../CallerFixture.h"
#include "support/DriverRun.h"
#include "support/SyntheticGenome.h"
#include "support/TestSupport.h"

namespace {

// ref.fa (chr1, 3 kb) and in.bam with reads of samples A (group gA) and B (gB).
class RedividuzaDriver : public testing::Test {
protected:
    // Runs once per suite. RedividuzaOption inherits it and is a suite of its own, so it gets a
    // new directory through the same static pointer. That works because googletest finishes one
    // suite, teardown included, before starting the next.
    static void SetUpTestSuite() {
        dir = new testkit::TempDir();
        writeTwoSampleInputs(dir->path());
    }
    static void TearDownTestSuite() { delete dir; }
    static testkit::TempDir* dir;
};
testkit::TempDir* RedividuzaDriver::dir = nullptr;

TEST_F(RedividuzaDriver, HelpListsTheOptions) {
    // The help text goes to stderr although the status is 0, so the checks below read r.err.
    const testkit::DriverRun r = testkit::runDriver(dir->path(), "--help algo Redividuza");
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* line : {"Usage for Redividuza:", "Options for Redividuza:"}) EXPECT_TRUE(r.hasLine(line)) << r.err;
    for (const char* option : {"--emit_mode", "--gq_bands", "--phasing", "--trim_soft_clip", "(default: on in gvcf mode)"})
        EXPECT_NE(r.err.find(option), std::string::npos) << option;
    EXPECT_EQ(r.err.find("--kmer_sizes"), std::string::npos);  // accepted, not listed
}

struct OptionCase {
    // This becomes the suffix of the test's name, so it must be unique and made of letters and
    // digits.
    const char* name;
    const char* args;  // after "-r ref.fa -i in.bam" (withInputs) or alone
    bool withInputs;
    int status;
    const char* message;  // the text of the error line, "" for a run that works
};

// The fixture base supplies the shared inputs and the interface supplies GetParam, so the table
// below runs against the same small BAM.
class RedividuzaOption : public RedividuzaDriver, public testing::WithParamInterface<OptionCase> {};

TEST_P(RedividuzaOption, StatusAndMessage) {
    const OptionCase& c = GetParam();
    std::string args = c.withInputs ? "-r ref.fa -i in.bam " : "";
    args += "--algo Redividuza ";
    args += c.args;
    const testkit::DriverRun r = testkit::runDriver(dir->path(), args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // Cases that are meant to work have an empty message, and for them the status alone decides.
    if (*c.message) {
        EXPECT_TRUE(r.hasLine(c.message)) << r.err;
    }
}

// Some cases work as pairs. Phasing with ploidy 3 is refused when asked for in gvcf mode, but the
// same ploidy passes when --phasing is not given. A lone "+" leaves an empty kmer list and is
// refused, while "+035" is accepted. "insQualCap" fails as a format error, whereas
// "insQualCap=400" parses and is then refused by the model. The accepted runs write to o1, o2 and
// o3, so they don't overwrite each other in the shared directory.
INSTANTIATE_TEST_SUITE_P(
    Redividuza, RedividuzaOption,
    testing::Values(
        OptionCase{"Ploidy0", "--ploidy 0 o.vcf", true, 1, "Redividuza: invalid ploidy 0"},
        OptionCase{"PloidyWord", "--ploidy abc o.vcf", true, 1, "Redividuza: invalid ploidy abc"},
        OptionCase{"PloidyTrailingText", "--ploidy 2x o.vcf", true, 1, "Redividuza: invalid ploidy 2x"},
        OptionCase{"MinBaseQual256", "--min_base_qual 256 o.vcf", true, 1, "Redividuza: invalid min_base_qual 256"},
        OptionCase{"MinBaseQualNegative", "--min_base_qual -1 o.vcf", true, 1, "Redividuza: invalid min_base_qual -1"},
        OptionCase{"KmerItem", "--kmer_sizes 15,3x1 o.vcf", true, 1, "Redividuza: kmer size list 15,3x1"},
        OptionCase{"KmerEmpty", "--kmer_sizes + o.vcf", true, 1, "Redividuza: kmer size list "},
        OptionCase{"KmerZero", "--kmer_sizes 0 o.vcf", true, 1, "Redividuza: kmer size list 0"},
        OptionCase{"MissingRate", "--kmer_missing_rate 1 o.vcf", true, 1, "Redividuza: invalid kmer_missing_rate 1"},
        OptionCase{"RegionSize0", "--max_region_size 0 o.vcf", true, 1, "Redividuza: invalid max_region_size 0"},
        OptionCase{"ResampleLen0", "--resample_read_len 0 o.vcf", true, 1, "Redividuza: invalid resample_read_len 0"},
        OptionCase{"CallConfText", "--call_conf 3x o.vcf", true, 1, "Redividuza: invalid call_conf 3x"},
        OptionCase{"EmitMode", "--emit_mode blocks o.vcf", true, 1, "Redividuza: unknown emit mode blocks"},
        OptionCase{"PcrModel", "--pcr_indel_model wild o.vcf", true, 1, "Redividuza: invalid PCR indel model wild"},
        OptionCase{"GqBands", "--gq_bands 20,10 o.vcf", true, 1, "Redividuza: invalid GQ bands 20,10"},
        OptionCase{"GvcfGiven", "--emit_mode gvcf --sample A --given g.vcf o.vcf", true, 1,
                   "Redividuza: cannot specify a given vcf in gvcf emit mode"},
        OptionCase{"MergeWithoutParts", "--merge o.vcf", false, 1, "Redividuza: no partial files for merge"},
        OptionCase{"MergeWithInputs", "--merge o.vcf p.vcf", true, 1,
                   "Redividuza: --merge must not have input reference or bam files"},
        OptionCase{"UnknownOption", "--bogus 1 o.vcf", true, 1, "Redividuza: unknown option"},
        OptionCase{"PhasingPloidy3", "--emit_mode gvcf --sample A --phasing 1 --ploidy 3 o.vcf", true, 1,
                   "Redividuza: phasing is only support for diploid samples"},
        OptionCase{"PhmmParam", "--phmm_param insQualCap o.vcf", true, 1,
                   "Redividuza: invalid phmm_param format insQualCap"},
        OptionCase{"PhmmRefused", "--phmm_param insQualCap=400 o.vcf", true, 1,
                   "Redividuza: invalid phmm_param settings insQualCap=400"},
        OptionCase{"UnknownSample", "--sample Z o.vcf", true, 1, "Redividuza: invalid sample list"},
        OptionCase{"TwoSamplesGvcf", "--emit_mode gvcf o.vcf", true, 1,
                   "Redividuza: gvcf emit mode needs exactly one sample, select it with --sample"},
        OptionCase{"NoOutput", "", true, 1, "Redividuza: missing output file"},
        OptionCase{"NoInputs", "o.vcf", false, 1, "Error: Redividuza: Missing reference and bam input"},
        OptionCase{"GvcfAnyCase", "--emit_mode GVCF --sample B --kmer_sizes +035 --phasing 1 o1.vcf", true, 0, ""},
        OptionCase{"Ploidy3NoPhasing", "--emit_mode gvcf --sample A --ploidy 3 o2.vcf", true, 0, ""},
        OptionCase{"VariantPhasing", "--phasing 1 --max_alt_alleles 3 o3.vcf", true, 0, ""}),
    [](const testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.name); });

TEST_F(RedividuzaDriver, UnknownSampleNamedAndEngineChoiceChecked) {
    // A,Z,A holds both mistakes, an unknown name and a repeated one. Both must be reported in one
    // run, so the check has to go on after the first problem.
    testkit::DriverRun r = testkit::runDriver(dir->path(), "-r ref.fa -i in.bam --algo Redividuza --sample A,Z,A o.vcf");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.hasLine("Redividuza: sample name Z is not in input")) << r.err;
    EXPECT_TRUE(r.hasLine("Redividuza: sample name A is already specified")) << r.err;
    // swimpl is an environment variable and not an option, so this run goes through the shell.
    // 2>&1 is needed to get the error text into the output that is searched below.
    const testkit::CommandResult sw = testkit::runCommand("cd " + dir->path() + " && swimpl=bogus " +
                                                          testkit::binaryPath("driver") +
                                                          " -r ref.fa -i in.bam --algo Redividuza o.vcf 2>&1");
    EXPECT_EQ(sw.status, 1) << sw.output;
    EXPECT_NE(sw.output.find("Unknown swimpl value bogus"), std::string::npos) << sw.output;
    // Both runs above name o.vcf, so this also shows that a refused run leaves no output file
    // behind.
    EXPECT_FALSE(testkit::pathExists(dir->path() + "/o.vcf"));
}

// A given or dbSNP VCF whose chr1 has another length is refused by name.
TEST_F(RedividuzaDriver, CallerVcfContigsChecked) {
    // Missing tools fail the test instead of skipping it, so a machine without them can't pass
    // unnoticed.
    if (!testkit::haveTool("bgzip") || !testkit::haveTool("tabix")) FAIL() << "bgzip or tabix missing";
    // The contig name matches the reference and position 100 lies within both lengths, so the
    // declared length of 500 is the one thing that conflicts.
    testkit::writeFile(dir->path() + "/other.vcf",
                       "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=500>\n"
                       "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nchr1\t100\t.\tA\tC\t.\tPASS\t.\n");
    // The caller is given a compressed and indexed file. The -f flags let both tools overwrite
    // results that are already there.
    testkit::shellIn(dir->path(), "bgzip -f other.vcf && tabix -f -p vcf other.vcf.gz");
    // Both options give the same message but end with different statuses, 1 for --given and 255
    // for --dbsnp. The first pair spells out its type so that the second can be written as a plain
    // braced list.
    for (const auto& [option, status] : {std::pair<const char*, int>{"--given", 1}, {"--dbsnp", 255}}) {
        const testkit::DriverRun r = testkit::runDriver(
            dir->path(), std::string("-r ref.fa -i in.bam --algo Redividuza ") + option + " other.vcf.gz other_out.vcf");
        EXPECT_EQ(r.status, status) << option << "\n" << r.err;
        EXPECT_TRUE(r.hasLine("Redividuza: contigs in vcf other.vcf.gz are not compatible with the reference"))
            << option << "\n" << r.err;
        EXPECT_FALSE(testkit::pathExists(dir->path() + "/other_out.vcf"));
    }
}

TEST_F(RedividuzaDriver, MetricsAndHaplotypeBamWithoutAssembly) {
    // TMPDIR points into the test directory so that temporary files land there too. Stderr is
    // dropped, which leaves the metrics on stdout as the whole of r.output for the exact checks
    // below.
    const testkit::CommandResult r = testkit::runCommand("cd " + dir->path() + " && TMPDIR=" + dir->path() + " " +
                                                         testkit::binaryPath("driver") +
                                                         " -t 4 --traverse_param 1000/100 -r ref.fa -i in.bam "
                                                         "--algo Redividuza --output_assemble_metric "
                                                         "--bam_output hap.bam m.vcf 2>/dev/null");
    ASSERT_EQ(r.status, 0) << r.output;
    // Here samtools is optional: without it the metrics are still checked. With it, hap.bam must
    // be a complete BAM holding zero records, since nothing was assembled.
    if (testkit::haveTool("samtools")) {
        EXPECT_EQ(testkit::shellIn(dir->path(), "samtools quickcheck hap.bam && samtools view -c hap.bam"), "0\n");
    }
    // The run uses four threads and small shards, and no temporary output for the BAM may be left
    // once it ends.
    EXPECT_TRUE(testkit::temporaryOutputs(dir->path() + "/hap.bam").empty());
    // rfind with position 0 can match only at the very start, so this tests that the output begins
    // with the first histogram and nothing comes before it.
    EXPECT_EQ(r.output.rfind("hist_org_hcnt : \n0\t0\t", 0), 0u) << r.output;
    EXPECT_NE(r.output.find("\ntot_cnt=0\nhist_poor_read_ratio : \n0\t"), std::string::npos) << r.output;
    // The expected ending is 11 characters long, counting both newlines, so the last histogram
    // must also have a total of 0 and nothing may follow it.
    EXPECT_EQ(r.output.substr(r.output.size() - 11), "\ntot_cnt=0\n");
}

}  // namespace
