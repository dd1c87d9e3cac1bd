// RAvozazoziri2 through the driver on the kit's tncall set with the side
// VCFs of side_vcfs.py: the header lines and the statistics table, the
// callable count at any thread count, shard size and through shard runs
// summed by the merge mode, the given alleles in the haplotype BAM, the
// region likelihoods on a stretch (the haplotype BAM, the pair-HMM summary
// lines, the downsampling, the same records at any thread count, chunk size
// and shard size), the usage, and the failures (status, first message,
// nothing left behind).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "algo/onco/VEradKnownSites.h"
#include "e2e/E2EFixture.h"
#include "support/DriverRun.h"
#include "support/TestSupport.h"

namespace {

using testkit::runDriver;
using testkit::shellIn;
using testkit::splitText;

const char* const HEADER_LINES[] = {
    "##FORMAT=<ID=AF,Number=A,Type=Float,Description=\"Allele fractions of alternate alleles in the tumor\">",
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">",
    "##FORMAT=<ID=PS,Number=1,Type=Integer,Description=\"Phasing set (typically the position of the first variant "
    "in the set)\">",
    "##INFO=<ID=ECNT,Number=1,Type=Integer,Description=\"Number of events in this haplotype\">",
    "##INFO=<ID=NALOD,Number=A,Type=Float,Description=\"Negative log 10 odds of artifact in normal with same allele "
    "fraction as tumor\">",
    "##INFO=<ID=NLOD,Number=A,Type=Float,Description=\"Normal log 10 likelihood ratio of diploid het or hom alt "
    "genotypes\">",
    "##INFO=<ID=PON,Number=0,Type=Flag,Description=\"site found in panel of normals\">",
    "##INFO=<ID=POPAF,Number=A,Type=Float,Description=\"negative log 10 population allele frequencies of alt "
    "alleles\">",
    "##INFO=<ID=TLOD,Number=A,Type=Float,Description=\"Log 10 likelihood ratio score of variant existing versus not "
    "existing\">",
    "##tumor_sample=tumor",
    "##normal_sample=normal",
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tnormal\ttumor",
};

class RAvozazoziri2Driver : public testing::Test {
protected:
    static void SetUpTestSuite() {
        sim_ = testkit::simSet("tncall");
        if (sim_.empty() || !testkit::haveTool("bcftools") || !testkit::haveTool("samtools")) return;
        side_ = new testkit::TempDir;
        makeKnownSites(sim_, side_->path());
        testkit::writeFile(side_->file("other.vcf"),
                           "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=99>\n"
                           "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                           "chr1\t5\t.\tA\tC\t.\tPASS\t.\n");
        shellIn(side_->path(), "bgzip -f other.vcf && tabix -f -p vcf other.vcf.gz");
    }
    static void TearDownTestSuite() {
        delete side_;
        side_ = nullptr;
    }
    void SetUp() override {
        if (!side_) FAIL() << "no simulation set, bcftools or samtools";
    }

    // The paired run with the germline resource and the panel; the caller
    // adds its options and outputs.
    static std::string run(const std::string& driverOptions) {
        const std::string s = sim_ + "/";
        return driverOptions + " -r " + s + "ref.fa -i " + s + "tumor.bam -i " + s +
               "normal.bam --algo RAvozazoziri2 --tumor_sample tumor --normal_sample normal --germline_vcf " + s +
               "population.vcf.gz --pon " + side_->file("pon.vcf.gz");
    }
    static std::string stats(const std::string& dir, const std::string& vcf) {
        return testkit::readFile(dir + "/" + vcf + ".stats");
    }
    static uint64_t callable(const std::string& dir, const std::string& vcf) {
        const std::string text = stats(dir, vcf);
        const size_t at = text.find("callable\t");
        return at == std::string::npos ? 0 : std::stoull(text.substr(at + 9));
    }

    static std::string sim_;
    static testkit::TempDir* side_;
};

std::string RAvozazoziri2Driver::sim_;

// The candidate loci, the callable count and the region lines need no
// assembly (nor the likelihood step after it): the runs that check only
// them choose no assembler.
const std::string NO_ASSEMBLY = " --assemble_mode 5 ";
testkit::TempDir* RAvozazoziri2Driver::side_ = nullptr;

TEST_F(RAvozazoziri2Driver, HeaderAndStatisticsTable) {
    testkit::TempDir dir;
    const testkit::DriverRun r = runDriver(dir.path(), run("-t 8") + " out.vcf.gz");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(testkit::pathExists(dir.file("out.vcf.gz.tbi")));
    // AS_SB_TABLE's one String value holds commas that vcf-validator reads as
    // several values; the rest of the records must pass it.
    shellIn(dir.path(), "bcftools annotate -x INFO/AS_SB_TABLE -Oz -o nosb.vcf.gz out.vcf.gz");
    EXPECT_EQ(testkit::vcfProblems(dir.file("nosb.vcf.gz")), "");
    const std::string header = shellIn(dir.path(), "bgzip -dc out.vcf.gz | grep '^#'");
    for (const char* line : HEADER_LINES) EXPECT_NE(header.find(std::string(line) + "\n"), std::string::npos) << line;
    const std::vector<std::string> lines = splitText(stats(dir.path(), "out.vcf.gz"), '\n');
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "statistic\tvalue");
    EXPECT_EQ(lines[1].rfind("callable\t", 0), 0u);
    // Most of the 300-kb genome is covered at depth 10.
    EXPECT_GT(callable(dir.path(), "out.vcf.gz"), 250000u);
}

// A check of ravozazoziri2_check.py on a run's report; its summary on failure.
void expectCheck(const std::string& dir, const std::string& args) {
    const testkit::CommandResult c =
        testkit::runCommand("cd " + dir + " && /usr/bin/python3 " + RAVO_CHECK + " " + args + " 2>&1");
    EXPECT_EQ(c.status, 0) << c.output;
}

// The one-thread run's locus report (without the palindrome clip, which the
// oracle does not model) equals ravozazoziri2_loci_oracle.py's on two
// windows; its count equals the depth script's united with the active loci,
// and its regions hold the planted events; the same count at eight threads,
// with small shards and from two shard runs, and summed by a merge run.
TEST_F(RAvozazoziri2Driver, CallableCountAtAnyThreadCountShardSizeAndThroughShardRuns) {
    testkit::TempDir dir;
    std::vector<uint64_t> counts;
    for (const auto& [name, options] : {std::pair<std::string, std::string>{"t1", "-t 1"},
                                        {"t8", "-t 8"},
                                        {"mid", "-t 8 --traverse_param 20000/1000"}}) {
        if (name == "t1") setenv("dbgloc", "*#1", 1);
        const testkit::DriverRun r = runDriver(
            dir.path(), run(options) + " --trim_itr_errors 0 --callable_depth 80" + NO_ASSEMBLY + name + ".vcf.gz");
        unsetenv("dbgloc");
        ASSERT_EQ(r.status, 0) << options << "\n" << r.err.substr(0, 2000);
        if (name == "t1") testkit::writeFile(dir.file("t1.err"), r.err);
        counts.push_back(callable(dir.path(), name + ".vcf.gz"));
    }
    ASSERT_GT(counts[0], 0u);
    expectCheck(dir.path(), "callable " + sim_ + " t1.err 80 " + std::to_string(counts[0]));
    expectCheck(dir.path(), "regions " + sim_ + " t1.err");
    const std::string s = sim_ + "/";
    const testkit::CommandResult loci = testkit::runCommand(
        "/usr/bin/python3 " + std::string(RAVO_LOCI_ORACLE) + " " + s + "ref.fa tumor " + dir.file("t1.err") + " " + s +
        "tumor.bam " + s + "normal.bam -- chr1:1001-3000 chr1:5001-7000 2>&1");
    EXPECT_EQ(loci.status, 0) << loci.output;
    EXPECT_EQ(counts[1], counts[0]);
    EXPECT_EQ(counts[2], counts[0]);
    const char* const shards[] = {"--shard chr1:1-60000", "--shard chr1:60001-100000 --shard chr2 --shard chr3"};
    for (size_t i = 0; i < 2; ++i) {
        const testkit::DriverRun r =
            runDriver(dir.path(), run(std::string("-t 4 ") + shards[i]) + " --trim_itr_errors 0 --callable_depth 80" +
                                      NO_ASSEMBLY + "p" + std::to_string(i + 1) + ".vcf.gz");
        ASSERT_EQ(r.status, 0) << r.err;
    }
    EXPECT_EQ(callable(dir.path(), "p1.vcf.gz") + callable(dir.path(), "p2.vcf.gz"), counts[0]);
    const testkit::DriverRun r =
        runDriver(dir.path(), "--algo RAvozazoziri2 --bam_output m.bam --merge m.vcf.gz p1.vcf.gz p2.vcf.gz");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testkit::vcfProblems(dir.file("m.vcf.gz")), "");
    EXPECT_EQ(stats(dir.path(), "m.vcf.gz"), "statistic\tvalue\ncallable\t" + std::to_string(counts[0]) + "\n");
    EXPECT_FALSE(testkit::pathExists(dir.file("m.bam")));
}

