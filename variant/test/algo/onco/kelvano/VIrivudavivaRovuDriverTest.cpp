// The caller core through driver_onco_testkit and its test owner
// _TNCoreOwner on stretches of the kit's tncall set: the header against
// DEzarizuzazo's, the scores of score_somatic.py and compare_counts.py, the
// record rules (core_calls_check.py, and dez_calls_check.py for phasing),
// the syn modes, given alleles, the haplotype BAM, the same outputs at any
// thread count and shard size, primer trimming on the amplicon fixture, the
// failures and the help.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "algo/onco/VEradKnownSites.h"
#include "support/DriverRun.h"
#include "support/TestSupport.h"

namespace {

using testkit::shellIn;
using testkit::splitText;

const std::string PYTHON = "/usr/bin/python3 ";
// About 100 somatic events; each run takes seconds.
const char* const STRETCH = "chr1:1-30000";

class CoreDriver : public testing::Test {
protected:
    static void SetUpTestSuite() {
        sim_ = testkit::simSet("tncall");
        const std::string driver = testkit::binaryPath("driver");
        kit_ = driver.substr(0, driver.rfind('/')) + "/../test/driver_onco_testkit";
        if (sim_.empty() || !testkit::haveTool("bcftools") || !testkit::haveTool("samtools") ||
            !testkit::havePythonModules("pysam"))
            return;
        side_ = new testkit::TempDir;
        makeKnownSites(sim_, side_->path());
    }
    static void TearDownTestSuite() {
        delete side_;
        side_ = nullptr;
    }
    void SetUp() override {
        if (!side_) FAIL() << "no simulation set, bcftools, samtools or pysam";
    }

    // driver_onco_testkit `args` in `dir` (TMPDIR there), with `env` before it.
    static testkit::DriverRun kit(const std::string& dir, const std::string& args, const std::string& env = "") {
        const testkit::CommandResult r = testkit::runCommand("cd " + dir + " && TMPDIR=" + dir + " " + env + " " +
                                                             kit_ + " " + args + " 2> err.txt");
        return {r.status, testkit::readFile(dir + "/err.txt")};
    }
    // The stretch of the pair with the owner, the samples, the known sites and `options`.
    static std::string pair(const std::string& options, const std::string& driverOptions = "-t 8",
                            const char* stretch = STRETCH) {
        const std::string k = side_->path() + "/";
        return driverOptions + " --interval " + stretch + " -r " + sim_ + "/ref.fa -i " + sim_ + "/tumor.bam -i " +
               sim_ + "/normal.bam --algo _TNCoreOwner --tumor_sample tumor --normal_sample normal --dbsnp " + k +
               "dbsnp.vcf.gz --cosmic " + k + "cosmic.vcf.gz --pon " + k + "pon.vcf.gz " + options;
    }
    // core_calls_check.py (or another checker) CHECK VCF ARGS in `dir`; passes when it reports nothing.
    static void expectCheck(const std::string& dir, const std::string& check, const std::string& vcf,
                            const std::string& args = "", const char* script = CORE_CALLS_CHECK) {
        const testkit::CommandResult c = testkit::runCommand("cd " + dir + " && " + PYTHON + script + " " + check +
                                                             " " + vcf + " " + args + " 2>&1");
        EXPECT_EQ(c.status, 0) << check << ":\n" << c.output;
    }
    // The value of the report line of score_somatic.py or compare_counts.py
    // that starts with `head`; -1 when none.
    static double score(const std::string& report, const std::string& head) {
        for (const std::string& line : splitText(report, '\n'))
            if (line.rfind(head + " ", 0) == 0) {
                std::istringstream in(line.substr(head.size()));
                std::string counts;
                double value = -1;
                in >> counts >> value;
                return value;
            }
        return -1;
    }
    // The header's "<kind>/<ID>" entries of FILTER, FORMAT and INFO lines.
    static std::set<std::string> headerIds(const std::string& dir, const std::string& vcf) {
        std::set<std::string> ids;
        for (const std::string& line : splitText(shellIn(dir, "bcftools view -h " + vcf), '\n')) {
            for (const char* kind : {"FILTER", "FORMAT", "INFO"}) {
                const std::string head = std::string("##") + kind + "=<ID=";
                if (line.rfind(head, 0) == 0)
                    ids.insert(std::string(kind) + "/" + line.substr(head.size(), line.find(',') - head.size()));
            }
        }
        return ids;
    }

