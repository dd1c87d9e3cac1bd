// DEzarizuzazo's calls through the driver on stretches of the kit's tncall
// set: the scores of score_somatic.py, the filter rules with the side
// files' somatic sites, the event counts and distances, FOXOG at the set's
// artefacts, the repeat values, phasing against the area-info table, a
// normal with tumor reads mixed in, the tumor-only and panel runs; each
// rule is checked on the records by dez_calls_check.py.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "algo/onco/VEradKnownSites.h"
#include "support/DriverRun.h"
#include "support/TestSupport.h"

namespace {

using testkit::runDriver;
using testkit::shellIn;
using testkit::splitText;

const std::string PYTHON = "/usr/bin/python3 ";
// A stretch of about 100 somatic events that keeps each run to seconds.
const char* const STRETCH = "chr1:1-30000";

class DEzarizuzazoCalls : public testing::Test {
protected:
    static void SetUpTestSuite() {
        sim_ = testkit::simSet("tncall");
        side_ = knownSitesOrNone(sim_).release();
        if (!side_) return;
    }
    static void TearDownTestSuite() {
        delete side_;
        side_ = nullptr;
    }
    void SetUp() override {
        if (!side_) FAIL() << "no simulation set, bcftools, samtools or pysam";
    }

    // The stretch with `bams` (paths), the algo and its options.
    static std::string run(const std::string& bams, const std::string& options) {
        return "-t 8 --interval " + std::string(STRETCH) + " -r " + sim_ + "/ref.fa " + bams +
               " --algo DEzarizuzazo --tumor_sample tumor " + options;
    }
    static std::string pair() { return "-i " + sim_ + "/tumor.bam -i " + sim_ + "/normal.bam"; }
    static std::string known(const char* dbsnp = "dbsnp", const char* pon = "pon") {
        const std::string k = side_->path() + "/";
        return " --normal_sample normal --dbsnp " + k + dbsnp + ".vcf.gz --cosmic " + k + "cosmic.vcf.gz --pon " + k +
               pon + ".vcf.gz";
    }
    // dez_calls_check.py CHECK VCF ARGS in `dir`; passes when it reports nothing.
    static void expectCheck(const std::string& dir, const std::string& check, const std::string& vcf,
                            const std::string& args = "") {
        const testkit::CommandResult c = testkit::runCommand("cd " + dir + " && " + PYTHON + DEZ_CALLS_CHECK + " " +
                                                             check + " " + vcf + " " + args + " 2>&1");
        EXPECT_EQ(c.status, 0) << check << ":\n" << c.output;
    }
    static double score(const std::string& report, const std::string& head) { return reportValue(report, head); }

