// CNV panel creation through the driver on the kit's copy-number set: the
// panel, its debug files and its log against the numpy model of
// pon_oracle.py, the same panel at every thread count, shard size and from
// the count table, altered samples in a table, and the failures, which
// leave the count table and no panel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/DriverRun.h"
#include "support/TestSupport.h"

namespace {

using testkit::DriverRun;
using testkit::runDriver;
using testkit::shellIn;

const char* const ORACLE = CNV_PON_ORACLE;
const char* const NORMALS = "-i normal.bam -i pon1.bam -i pon2.bam -i pon3.bam -i pon4.bam -i pon5.bam";

// What the kit's six normals give: the count table of the targets.
class CnvPanelCreate : public testing::Test {
protected:
    void SetUp() override {
        const std::string set = testkit::simSet("cnv");
        if (set.empty()) FAIL() << "the copy-number set was not made";
        for (const char* tool : {"h5dump", "cmp"})
            if (!testkit::haveTool(tool)) FAIL() << tool << " missing";
        if (!testkit::havePythonModules("h5py numpy")) FAIL() << "h5py or numpy missing";
        shellIn(dir.path(), "ln -s " + set + "/* .");
    }

    DriverRun run(const std::string& args) {
        DriverRun r = runDriver(dir.path(), args);
        EXPECT_EQ(r.status, 0) << args << "\n" << r.err;
        return r;
    }

    // The model's verdict on the panel `out` made from `table` by run `r`.
    void expectModelAgrees(const DriverRun& r, const std::string& table, const std::string& out,
                           const std::string& options = "") {
        testkit::writeFile(dir.file(out + ".err"), r.err);
        const testkit::CommandResult model =
            testkit::runCommand("cd " + dir.path() + " && /usr/bin/python3 " + ORACLE + " " + table + " " + out +
                                " --log " + out + ".err " + options + " 2>&1");
        EXPECT_EQ(model.status, 0) << out << ":\n" << model.output;
    }

    bool sameBytes(const std::string& a, const std::string& b) {
        return testkit::runCommand("cmp -s " + dir.file(a) + " " + dir.file(b)).status == 0;
    }