// A tumor-only run with the germline resource: the common germline sites
// are rejected with the resource's AF.
TEST_F(RAvozazoziri2Driver, TumorOnlyRejectsGermlineSites) {
    testkit::TempDir dir;
    const std::string s = sim_ + "/";
    setenv("dbgloc", "*#1", 1);
    const testkit::DriverRun r =
        runDriver(dir.path(), "-t 1 -r " + s + "ref.fa -i " + s + "tumor.bam --algo RAvozazoziri2" + NO_ASSEMBLY +
                                  "--tumor_sample tumor "
                                  "--germline_vcf " +
                                  s + "population.vcf.gz solo.vcf.gz");
    unsetenv("dbgloc");
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 2000);
    testkit::writeFile(dir.file("solo.err"), r.err);
    const std::string header = shellIn(dir.path(), "bgzip -dc solo.vcf.gz | grep '^#CHROM'");
    EXPECT_EQ(header, "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ttumor\n");
    expectCheck(dir.path(), "germline " + sim_ + " solo.err");
}

// With the given VCF of side_vcfs.py and the assembly trace over its 20
// alleles that no read shows, each is among the haplotypes of its region
// and in a HAPLOTYPE record of the haplotype BAM.
TEST_F(RAvozazoziri2Driver, GivenAllelesAbsentFromTheReadsAreSplicedIn) {
    testkit::TempDir dir;
    const std::string given = side_->file("given.vcf.gz");
    const std::string sites = shellIn(dir.path(), "bcftools query -i 'INFO/ABSENT=1' -f '%CHROM:%POS-%POS,' " + given);
    ASSERT_FALSE(sites.empty());
    setenv("dbgloc", (sites + "#4").c_str(), 1);
    const testkit::DriverRun r =
        runDriver(dir.path(), run("-t 8") + " --given " + given + " --bam_output hap.bam given.vcf.gz");
    unsetenv("dbgloc");
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 2000);
    testkit::writeFile(dir.file("given.err"), r.err);
    expectCheck(dir.path(), "givenbam " + sim_ + " given.err " + given + " hap.bam");

    // The first absent allele the run shows, alone with FILTER LowQual: in
    // a HAPLOTYPE record over its stretch only with --given_include_all 1.
    const auto shown = [&](const std::string& bam, const std::string& contig, const std::string& pos,
                           const std::string& alt) {
        return shellIn(dir.path(), "/usr/bin/python3 " RAVO_CHECK " haplotypebase " + bam + " " + contig + " " + pos +
                                       " " + alt) == "yes\n";
    };
    const std::string absent =
        shellIn(dir.path(), "bcftools query -i 'INFO/ABSENT=1' -f '%CHROM %POS %REF %ALT\\n' " + given);
    std::string contig, pos, ref, alt;
    for (const std::string& line : splitText(absent, '\n')) {
        const std::vector<std::string> f = splitText(line, ' ');
        if (f.size() == 4 && shown("hap.bam", f[0], f[1], f[3])) {
            contig = f[0], pos = f[1], ref = f[2], alt = f[3];
            break;
        }
    }
    ASSERT_FALSE(pos.empty()) << absent;
    shellIn(dir.path(), "(bcftools view -h " + given + "; printf '" + contig + "\\t" + pos + "\\t.\\t" + ref + "\\t" +
                            alt + "\\t.\\tLowQual\\t.\\n') | bgzip > lowqual.vcf.gz && tabix -p vcf lowqual.vcf.gz");
    const long at = std::stol(pos);
    const std::string interval =
        contig + ":" + std::to_string(std::max(1L, at - 1500)) + "-" + std::to_string(at + 1500);
    for (const char* includeAll : {"0", "1"}) {
        const std::string tag = std::string("lq") + includeAll;
        const testkit::DriverRun q = runDriver(
            dir.path(), "-t 8 --interval " + interval + " " + run("") + " --given lowqual.vcf.gz " +
                            "--given_include_all " + includeAll + " --bam_output " + tag + ".bam " + tag + ".vcf.gz");
        ASSERT_EQ(q.status, 0) << q.err.substr(0, 2000);
        EXPECT_EQ(shown(tag + ".bam", contig, pos, alt), std::string(includeAll) == "1") << includeAll;
    }
}

