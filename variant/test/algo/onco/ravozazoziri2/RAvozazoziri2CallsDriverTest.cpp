// RAvozazoziri2's calls through the driver on the kit's tncall set with the
// germline resource and the panel of side_vcfs.py: the tumor-normal and
// tumor-only runs scored against the truth (score_somatic.py, with the
// misses and false records listed), the allele counts against bcftools
// mpileup (compare_counts.py), the values and keys of every record by their
// rules (ravozazoziri2_calls_check.py), and the same VCF and ".stats" at
// any thread count, with small shards and from shard runs joined by --merge.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "algo/onco/VEradKnownSites.h"
#include "support/DriverRun.h"
#include "support/TestSupport.h"

namespace {

using testkit::runDriver;
using testkit::shellIn;
using testkit::splitText;

const std::string PYTHON = "/usr/bin/python3 ";

class RAvozazoziri2Calls : public testing::Test {
protected:
    static void SetUpTestSuite() {
        sim_ = testkit::simSet("tncall");
        side_ = knownSitesOrNone(sim_).release();
        made_.clear();
    }
    static void TearDownTestSuite() {
        delete side_;
        side_ = nullptr;
    }
    void SetUp() override {
        if (!side_) FAIL() << "no simulation set, bcftools, samtools or pysam";
    }

    // The whole set's run into `name` ("tn.vcf.gz" with the normal,
    // "to.vcf.gz" tumor-only), made by the first test that needs it: the
    // CTest cases of this file run apart, each making only its own runs.
    // False when the run failed.
    static bool wholeSetRun(const std::string& name) {
        if (!made_.count(name)) {
            const std::string s = sim_ + "/";
            const bool pair = name == "tn.vcf.gz";
            const testkit::DriverRun r = runDriver(
                side_->path(),
                "-t 8 -r " + s + "ref.fa -i " + s + "tumor.bam" + (pair ? " -i " + s + "normal.bam" : std::string()) +
                    " --algo RAvozazoziri2 --tumor_sample tumor" + (pair ? " --normal_sample normal" : std::string()) +
                    " --germline_vcf " + s + "population.vcf.gz --pon " + side_->file("pon.vcf.gz") + " " + name);
            made_[name] = r.status == 0;
            if (r.status != 0) std::cerr << r.err.substr(0, 2000);
        }
        return made_[name];
    }
    static std::string vcf(const char* name) { return side_->file(name); }
    // vcfProblems of the records without AS_SB_TABLE: its one String value
    // holds the commas of its pairs ("12,10|3,0"), which vcf-validator reads
    // as several values; bcftools reads it as declared.
    static std::string problems(const std::string& path) {
        const std::string copy = path + ".nosb.vcf.gz";
        shellIn(side_->path(), "bcftools annotate -x INFO/AS_SB_TABLE -Oz -o " + copy + " " + path);
        return testkit::vcfProblems(copy);
    }
    // ravozazoziri2_calls_check.py CHECK VCF ARGS; passes when it reports nothing.
    static void expectCheck(const std::string& check, const std::string& path, const std::string& args = "") {
        const testkit::CommandResult c =
            testkit::runCommand(PYTHON + RAVO_CALLS_CHECK + " " + check + " " + path + " " + args + " 2>&1");
        EXPECT_EQ(c.status, 0) << check << ":\n" << c.output;
        std::cout << c.output.substr(0, 400);
    }
    // score_somatic.py --list over `path`: the report, printed.
    static std::string scored(const std::string& path) {
        const testkit::CommandResult s =
            testkit::runCommand(PYTHON + SCORE_SOMATIC + " --list " + path + " " + sim_ + " 2>&1");
        EXPECT_EQ(s.status, 0) << s.output;
        std::cout << s.output;
        return s.output;
    }
    // The recall and precision floors of the set.
    static void expectFloors(const std::string& report) {
        const std::pair<const char*, double> floors[] = {
            {"recall SNV [0.03,0.075)", 0.6},   {"recall SNV [0.075,0.15)", 0.95},
            {"recall SNV [0.15,0.3)", 0.95},    {"recall SNV [0.3,1)", 0.95},
            {"recall INDEL [0.075,0.15)", 0.7}, {"recall INDEL [0.15,0.3)", 0.9},
            {"recall INDEL [0.3,1)", 0.9},      {"precision SNV", 0.85},
            {"precision INDEL", 0.75},
        };
        for (const auto& [head, floor] : floors) EXPECT_GE(reportValue(report, head), floor) << head;
    }
    // The "apart KIND SITES RECORDS PASS" numbers of a report.
    static std::vector<int> apart(const std::string& report, const std::string& kind) {
        for (const std::string& line : splitText(report, '\n'))
            if (line.rfind("apart " + kind + " ", 0) == 0) {
                std::istringstream in(line.substr(7 + kind.size()));
                int sites = 0, records = 0, pass = 0;
                in >> sites >> records >> pass;
                return {sites, records, pass};
            }
        return {};
    }

