// A RAvozazoziri2 run in this process whose pair HMM fails on every read:
// the failing task ends the run with status 255, its text on standard
// error, and no output under its final name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "algo/AlgoRegistry.h"
#include "algo/onco/ravozazoziri2/RAvozazoziri2.h"
#include "algo/onco/tnregion/FailingPairHmm.h"
#include "algo/vcall/pairhmm/PairHMM.h"
#include "driver/CommandLine.h"
#include "driver/Run.h"
#include "support/TestSupport.h"

namespace {

// RAvozazoziri2 with that model in place of its pair HMM once initialised
// (before any engine takes it).
class FailingPairHmmCaller : public RAvozazoziri2 {
public:
    using RAvozazoziri2::RAvozazoziri2;
    void init() override {
        RAvozazoziri2::init();
        pairHMM = std::make_unique<PairHMM>(std::make_unique<FailingPairHmmModel>());
    }
};

AlgoRegistrar<FailingPairHmmCaller> failingCaller("_RAvozazoziri2FailingPairHmm", Listing::HIDDEN);

TEST(RAvozazoziri2InProcess, AFailingPairHmmTaskEndsTheRunWith255AndNoOutput) {
    const std::string sim = testkit::simSet("tncall");
    if (sim.empty()) FAIL() << "no simulation set";
    testkit::TempDir dir;
    std::vector<std::string> args{"driver",
                                  "-t",
                                  "4",
                                  "-r",
                                  sim + "/ref.fa",
                                  "-i",
                                  sim + "/tumor.bam",
                                  "-i",
                                  sim + "/normal.bam",
                                  "--interval",
                                  "chr1:1-3000",
                                  "--algo",
                                  "_RAvozazoziri2FailingPairHmm",
                                  "--tumor_sample",
                                  "tumor",
                                  "--normal_sample",
                                  "normal",
                                  "--bam_output",
                                  dir.file("hap.bam"),
                                  dir.file("out.vcf.gz")};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::Run run(parseCommandLine(int(args.size()), argv.data()));
            (void)run.execute();
            std::exit(run.exitStatus());
        },
        testing::ExitedWithCode(255), "failed (tumor|normal):");
    EXPECT_EQ(testkit::runCommand("ls -A " + dir.path()).output, "");
}

}  // namespace