// The region likelihoods on chr1:1-12000 with the contamination fraction
// 0.03, independent mates and the haplotype BAM: its records and indel
// reads (ravozazoziri2_check.py hapbam), at the first ten planted sites of
// fraction 0.1 or more (dbgloc bit 0x100) the downsampling lines of two
// runs (tn_region_outputs_check.py), at two of them (bit 0x8) the read
// lines and summaries of the pair HMM; the same records at one thread,
// without pair-HMM chunks and with small shards.
TEST_F(RAvozazoziri2Driver, RegionLikelihoodsOnAStretch) {
    testkit::TempDir dir;
    const std::string s = sim_ + "/";
    const auto stretch = [&](const std::string& options, const std::string& tag, const std::string& dbgloc,
                             const std::string& algoOptions = "") {
        if (!dbgloc.empty()) setenv("dbgloc", dbgloc.c_str(), 1);
        const testkit::DriverRun r =
            runDriver(dir.path(), options + " -r " + s + "ref.fa -i " + s + "tumor.bam -i " + s +
                                      "normal.bam --interval chr1:1-12000 --algo RAvozazoziri2 --tumor_sample tumor "
                                      "--normal_sample normal --tumor_contamination_frac 0.03 --independent_mates 1 " +
                                      algoOptions + " --bam_output hap" + tag + ".bam out" + tag + ".vcf.gz");
        unsetenv("dbgloc");
        testkit::writeFile(dir.file("err" + tag + ".txt"), r.err);
        return r.status;
    };
    const std::string planted =
        shellIn(dir.path(), "/usr/bin/python3 " TN_REGION_OUTPUTS_CHECK " --dbgloc " + sim_ + " chr1 12000 10");
    ASSERT_NE(planted.find("#256\n"), std::string::npos) << planted;
    const std::string sites = planted.substr(0, planted.find('#'));
    ASSERT_EQ(stretch("-t 8", "1", sites + "#256"), 0);
    EXPECT_EQ(shellIn(dir.path(), "samtools quickcheck hap1.bam && samtools index hap1.bam && echo ok"), "ok\n");
    const std::string records = shellIn(dir.path(), "samtools view hap1.bam");
    EXPECT_NE(records.find("HAPLOTYPE\t"), std::string::npos);
    expectCheck(dir.path(), "hapbam " + sim_ + " chr1 12000 hap1.bam");
    ASSERT_EQ(stretch("-t 1", "2", sites + "#256"), 0);
    EXPECT_EQ(shellIn(dir.path(), "samtools view hap2.bam"), records);
    const std::string downsampled = shellIn(
        dir.path(), "/usr/bin/python3 " TN_REGION_OUTPUTS_CHECK " downsample 0.03 err1.txt err2.txt 2>&1; echo $?");
    EXPECT_EQ(downsampled.substr(downsampled.size() - 2), "0\n") << downsampled;
    const std::string two = sites.substr(0, sites.find(',', sites.find(',') + 1));
    ASSERT_EQ(stretch("-t 8", "3", two + "#8", "--phmm_chunk_size 0"), 0);
    EXPECT_EQ(shellIn(dir.path(), "samtools view hap3.bam"), records);
    expectCheck(dir.path(), "phmm err3.txt");
    ASSERT_EQ(stretch("-t 8 --traverse_param 3000/300", "4", ""), 0);
    EXPECT_EQ(shellIn(dir.path(), "samtools view hap4.bam"), records);
}

