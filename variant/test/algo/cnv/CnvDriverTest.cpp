// CNV through the driver: the refused options and inputs, and coverage mode
// on the kit's copy-number set against samtools bedcov and bedtools, at
// several thread counts and shard sizes (the usage text is compared by the
// help golden test).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/DriverRun.h"
#include "support/SyntheticGenome.h"
#include "support/TestSupport.h"

namespace {

using testkit::DriverRun;
using testkit::runDriver;
using testkit::shellIn;

// ---- refusals ---------------------------------------------------------------

struct FailureCase {
    // Becomes the last part of the test's name, so it must be unique among the cases and hold only
    // characters that googletest accepts there.
    const char* name;
    const char* args;  // after "-r ref.fa -i in.bam --algo CNV" unless they start with "!"
    // The expected exit status. Both 1 and 255 occur, so a case checks which way the driver ended
    // as well as its message.
    int status;
    const char* message;  // the last line of standard error
};

// Each case gets its own directory with the same small inputs, so an output found after the run
// can only come from that run.
class CnvFailure : public testing::TestWithParam<FailureCase> {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes googletest skip the test body, so no case runs on
        // half-made inputs.
        if (!testkit::haveTool("samtools")) FAIL() << "samtools missing";
        testkit::writeFasta(dir.file("ref.fa"), {{"chr1", testkit::seededBases(5, 9000)}});
        std::string bed;
        // Six targets of 100 bases, [1000, 1100) to [6000, 6100), all inside the 9000-base contig.
        // A case that uses t.bed is therefore refused for its options or samples and not for
        // having too few targets.
        for (int i = 0; i < 6; ++i)
            bed += "chr1\t" + std::to_string(1000 + 1000 * i) + "\t" + std::to_string(1100 + 1000 * i) + "\tt" +
                   std::to_string(i) + "\n";
        testkit::writeFile(dir.file("t.bed"), bed);
        // Four targets, the number that the fourTargets case expects to be refused. That case sets
        // the padding to 0.
        testkit::writeFile(dir.file("four.bed"),
                           "chr1\t1000\t1100\ta\nchr1\t2000\t2100\tb\nchr1\t3000\t3100\tc\n"
                           "chr1\t4000\t4100\td\n");
        // chrX is not in ref.fa, so no entry of this file is valid against the reference.
        testkit::writeFile(dir.file("elsewhere.bed"), "chrX\t1000\t1100\ta\n");
        // A header line with no rows, the input of the emptyCoverage case.
        testkit::writeFile(dir.file("empty.tsv"), "##fileFormat  = tsv\n");
        // One read of sample s. SAM positions start at 1, so position 1001 covers [1000, 1004),
        // inside the first target. A single sample is also what panelFromOneSample needs.
        testkit::writeFile(dir.file("in.sam"),
                           "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:9000\n@RG\tID:g\tSM:s\n"
                           "r\t0\tchr1\t1001\t60\t4M\t*\t0\t0\tACGT\tIIII\tRG:Z:g\n");
        shellIn(dir.path(), "samtools view -b -o in.bam in.sam && samtools index in.bam");
    }
    testkit::TempDir dir;
};

