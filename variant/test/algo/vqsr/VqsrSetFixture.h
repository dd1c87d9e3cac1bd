// The simulated vqsr set (SIM_VQSR_DIR) prepared once per test executable:
// Helicaro's calls of the normal, two resources drawn from its germline
// truth, and VarCal run on them with the command (recal.vcf.gz,
// snp.tranches), shared by the VarCal and ApplyVarCal tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/DriverRun.h"
#include "support/TestSupport.h"

inline const char* const ANNOTATIONS =
    "--annotation QD --annotation MQ --annotation FS --annotation SOR --annotation ReadPosRankSum --annotation "
    "MQRankSum --max_mq 60";

class VarCalOnSimulatedCalls : public testing::Test {
protected:
    static void SetUpTestSuite() {
        const char* set = std::getenv("SIM_VQSR_DIR");
        if (!set || !testkit::pathExists(std::string(set) + "/normal.bam") || !testkit::haveTool("bcftools") ||
            !testkit::haveTool("tabix") || !testkit::haveTool("bgzip"))
            return;
        dir = new testkit::TempDir();
        simDir = set;
        ref = simDir + "/ref.fa";
        const testkit::DriverRun calls = testkit::runDriver(
            dir->path(), "-t 8 -r " + ref + " -i " + simDir + "/normal.bam --algo Helicaro calls.vcf.gz");
        ASSERT_EQ(calls.status, 0) << calls.err;
        testkit::shellIn(dir->path(), oracle("resources " + simDir + "/germline.vcf.gz ."));
        main = run("-t 8", "", "recal.vcf.gz", "snp.tranches");
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    void SetUp() override {
        if (!dir) FAIL() << "no vqsr set, bcftools, bgzip or tabix";
    }

    static std::string oracle(const std::string& args) { return "/usr/bin/python3 " VARCAL_ORACLE " " + args; }
    // The command with `driverArgs` and `algoArgs`.
    static testkit::DriverRun run(const std::string& driverArgs, const std::string& algoArgs, const std::string& recal,
                                  const std::string& tranches) {
        return testkit::runDriver(dir->path(),
                                  driverArgs + " -r " + ref +
                                      " --algo VarCal --vcf calls.vcf.gz --resource truth70.vcf.gz --resource_param "
                                      "truth,known=false,training=true,truth=true,prior=15 --resource known50.vcf.gz "
                                      "--resource_param dbsnp,known=true,training=false,truth=false,prior=2 " +
                                      ANNOTATIONS + " --tranches_file " + tranches + " " + algoArgs + " " + recal);
    }
    // The records and the tranches of one run: the outputs but for the
    // command-line line.
    static std::string outputs(const std::string& recal, const std::string& tranches) {
        return testkit::shellIn(dir->path(), "zcat " + recal + " | grep -v '^##BrevantoCommandLine'; cat " + tranches);
    }
    // ROC AUCs: ours, sklearn's with single imputation, sklearn's marginalised.
    static std::vector<double> aucs(const std::string& recal) {
        const testkit::CommandResult r =
            testkit::runCommand("cd " + dir->path() + " && " +
                                oracle("auc " + ref + " calls.vcf.gz " + recal + " " + simDir +
                                       "/germline.vcf.gz truth70.vcf.gz known50.vcf.gz"));
        if (r.status == 77 * 256 || r.status == 77) return {};
        std::istringstream in(r.output);
        std::vector<double> out(3, NAN);
        in >> out[0] >> out[1] >> out[2];
        return out;
    }

    static inline testkit::TempDir* dir = nullptr;
    static inline std::string simDir, ref;
    static inline testkit::DriverRun main;
};