TEST_F(RAvozazoziri2Driver, UsageListsTheRowsWithHelp) {
    testkit::TempDir dir;
    const testkit::DriverRun r = runDriver(dir.path(), "--help algo RAvozazoziri2");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string usage =
        "Usage for RAvozazoziri2:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
        "         --algo RAvozazoziri2 [algo_options] output.vcf[.gz]\n\nOptions for RAvozazoziri2:\n";
    ASSERT_NE(r.err.find(usage), std::string::npos) << r.err;
    const std::string options = r.err.substr(r.err.find(usage) + usage.size());
    size_t rows = 0;
    for (const std::string& line : splitText(options, '\n')) rows += line.find("--") != std::string::npos;
    EXPECT_EQ(rows, 16u);
    for (const char* text :
         {"PCR indel error model: none, hostile, aggressive,\n", "or conservative (default: conservative)",
          "Pruning factor in the kmer graph. 0 means "
          "adaptive \n",
          "pruning (default: 0)", "Default allele frequency if allele is not found in germline vcf\n",
          "(default: 1e-6 for tumor-normal, 5e-8 for tumor-only)", "Maximum germline allele frequency in \n",
          "tumor-only mode (default: 0.01)", "Minimum depth to be considered callable for output \n",
          "statistics (default 10)", "Call the variants given in a vcf file, in addition to others"})
        EXPECT_NE(options.find(text), std::string::npos) << text;
    for (const char* unlisted : {"kmer_sizes", "bam_output", "merge", "output_original_names", "filter_t_alt_frac"})
        EXPECT_EQ(options.find(std::string("--") + unlisted), std::string::npos) << unlisted;
    const testkit::DriverRun list = runDriver(dir.path(), "--help algo");
    EXPECT_NE(list.err.find("RAvozazoziri2"), std::string::npos) << list.err;
}