TEST_P(CnvFailure, EndsWithItsStatusAndMessageAndLeavesNoOutput) {
    const FailureCase& c = GetParam();
    // A leading "!" is dropped and the rest is the whole command line, which lets a case leave out
    // the reference or the reads, or put driver options before --algo.
    const std::string args =
        c.args[0] == '!' ? std::string(c.args + 1) : "-r ref.fa -i in.bam --algo CNV " + std::string(c.args);
    const DriverRun r = runDriver(dir.path(), args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // Only the last line is compared, so warnings or progress printed before it do not matter. The
    // test for an empty list is needed because back() on an empty vector is undefined.
    const std::vector<std::string> lines = testkit::splitText(r.err, '\n');
    EXPECT_EQ(lines.empty() ? "" : lines.back(), c.message) << r.err;
    // The cases use cov.tsv as the name of whatever they would write, be it a table, a panel or
    // segments, so one check covers these kinds of output.
    EXPECT_FALSE(testkit::pathExists(dir.file("cov.tsv")));
    // The processed targets are a second output, which the fourTargets case asks for with --debug
    // 1.
    EXPECT_FALSE(testkit::pathExists(dir.file("processed.bed")));
    EXPECT_EQ(testkit::temporaryOutputs(dir.file("cov.tsv")), std::vector<std::string>{});
}

const char* const COV = " --create_coverage cov.tsv";

// The range cases sit just outside their limits: 99 under 100 for nperm, 6 over 5 for
// min_target_per_segment, 50 over 49 for truncate_percentile. The kmax value 99999999999 does not
// fit in 32 bits. Several cases name files that SetUp does not make, such as c.tsv and p.h5, and
// still expect the message about the options, so a conflict between options must be reported ahead
// of an unreadable file. A new case needs a name of its own and cov.tsv as its output.
INSTANTIATE_TEST_SUITE_P(
    Cnv, CnvFailure,
    testing::Values(
        FailureCase{"splitNine", "--target t.bed --target_min_split 9 --create_coverage cov.tsv", 1,
                    "CNV: Split size is too small to be feasible for CNV."},
        FailureCase{"splitMinusTwo", "--target t.bed --target_min_split -2 --create_coverage cov.tsv", 1,
                    "Error: CNV: target_min_split value -2 is not an integer >= -1."},
        FailureCase{"nminAtFourKmax", "--target t.bed --nmin 100 --create_coverage cov.tsv", 1,
                    "CNV: nmin should be larger than 4 * kmax."},
        FailureCase{"nperm", "--target t.bed --nperm 99 --create_coverage cov.tsv", 1,
                    "Error: CNV: nperm value 99 is out of range [100, 20000]."},
        FailureCase{"minTargetPerSegment", "--target t.bed --min_target_per_segment 6 --create_coverage cov.tsv", 1,
                    "Error: CNV: min_target_per_segment value 6 is out of range [2, 5]."},
        FailureCase{"truncatePercentile", "--target t.bed --truncate_percentile 50 --create_coverage cov.tsv", 1,
                    "Error: CNV: truncate_percentile value 50 is out of range [0.000000, 49.000000]."},
        FailureCase{"notANumber", "--target t.bed --alpha abc --create_coverage cov.tsv", 1,
                    "Error: CNV: Invalid alpha value abc."},
        FailureCase{"overflow", "--target t.bed --kmax 99999999999 --create_coverage cov.tsv", 1,
                    "Error: CNV: kmax value 99999999999 is out of range."},
        FailureCase{"unknownOption", "--target t.bed --no_such_option --create_coverage cov.tsv", 1,
                    "CNV: invalid option"},
        FailureCase{"undoSplits", "--target t.bed --undo_splits foo --create_coverage cov.tsv", 1,
                    "CNV: undoSplits option can only be 'prune' or 'sdundo'."},
        FailureCase{"coverageWithTarget", "--target t.bed --coverage c.tsv --create_coverage cov.tsv", 1,
                    "CNV: No need to specify --target when coverage file is specified."},
        FailureCase{"ponWithTarget", "--target t.bed --pon p.h5 cov.tsv", 1,
                    "CNV: No need to specify --target when Panel of Normal (PoN) file is specified."},
        FailureCase{"noTargetSource", "--create_coverage cov.tsv", 1, "CNV: missing target file."},
        FailureCase{"ponWithCreatePon", "--pon p.h5 --create_pon cov.tsv", 1,
                    "CNV: You should not define input Panel of Normals(PoN) file to create PoN."},
        FailureCase{"noPon", "--target t.bed cov.tsv", 1,
                    "CNV: You need to define the file of Panel of Normals to run CNV, or use --create_pon option to "
                    "create Panel of Normals."},
        FailureCase{"noOutput", "--target t.bed --create_coverage", 1, "CNV: missing output file"},
        FailureCase{"twoOutputs", "--target t.bed --create_coverage cov.tsv other.tsv", 1,
                    "CNV: extra argument after output"},
        FailureCase{"noReference", "!-i in.bam --algo CNV --target t.bed --create_coverage cov.tsv", 1,
                    "CNV: missing reference"},
        FailureCase{"noReads", "!-r ref.fa --algo CNV --target t.bed --create_coverage cov.tsv", 1,
                    "CNV: You need to specify either the input BAM file(s) or input target weight file (use "
                    "--coverage algo option)."},
        FailureCase{"unreadableTarget", "--target absent.bed --create_coverage cov.tsv", 1,
                    "Error: CNV: Failed to load file absent.bed: not a readable interval file"},
        FailureCase{"panelFromOneSample", "--target t.bed --create_pon cov.tsv", 255,
                    "ERROR: Need more than two samples to create a Panel of Normals. Recommend at least 40 samples."},
        FailureCase{"emptyCoverage", "!-r ref.fa --algo CNV --coverage empty.tsv --create_coverage cov.tsv", 1,
                    "Error: CNV: cannot read coverage file empty.tsv: Input target Covrerage cannot be empty."},
        FailureCase{"fourTargets", "--target four.bed --target_padding 0 --debug 1 --create_coverage cov.tsv", 1,
                    "Error: CNV: cannot read target file four.bed: Need more target probes for CNV calling."},
        FailureCase{
            "noTargets", "--target elsewhere.bed --create_coverage cov.tsv", 1,
            "Error: CNV: cannot read target file elsewhere.bed: Target file does not contain any valid entries."},
        FailureCase{"sharded",
                    "!-r ref.fa -i in.bam --shard chr1:1-5000 --algo CNV --target t.bed --create_coverage "
                    "cov.tsv",
                    1, "Algo CNV does not support sharded traversal mode"},
        FailureCase{"passthru", "!--passthru -r ref.fa -i in.bam --algo CNV --target t.bed --create_coverage cov.tsv",
                    255, "Algo CNV does not support non-traversal mode"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// ---- the copy-number set ----------------------------------------------------

const char* const NORMALS = "-i normal.bam -i pon1.bam -i pon2.bam -i pon3.bam -i pon4.bam";
// The order must match the sample columns of the table, because the test below finds sample k in
// field 5 + k.
const std::vector<std::string> SAMPLES = {"normal", "pon1", "pon2", "pon3", "pon4"};

// The split rule over a merged BED (S = 500): intervals of at least 2 S cut
// into floor(L / S) equal pieces, the last taking the rest.
const char* const SPLIT_SCRIPT =
    "awk -v OFS='\\t' '{ L = $3 - $2; if (L < 1000) { print; next } n = int(L / 500); w = int(L / n); "
    "for (i = 0; i < n; i++) { s = $2 + i * w; e = (i == n - 1) ? $3 : s + w; print $1, s, e, $4 \"_\" i } }'";

// Runs on the simulated set, where the expected values come from samtools, bedtools and awk
// instead of being written out by hand.
class CnvCoverageSet : public testing::Test {
protected:
    void SetUp() override {
        set = testkit::simSet("cnv");
        if (set.empty()) FAIL() << "the copy-number set was not made";
        // Both tools supply expected values, so a missing one fails the test and does not skip it.
        for (const char* tool : {"samtools", "bedtools"})
            if (!testkit::haveTool(tool)) FAIL() << tool << " missing";
        // The set is linked, not copied, so the new files of a run land in the test's own
        // directory and the inputs keep their plain names.
        shellIn(dir.path(), "ln -s " + set + "/* .");
    }

    // Runs the driver and expects success.
    DriverRun run(const std::string& args) {
        // A failed run is recorded but does not end the test, so the comparisons after it still
        // run and may fail as a consequence. The first failure reported is the one to look at.
        DriverRun r = runDriver(dir.path(), args);
        EXPECT_EQ(r.status, 0) << args << "\n" << r.err;
        return r;
    }

    std::string set;
    testkit::TempDir dir;
};

TEST_F(CnvCoverageSet, CountsEqualBedcovAndTargetsEqualTheBedtoolsMerge) {
    // With --debug 1 the run also writes processed.bed, which the comparisons below use both as
    // the intervals for bedcov and as the result of the target processing.
    const DriverRun r = run("-t 8 -r ref.fa " + std::string(NORMALS) +
                            " --algo CNV --target targets.named.bed --debug 1 --create_coverage cov.tsv");
    EXPECT_TRUE(r.hasLine("Sample list (total 5):")) << r.err;
    const std::string rows = shellIn(dir.path(), "tail -n +4 cov.tsv | wc -l | tr -d ' \\n'");
    EXPECT_TRUE(r.hasLine("Target list (total " + rows + ").")) << r.err;
    EXPECT_EQ(shellIn(dir.path(), "head -3 cov.tsv"),
              "##fileFormat  = tsv\n##title= Read counts per target and sample\n"
              "contig\tstart\tstop\tname\tnormal\tpon1\tpon2\tpon3\tpon4\n");

    // Each column is samtools' overlap count with secondaries kept.
    for (size_t k = 0; k < SAMPLES.size(); ++k) {
        // Fields 1 to 4 are contig, start, stop and name, so k = 2 selects field 7, the column of
        // pon2.
        const std::string ours = shellIn(dir.path(), "tail -n +4 cov.tsv | cut -f 1-4," + std::to_string(5 + k));
        // For a BED of four columns bedcov appends the summed depth as field 5 and, with -c, the
        // read count as field 6, so field 5 is dropped. Here -g 0x100 takes only the secondary bit
        // out of the default filter, and duplicates stay excluded.
        const std::string theirs =
            shellIn(dir.path(), "samtools bedcov -c -g 0x100 processed.bed " + SAMPLES[k] + ".bam | cut -f 1-4,6");
        EXPECT_EQ(ours, theirs) << SAMPLES[k];
    }
    EXPECT_NE(shellIn(dir.path(), "tail -n +4 cov.tsv | awk '{ s += $5 } END { print s > 1000 }'"), "0\n");

    // The processed targets: padding, merging with "|" names, then the split rule.
    const std::string expected = shellIn(dir.path(),
                                         "sort -k1,1 -k2,2n targets.named.bed | bedtools slop -b 250 -g ref.fa.fai | "
                                         "bedtools merge -c 4 -o collapse -delim '|' | " +
                                             std::string(SPLIT_SCRIPT) + " | sort");
    // Both sides are sorted as text, so this compares content only. As an example of the split, a
    // lone target [5000, 6200) is padded to [4750, 6450), L = 1700, which gives n = 3 and w = 566:
    // [4750, 5316), [5316, 5882) and [5882, 6450), the last with 568 bases and the suffixes
    // running from _0 to _2.
    EXPECT_EQ(shellIn(dir.path(), "sort processed.bed"), expected);
    // Makes sure that the set has targets that merge. Without one, the comparison above would say
    // nothing about joined names.
    EXPECT_NE(shellIn(dir.path(), "grep -c '|' processed.bed"), "0\n");
    // processed.bed lists the reference's order (chr10 last), the table the same rows.
    EXPECT_EQ(shellIn(dir.path(), "cut -f 1 processed.bed | uniq | tr '\\n' ' '"),
              "chr1 chr2 chr3 chr4 chr5 chr6 chr7 chr8 chr9 chr10 ");
    // Neither side is sorted here, so the row order must agree as well as the intervals and names.
    EXPECT_EQ(shellIn(dir.path(), "tail -n +4 cov.tsv | cut -f 1-4"), shellIn(dir.path(), "cat processed.bed"));
}

TEST_F(CnvCoverageSet, SameTableAtEveryThreadCountAndFromATableReadBack) {
    // Starts with a space because the thread options are put directly in front of it.
    const std::string segment = " -r ref.fa " + std::string(NORMALS) + " --algo CNV --target targets.named.bed ";
    // The single-threaded table is the reference for the runs below and also the input table for
    // the two runs with --coverage.
    run("-t 1" + segment + "--create_coverage one.tsv");
    const std::string one = testkit::readFile(dir.file("one.tsv"));
    // The two shard settings cut the genome at different places, and the smaller one cuts far more
    // often. A read lost or counted twice at a boundary would change the table.
    for (const char* threads : {"-t 8", "-t 8 --traverse_param 100000/1000", "-t 8 --traverse_param 7000/300"}) {
        run(threads + segment + "--create_coverage many.tsv");
        EXPECT_EQ(testkit::readFile(dir.file("many.tsv")), one) << threads;
    }

    // Without reads the table is written back as read.
    run("-r ref.fa --algo CNV --coverage one.tsv --create_coverage back.tsv");
    // No --target is given, as the table brings its own intervals. Equal bytes mean that these are
    // not padded, merged or split a second time, and that header, names and counts survive the
    // round trip.
    EXPECT_EQ(testkit::readFile(dir.file("back.tsv")), one);
    // With reads, their samples come first and the table's follow.
    run("-t 4 -r ref.fa -i pon5.bam --algo CNV --coverage one.tsv --create_coverage plus.tsv");
    // Leaving out field 5, the new sample, must give back the old table from its column names on.
    EXPECT_EQ(shellIn(dir.path(), "cut -f 1-4,6- plus.tsv | tail -n +3"), shellIn(dir.path(), "tail -n +3 one.tsv"));
    EXPECT_EQ(shellIn(dir.path(), "sed -n 3p plus.tsv | cut -f 5"), "pon5\n");
    // The new column is checked against bedcov on the intervals of plus.tsv itself, since this run
    // does not ask for processed.bed. The reads must be counted on the table's targets exactly as
    // they stand.
    EXPECT_EQ(shellIn(dir.path(), "tail -n +4 plus.tsv | cut -f 1-5"),
              shellIn(dir.path(),
                      "tail -n +4 plus.tsv | cut -f 1-4 > rows.bed && "
                      "samtools bedcov -c -g 0x100 rows.bed pon5.bam | cut -f 1-4,6"));
}

}  // namespace