    static std::string sim_;
    static testkit::TempDir* side_;
    static std::map<std::string, bool> made_;
};

std::string RAvozazoziri2Calls::sim_;
testkit::TempDir* RAvozazoziri2Calls::side_ = nullptr;
std::map<std::string, bool> RAvozazoziri2Calls::made_;

TEST_F(RAvozazoziri2Calls, TumorNormalCallsScoreAgainstTheTruth) {
    ASSERT_TRUE(wholeSetRun("tn.vcf.gz"));
    const std::string report = scored(vcf("tn.vcf.gz"));
    expectFloors(report);
    // At most 1 % of the germline sites carry a record.
    const std::vector<int> germline = apart(report, "germline");
    ASSERT_EQ(germline.size(), 3u) << report;
    EXPECT_LE(germline[1] * 100, germline[0]) << report;

    const testkit::CommandResult counts =
        testkit::runCommand(PYTHON + COMPARE_COUNTS + " --tumor-sample tumor --normal-sample normal --tumor-q 20 " +
                            "--normal-q 20 --strand --caller ravo " + vcf("tn.vcf.gz") + " " + sim_ + " 2>&1");
    ASSERT_EQ(counts.status, 0) << counts.output;
    for (const std::string& line : splitText(counts.output, '\n'))
        if (line.rfind("differ ", 0) == 0 || line.rfind("agree ", 0) == 0) std::cout << line << "\n";
    EXPECT_GE(reportValue(counts.output, "agree"), 0.95) << counts.output;
}

TEST_F(RAvozazoziri2Calls, TumorNormalRecordsFollowTheirRules) {
    ASSERT_TRUE(wholeSetRun("tn.vcf.gz"));
    const std::string path = vcf("tn.vcf.gz");
    EXPECT_EQ(problems(path), "");
    EXPECT_EQ(
        shellIn(side_->path(), "bcftools norm -c e -f " + sim_ + "/ref.fa " + path + " > /dev/null 2>&1; echo $?"),
        "0\n");
    expectCheck("keys", path);
    expectCheck("values", path, "tumor normal");
    expectCheck("events", path);
    expectCheck("pon", path, side_->file("pon.vcf.gz"));
    expectCheck("popaf", path, sim_ + "/population.vcf.gz 1e-6");
    expectCheck("artefacts", path, sim_ + " tumor");
    // Regions of three records or more are among the calls.
    EXPECT_NE(shellIn(side_->path(), "bcftools view -H -i 'INFO/ECNT>=3' " + path + " | head -1"), "");
    // Phase sets with PS.
    EXPECT_NE(shellIn(side_->path(), "bcftools query -f '[%PS]\\n' -i 'FMT/PS!=\".\"' " + path + " | head -1"), "");
}

// A tumor-only run: no normal values, POPAF 7.3 away from the resource,
// the recall of the same floors.
TEST_F(RAvozazoziri2Calls, TumorOnlyCalls) {
    ASSERT_TRUE(wholeSetRun("to.vcf.gz"));
    const std::string path = vcf("to.vcf.gz");
    EXPECT_EQ(problems(path), "");
    EXPECT_EQ(shellIn(side_->path(), "bcftools view -h " + path + " | tail -1"),
              "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ttumor\n");
    expectCheck("keys", path);
    expectCheck("values", path, "tumor");
    expectCheck("popaf", path, sim_ + "/population.vcf.gz 5e-8");
    EXPECT_NE(shellIn(side_->path(), "bcftools view -H -i 'INFO/POPAF=7.3' " + path + " | head -1"), "");
    const std::string report = scored(path);
    expectFloors(report);
}

// One contig: the VCF (the command line aside) and the ".stats" at one and
// eight threads, with small shards and from two shard runs joined by --merge
// (a sanitizer build, many times slower, leaves out the single-threaded run).
TEST_F(RAvozazoziri2Calls, SameCallsAtAnyThreadCountShardSizeAndThroughShardRuns) {
    testkit::TempDir dir;
    const std::string s = sim_ + "/";
    const std::string inputs = " -r " + s + "ref.fa -i " + s + "tumor.bam -i " + s + "normal.bam ";
    const std::string algo = " --algo RAvozazoziri2 --tumor_sample tumor --normal_sample normal --germline_vcf " + s +
                             "population.vcf.gz --pon " + side_->file("pon.vcf.gz") + " ";
    std::vector<std::pair<std::string, std::string>> runs = {
        {"t1", "-t 1 --interval chr2"},
        {"t8", "-t 8 --interval chr2"},
        {"small", "-t 8 --interval chr2 --traverse_param 20000/1000"},
        {"p1", "-t 4 --shard chr2:1-50000"},
        {"p2", "-t 4 --shard chr2:50001-100000"},
    };
    if (testkit::underSanitizer()) runs.erase(runs.begin());
    for (const auto& [name, options] : runs) {
        const testkit::DriverRun r = runDriver(dir.path(), options + inputs + algo + name + ".vcf.gz");
        ASSERT_EQ(r.status, 0) << name << "\n" << r.err.substr(0, 2000);
    }
    const testkit::DriverRun m = runDriver(dir.path(), "--algo RAvozazoziri2 --merge m.vcf.gz p1.vcf.gz p2.vcf.gz");
    ASSERT_EQ(m.status, 0) << m.err;
    const auto body = [&](const std::string& name) {
        return shellIn(dir.path(), "bgzip -dc " + name + ".vcf.gz | grep -v '^##BrevantoCommandLine'") + "\n" +
               testkit::readFile(dir.file(name + ".vcf.gz.stats"));
    };
    const std::string first = runs[0].first;
    const std::string want = body(first);
    ASSERT_NE(shellIn(dir.path(), "bgzip -dc " + first + ".vcf.gz | grep -vc '^#'"), "0\n");
    for (const char* name : {"t8", "small", "m"}) {
        if (name != first) {
            EXPECT_EQ(body(name), want) << name;
        }
    }
}

// Contamination downsampling changes only the annotators' reads: the same
// records with the same log odds, allele fractions and POPAF, other allele
// depths. With dbgloc bit 0x100 at the first record, its read-count line and
// its tumor LOD line (natural-log units) of that TLOD.
TEST_F(RAvozazoziri2Calls, LodsIgnoreTheContaminationDownsampling) {
    testkit::TempDir dir;
    const std::string s = sim_ + "/";
    const std::string run = "-t 8 --interval chr2:1-30000 -r " + s + "ref.fa -i " + s + "tumor.bam -i " + s +
                            "normal.bam --algo RAvozazoziri2 --tumor_sample tumor --normal_sample normal";
    testkit::DriverRun r = runDriver(dir.path(), run + " plain.vcf.gz");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string first = shellIn(dir.path(), "bcftools query -f '%CHROM %POS %TLOD\\n' plain.vcf.gz | head -1");
    const std::vector<std::string> site = splitText(first.substr(0, first.find('\n')), ' ');
    ASSERT_EQ(site.size(), 3u) << first;
    setenv("dbgloc", (site[0] + ":" + site[1] + "-" + site[1] + "#256").c_str(), 1);
    r = runDriver(dir.path(), run + " --tumor_contamination_frac 0.1 --normal_contamination_frac 0.1 down.vcf.gz");
    unsetenv("dbgloc");
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 2000);
    const auto values = [&](const std::string& name, const char* format) {
        return shellIn(dir.path(), std::string("bcftools query -f '") + format + "' " + name);
    };
    const char* const lods = "%POS %REF %ALT %TLOD %NLOD %NALOD %POPAF [ %AF]\\n";
    EXPECT_EQ(values("down.vcf.gz", lods), values("plain.vcf.gz", lods));
    EXPECT_NE(values("down.vcf.gz", "[ %AD]\\n"), values("plain.vcf.gz", "[ %AD]\\n"));

    EXPECT_NE(r.err.find("Total tumor reads: "), std::string::npos);
    const size_t events = r.err.find("Events at loc " + site[1] + "\n");
    ASSERT_NE(events, std::string::npos) << r.err.substr(0, 3000);
    const std::string head = "Calculated tumor LOD :\t";
    const size_t line = r.err.find(head, events);
    ASSERT_NE(line, std::string::npos) << r.err.substr(events, 3000);
    const double natural = std::stod(r.err.substr(line + head.size()));
    EXPECT_NEAR(natural / 2.302585092994046, std::stod(site[2]), 0.005 * std::stod(site[2]) + 0.01);
}

}  // namespace