    static std::string sim_, kit_;
    static testkit::TempDir* side_;
};

std::string CoreDriver::sim_, CoreDriver::kit_;
testkit::TempDir* CoreDriver::side_ = nullptr;

// One mode-0 run with every output: the header, the scores, the records'
// rules, phasing against the area-info table and the haplotype BAM.
TEST_F(CoreDriver, ModeZeroHeaderScoresRecordsAndOutputs) {
    testkit::TempDir dir;
    const std::string k = side_->path() + "/";
    const testkit::DriverRun r = kit(dir.path(), pair("--area_info ai.txt --bam_output hap.bam out.vcf.gz"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testkit::vcfProblems(dir.file("out.vcf.gz")), "");

    // The twin's header without FORMAT DP, with FS, SOR, the ten lines and
    // the per-sample rank sums of the owner's presets.
    const testkit::DriverRun twin = testkit::runDriver(
        dir.path(), "-t 2 --interval chr1:1-2000 -r " + sim_ + "/ref.fa -i " + sim_ + "/tumor.bam -i " + sim_ +
                        "/normal.bam --algo DEzarizuzazo --tumor_sample "
                        "tumor --normal_sample normal --dbsnp " +
                        k + "dbsnp.vcf.gz --cosmic " + k + "cosmic.vcf.gz --pon " + k + "pon.vcf.gz twin.vcf.gz");
    ASSERT_EQ(twin.status, 0) << twin.err;
    std::set<std::string> want = headerIds(dir.path(), "twin.vcf.gz");
    EXPECT_EQ(want.erase("FORMAT/DP"), 1u);
    for (const char* id : {"INFO/FS", "INFO/SOR", "FORMAT/AFDP", "FORMAT/DPHC", "FORMAT/ALTHC", "FORMAT/AFLOWMQ",
                           "FORMAT/AFDPLOWMQ", "FORMAT/DPHCLOWMQ", "FORMAT/ALTHCLOWMQ", "INFO/NLODF", "INFO/PV",
                           "INFO/PV2", "FORMAT/BaseQRankSumPS", "FORMAT/ClippingRankSumPS", "FORMAT/MQRankSumPS",
                           "FORMAT/ReadPosRankSumPS", "FORMAT/ReadPosEndDistPS", "FORMAT/NBQPS"})
        want.insert(id);
    EXPECT_EQ(headerIds(dir.path(), "out.vcf.gz"), want);

    // The floors and the germline rule of DEzarizuzazo's calls.
    const testkit::CommandResult s = testkit::runCommand(PYTHON + SCORE_SOMATIC + " --pass --region " + STRETCH + " " +
                                                         dir.file("out.vcf.gz") + " " + sim_ + " 2>&1");
    ASSERT_EQ(s.status, 0) << s.output;
    std::cout << s.output;
    EXPECT_GE(score(s.output, "precision SNV"), 0.95) << s.output;
    EXPECT_GE(score(s.output, "precision INDEL"), 0.9) << s.output;
    for (const std::string& line : splitText(s.output, '\n'))
        if (line.rfind("apart germline ", 0) == 0) {
            std::istringstream in(line.substr(15));
            int sites = 0, withRecord = 0, pass = 0;
            in >> sites >> withRecord >> pass;
            EXPECT_EQ(pass, 0) << line;
            EXPECT_LE(withRecord * 100, sites) << line;
        }
    const testkit::CommandResult all = testkit::runCommand(PYTHON + SCORE_SOMATIC + " --region " + STRETCH + " " +
                                                           dir.file("out.vcf.gz") + " " + sim_ + " 2>&1");
    EXPECT_GE(score(all.output, "recall SNV [0.3,1)"), 0.95) << all.output;
    const testkit::CommandResult counts =
        testkit::runCommand(PYTHON + COMPARE_COUNTS + " --tumor-sample tumor --normal-sample normal --pass " +
                            dir.file("out.vcf.gz") + " " + sim_ + " 2>&1");
    ASSERT_EQ(counts.status, 0) << counts.output;
    EXPECT_GE(score(counts.output, "agree"), 0.95) << counts.output;

    expectCheck(dir.path(), "fields", "out.vcf.gz");
    expectCheck(dir.path(), "qual", "out.vcf.gz", k + "dbsnp.vcf.gz " + k + "cosmic.vcf.gz");
    expectCheck(dir.path(), "events", "out.vcf.gz");
    expectCheck(dir.path(), "phased", "out.vcf.gz");
    // PIDs name each set's first record; each set's span counts once per sample.
    expectCheck(dir.path(), "phasing", "out.vcf.gz", "ai.txt 2", DEZ_CALLS_CHECK);
    EXPECT_NE(shellIn(dir.path(), "bcftools query -f '[%PGT\\n]' out.vcf.gz | grep -c '|' ; true"), "0\n");

    EXPECT_EQ(shellIn(dir.path(),
                      "samtools quickcheck hap.bam && samtools index hap.bam && samtools view -c "
                      "hap.bam chr1:1-30000 > /dev/null && echo ok"),
              "ok\n");
}

// The environment's "syndbgmode": 1 to 4 add the five LOWMQ lines (every mode
// that writes their keys); 7 and "abc" leave the block's mode (0, or the
// owner's 4).
TEST_F(CoreDriver, SyndbgmodeFromTheEnvironment) {
    testkit::TempDir dir;
    const char* const lowmq[] = {"INFO/NLODLOWMQ", "INFO/NLODFLOWMQ", "INFO/TLODLOWMQ", "INFO/PVLOWMQ",
                                 "INFO/PVLOWMQ2"};
    const struct {
        const char* env;
        const char* options;
        bool lines;
    } cases[] = {{"", "", false},
                 {"syndbgmode=1", "", true},
                 {"syndbgmode=3", "", true},
                 {"syndbgmode=7", "", false},
                 {"syndbgmode=abc", "", false},
                 {"syndbgmode=7", "--syn_mode", true},
                 {"syndbgmode=abc", "--syn_mode", true},
                 {"syndbgmode=0", "--syn_mode", false}};
    for (const auto& c : cases) {
        const std::string what = std::string(c.env) + " " + c.options;
        const testkit::DriverRun r =
            kit(dir.path(), pair(std::string(c.options) + " h.vcf.gz", "-t 2", "chr1:1-2000"), c.env);
        ASSERT_EQ(r.status, 0) << what << r.err;
        const std::set<std::string> ids = headerIds(dir.path(), "h.vcf.gz");
        for (const char* id : lowmq) EXPECT_EQ(ids.count(id), c.lines ? 1u : 0u) << what << id;
    }
}

// Syn mode 2: kept records show no soft filter but triallelic_site and none
// is weak; 3: p-values at most 0.2; the owner's syn mode (4): at most one
// table filter per record.
TEST_F(CoreDriver, SynModesKeepAndFilterByTheirRules) {
    testkit::TempDir dir;
    const struct {
        const char* options;
        std::vector<const char*> checks;
    } cases[] = {{"--param syndbgmode=2", {"kept"}},
                 {"--param syndbgmode=3", {"kept", "pvalues"}},
                 {"--syn_mode", {"table", "pvalues"}}};
    for (const auto& c : cases) {
        const testkit::DriverRun r = kit(dir.path(), pair(std::string(c.options) + " syn.vcf.gz"));
        ASSERT_EQ(r.status, 0) << c.options << r.err;
        EXPECT_NE(shellIn(dir.path(), "bcftools view -H syn.vcf.gz 2>/dev/null | wc -l"), "0\n") << c.options;
        // Every key of the records is declared: bcftools reads them without a word.
        EXPECT_EQ(shellIn(dir.path(), "bcftools view syn.vcf.gz 2>&1 >/dev/null"), "") << c.options;
        for (const char* check : c.checks) expectCheck(dir.path(), check, "syn.vcf.gz");
        expectCheck(dir.path(), "events", "syn.vcf.gz");
    }
}

// Without a normal: one sample column, NLOD and NLODF 0.00, no PV, no
// germline_risk or alt_allele_in_normal, QUAL from TLOD alone.
TEST_F(CoreDriver, TumorOnlyRecords) {
    testkit::TempDir dir;
    const testkit::DriverRun r =
        kit(dir.path(), "-t 8 --interval " + std::string(STRETCH) + " -r " + sim_ + "/ref.fa -i " + sim_ +
                            "/tumor.bam --algo _TNCoreOwner --tumor_sample tumor solo.vcf.gz");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testkit::vcfProblems(dir.file("solo.vcf.gz")), "");
    EXPECT_EQ(shellIn(dir.path(), "bcftools query -l solo.vcf.gz"), "tumor\n");
    ASSERT_NE(shellIn(dir.path(), "bcftools view -H solo.vcf.gz | wc -l"), "0\n");
    EXPECT_EQ(shellIn(dir.path(), "zcat solo.vcf.gz | grep -v '^#' | grep -v 'NLOD=0.00;NLODF=0.00' | wc -l"), "0\n");
    EXPECT_EQ(shellIn(dir.path(),
                      "zcat solo.vcf.gz | grep -v '^#' | grep -c -e 'PV=' -e germline_risk -e "
                      "alt_allele_in_normal; true"),
              "0\n");
    const std::string k = side_->path() + "/";
    expectCheck(dir.path(), "qual", "solo.vcf.gz", k + "dbsnp.vcf.gz " + k + "cosmic.vcf.gz");
    expectCheck(dir.path(), "fields", "solo.vcf.gz");
}

// Every given allele (the set's somatic indels and alleles no read holds)
// gets a record, none removed as weak in syn mode 2.
TEST_F(CoreDriver, GivenAllelesAllGetRecords) {
    testkit::TempDir dir;
    shellIn(dir.path(), "bcftools view -r " + std::string(STRETCH) + " " + side_->path() +
                            "/given.vcf.gz -Oz -o given.vcf.gz && tabix given.vcf.gz");
    ASSERT_NE(shellIn(dir.path(), "bcftools view -H -i 'INFO/ABSENT=1' given.vcf.gz | wc -l"), "0\n");
    const testkit::DriverRun r = kit(dir.path(), pair("--given given.vcf.gz --param syndbgmode=2 out.vcf.gz"));
    ASSERT_EQ(r.status, 0) << r.err;
    expectCheck(dir.path(), "given", "out.vcf.gz", "given.vcf.gz");
}

// A sanitizer build, many times slower, covers half the stretch (a shard
// edge still inside it) and compares the small shards with -t 8 alone.
TEST_F(CoreDriver, SameOutputsAtEveryThreadCountAndShardSize) {
    testkit::TempDir dir;
    const bool sanitizer = testkit::underSanitizer();
    std::vector<std::pair<std::string, std::string>> runs = {
        {"a", "-t 1"}, {"b", "-t 8"}, {"c", "-t 8 --traverse_param 20000/1000"}};
    if (sanitizer) runs.erase(runs.begin());
    for (const auto& [n, options] : runs) {
        const testkit::DriverRun r = kit(dir.path(), pair("--area_info " + n + ".txt --bam_output " + n + ".bam " + n +
                                                              ".vcf.gz",
                                                          options, sanitizer ? "chr1:1-30000" : "chr1:1-60000"));
        ASSERT_EQ(r.status, 0) << options << r.err;
        shellIn(dir.path(), "zcat " + n + ".vcf.gz | grep -v '^##BrevantoCommandLine' > " + n +
                                ".body && samtools view " + n + ".bam > " + n + ".sam");
    }
    const std::string first = runs[0].first;
    ASSERT_NE(shellIn(dir.path(), "grep -vc '^#' " + first + ".body"), "0\n");
    for (size_t i = 1; i < runs.size(); ++i)
        for (const char* ext : {".body", ".txt", ".sam"})
            EXPECT_EQ(shellIn(dir.path(), "cmp " + first + ext + " " + runs[i].first + ext + " && echo same"),
                      "same\n")
                << runs[i].first << ext;
}

// The amplicon fixture: without trimming the mutated primer bases give
// calls; with the amplicon table none lies in primer bases.
TEST_F(CoreDriver, PrimerTrimmingLeavesNoCallInPrimerBases) {
    if (!testkit::haveTool("bwa")) FAIL() << "no bwa";
    testkit::TempDir dir;
    shellIn(dir.path(), PYTHON + SIMULATE_AMPLICONS +
                            " simulate . 20 && bwa index ref.fa 2>/dev/null && samtools faidx ref.fa && bwa mem -t 2 "
                            "-R '@RG\\tID:g1\\tSM:s1' ref.fa r1.fq r2.fq 2>/dev/null | samtools sort -o raw.bam - "
                            "2>/dev/null && samtools index raw.bam");
    for (const char* trim : {"", "--trim_primer amp.bed"}) {
        const testkit::DriverRun r =
            kit(dir.path(),
                "-t 4 -r ref.fa -i raw.bam --algo _TNCoreOwner --tumor_sample s1 " + std::string(trim) + " amp.vcf.gz");
        ASSERT_EQ(r.status, 0) << trim << r.err;
        const std::string inPrimers = shellIn(dir.path(), "bcftools view -H -T primers.bed amp.vcf.gz | wc -l");
        if (*trim)
            EXPECT_EQ(inPrimers, "0\n");
        else
            EXPECT_NE(inPrimers, "0\n");
    }
}

// Each failure: its exit status, its message line and no output left.
TEST_F(CoreDriver, FailuresNameTheOwnerAndLeaveNoOutput) {
    testkit::TempDir dir;
    shellIn(dir.path(),
            "printf '##fileformat=VCFv4.2\\n##contig=<ID=chr1,length=100>\\n#CHROM\\tPOS\\tID\\tREF\\tALT"
            "\\tQUAL\\tFILTER\\tINFO\\nchr1\\t5\\t.\\tA\\tC\\t.\\t.\\t.\\n' | bgzip > other.vcf.gz && "
            "tabix other.vcf.gz");
    const std::string ref = "-r " + sim_ + "/ref.fa", tumor = "-i " + sim_ + "/tumor.bam",
                      normal = "-i " + sim_ + "/normal.bam", at = " --interval chr1:1-2000 ";
    const std::string both = ref + " " + tumor + " " + normal + at + "--algo _TNCoreOwner --tumor_sample tumor ";
    const struct {
        std::string args;
        int status;
        std::string line;
    } cases[] = {
        {both + "--normal_sample normal --given other.vcf.gz", 1,
         "_TNCoreOwner: contigs in vcf other.vcf.gz are not compatible with the reference"},
        {both + "--normal_sample normal --trim_primer missing.bed", 255,
         "_TNCoreOwner: failed to instantiate the \"TrimPrimerReadTransform\" read filter"},
        {both + "--normal_sample NOPE", 1,
         "_TNCoreOwner: normal sample SM tag \"NOPE\" is not present in the bam file"},
        {ref + " " + tumor + at + "--algo _TNCoreOwner --tumor_sample NOPE", 1,
         "_TNCoreOwner: tumor sample SM tag \"NOPE\" is not present in the bam file"},
        {both, 1, "_TNCoreOwner: the input bam file has SM tags that are not being used"},
        {tumor + at + "--algo _TNCoreOwner --tumor_sample tumor", 1, "Error: _TNCoreOwner: Missing reference"},
        {ref + at + "--algo _TNCoreOwner --tumor_sample tumor", 1, "Error: _TNCoreOwner: Missing bam input"},
        {both + "--normal_sample normal --param kmer_sizes=", 1, "_TNCoreOwner: kmer size list "},
        {both + "--normal_sample normal --param kmer_sizes=10,0", 1, "_TNCoreOwner: kmer size list 10,0"},
        {both + "--normal_sample normal --param kmer_sizes=5,,7", 1, "_TNCoreOwner: kmer size list 5,0,7"},
    };
    for (const auto& c : cases) {
        const testkit::DriverRun r = kit(dir.path(), c.args + " out.vcf.gz");
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        bool found = false;
        for (const std::string& line : splitText(r.err, '\n')) found = found || line == c.line;
        EXPECT_TRUE(found) << c.line << "\n" << r.err;
        EXPECT_EQ(shellIn(dir.path(), "ls out.vcf.gz* hap.bam* 2>/dev/null | wc -l"), "0\n") << c.args;
    }
}

// The owner is test-only: driver neither lists nor knows it; the core
// prints no usage of its own.
TEST_F(CoreDriver, OnlyTheTestDriverKnowsTheOwner) {
    testkit::TempDir dir;
    testkit::DriverRun r = testkit::runDriver(dir.path(), "--help algo");
    EXPECT_EQ(r.err.find("_TNCoreOwner"), std::string::npos) << r.err;
    r = testkit::runDriver(dir.path(), "-r " + sim_ + "/ref.fa -i " + sim_ +
                                           "/tumor.bam --algo _TNCoreOwner --tumor_sample tumor out.vcf.gz");
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(r.hasLine("Unknown algo _TNCoreOwner")) << r.err;
    const testkit::DriverRun help = kit(dir.path(), "--help algo _TNCoreOwner");
    EXPECT_NE(help.err.find("Usage for _TNCoreOwner:"), std::string::npos) << help.err;
    EXPECT_EQ(help.err.find("VIrivudavivaRovu"), std::string::npos) << help.err;
}

}  // namespace