struct FailureCase {
    const char* name;
    // {run}: the paired run with its side VCFs and the haplotype BAM before
    // `args`, {stretch} the same on the set's first 2,000 bases; {sim} the
    // set; {side} the side files.
    const char* args;
    int status;
    const char* message;
    const char* alsoLine = nullptr;  // a later line of standard error
    const char* folder = nullptr;    // made in the run's folder first
};

const FailureCase FAILURES[] = {
    {"UnknownOption", "{run} --no_such_option out.vcf.gz", 1, "RAvozazoziri2: unrecognized option '--no_such_option'",
     "RAvozazoziri2: unknown option "},
    {"OutputOriginalNames", "{run} --output_original_names out.vcf.gz", 1, nullptr, "RAvozazoziri2: unknown option"},
    {"FilterTAltFrac", "{run} --filter_t_alt_frac 1 out.vcf.gz", 1, nullptr, "RAvozazoziri2: unknown option"},
    {"MinBaseQualAbove255", "{run} --min_base_qual 256 out.vcf.gz", 1, "RAvozazoziri2: invalid min_base_qual 256"},
    {"MinBaseQualNegative", "{run} --min_base_qual -1 out.vcf.gz", 1, "RAvozazoziri2: invalid min_base_qual -1"},
    {"FgMinBaseQualAbove255", "{run} --fg_min_base_qual 256 out.vcf.gz", 1,
     "RAvozazoziri2: invalid fg_min_base_qual 256"},
    {"PcrIndelModel", "{run} --pcr_indel_model bogus out.vcf.gz", 1, "RAvozazoziri2: invalid PCR indel model bogus"},
    {"KmerSizeWithText", "{run} --kmer_sizes 10,x out.vcf.gz", 1, "RAvozazoziri2: kmer size list 10,x"},
    {"TumorLodWithoutNumber", "{run} --min_tumor_lod abc out.vcf.gz", 1,
     "Error: RAvozazoziri2: Invalid min_tumor_lod value abc"},
    {"GermlineOfOtherContigs", "{run} --germline_vcf {side}/other.vcf.gz out.vcf.gz", 1,
     "Contig chr1 has a different size in the vcf file {side}/other.vcf.gz than in the reference",
     "RAvozazoziri2: Contigs in vcf {side}/other.vcf.gz are not compatible with reference"},
    {"GivenOfOtherContigs", "{run} --given {side}/other.vcf.gz out.vcf.gz", 1, nullptr,
     "RAvozazoziri2: contigs in vcf {side}/other.vcf.gz are not compatible with the reference"},
    {"NoOutput", "{run}", 1, "RAvozazoziri2: missing output file"},
    {"TwoOutputs", "{run} out.vcf.gz other.vcf.gz", 1, "RAvozazoziri2: extra argument after output"},
    {"MergeWithInput", "-i {sim}/tumor.bam --algo RAvozazoziri2 --merge out.vcf.gz part.vcf.gz", 1,
     "RAvozazoziri2: --merge must not have input reference or bam files"},
    {"MergeWithoutParts", "--algo RAvozazoziri2 --merge out.vcf.gz", 1, "RAvozazoziri2: no partial files for merge"},
    {"MergePartWithoutStats", "--algo RAvozazoziri2 --merge out.vcf.gz part.vcf.gz", 1,
     "RAvozazoziri2: missing callable statistics part.vcf.gz.stats"},
    {"NoReference", "-i {sim}/tumor.bam --algo RAvozazoziri2 --tumor_sample tumor out.vcf.gz", 1,
     "Error: RAvozazoziri2: Missing reference"},
    {"NoReads", "-r {sim}/ref.fa --algo RAvozazoziri2 --tumor_sample tumor out.vcf.gz", 1,
     "Error: RAvozazoziri2: Missing bam input"},
    {"NoReferenceNoReads", "--algo RAvozazoziri2 --tumor_sample tumor out.vcf.gz", 1,
     "Error: RAvozazoziri2: Missing reference and bam input"},
    {"AbsentTumorSample",
     "-r {sim}/ref.fa -i {sim}/tumor.bam -i {sim}/normal.bam --algo RAvozazoziri2 --tumor_sample nobody "
     "--normal_sample normal out.vcf.gz",
     1, "RAvozazoziri2: tumor sample SM tag \"nobody\" is not present in the bam file"},
    {"AbsentNormalSample",
     "-r {sim}/ref.fa -i {sim}/tumor.bam -i {sim}/normal.bam --algo RAvozazoziri2 --tumor_sample tumor "
     "--normal_sample nobody out.vcf.gz",
     1, "RAvozazoziri2: normal sample SM tag \"nobody\" is not present in the bam file"},
    {"UnusedSample",
     "-r {sim}/ref.fa -i {sim}/tumor.bam -i {sim}/normal.bam --algo RAvozazoziri2 --tumor_sample tumor out.vcf.gz", 1,
     "RAvozazoziri2: the input bam file has SM tags that are not being used"},
    {"PanelOnTwoSamples",
     "-r {sim}/ref.fa -i {sim}/tumor.bam -i {sim}/normal.bam --algo RAvozazoziri2 --detect_pon out.vcf.gz", 1,
     "RAvozazoziri2: multiple tumor sample id"},
    {"OutputInMissingFolder", "{run} missing/out.vcf.gz", 1,
     "RAvozazoziri2: cannot open file missing/out.vcf.gz, No such file or directory"},
    // A writable folder where the statistics go passes the opening check;
    // the table cannot be opened there at the end of the run, which then
    // fails and takes the VCF, its index and the haplotype BAM with it.
    {"StatsCannotBeOpened", "{stretch} out.vcf.gz", 255,
     "RAvozazoziri2: Failed to write to out.vcf.gz.stats: Is a directory", nullptr, "out.vcf.gz.stats"},
};

