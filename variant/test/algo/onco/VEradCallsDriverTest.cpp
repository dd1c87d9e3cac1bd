// VErad's calls through the driver on the kit's `verad` set (subclones from
// 0.05 to 0.5 beside the trunk, about 1,000 somatic SNVs, no artefact, no
// contamination, no structural event): recall per VAF bin against the
// detection power, precision, counts and tracks against samtools and
// bcftools (verad_truth_check.py), and what each output mode changes.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algo/onco/VEradVcfCheck.h"
#include "support/DriverRun.h"
#include "support/TestSupport.h"

namespace {

using testkit::runDriver;
using testkit::shellIn;
using testkit::splitText;

// One record or call-stats line: position, ALT, FILTER or failure reasons.
struct Line {
    std::string position, alt, filter;
    bool operator<(const Line& o) const {
        return std::tie(position, alt, filter) < std::tie(o.position, o.alt, o.filter);
    }
};

class VEradCalls : public testing::Test {
protected:
    static void SetUpTestSuite() {
        sim_ = testkit::simSet("verad");
        if (sim_.empty() || !testkit::haveTool("bcftools") || !testkit::haveTool("samtools")) return;
        known_ = new testkit::TempDir;
        makeKnownSites(sim_, known_->path());
    }
    static void TearDownTestSuite() {
        delete known_;
        known_ = nullptr;
    }
    void SetUp() override {
        if (!known_) GTEST_SKIP() << "no simulation set, bcftools or samtools";
    }

    static std::string run(const std::string& bams, const std::string& samples, const std::string& options) {
        const std::string s = sim_ + "/", k = known_->path() + "/";
        return "-t 8 -r " + s + "ref.fa " + bams + " --algo VErad " + samples + " --dbsnp " + k +
               "dbsnp.vcf.gz --cosmic " + k + "cosmic.vcf.gz --pon " + k + "pon.vcf.gz " + options;
    }
    static std::string paired(const std::string& options) {
        return run("-i " + sim_ + "/tumor.bam -i " + sim_ + "/normal.bam", "--tumor_sample tumor --normal_sample normal",
                   options);
    }
    // The VCF records as (position, ALT, FILTER).
    static std::vector<Line> records(const std::string& dir) {
        std::vector<Line> lines;
        for (const std::string& l : splitText(shellIn(dir, "bcftools view -H out.vcf.gz"), '\n')) {
            const std::vector<std::string> f = splitText(l, '\t');
            if (f.size() > 6) lines.push_back({f[0] + ":" + f[1], f[4], f[6]});
        }
        return lines;
    }
    // The call-stats lines as (position, alt_allele, failure_reasons).
    static std::vector<Line> statsLines(const std::string& dir) {
        std::vector<Line> lines;
        const std::vector<std::string> all = splitText(testkit::readFile(dir + "/cs.txt"), '\n');
        for (size_t i = 2; i < all.size(); ++i) {
            const std::vector<std::string> f = splitText(all[i], '\t');
            if (f.size() >= 51) lines.push_back({f[0] + ":" + f[1], f[4], f[49]});
        }
        return lines;
    }

