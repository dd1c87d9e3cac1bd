// DEzarizuzazo's region likelihoods through the driver on a stretch of the
// kit's tncall set: the area-info table and the haplotype BAM against
// tn_region_outputs_check.py (counts, ratios, order, planted variants,
// tags, indel CIGARs of the carrying reads) and the standard tools, the
// same outputs at any thread count, pair-HMM chunk size and shard size, and
// the contamination downsampling lines at planted sites.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <utility>

#include "support/DriverRun.h"
#include "support/TestSupport.h"

namespace {

using testkit::runDriver;
using testkit::shellIn;

const char* const STRETCH = "chr1:1-30000";

class DEzarizuzazoRegions : public testing::Test {
protected:
    void SetUp() override {
        sim_ = testkit::simSet("tncall");
        if (sim_.empty() || !testkit::haveTool("samtools") || !testkit::haveTool("bcftools"))
            GTEST_SKIP() << "no simulation set, samtools or bcftools";
    }
    // The paired run over `interval` with the two outputs.
    std::string run(const std::string& options, const std::string& interval, const std::string& tag,
                    const std::string& algoOptions = "") const {
        const std::string s = sim_ + "/";
        return options + " -r " + s + "ref.fa -i " + s + "tumor.bam -i " + s + "normal.bam --interval " + interval +
               " --algo DEzarizuzazo --tumor_sample tumor --normal_sample normal " + algoOptions + " --area_info ai" +
               tag + ".txt --bam_output hap" + tag + ".bam out" + tag + ".vcf.gz";
    }
    static std::string check(const std::string& dir, const std::string& args) {
        return shellIn(dir, "/usr/bin/python3 " TN_REGION_OUTPUTS_CHECK " " + args + " 2>&1; echo status $?");
    }

    std::string sim_;
};

TEST_F(DEzarizuzazoRegions, AreaInfoAndHaplotypeBamHoldTheRegions) {
    if (testkit::runCommand("/usr/bin/python3 -c 'import pysam'").status != 0) GTEST_SKIP() << "no pysam";
    testkit::TempDir dir;
    const testkit::DriverRun r = runDriver(dir.path(), run("-t 8", STRETCH, ""));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(shellIn(dir.path(), "samtools quickcheck hap.bam && samtools index hap.bam && echo ok"), "ok\n");
    EXPECT_NE(shellIn(dir.path(), "samtools view hap.bam | grep -c ZR:Z:A"), "0\n");
    const std::string out = check(dir.path(), "outputs " + sim_ + " chr1 30000 ai.txt hap.bam");
    EXPECT_NE(out.find("\nOK\nstatus 0\n"), std::string::npos) << out;
    std::cout << out;
}

TEST_F(DEzarizuzazoRegions, SameOutputsAtAnyThreadCountChunkSizeAndShardSize) {
    testkit::TempDir dir;
    const char* const interval = "chr1:1-12000";
    ASSERT_EQ(runDriver(dir.path(), run("-t 8", interval, "")).status, 0);
    const std::string ai = testkit::readFile(dir.file("ai.txt"));
    const std::string records = shellIn(dir.path(), "samtools view hap.bam");
    EXPECT_GT(records.size(), 1000u);
    EXPECT_GT(ai.size(), 500u);
    struct Variant {
        const char* tag;
        const char* options;
        const char* algoOptions;
    };
    const Variant variants[] = {{"1", "-t 1", ""},
                                {"c0", "-t 8", "--phmm_chunk_size 0"},
                                {"c1", "-t 8", "--phmm_chunk_size 1"},
                                {"s", "-t 8 --traverse_param 3000/300", ""}};
    for (const Variant& v : variants) {
        SCOPED_TRACE(std::string(v.options) + " " + v.algoOptions);
        const std::string name = v.tag;
        ASSERT_EQ(runDriver(dir.path(), run(v.options, interval, name, v.algoOptions)).status, 0);
        EXPECT_EQ(testkit::readFile(dir.file("ai" + name + ".txt")), ai);
        EXPECT_EQ(shellIn(dir.path(), "samtools view hap" + name + ".bam"), records);
    }
}

TEST_F(DEzarizuzazoRegions, DownsamplingRemovesTheContaminationShareTheSameWayTwice) {
    testkit::TempDir dir;
    const std::string dbgloc =
        shellIn(dir.path(), "/usr/bin/python3 " TN_REGION_OUTPUTS_CHECK " --dbgloc " + sim_ + " chr1 30000 10");
    ASSERT_NE(dbgloc.find("#256"), std::string::npos) << dbgloc;
    for (const char* k : {"1", "2"}) {
        const std::string args = run("-t 8", STRETCH, k, "--tumor_contamination_frac 0.03");
        setenv("dbgloc", dbgloc.substr(0, dbgloc.size() - 1).c_str(), 1);
        const testkit::DriverRun r = runDriver(dir.path(), args);
        unsetenv("dbgloc");
        ASSERT_EQ(r.status, 0) << r.err.substr(0, 2000);
        testkit::writeFile(dir.file(std::string("err") + k + ".txt"), r.err);
    }
    const std::string out = check(dir.path(), "downsample 0.03 err1.txt err2.txt");
    EXPECT_NE(out.find("status 0\n"), std::string::npos) << out;
    std::cout << out;
}

}  // namespace
