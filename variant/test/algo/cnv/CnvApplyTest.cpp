// CNV panel application through the driver on the kit's copy-number calling
// set: a panel from its six normals, then the tumor's segment file scored
// against the truth by score_segments.py, the same bytes at every thread
// count, shard size and for two CNV segments of one run, and the failures,
// which leave no output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SetDriverTest.h"
#include "support/DriverRun.h"
#include "support/TestSupport.h"

namespace {

using testkit::DriverRun;
using testkit::runDriver;
using testkit::shellIn;

const char* const NORMALS = "-i normal.bam -i pon1.bam -i pon2.bam -i pon3.bam -i pon4.bam -i pon5.bam";

// The set linked in and the panel made once for the suite.
class CnvApply : public SetDriverTest {
protected:
    static void SetUpTestSuite() {
        const std::string set = testkit::simSet("cnvcall");
        if (set.empty() || !testkit::haveTool("samtools") || !testkit::haveTool("cmp")) return;
        shared = new testkit::TempDir;
        shellIn(shared->path(), "ln -s " + set + "/* .");
        const DriverRun r = runDriver(shared->path(), "-t 8 -r ref.fa " + std::string(NORMALS) +
                                                          " --algo CNV --target targets.named.bed --create_pon pon.h5");
        ponMade = r.status == 0;
        if (!ponMade) fprintf(stderr, "%s\n", r.err.c_str());
    }
    static void TearDownTestSuite() {
        delete shared;
        shared = nullptr;
    }
    void SetUp() override { linkShared(shared, ponMade, "the copy-number calling set, samtools or cmp is missing"); }

    static testkit::TempDir* shared;
    static bool ponMade;
};

testkit::TempDir* CnvApply::shared = nullptr;
bool CnvApply::ponMade = false;

TEST_F(CnvApply, FindsThePlantedChangesTheSameWayEveryWay) {
    run("-t 8 -r ref.fa -i tumor.bam --algo CNV --pon pon.h5 t.seg");
    for (const char* file : {"t.seg", "t.seg.targetWeights", "t.seg.tn.tsv"})
        EXPECT_TRUE(testkit::pathExists(dir.file(file))) << file;
    const testkit::CommandResult score = testkit::runCommand("cd " + dir.path() + " && /usr/bin/python3 " +
                                                             CNV_SCORE_SEGMENTS + " t.seg.tn.tsv cnv.bed --seg t.seg");
    EXPECT_EQ(score.status, 0) << score.output << testkit::readFile(dir.file("t.seg"));

    run("-t 1 -r ref.fa -i tumor.bam --algo CNV --pon pon.h5 one.seg");
    run("-t 8 --traverse_param 100000/1000 -r ref.fa -i tumor.bam --algo CNV --pon pon.h5 shards.seg");
    // Two segments of one run: the generator starts again for each sample.
    run("-t 8 -r ref.fa -i tumor.bam --algo CNV --pon pon.h5 a.seg --algo CNV --pon pon.h5 b.seg");
    for (const char* other : {"one", "shards", "a", "b"}) {
        SCOPED_TRACE(other);
        EXPECT_TRUE(sameBytes("t.seg", std::string(other) + ".seg"));
        EXPECT_TRUE(sameBytes("t.seg.tn.tsv", std::string(other) + ".seg.tn.tsv"));
    }
    // The count table gives the same segments as the reads.
    run("-r ref.fa --algo CNV --coverage t.seg.targetWeights --pon pon.h5 table.seg");
    EXPECT_TRUE(sameBytes("t.seg", "table.seg"));
}

struct ApplyFailure {
    const char* name;
    const char* prepare;  // shell command run first, or ""
    const char* args;     // after "-r ref.fa"
    int status;
    const char* message;  // the last line of standard error
};

class CnvApplyFailure : public CnvApply, public testing::WithParamInterface<ApplyFailure> {};

TEST_P(CnvApplyFailure, EndsWithItsMessageAndLeavesNoOutput) {
    const ApplyFailure& c = GetParam();
    if (c.prepare[0]) shellIn(dir.path(), "DRIVER=" + testkit::binaryPath("driver") + "; " + c.prepare);
    const DriverRun r = runDriver(dir.path(), "-r ref.fa " + std::string(c.args) + " --pon pon.h5 out.seg");
    EXPECT_EQ(r.status, c.status) << r.err;
    const std::vector<std::string> lines = testkit::splitText(r.err, '\n');
    EXPECT_EQ(lines.empty() ? "" : lines.back(), c.message) << r.err;
    for (const char* file : {"out.seg", "out.seg.targetWeights", "out.seg.tn.tsv"}) {
        EXPECT_FALSE(testkit::pathExists(dir.file(file))) << file;
        EXPECT_EQ(testkit::temporaryOutputs(dir.file(file)), std::vector<std::string>{}) << file;
    }
}

// The tumor's counts as a table, for the table cases.
#define COUNTS "-r ref.fa -i tumor.bam --algo CNV --pon pon.h5 --create_coverage c.tsv 2>/dev/null; "

INSTANTIATE_TEST_SUITE_P(
    Cnv, CnvApplyFailure,
    testing::Values(
        ApplyFailure{"twoSamplesInOneInput",
                     "samtools view -H tumor.bam | sed '$a @RG\\tID:other\\tSM:another' > h.sam && "
                     "samtools reheader h.sam tumor.bam > two.bam && samtools index two.bam",
                     "-i two.bam --algo CNV", 255, "ERROR: Only a single-sample BAM file is supported for CNV call."},
        // The table's sample would join the read sample's in one output.
        ApplyFailure{"readsAndATable", "$DRIVER " COUNTS "true", "-i tumor.bam --algo CNV --coverage c.tsv", 255,
                     "ERROR: Only a single-sample BAM file is supported for CNV call."},
        ApplyFailure{"otherTargetsInTheTable",
                     "$DRIVER " COUNTS
                     "awk -v OFS='\\t' '/^#/ || $1 == \"contig\" { print; next } { if (++n == 7) $3 += 5; print }' "
                     "c.tsv > in.tsv",
                     "--algo CNV --coverage in.tsv", 1,
                     "Error: CNV: cannot read panel of normals file pon.h5: ERROR: Target list in Coverage file does "
                     "not match that in the Panel of Normals."},
        ApplyFailure{"noReadsOnThePanelTargets",
                     "$DRIVER " COUNTS
                     "awk -v OFS='\\t' '/^#/ || $1 == \"contig\" { print; next } { $5 = 0; print }' c.tsv > in.tsv",
                     "--algo CNV --coverage in.tsv", 255, "CNV: sample tumor has no reads on the panel targets."}),
    [](const testing::TestParamInfo<ApplyFailure>& info) { return std::string(info.param.name); });

}  // namespace