    testkit::TempDir dir;
};

TEST_F(CnvPanelCreate, FromReadsAgreesWithTheModelAndIsTheSameEveryWay) {
    const DriverRun r = run("-t 8 -r ref.fa " + std::string(NORMALS) +
                            " --algo CNV --target targets.named.bed --debug 1 --create_pon pon.h5");
    for (const char* file :
         {"pon.h5", "pon.h5.targetWeights", "pon.h5.tn.tsv", "pon.h5.betaHats.txt", "pon.h5.preTangent.txt",
          "pon.h5_inverse.txt", "pon.h5_targetVar.txt", "pon.h5.QC.logNorm.txt", "pon.h5.QC.norm.txt",
          "pon.h5.QC.tn.tsv", "pon.h5.QC.betaHats.txt", "pon.h5.QC.preTangent.txt", "pon.h5.QC_singular.txt",
          "pon.h5.QC_rawTargetList.txt"})
        EXPECT_TRUE(testkit::pathExists(dir.file(file))) << file;
    EXPECT_TRUE(r.hasLine("Saving panel of normals to pon.h5.")) << r.err;
    expectModelAgrees(r, "pon.h5.targetWeights", "pon.h5");

    run("-t 1 -r ref.fa " + std::string(NORMALS) + " --algo CNV --target targets.named.bed --create_pon one.h5");
    EXPECT_TRUE(sameBytes("one.h5", "pon.h5"));
    run("-t 8 --traverse_param 100000/1000 -r ref.fa " + std::string(NORMALS) +
        " --algo CNV --target targets.named.bed --create_pon shards.h5");
    EXPECT_TRUE(sameBytes("shards.h5", "pon.h5"));
    run("-r ref.fa --algo CNV --coverage pon.h5.targetWeights --create_pon table.h5");
    EXPECT_TRUE(sameBytes("table.h5", "pon.h5"));
    EXPECT_TRUE(sameBytes("table.h5.targetWeights", "pon.h5.targetWeights"));
}

TEST_F(CnvPanelCreate, AlteredSamplesInATableAreFilteredAsTheModelFiltersThem) {
    run("-t 8 -r ref.fa " + std::string(NORMALS) + " --algo CNV --target targets.named.bed --create_coverage c.tsv");
    // "gain": pon1 with chr3 scaled by 2^0.4; "zeroed": pon2 with its first
    // 12 targets (5 %) at 0. The zeroed sample leaves the panel's matrix,
    // so the panel does not absorb its zeros: the check flags it on chr1.
    shellIn(dir.path(),
            "awk -v OFS='\\t' '/^#/ { print; next } $1 == \"contig\" { print $0, \"gain\", \"zeroed\"; "
            "next } { n++; g = $1 == \"chr3\" ? int($6 * 2 ^ 0.4 + 0.5) : $6; "
            "print $0, g, n <= 12 ? 0 : $7 }' c.tsv > altered.tsv");
    const DriverRun r = run("-r ref.fa --algo CNV --coverage altered.tsv --create_pon alt.h5");
    EXPECT_NE(r.err.find("Removed 1 out of 8 samples with too many zeros"), std::string::npos) << r.err;
    EXPECT_TRUE(r.hasLine("1 sample columns are removed.")) << r.err;
    expectModelAgrees(r, "altered.tsv", "alt.h5");

    const DriverRun noQc = run("-r ref.fa --algo CNV --coverage altered.tsv --no_qc --debug 1 --create_pon noqc.h5");
    EXPECT_EQ(shellIn(dir.path(), "ls | grep -c 'noqc.h5.QC' || true"), "0\n");
    EXPECT_TRUE(testkit::pathExists(dir.file("noqc.h5.tn.tsv")));
    expectModelAgrees(noQc, "altered.tsv", "noqc.h5", "--no_qc");
}

struct CreateFailure {
    const char* name;
    const char* table;  // shell command writing in.tsv from c.tsv, or "" for a run from reads
    const char* args;   // after "-r ref.fa"
    const char* line;   // a line of standard error before the message, or ""
    const char* message;
};

class CnvPanelCreateFailure : public CnvPanelCreate, public testing::WithParamInterface<CreateFailure> {};

TEST_P(CnvPanelCreateFailure, EndsWithItsMessageKeepingTheCountsAndNoPanel) {
    const CreateFailure& c = GetParam();
    if (c.table[0]) {
        run("-r ref.fa " + std::string(NORMALS) + " --algo CNV --target targets.named.bed --create_coverage c.tsv");
        shellIn(dir.path(), c.table);
    }
    const DriverRun r = runDriver(dir.path(), "-r ref.fa " + std::string(c.args) + " --create_pon pon.h5");
    EXPECT_EQ(r.status, 255) << r.err;
    const std::vector<std::string> lines = testkit::splitText(r.err, '\n');
    EXPECT_EQ(lines.empty() ? "" : lines.back(), c.message) << r.err;
    if (c.line[0]) {
        EXPECT_TRUE(r.hasLine(c.line)) << r.err;
    }
    EXPECT_FALSE(testkit::pathExists(dir.file("pon.h5")));
    EXPECT_EQ(testkit::temporaryOutputs(dir.file("pon.h5")), std::vector<std::string>{});
    if (c.table[0]) {
        EXPECT_EQ(testkit::readFile(dir.file("pon.h5.targetWeights")), testkit::readFile(dir.file("in.tsv")));
    } else {
        EXPECT_FALSE(testkit::pathExists(dir.file("pon.h5.targetWeights")));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cnv, CnvPanelCreateFailure,
    testing::Values(
        CreateFailure{"twoSamplesFromReads", "", "-i pon1.bam -i pon2.bam --algo CNV --target targets.named.bed", "",
                      "ERROR: Need more than two samples to create a Panel of Normals. Recommend at least 40 samples."},
        CreateFailure{"twoSamplesFromATable", "cut -f 1-6 c.tsv > in.tsv", "--algo CNV --coverage in.tsv",
                      "Only 2 samples left after filtering.",
                      "Not enough samples left to create Panel of Normals. Exiting..."},
        CreateFailure{"fourTargetsLeft", "head -8 c.tsv > in.tsv", "--algo CNV --coverage in.tsv",
                      "Only 4 target probes left after filtering.",
                      "Not enough target probes left to create Panel of Normals. Exiting..."},
        // Every target has a zero in one of the samples.
        CreateFailure{"everyTargetHasAZero",
                      "awk -v OFS='\\t' '/^#/ || $1 == \"contig\" { print; next } { n++; $(5 + n % 4) = 0; print }' "
                      "c.tsv | cut -f 1-8 > in.tsv",
                      "--algo CNV --coverage in.tsv --min_median_target_percentile 0 --max_zero_sample_percentile 100 "
                      "--max_zero_target_percentile 0",
                      "", "All target probes are removed. Cannot perform CNV PoN creation. Exiting."},
        CreateFailure{"identicalSamples",
                      "awk -v OFS='\\t' '/^#/ { print; next } $1 == \"contig\" { print $1, $2, $3, $4, \"a\", \"b\", "
                      "\"c\"; next } { print $1, $2, $3, $4, $6, $6, $6 }' c.tsv > in.tsv",
                      "--algo CNV --coverage in.tsv", "", "Failed to perform SVD on the target coverage matrix."}),
    [](const testing::TestParamInfo<CreateFailure>& info) { return std::string(info.param.name); });

}  // namespace