class RAvozazoziri2Failure : public RAvozazoziri2Driver, public testing::WithParamInterface<FailureCase> {};

std::string substituted(std::string text, const std::string& key, const std::string& value) {
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
    return text;
}

TEST_P(RAvozazoziri2Failure, StatusFirstLineAndNoOutput) {
    const FailureCase& c = GetParam();
    testkit::TempDir dir;
    testkit::writeFile(dir.file("part.vcf"),
                       "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=100000>\n"
                       "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nchr1\t5\t.\tA\tC\t.\tPASS\t.\n");
    shellIn(dir.path(), "bgzip part.vcf && tabix -p vcf part.vcf.gz");
    if (c.folder) {
        ASSERT_EQ(::mkdir(dir.file(c.folder).c_str(), 0755), 0);
    }
    const std::set<std::string> before = folderEntries(dir.path());
    const std::string side = side_->path();
    std::string args = substituted(c.args, "{run}", run("") + " --bam_output hap.bam");
    args = substituted(args, "{stretch}", run("--interval chr1:1-2000") + " --bam_output hap.bam");
    args = substituted(substituted(args, "{sim}", sim_), "{side}", side);
    const testkit::DriverRun r = runDriver(dir.path(), args);
    EXPECT_EQ(r.status, c.status) << r.err;
    e2e::DriverRun messages;
    messages.err = r.err;
    if (c.message) {
        EXPECT_EQ(messages.firstMessage(), substituted(c.message, "{side}", side)) << r.err;
    }
    if (c.alsoLine) {
        EXPECT_TRUE(r.hasLine(substituted(c.alsoLine, "{side}", side))) << r.err;
    }
    EXPECT_EQ(folderEntries(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Table, RAvozazoziri2Failure, testing::ValuesIn(FAILURES),
                         [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

}  // namespace