    static std::string sim_;
    static testkit::TempDir* known_;
};

std::string VEradCalls::sim_;
testkit::TempDir* VEradCalls::known_ = nullptr;

TEST_F(VEradCalls, RecallPrecisionCountsAndTracksAgainstTheTruth) {
    testkit::TempDir dir;
    const testkit::DriverRun r =
        runDriver(dir.path(), paired("--call_stats_out cs.txt --stdcov_out std.wig --q20cov_out q20.wig --power_out "
                                     "pow.wig --tumor_depth_out td.wig --normal_depth_out nd.wig out.vcf.gz"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testkit::vcfProblems(dir.file("out.vcf.gz")), "");
    const testkit::CommandResult norm = testkit::runCommand("bcftools norm -c e -f " + sim_ + "/ref.fa -Ou -o /dev/null " +
                                                            dir.file("out.vcf.gz"));
    EXPECT_EQ(norm.status, 0) << norm.output;
    const testkit::CommandResult check = testkit::runCommand("/usr/bin/python3 " + std::string(TRUTH_CHECK) + " " +
                                                             sim_ + " " + known_->path() + " " + dir.path());
    std::cout << check.output;
    EXPECT_EQ(check.status, 0) << check.output;
}

struct ModeCase {
    const char* name;
    const char* options;
    // Checks the mode's records and call-stats lines against the default run's.
    void (*check)(const std::vector<Line>& vcf, const std::vector<Line>& stats, const std::vector<Line>& defaultVcf,
                  const std::vector<Line>& defaultStats);
    bool panel = false;  // a single-sample run on pon1.bam
};

std::set<std::string> passing(const std::vector<Line>& vcf) {
    std::set<std::string> positions;
    for (const Line& l : vcf)
        if (l.filter == "PASS") positions.insert(l.position + l.alt);
    return positions;
}

const ModeCase MODES[] = {
    {"OnlyPass", "--out_only_pass",
     [](const std::vector<Line>& vcf, const std::vector<Line>& stats, const std::vector<Line>& dv,
        const std::vector<Line>&) {
         for (const Line& l : vcf) EXPECT_EQ(l.filter, "PASS") << l.position;
         for (const Line& l : stats) EXPECT_EQ(l.filter, "") << l.position;
         EXPECT_EQ(passing(vcf), passing(dv));
         EXPECT_EQ(vcf.size(), stats.size());
     }},
    {"AllAllele", "--out_all_allele",
     [](const std::vector<Line>& vcf, const std::vector<Line>& stats, const std::vector<Line>&,
        const std::vector<Line>& ds) {
         EXPECT_TRUE(vcf.empty());
         // Every written allele is among the evaluated ones, without the
         // triallelic mark this mode never sets.
         std::set<std::pair<std::string, std::string>> all;
         for (const Line& l : stats) {
             all.insert({l.position, l.alt});
             EXPECT_EQ(l.filter.find("triallelic_site"), std::string::npos) << l.position;
         }
         for (const Line& l : ds) EXPECT_TRUE(all.count({l.position, l.alt})) << l.position << l.alt;
         EXPECT_GE(stats.size(), ds.size());
     }},
    {"AllLocus", "--out_all_locus",
     [](const std::vector<Line>& vcf, const std::vector<Line>& stats, const std::vector<Line>& dv,
        const std::vector<Line>&) {
         std::set<std::string> positions;
         for (const Line& l : vcf) positions.insert(l.position);
         for (const Line& l : dv) EXPECT_TRUE(positions.count(l.position)) << l.position;
         EXPECT_GT(vcf.size(), dv.size());
         EXPECT_EQ(stats.size(), vcf.size());
     }},
    {"MoreInfo", "--more_info_in_vcf",
     [](const std::vector<Line>& vcf, const std::vector<Line>& stats, const std::vector<Line>& dv,
        const std::vector<Line>&) {
         ASSERT_EQ(vcf.size(), stats.size());
         for (size_t i = 0; i < vcf.size(); ++i) {
             std::string reasons = stats[i].filter;
             for (char& c : reasons)
                 if (c == ',') c = ';';
             EXPECT_EQ(vcf[i].filter, reasons.empty() ? "PASS" : reasons) << vcf[i].position;
         }
         EXPECT_EQ(passing(vcf), passing(dv));
     }},
    {"PanelOfNormalsMode", "--detect_pon",
     [](const std::vector<Line>& vcf, const std::vector<Line>& stats, const std::vector<Line>&,
        const std::vector<Line>&) {
         EXPECT_FALSE(vcf.empty());
         for (const Line& l : stats)
             for (const std::string& reason : splitText(l.filter, ','))
                 EXPECT_TRUE(reason == "fstar_tumor_lod" || reason == "triallelic_site") << l.position << " " << reason;
     },
     true},
};

class VEradModes : public VEradCalls, public testing::WithParamInterface<ModeCase> {
protected:
    static void TearDownTestSuite() {
        defaults.reset();
        VEradCalls::TearDownTestSuite();
    }
    // The default run the modes are compared with, made by the first case.
    static std::unique_ptr<testkit::TempDir> defaults;
};

std::unique_ptr<testkit::TempDir> VEradModes::defaults;

TEST_P(VEradModes, WhatTheModeChanges) {
    const ModeCase& c = GetParam();
    if (!defaults) {
        defaults = std::make_unique<testkit::TempDir>();
        const testkit::DriverRun r = runDriver(defaults->path(), paired("--call_stats_out cs.txt out.vcf.gz"));
        ASSERT_EQ(r.status, 0) << r.err;
    }
    testkit::TempDir dir;
    const std::string options = std::string(c.options) + " --call_stats_out cs.txt out.vcf.gz";
    const testkit::DriverRun r =
        runDriver(dir.path(), c.panel ? run("-i " + sim_ + "/pon1.bam", "", options) : paired(options));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(veradVcfProblems(dir.file("out.vcf.gz"), dir.file("checked.vcf")), "");
    c.check(records(dir.path()), statsLines(dir.path()), records(defaults->path()), statsLines(defaults->path()));
}

INSTANTIATE_TEST_SUITE_P(Table, VEradModes, testing::ValuesIn(MODES),
                         [](const testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

}  // namespace
