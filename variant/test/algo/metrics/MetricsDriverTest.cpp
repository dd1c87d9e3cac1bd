// The read-metrics algos run by `driver` on a seeded BAM: one run with every
// algo against runs of each alone, on one thread and with small shards and
// windows; the columns against the Picard tools on the same input; interval
// runs against samtools; the empty-input layouts; the failure table.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "MetricsFixture.h"
#include "MetricsTables.h"
#include "base/StringUtils.h"
#include "e2e/E2EFixture.h"
#include "support/SyntheticGenome.h"
#include "support/TestSupport.h"

namespace {

using e2e::DriverRun;
using namespace metricstest;

// Each algo's segment and output name stem; the rows after the first six
// are option variants compared with the peer's matching settings.
struct AlgoRun {
    // Names the outputs: our file is <prefix><stem>.txt, and the matching peer file is
    // p_<stem>.txt. Stems have to differ, because the outputs of every run land in one shared
    // directory. The peer tests quote stems as literals, so a renamed stem must change there and
    // in the tool list of peerOutputs too.
    const char* stem;
    // Text placed after --algo: the algo's name, then its options. The output file name is added
    // behind it by the callers.
    const char* segment;
    // False means no "one_" file is written for this row, so the comparison loop has to skip that
    // prefix.
    bool alone = true;  // also compared with a run of its own
};
// Order matters: EmptyInputLayouts takes the first six rows by index and uses their segments as
// they stand, without replacing %P. Rows added further down join all the runs built by allAlgos,
// and so the thread, shard and soft-mask runs, without other changes.
const AlgoRun ALGOS[] = {
    {"qy", "QualityYield"},
    {"bd", "BaseDistributionByCycle"},
    {"mq", "MeanQualityByCycle"},
    {"qd", "QualDistribution"},
    {"aln", "AlignmentStat"},
    {"is", "InsertSizeMetricAlgo"},
    {"qy_all", "QualityYield --include_secondary true --include_supplementary true"},
    {"bd_pf", "BaseDistributionByCycle --pf_reads_only true --aligned_reads_only true"},
    {"aln_ad", "AlignmentStat --adapter_seq AGATCGGAAGAGCACACGTCTGAACTCCAGTCAC,GATCGGAAGAGCGGTTCAG"},
    // %P is the run's output prefix.
    {"gc", "GCBias --summary %Pgs.txt"},
    {"gc_lv", "GCBias --summary %Pgs_lv.txt --accum_level SAMPLE,LIBRARY,READ_GROUP --also_ignore_duplicates"},
    {"wgs", "WgsMetricsAlgo --base_qual_histogram true"},
    {"wgs_cap", "WgsMetricsAlgo --coverage_cap 30", false},
    {"wgs_unp", "WgsMetricsAlgo --include_unpaired true", false},
    {"wgs_mq", "WgsMetricsAlgo --min_map_qual 30", false},
    {"wgs_ss", "WgsMetricsAlgo --sample_size=500", false},
};

// The segment of `a` writing beside the outputs of `prefix`.
std::string segmentOf(const AlgoRun& a, const std::string& prefix) {
    // Works on a copy, since the table is const and the same row is expanded for several prefixes.
    // With prefix "one_" the "gc" row becomes "GCBias --summary one_gs.txt".
    std::string segment = a.segment;
    const size_t at = segment.find("%P");
    // One replacement is made, so a segment can hold a single %P. Rows without it pass through
    // unchanged.
    if (at != std::string::npos) segment.replace(at, 2, prefix);
    return segment;
}

// Driver arguments writing every algo's output as <prefix><stem>.txt.
std::string allAlgos(const std::string& prefix) {
    std::string args;
    // The leading space lets callers append the result directly to their driver options. For "t8_"
    // the "gc" row gives " --algo GCBias --summary t8_gs.txt t8_gc.txt": options first, output
    // last.
    for (const AlgoRun& a : ALGOS) args += " --algo " + segmentOf(a, prefix) + " " + prefix + a.stem + ".txt";
    return args;
}

// The one directory of inputs and outputs shared by all tests of the program. Tests keep apart by
// the prefixes of their output names, so a new test needs names of its own. The directory, file()
// and driver() come from the base class.
class Data : public metricstest::DriverDir {
public:
    static Data& get() {
        // Built on the first call and kept until the program ends, so the BAMs are written once
        // however many tests ask for them.
        static Data data;
        return data;
    }

private:
    // The steps depend on their order: both fixtures, then the edit of ref.fa, then the input
    // without reads, which has its own reference and leaves ref.fa alone.
    Data() {
        // rf5.bam first: each fixture writes ref.fa, and the reads of sim.bam
        // come from the genome of the last one.
        metricstest::FixturePlan rf5;
        // The other kinds of reads are switched off so that the two orientation counts alone set
        // the shares: 5 of 95 + 5 is exactly 5 percent. That is the default MINIMUM_PCT of
        // CollectInsertSizeMetrics, so this input tests whether both sides treat the boundary
        // alike.
        rf5.seed = 95;
        rf5.pairs = 0;
        rf5.singles = 0;
        rf5.unplaced = 0;
        rf5.orientationCounts = {95, 5};
        rf5.edgeReads = false;
        // The ref.fa written here is replaced by the next call. This BAM is therefore used for
        // insert-size runs alone, not for the algos compared on reference bases.
        metricstest::writeFixture(dir_.path(), "rf5.bam", rf5);
        metricstest::writeFixture(dir_.path(), "sim.bam", metricstest::FixturePlan());
        // Has to follow the last writeFixture, which would overwrite the edited ref.fa, and to
        // come before any run, so that the driver and the peer tools read the same bases.
        maskReference();
        // The header is taken from the same genome object as the FASTA, so contig names and
        // lengths agree. The BAM gets a header with one read group and no records.
        testkit::SyntheticGenome genome({{"chr1", 5000}}, 3);
        genome.writeFasta(file("empty_ref.fa"));
        testkit::writeBam(file("empty.bam"), genome.samHeader("@RG\tID:rg1\tSM:s1\n"));
    }