    static std::string sim_;
    static testkit::TempDir* side_;
};

std::string DEzarizuzazoCalls::sim_;
testkit::TempDir* DEzarizuzazoCalls::side_ = nullptr;

// One run with the side files' somatic sites in dbSNP and the panel and
// --filter_t_alt_frac: every rule on the records, then the scores.
TEST_F(DEzarizuzazoCalls, FiltersEventsAndAnnotationsFollowTheirRules) {
    testkit::TempDir dir;
    const std::string k = side_->path() + "/";
    const testkit::DriverRun r = runDriver(
        dir.path(),
        run(pair(), known("dbsnp_somatic", "pon_somatic") + " --filter_t_alt_frac 0.1 --area_info ai.txt out.vcf.gz"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testkit::vcfProblems(dir.file("out.vcf.gz")), "");
    EXPECT_EQ(shellIn(dir.path(), "bcftools norm -c e -f " + sim_ + "/ref.fa out.vcf.gz > /dev/null 2>&1; echo $?"),
              "0\n");
    ASSERT_NE(shellIn(dir.path(), "bcftools view -H out.vcf.gz | wc -l"), "0\n");
    expectCheck(dir.path(), "events", "out.vcf.gz");
    expectCheck(dir.path(), "low_frac", "out.vcf.gz", "0.1");
    expectCheck(dir.path(), "pon", "out.vcf.gz", k + "pon_somatic.vcf.gz");
    expectCheck(dir.path(), "germline", "out.vcf.gz", k + "dbsnp_somatic.vcf.gz " + k + "cosmic.vcf.gz");
    expectCheck(dir.path(), "artefacts", "out.vcf.gz", sim_);
    expectCheck(dir.path(), "repeats", "out.vcf.gz", sim_);
    // The phaser runs per sample: each set's span counts twice with a normal.
    expectCheck(dir.path(), "phasing", "out.vcf.gz", "ai.txt 2");
}

TEST_F(DEzarizuzazoCalls, PassRecordsScoreAgainstTheTruth) {
    testkit::TempDir dir;
    const testkit::DriverRun r = runDriver(dir.path(), run(pair(), known() + " out.vcf.gz"));
    ASSERT_EQ(r.status, 0) << r.err;
    const testkit::CommandResult s = testkit::runCommand(PYTHON + SCORE_SOMATIC + " --pass --region " + STRETCH + " " +
                                                         dir.file("out.vcf.gz") + " " + sim_ + " 2>&1");
    ASSERT_EQ(s.status, 0) << s.output;
    std::cout << s.output;
    EXPECT_GE(score(s.output, "precision SNV"), 0.95) << s.output;
    EXPECT_GE(score(s.output, "precision INDEL"), 0.9) << s.output;
    // Germline sites: none PASS, at most 1 % with a record.
    for (const std::string& line : splitText(s.output, '\n'))
        if (line.rfind("apart germline ", 0) == 0) {
            std::istringstream in(line.substr(15));
            int sites = 0, withRecord = 0, pass = 0;
            in >> sites >> withRecord >> pass;
            EXPECT_EQ(pass, 0) << line;
            EXPECT_LE(withRecord * 100, sites) << line;
        }
    // All records (not only PASS) find the clonal events.
    const testkit::CommandResult all =
        testkit::runCommand(PYTHON + SCORE_SOMATIC + " --region " + std::string(STRETCH) + " " +
                            dir.file("out.vcf.gz") + " " + sim_ + " 2>&1");
    EXPECT_GE(score(all.output, "recall SNV [0.3,1)"), 0.95) << all.output;
    const testkit::CommandResult counts =
        testkit::runCommand(PYTHON + COMPARE_COUNTS + " --tumor-sample tumor " + "--normal-sample normal --pass " +
                            dir.file("out.vcf.gz") + " " + sim_ + " 2>&1");
    ASSERT_EQ(counts.status, 0) << counts.output;
    std::cout << counts.output.substr(counts.output.rfind("agree "));
    EXPECT_GE(score(counts.output, "agree"), 0.95) << counts.output;
}

TEST_F(DEzarizuzazoCalls, PhasingOffTumorOnlyAndDetectPon) {
    testkit::TempDir dir;
    testkit::DriverRun r = runDriver(dir.path(), run(pair(), known() + " --phasing 0 off.vcf.gz"));
    ASSERT_EQ(r.status, 0) << r.err;
    expectCheck(dir.path(), "unphased", "off.vcf.gz");
    EXPECT_EQ(shellIn(dir.path(), "bcftools view -h off.vcf.gz | grep -c -e '=PGT,' -e '=PID,' ; true"), "0\n");

    r = runDriver(dir.path(), run("-i " + sim_ + "/tumor.bam", "solo.vcf.gz"));
    ASSERT_EQ(r.status, 0) << r.err;
    expectCheck(dir.path(), "tumor_only", "solo.vcf.gz");
    EXPECT_EQ(testkit::vcfProblems(dir.file("solo.vcf.gz")), "");

    // The panel workflow: each panel normal alone, then the sites of two.
    std::string parts;
    for (int i = 1; i <= 4; ++i) {
        const std::string out = "pon" + std::to_string(i) + ".vcf.gz";
        r = runDriver(dir.path(), "-t 8 --interval " + std::string(STRETCH) + " -r " + sim_ + "/ref.fa -i " + sim_ +
                                      "/pon" + std::to_string(i) + ".bam --algo DEzarizuzazo --detect_pon " + out);
        ASSERT_EQ(r.status, 0) << r.err;
        expectCheck(dir.path(), "only", out,
                    "germline_risk,triallelic_site,strand_artifact,t_lod_fstar,low_t_alt_frac");
        parts += " " + out;
    }
    shellIn(dir.path(), "bcftools isec -n+2 -c none -o panel.txt" + parts);
    // The truth: the sites where two of the four panel individuals carry an ALT.
    shellIn(dir.path(), "bcftools query -r " + std::string(STRETCH) +
                            " -f '%CHROM\\t%POS\\n' -i 'COUNT(GT[2-5]=\"alt\")>=2' " + sim_ +
                            "/individuals.vcf.gz | sort > truth.txt && cut -f1,2 panel.txt | sort > got.txt");
    const std::string both = shellIn(dir.path(), "comm -12 truth.txt got.txt | wc -l");
    const std::string extra = shellIn(dir.path(), "comm -13 truth.txt got.txt | wc -l");
    const std::string truth = shellIn(dir.path(), "wc -l < truth.txt");
    EXPECT_EQ(extra, "0\n") << shellIn(dir.path(), "comm -13 truth.txt got.txt");
    EXPECT_GE(std::stoi(both) * 100, std::stoi(truth) * 98) << both << " of " << truth;
}

// A normal with a tenth of the tumor's reads: the clonal somatic sites are
// seen in the normal.
TEST_F(DEzarizuzazoCalls, TumorReadsInTheNormalGiveAltAlleleInNormal) {
    testkit::TempDir dir;
    const std::string s = sim_ + "/";
    shellIn(dir.path(), "samtools view -b -s 7.1 " + s +
                            "tumor.bam chr1:1-31000 -o sub.bam && "
                            "samtools addreplacerg -r ID:normal.lib1 -r SM:normal -o subrg.bam sub.bam && "
                            "samtools view -b " +
                            s +
                            "normal.bam chr1:1-31000 -o nrm.bam && "
                            "samtools merge -c -p -o mixed.bam nrm.bam subrg.bam && samtools index mixed.bam");
    const testkit::DriverRun r =
        runDriver(dir.path(), run("-i " + s + "tumor.bam -i mixed.bam", known() + " mixed.vcf.gz"));
    ASSERT_EQ(r.status, 0) << r.err;
    // alt_allele_in_normal exactly by its rule; at the clonal sites (CCF 1)
    // most records carry it (the others have one normal ALT read or fewer).
    shellIn(dir.path(),
            "bcftools view -H -i 'INFO/CCF=1' " + s + "somatic.vcf.gz chr1:1-30000 | cut -f1,2 > clonal.txt");
    const testkit::CommandResult c = testkit::runCommand("cd " + dir.path() + " && " + PYTHON + DEZ_CALLS_CHECK +
                                                         " normal_alt mixed.vcf.gz clonal.txt 2>&1");
    EXPECT_EQ(c.status, 0) << c.output;
    int records = 0, flagged = 0;
    const size_t line = c.output.find("records at the sites ");
    if (line == std::string::npos ||
        sscanf(c.output.c_str() + line, "records at the sites %d, alt_allele_in_normal at %d", &records, &flagged) != 2)
        ADD_FAILURE() << c.output;
    EXPECT_GT(records, 10) << c.output;
    EXPECT_GE(flagged * 2, records) << c.output;
}

// Hand-made BAMs (biased_bams.py): the ALT only on reverse reads gives
// strand_artifact with the strand values; only on forward reads that start
// 8 bases before it, clustered_read_position.
TEST_F(DEzarizuzazoCalls, BiasedAltReadsGiveStrandAndPositionFilters) {
    for (const std::string mode : {"reverse", "ends"}) {
        testkit::TempDir dir;
        shellIn(dir.path(), PYTHON + BIASED_BAMS + " . " + mode);
        const testkit::DriverRun r =
            runDriver(dir.path(),
                      "-t 2 -r ref.fa -i tumor.bam -i normal.bam --algo DEzarizuzazo --tumor_sample tumor "
                      "--normal_sample normal --filter_strand_bias 1 --filter_clustered_read_position 1 "
                      "out.vcf.gz");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(testkit::vcfProblems(dir.file("out.vcf.gz")), "");
        const std::string line =
            shellIn(dir.path(),
                    "bcftools query -f '%POS %FILTER %INFO/TLOD_FWD %INFO/TLOD_REV %INFO/TUMOR_SB_POWER_FWD "
                    "%INFO/TUMOR_SB_POWER_REV %INFO/MEDIAN_LEFT_OFFSET %INFO/MAD_LEFT_OFFSET\\n' out.vcf.gz");
        std::istringstream in(line);
        std::string pos, filters;
        double lodFwd = -1, lodRev = -1, powerFwd = -1, powerRev = -1, medianLeft = -1, madLeft = -1;
        in >> pos >> filters >> lodFwd >> lodRev >> powerFwd >> powerRev >> medianLeft >> madLeft;
        EXPECT_EQ(pos, "1001") << line;
        if (mode == "reverse") {
            EXPECT_EQ(filters, "strand_artifact") << line;
            EXPECT_LT(lodFwd, 2.0) << line;
            EXPECT_GT(lodRev, 2.0) << line;
            EXPECT_GT(powerFwd, 0.9) << line;
        } else {
            EXPECT_NE(filters.find("clustered_read_position"), std::string::npos) << line;
            EXPECT_EQ(medianLeft, 8) << line;
            EXPECT_LE(madLeft, 3) << line;
        }
    }
}

}  // namespace