    // Puts a run of N and a few scattered N into ref.fa (same layout, so its
    // index stays right), and writes ref_masked.fa: the same with every
    // fourth sequence line in lower case.
    void maskReference() const {
        // The index i below counts all lines of the file, the '>' title lines included, so the
        // chosen lines depend on the whole layout and not on one contig.
        std::vector<std::string> all = lines(testkit::readFile(file("ref.fa")));
        std::string plain, masked;
        for (size_t i = 0; i < all.size(); ++i) {
            std::string line = all[i];
            if (!line.empty() && line[0] != '>') {
                // Four whole lines of N, each as long as the line it replaces. An index stores
                // byte offsets and line widths, so any change of length here would make ref.fa.fai
                // wrong.
                if (i >= 40 && i < 44) line.assign(line.size(), 'N');
                if (i % 29 == 0) line.replace(0, 4, "NNNN");
            }
            // Taken before the lower-casing below, so both files carry the same N and differ in
            // case alone.
            plain += line + "\n";
            if (!line.empty() && line[0] != '>' && i % 4 == 0)
                for (char& c : line) c = char(std::tolower(static_cast<unsigned char>(c)));
            masked += line + "\n";
        }
        testkit::writeFile(file("ref.fa"), plain);
        testkit::writeFile(file("ref_masked.fa"), masked);
        // A copy of the index is enough, because both FASTA files have the same line lengths and
        // title lines.
        testkit::writeFile(file("ref_masked.fa.fai"), testkit::readFile(file("ref.fa.fai")));
    }

};

// The eight-thread run is the reference for the others. Comparing everything to one run keeps the
// failure message short: it names the prefix and stem that differ from "t8_".
TEST(MetricsDriverTest, EachFileEqualsItsAlgoAloneAndOtherThreadingsAndShards) {
    const Data& data = Data::get();
    ASSERT_EQ(data.driver("-t 8 -r ref.fa -i sim.bam" + allAlgos("t8_")).status, 0);
    ASSERT_EQ(data.driver("-t 1 -r ref.fa -i sim.bam" + allAlgos("t1_")).status, 0);
    ASSERT_EQ(data.driver("-t 8 --traverse_param 20000/500 -r ref.fa -i sim.bam" + allAlgos("tp_")).status, 0);
    for (const AlgoRun& a : ALGOS) {
        const std::string stem = a.stem;
        if (a.alone) {
            // Run inside the loop, so the file exists before the comparison below. For the two GC
            // rows it also writes the "one_" summaries that are read after the loop.
            ASSERT_EQ(
                data.driver("-t 8 -r ref.fa -i sim.bam --algo " + segmentOf(a, "one_") + " one_" + stem + ".txt")
                    .status,
                0);
        }
        const std::string all = testkit::readFile(data.file("t8_" + stem + ".txt"));
        // The literal is 22 characters long, with the '#' and the trailing space; the count has to
        // change together with the text.
        EXPECT_EQ(all.compare(0, 22, "#BrevantoCommandLine: "), 0);
        EXPECT_NE(afterLine1(all).find('\t'), std::string::npos) << stem << " has no table";
        for (const std::string other : {"one_", "t1_", "tp_"}) {
            if (a.alone || other != "one_") {
                EXPECT_EQ(afterLine1(all), afterLine1(testkit::readFile(data.file(other + stem + ".txt"))))
                    << other << stem;
            }
        }
    }
    // The summaries are side outputs named through %P and have no stem in the table, so the loop
    // above does not reach them. All prefixes are compared here, which holds as long as both GC
    // rows keep alone set.
    for (const char* summary : {"gs.txt", "gs_lv.txt"})
        for (const char* other : {"one_", "t1_", "tp_"})
            EXPECT_EQ(afterLine1(testkit::readFile(data.file(std::string("t8_") + summary))),
                      afterLine1(testkit::readFile(data.file(other + std::string(summary)))))
                << other << summary;
}

// Reads counted with intervals whose reads overlap (a gap shorter than a
// read, a read spanning both) equal samtools' count of the reads overlapping
// them, each once.
TEST(MetricsDriverTest, IntervalsCountEachReadOnce) {
    // A missing tool is a failure and not a skip, so a machine without samtools cannot report this
    // test as passed.
    if (!testkit::haveTool("samtools")) FAIL() << "samtools missing";
    const Data& data = Data::get();
    // BED intervals are half-open and count from 0: the gap from 5000 to 5040 is 40 bases, and
    // 20000 to 20010 is an interval of 10 bases that one read can cover completely.
    testkit::writeFile(data.file("shared.bed"),
                       "chr1\t1000\t5000\nchr1\t5040\t9000\nchr1\t20000\t20010\nchr2\t100\t30000\n");
    // The first traverse value, 2000, is below the length of the long intervals: the one from 1000
    // to 5000 is 4000 bases. So the work is cut inside intervals, and a read at a cut must still
    // be counted once. samtools -L returns overlapping reads alone, so reads without a position
    // have no place in the expected count.
    ASSERT_EQ(data.driver("-t 4 --traverse_param 2000/300 -r ref.fa -i sim.bam --interval shared.bed --skip_no_coor "
                          "--algo QualityYield bed_qy.txt")
                  .status,
              0);
    const Table ours = ourTables(data.file("bed_qy.txt")).at(0);
    // 0x900 is 0x100 + 0x800, secondary and supplementary records. They are excluded to match
    // QualityYield run without its two include options.
    const std::string expected =
        testkit::runCommand("cd '" + data.file("") + "' && samtools view -c -F 0x900 -L shared.bed sim.bam").output;
    // Separates a samtools call that printed nothing from a wrong count.
    ASSERT_FALSE(expected.empty());
    // Column 0 is TOTAL_READS. The newline is added because samtools view -c ends its number with
    // one.
    EXPECT_EQ(ours.rows.at(0).at(0) + "\n", expected);
}

// With no reads every file is complete: line 1, then each table's title,
// its rows for no data and an empty line.
TEST(MetricsDriverTest, EmptyInputLayouts) {
    const Data& data = Data::get();
    std::string args = "-t 2 -r empty_ref.fa -i empty.bam";
    // Uses the six plain rows, whose segments hold no option and no %P, in a single driver run.
    for (int i = 0; i < 6; ++i) args += std::string(" --algo ") + ALGOS[i].segment + " empty_" + ALGOS[i].stem + ".txt";
    ASSERT_EQ(data.driver(args).status, 0);
    // The values that follow the category name in the AlignmentStat row: counts print as 0, ratios
    // and means with six decimals.
    const std::string zeros =
        "0\t0\t0.000000\t0\t0\t0.000000\t0\t0\t0\t0\t0.000000\t0.000000\t0.000000\t0.000000\t"
        "0.000000\t0\t0.000000\t0\t0.000000\t0.000000\t0.000000";
    const std::map<std::string, std::string> expected = {
        {"qy",
         "TOTAL_READS\tPF_READS\tREAD_LENGTH\tTOTAL_BASES\tPF_BASES\tQ20_BASES\tPF_Q20_BASES\tQ30_BASES\t"
         "PF_Q30_BASES\tQ20_EQUIVALENT_YIELD\tPF_Q20_EQUIVALENT_YIELD\n0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\n\n"},
        {"bd", "READ_END\tCYCLE\tPCT_A\tPCT_C\tPCT_G\tPCT_T\tPCT_N\n\n"},
        {"mq", "CYCLE\tMEAN_QUALITY\n\n\n\n"},
        {"qd", "QUALITY\tCOUNT_OF_Q\n\n\n\n"},
        {"is",
         "MEDIAN_INSERT_SIZE\tMEDIAN_ABSOLUTE_DEVIATION\tMIN_INSERT_SIZE\tMAX_INSERT_SIZE\tMEAN_INSERT_SIZE\t"
         "STANDARD_DEVIATION\tREAD_PAIRS\tPAIR_ORIENTATION\tWIDTH_OF_10_PERCENT\tWIDTH_OF_20_PERCENT\tWIDTH_OF_"
         "30_PERCENT\tWIDTH_OF_40_PERCENT\tWIDTH_OF_50_PERCENT\tWIDTH_OF_60_PERCENT\tWIDTH_OF_70_PERCENT\t"
         "WIDTH_OF_80_PERCENT\tWIDTH_OF_90_PERCENT\tWIDTH_OF_99_PERCENT\n\ninsert_size\n\n"},
    };
    for (const auto& [stem, body] : expected)
        EXPECT_EQ(afterLine1(testkit::readFile(data.file("empty_" + stem + ".txt"))), body) << stem;
    const std::vector<std::string> aln = lines(testkit::readFile(data.file("empty_aln.txt")));
    // The four lines are the command line, the titles, one UNPAIRED row and the closing empty
    // line. The assertion also guards the indexing that follows.
    ASSERT_EQ(aln.size(), 4u);
    EXPECT_EQ(aln[2], "UNPAIRED\t" + zeros);
    EXPECT_EQ(aln[3], "");
}

TEST(MetricsDriverTest, LineOneQuotesEmptyWordsOfAlignmentStatOnly) {
    const Data& data = Data::get();
    ASSERT_EQ(data.driver("-r empty_ref.fa -i empty.bam --algo AlignmentStat --adapter_seq '' q_aln.txt --algo "
                          "QualityYield --include_secondary false q_qy.txt")
                  .status,
              0);
    const std::string driver = testkit::binaryPath("driver");
    EXPECT_EQ(lines(testkit::readFile(data.file("q_aln.txt"))).at(0),
              "#BrevantoCommandLine: " + driver +
                  " -r empty_ref.fa -i empty.bam --algo AlignmentStat --adapter_seq '' q_aln.txt");
    EXPECT_EQ(lines(testkit::readFile(data.file("q_qy.txt"))).at(0),
              "#BrevantoCommandLine: " + driver +
                  " -r empty_ref.fa -i empty.bam --algo QualityYield --include_secondary false q_qy.txt");
}

// One row of the failure table. It holds literals alone, so the rows can be built before main
// starts and before Data exists.
struct FailureCase {
    // Becomes the suffix of the test name, so it has to be unique and made of letters, digits or
    // underscores, as googletest requires.
    const char* name;
    const char* args;  // after the driver path; run in the data directory
    // The expected exit code: 1 for runs refused over arguments, inputs or opening an output, 255
    // where writing fails when the file is closed.
    int status;
    const char* first;    // the first message line
    const char* message;  // our message (null: the first line)
};

// Holds no state of its own; the cases share the inputs in Data.
class MetricsFailureTest : public testing::TestWithParam<FailureCase> {};

// The status, the first message line and our message; no output is left
// behind.
TEST_P(MetricsFailureTest, Refused) {
    const FailureCase& c = GetParam();
    const Data& data = Data::get();
    // All cases share this file name, so a leftover from an earlier case would look like output of
    // this one. The result is ignored, since the file is usually absent.
    std::remove(data.file("fail_out.txt").c_str());
    const DriverRun run = data.driver(c.args);
    expectRefused(run, c.status, c.first, c.message, data.file("fail_out.txt"));
}

// Unknown-option cases expect two messages: the option parser's "unrecognized option" line first,
// then the algo's own, whose wording differs between algos. /dev/full can be opened but refuses
// data with "No space left on device", which brings out errors that appear as late as the close.
// The coverage cap is tried on both sides of its range: 0 is too small, and 2000000000 is above
// the limit of 1000000.
INSTANTIATE_TEST_SUITE_P(
    Cases, MetricsFailureTest,
    testing::Values(
        FailureCase{"shard", "-r ref.fa -i sim.bam --shard chr1:1-1000 --algo QualityYield fail_out.txt", 1,
                    "Algo QualityYield does not support sharded traversal mode", nullptr},
        FailureCase{"noReference", "-i sim.bam --algo QualityYield fail_out.txt", 1,
                    "Error: QualityYield: Missing reference", nullptr},
        FailureCase{"noInput", "-r ref.fa --algo MeanQualityByCycle fail_out.txt", 1,
                    "Error: MeanQualityByCycle: Missing bam input", nullptr},
        FailureCase{"noOutput", "-r ref.fa -i sim.bam --algo QualDistribution", 1,
                    "QualDistribution: missing output file", nullptr},
        FailureCase{"extraArgument", "-r ref.fa -i sim.bam --algo InsertSizeMetricAlgo fail_out.txt more.txt", 1,
                    "InsertSizeMetricAlgo: extra argument after output", nullptr},
        FailureCase{"unknownAlignmentStat", "-r ref.fa -i sim.bam --algo AlignmentStat --bogus 1 fail_out.txt", 1,
                    "AlignmentStat: unrecognized option '--bogus'", "AlignmentStat: invalid option ?"},
        FailureCase{
            "unknownBaseDistribution", "-r ref.fa -i sim.bam --algo BaseDistributionByCycle --bogus 1 fail_out.txt", 1,
            "BaseDistributionByCycle: unrecognized option '--bogus'", "BaseDistributionByCycle: unknown option"},
        FailureCase{"unknownQualityYield", "-r ref.fa -i sim.bam --algo QualityYield --bogus 1 fail_out.txt", 1,
                    "QualityYield: unrecognized option '--bogus'", "QualityYield: unknown option"},
        FailureCase{"unknownMeanQuality", "-r ref.fa -i sim.bam --algo MeanQualityByCycle --bogus 1 fail_out.txt", 1,
                    "MeanQualityByCycle: unrecognized option '--bogus'", "MeanQualityByCycle: unknown option"},
        FailureCase{"unknownQualDistribution", "-r ref.fa -i sim.bam --algo QualDistribution --bogus 1 fail_out.txt", 1,
                    "QualDistribution: unrecognized option '--bogus'", "QualDistribution: unknown option"},
        FailureCase{"unknownInsertSize", "-r ref.fa -i sim.bam --algo InsertSizeMetricAlgo --bogus 1 fail_out.txt", 1,
                    "InsertSizeMetricAlgo: unrecognized option '--bogus'", "InsertSizeMetricAlgo: unknown option"},
        FailureCase{"pfReadsOnlyYes",
                    "-r ref.fa -i sim.bam --algo BaseDistributionByCycle --pf_reads_only yes fail_out.txt", 1,
                    "BaseDistributionByCycle: set true or false for argument pf_reads_only", nullptr},
        FailureCase{"unwritableOutput", "-r ref.fa -i sim.bam --algo QualityYield no_such_dir/out.txt", 1,
                    "cannot open file no_such_dir/out.txt, No such file or directory", nullptr},
        // The first output is made before the second algo fails: it is removed.
        FailureCase{"laterAlgoFails",
                    "-r ref.fa -i sim.bam --algo QualityYield fail_out.txt --algo QualDistribution --x 1 b.txt", 1,
                    "QualDistribution: unrecognized option '--x'", "QualDistribution: unknown option"},
        FailureCase{"gcNoSummary", "-r ref.fa -i sim.bam --algo GCBias fail_out.txt", 1,
                    "GCBias: missing option --summary", nullptr},
        FailureCase{"gcUnknown", "-r ref.fa -i sim.bam --algo GCBias --summary s.txt --bogus 1 fail_out.txt", 1,
                    "GCBias: unrecognized option '--bogus'", "GCBias: invalid option ?"},
        FailureCase{"gcShard", "-r ref.fa -i sim.bam --shard chr1:1-1000 --algo GCBias --summary s.txt fail_out.txt", 1,
                    "Algo GCBias does not support sharded traversal mode", nullptr},
        FailureCase{"wgsNoOutput", "-r ref.fa -i sim.bam --algo WgsMetricsAlgo", 1,
                    "WgsMetricsAlgo: missing output file", nullptr},
        FailureCase{"wgsCapZero", "-r ref.fa -i sim.bam --algo WgsMetricsAlgo --coverage_cap 0 fail_out.txt", 1,
                    "WgsMetricsAlgo: coverage_cap should be a positive number", nullptr},
        FailureCase{"wgsCapHuge", "-r ref.fa -i sim.bam --algo WgsMetricsAlgo --coverage_cap 2000000000 fail_out.txt",
                    1, "WgsMetricsAlgo: coverage_cap should be at most 1000000", nullptr},
        FailureCase{"wgsUnpairedYes", "-r ref.fa -i sim.bam --algo WgsMetricsAlgo --include_unpaired yes fail_out.txt",
                    1, "WgsMetricsAlgo: set true or false for argument include_unpaired", nullptr},
        FailureCase{"wgsUnknown", "-r ref.fa -i sim.bam --algo WgsMetricsAlgo --bogus 1 fail_out.txt", 1,
                    "WgsMetricsAlgo: unrecognized option '--bogus'", "WgsMetricsAlgo: invalid option?"},
        FailureCase{"wgsShard", "-r ref.fa -i sim.bam --shard chr1:1-1000 --algo WgsMetricsAlgo fail_out.txt", 1,
                    "Algo WgsMetricsAlgo does not support sharded traversal mode", nullptr},
        FailureCase{"wgsNoInput", "-r ref.fa --algo WgsMetricsAlgo fail_out.txt", 1,
                    "Error: WgsMetricsAlgo: Missing bam input", nullptr},
        FailureCase{"wgsUnwritable", "-r ref.fa -i sim.bam --algo WgsMetricsAlgo no_such_dir/out.txt", 1,
                    "WgsMetricsAlgo: failed to create output file no_such_dir/out.txt: No such file or directory",
                    nullptr},
        FailureCase{"wgsWriteFailsAtClose", "-r ref.fa -i sim.bam --algo WgsMetricsAlgo /dev/full", 255,
                    "Error: WgsMetricsAlgo: Failed to close file /dev/full: No space left on device", nullptr},
        FailureCase{"writeFailsAtClose", "-r ref.fa -i sim.bam --algo QualityYield /dev/full", 255,
                    "Error: QualityYield: Failed to close file /dev/full: No space left on device", nullptr}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST(MetricsDriverTest, HelpListsAndDescribesEveryAlgo) {
    const Data& data = Data::get();
    // Help is a successful run, status 0, yet its text is looked for on the error stream.
    const DriverRun list = data.driver("--help algo");
    EXPECT_EQ(list.status, 0);
    const DriverRun usage = data.driver("--help algo QualityYield InsertSizeMetricAlgo MeanQualityByCycle");
    EXPECT_EQ(usage.status, 0);
    for (const char* name : {"AlignmentStat", "BaseDistributionByCycle", "QualityYield", "MeanQualityByCycle",
                             "QualDistribution", "InsertSizeMetricAlgo", "GCBias", "WgsMetricsAlgo"})
        EXPECT_NE(list.err.find(name), std::string::npos) << name;
    // The adjacent literals form one string, so the usage line, its continuation and the start of
    // the option list must appear together, with these exact spaces.
    EXPECT_NE(usage.err.find("Usage for QualityYield:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                             "         --algo QualityYield qy_metrics.txt\n\nOptions for QualityYield:\n"
                             "      --include_secondary"),
              std::string::npos)
        << usage.err;
    EXPECT_NE(usage.err.find("\t\t  --algo InsertSizeMetricAlgo is_metrics\n\n"), std::string::npos);
    // These two algos have a usage text but no option section, so its title must be absent
    // although both were named in the request.
    EXPECT_EQ(usage.err.find("Options for InsertSizeMetricAlgo"), std::string::npos);
    EXPECT_EQ(usage.err.find("Options for MeanQualityByCycle"), std::string::npos);
    const DriverRun wgs = data.driver("--help algo WgsMetricsAlgo");
    EXPECT_EQ(wgs.status, 0);
    EXPECT_NE(wgs.err.find("Usage for WgsMetricsAlgo:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                           "         --algo WgsMetricsAlgo \\\n         wgs_metrics.txt\n\nOptions for WgsMetricsAlgo:\n"),
              std::string::npos)
        << wgs.err;
    // The trailing space makes this match the complete option name and not the start of a longer
    // one.
    EXPECT_NE(wgs.err.find("--coverage_cap "), std::string::npos) << wgs.err;
}

// The peer's outputs on the same inputs, made once, the tools run side by
// side: "" when all ran, else what went wrong (the tools missing, or the
// failed tools' logs).
struct PeerState {
    // Kept apart from failure so that SetUp can name the absent programs instead of showing an
    // empty log.
    bool missing = false;
    // Stays empty until tools have run, so it means success only when missing is false.
    std::string failure;
};
// The outcome is stored whether good or bad: after a failure each peer test reports the same text,
// and the slow tools are not started again.
const PeerState& peerOutputs() {
    static const PeerState made = [] {
        PeerState state;
        state.missing = !testkit::haveTool("PicardCommandLine") || !testkit::haveTool("samtools");
        if (state.missing) return state;
        // Each command writes p_<stem>.txt, the name that PeerTest::peer builds, and its options
        // mirror the row of ALGOS with that stem. As the commands run at the same time, no two may
        // write the same file, charts included. "p_rf5" has no row in ALGOS; its counterpart is
        // written by ourRun.
        const std::vector<std::string> tools = {
            "CollectQualityYieldMetrics I=sim.bam O=p_qy.txt USE_ORIGINAL_QUALITIES=false",
            "CollectQualityYieldMetrics I=sim.bam O=p_qy_all.txt USE_ORIGINAL_QUALITIES=false "
            "INCLUDE_SECONDARY_ALIGNMENTS=true INCLUDE_SUPPLEMENTAL_ALIGNMENTS=true",
            "CollectBaseDistributionByCycle I=sim.bam O=p_bd.txt CHART=p_bd.pdf",
            "CollectBaseDistributionByCycle I=sim.bam O=p_bd_pf.txt CHART=p_bd_pf.pdf PF_READS_ONLY=true "
            "ALIGNED_READS_ONLY=true",
            "MeanQualityByCycle I=sim.bam O=p_mq.txt CHART=p_mq.pdf PF_READS_ONLY=true",
            "QualityScoreDistribution I=sim.bam O=p_qd.txt CHART=p_qd.pdf PF_READS_ONLY=true",
            "CollectAlignmentSummaryMetrics I=sim.bam O=p_aln.txt R=ref.fa",
            "CollectAlignmentSummaryMetrics I=sim.bam O=p_aln_ad.txt R=ref.fa "
            "ADAPTER_SEQUENCE=AGATCGGAAGAGCACACGTCTGAACTCCAGTCAC ADAPTER_SEQUENCE=GATCGGAAGAGCGGTTCAG",
            "CollectInsertSizeMetrics I=sim.bam O=p_is.txt H=p_is.pdf",
            "CollectInsertSizeMetrics I=rf5.bam O=p_rf5.txt H=p_rf5.pdf",
            "CollectGcBiasMetrics I=sim.bam O=p_gc.txt S=p_gs.txt CHART=p_gc.pdf R=ref.fa MINIMUM_GENOME_FRACTION=0",
            "CollectGcBiasMetrics I=sim.bam O=p_gc_lv.txt S=p_gs_lv.txt CHART=p_gc_lv.pdf R=ref.fa "
            "MINIMUM_GENOME_FRACTION=0 LEVEL=ALL_READS LEVEL=SAMPLE LEVEL=LIBRARY LEVEL=READ_GROUP "
            "ALSO_IGNORE_DUPLICATES=true",
            "CollectWgsMetrics I=sim.bam O=p_wgs.txt R=ref.fa INCLUDE_BQ_HISTOGRAM=true",
            "CollectWgsMetrics I=sim.bam O=p_wgs_cap.txt R=ref.fa COVERAGE_CAP=30",
            "CollectWgsMetrics I=sim.bam O=p_wgs_unp.txt R=ref.fa COUNT_UNPAIRED=true",
            "CollectWgsMetrics I=sim.bam O=p_wgs_mq.txt R=ref.fa MINIMUM_MAPPING_QUALITY=30",
            "CollectWgsMetrics I=sim.bam O=p_wgs_ss.txt R=ref.fa SAMPLE_SIZE=500",
        };
        // Picard needs a sequence dictionary beside the reference, so the samtools step prepares
        // ref.dict for the tools. Calling Data::get() here makes sure that ref.fa already has its
        // final bases.
        state.failure = runPicardTools(Data::get().path(), "samtools dict ref.fa -o ref.dict", tools);
        return state;
    }();
    return made;
}

// Our files of the main run (-t 8), made once.
const std::string& ourRun() {
    // The lambda returns a string, so it uses EXPECT: the ASSERT macros return without a value and
    // would not compile here. A failed run is reported in the test that happens to call first.
    static const std::string prefix = [] {
        const Data& data = Data::get();
        EXPECT_EQ(data.driver("-t 8 -r ref.fa -i sim.bam" + allAlgos("peer_")).status, 0);
        // The same algos on the lower-cased reference, written here so that the soft-mask test
        // finds its files ready.
        EXPECT_EQ(data.driver("-t 8 -r ref_masked.fa -i sim.bam" + allAlgos("masked_")).status, 0);
        EXPECT_EQ(data.driver("-t 8 -r ref.fa -i rf5.bam --algo InsertSizeMetricAlgo peer_rf5.txt").status, 0);
        return std::string("peer_");
    }();
    return prefix;
}

class PeerTest : public testing::Test {
protected:
    // A fatal failure in SetUp keeps googletest from running the test body, so the bodies can rely
    // on both sets of files having been requested.
    void SetUp() override {
        const PeerState& peer = peerOutputs();
        if (peer.missing) FAIL() << "PicardCommandLine or samtools missing";
        // Compared with "" so that the logs of the failed tools are printed in the message.
        ASSERT_EQ(peer.failure, "");
        prefix_ = ourRun();
    }
    // Table 0 is the metrics table and table 1 the histogram, where an algo writes one. A missing
    // table makes at() throw, which googletest reports as a failure of that test.
    Table ours(const std::string& stem, size_t table = 0) const {
        return ourTables(Data::get().file(prefix_ + stem + ".txt")).at(table);
    }
    // The section is the title line that starts a block in a Picard file; histograms need "##
    // HISTOGRAM".
    Table peer(const std::string& stem, const std::string& section = "## METRICS") const {
        return picardTable(Data::get().file("p_" + stem + ".txt"), section);
    }
    // Our single-row table against the peer's, every shared column.
    void expectSingleRow(const std::string& stem) const {
        // expectSameColumns pairs rows by a key column, which a single-row table lacks. Both
        // copies get a KEY column with the same value "all", so their rows meet.
        Table a = ours(stem), b = peer(stem);
        // Checked before rows[0] is touched. More than one row would also give several rows the
        // same key.
        ASSERT_EQ(a.rows.size(), 1u);
        ASSERT_EQ(b.rows.size(), 1u);
        a.columns.push_back("KEY");
        a.rows[0].push_back("all");
        b.columns.push_back("KEY");
        b.rows[0].push_back("all");
        expectSameColumns(a, b, "KEY");
    }

    // Set to "peer_" by SetUp. Despite the word, it marks our files; those of the peer start with
    // "p_".
    std::string prefix_;
};

TEST_F(PeerTest, QualityYield) {
    expectSingleRow("qy");
    expectSingleRow("qy_all");
}

TEST_F(PeerTest, BaseDistributionByCycle) {
    for (const char* stem : {"bd", "bd_pf"}) {
        // Rows keyed by read end and cycle.
        auto keyed = [](Table t) {
            t.columns.push_back("KEY");
            // The cycle alone is not unique, because it repeats for each read end. End 2 and cycle
            // 17 give the key "2/17".
            for (auto& row : t.rows) row.push_back(row.at(0) + "/" + row.at(1));
            return t;
        };
        expectSameColumns(keyed(ours(stem)), keyed(peer(stem)), "KEY");
    }
}

TEST_F(PeerTest, MeanQualityByCycleAndQualityDistribution) {
    // The peer writes these two results as histograms, while ours are the first table of the file,
    // hence the different sections.
    expectSameColumns(ours("mq"), peer("mq", "## HISTOGRAM"), "CYCLE");
    expectSameColumns(ours("qd"), peer("qd", "## HISTOGRAM"), "QUALITY");
}

TEST_F(PeerTest, AlignmentSummaryPerCategory) {
    expectSameColumns(ours("aln"), peer("aln"), "CATEGORY");
    expectSameColumns(ours("aln_ad"), peer("aln_ad"), "CATEGORY");
}

TEST_F(PeerTest, InsertSizePerOrientationAndHistogram) {
    // "rf5" adds the input whose second orientation sits on the 5 percent boundary.
    for (const char* stem : {"is", "rf5"}) {
        expectSameColumns(ours(stem), peer(stem), "PAIR_ORIENTATION");
        expectSameColumns(ours(stem, 1), peer(stem, "## HISTOGRAM"), "insert_size");
        // Full equality of the titles, order included, so an orientation that one side drops or
        // adds shows up here as a missing or extra column.
        EXPECT_EQ(ours(stem, 1).columns, peer(stem, "## HISTOGRAM").columns) << stem;
    }
}

// The READ_GROUP entries are left out: for a group without PU the peer
// names its entry "unknown" (joining all such groups into one), ours
// falls back to the group's ID.
bool readGroupRow(const std::vector<std::string>& row) {
    // Column 0 is the accumulation level. The test for an empty row comes first, so row[0] is not
    // read from a row without cells.
    return !row.empty() && row[0] == "Read Group";
}

// Rows keyed by level, use, GC and the level's value; the peer's rows
// without windows are left out.
Table gcKeyed(Table t) {
    // Finds a column by its title. An unknown title records a failure and returns 0, so the caller
    // can go on with a valid index as long as rows have cells.
    const auto column = [&](const std::string& name) {
        for (size_t i = 0; i < t.columns.size(); ++i)
            if (t.columns[i] == name) return i;
        ADD_FAILURE() << "no column " << name;
        return size_t(0);
    };
    const size_t windows = column("WINDOWS");
    std::vector<std::vector<std::string>> kept;
    for (auto& row : t.rows) {
        // The length test comes first and protects the indexing after it. Rows with "0" windows
        // are dropped from both tables, so it does not matter which side prints them.
        if (row.size() < t.columns.size() || row[windows] == "0" || readGroupRow(row)) continue;
        // Columns 0 to 2 are level, use and GC; 8 to 10 hold the sample, library and read group.
        // Slashes are written even around empty cells, so a value cannot move into its neighbour's
        // place in the key.
        row.push_back(row[0] + "/" + row[1] + "/" + row[2] + "/" + row[8] + "/" + row[9] + "/" + row[10]);
        kept.push_back(row);
    }
    t.rows = kept;
    // Added after the loop on purpose: the loop compares row lengths with the number of titles,
    // and one more title would make rows of the normal length look too short and drop them.
    t.columns.push_back("KEY");
    return t;
}

// Summary rows keyed by level, use and the level's value.
Table gcSummaryKeyed(Table t) {
    std::vector<std::vector<std::string>> kept;
    for (auto& row : t.rows) {
        // 14 is the highest index used in the key, so a row needs 15 cells.
        if (row.size() < 15 || readGroupRow(row)) continue;
        // The same idea as in gcKeyed without the GC part, since a summary has one row for each
        // level, use and group. The sample, library and read group are in columns 12 to 14 here.
        row.push_back(row[0] + "/" + row[1] + "/" + row[12] + "/" + row[13] + "/" + row[14]);
        kept.push_back(row);
    }
    t.rows = kept;
    t.columns.push_back("KEY");
    return t;
}

TEST_F(PeerTest, GcBiasDetailAndSummary) {
    // The empty string selects the plain "gc" and "gs" files, "_lv" those split by level and with
    // duplicates also ignored.
    for (const std::string level : {"", "_lv"}) {
        // Read directly and not through a stem of ALGOS, because the summary is the file named by
        // --summary.
        Table ourSummary = ourTables(Data::get().file(prefix_ + "gs" + level + ".txt")).at(0);
        expectSameColumns(gcKeyed(ours("gc" + level)), gcKeyed(peer("gc" + level)), "KEY");
        expectSameColumns(gcSummaryKeyed(ourSummary), gcSummaryKeyed(peer("gs" + level)), "KEY");
    }
}

// The soft-masked reference gives the same GC and WGS files as the
// upper-case one.
TEST_F(PeerTest, GcBiasAndWgsIgnoreSoftMasking) {
    for (const char* stem : {"gc", "gc_lv", "gs", "gs_lv", "wgs", "wgs_cap"})
        EXPECT_EQ(afterLine1(testkit::readFile(Data::get().file(prefix_ + stem + ".txt"))),
                  afterLine1(testkit::readFile(Data::get().file(std::string("masked_") + stem + ".txt"))))
            << stem;
}

// The summary row (every column ours has) and the histogram rows by
// coverage, for each option variant against the peer's matching settings.
TEST_F(PeerTest, WgsSummaryAndHistogram) {
    for (const char* stem : {"wgs", "wgs_cap", "wgs_unp", "wgs_mq", "wgs_ss"}) {
        // The helpers fail without knowing the variant; the trace adds its stem to their messages.
        SCOPED_TRACE(stem);
        Table a = ours(stem), b = peer(stem);
        ASSERT_EQ(a.rows.size(), 1u);
        ASSERT_EQ(b.rows.size(), 1u);
        // Ours prints five significant digits.
        for (std::string& value : b.rows[0]) {
            char* end = nullptr;
            const double v = strtod(value.c_str(), &end);
            char text[64];
            snprintf(text, sizeof text, "%.5g", v);
            // Only cells with a decimal point that parse to their last character are replaced.
            // Whole numbers stay as text, since %.5g would turn 1234567 into 1.2346e+06.
            if (value.find('.') != std::string::npos && !*end) value = text;
        }
        // The same constant key as in expectSingleRow, which is not used here because the peer's
        // row has to be rounded first.
        for (Table* t : {&a, &b}) {
            t->columns.push_back("KEY");
            t->rows[0].push_back("all");
        }
        expectSameColumns(a, b, "KEY");
        // Histogram counts are compared as they are, without rounding, one row for each coverage
        // value.
        expectSameColumns(ours(stem, 1), peer(stem, "## HISTOGRAM"), "coverage");
    }
}

}  // namespace
