// TNsv through the driver on the kit's small tumor-normal set: the evidence
// files against pysam and truth oracles (evidence_oracle.py) with delly as a
// peer report, the same files at any thread count, window and shard split,
// the failures, and the help text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/DriverRun.h"
#include "support/TestSupport.h"

namespace {

using testkit::runDriver;
using testkit::shellIn;

// The order fixes the indices of records(): 0 is the data file, 1 the mate file.
const char* const FILES[] = {"data.vcf.gz", "mate.vcf.gz"};

// run() writes both evidence files into a caller's directory; records() reads them back for
// comparing runs with each other, while oracle() hands them to the Python script for checking
// against the inputs.
class TNsvDriver : public testing::Test {
protected:
    void SetUp() override {
        sim_ = testkit::simSet("small");
        if (sim_.empty() || !testkit::haveTool("bcftools") || !testkit::haveTool("samtools"))
            FAIL() << "no simulation set, bcftools or samtools";
    }
    // The driver options with the set's reference and both BAMs.
    std::string inputs() const {
        return " -r " + sim_ + "/ref.fa -i " + sim_ + "/tumor.bam -i " + sim_ + "/normal.bam";
    }
    // A run writing data.vcf.gz and mate.vcf.gz into `dir`.
    testkit::DriverRun run(const testkit::TempDir& dir, const std::string& driverOptions) const {
        // The evidence names are built with dir.file(), while the closing "ev" is the positional
        // output that TNsv insists on.
        return runDriver(dir.path(), driverOptions + inputs() +
                                         " --algo TNsv --tumor_sample tumor --normal_sample normal --data_tmp_output " +
                                         dir.file("data.vcf.gz") + " --mate_tmp_output " + dir.file("mate.vcf.gz") +
                                         " ev");
    }
    // The data lines of both files.
    static std::vector<std::string> records(const testkit::TempDir& dir) {
        std::vector<std::string> out;
        // Header lines are removed, so that the parts of sharded runs can be joined. `|| true`
        // keeps a file without records from counting as a failed command, as grep then exits with
        // 1.
        for (const char* file : FILES)
            out.push_back(shellIn(dir.path(), std::string("bgzip -dc ") + file + " | grep -v '^#' || true"));
        return out;
    }
    // The oracle's verdict: its output, with a failure when it finds faults.
    static void oracle(const testkit::TempDir& dir, const std::string& arguments) {
        // TNSV_ORACLE is joined to its neighbours as an adjacent literal, so the build must define
        // it as a quoted string.
        const testkit::CommandResult r =
            testkit::runCommand("cd '" + dir.path() + "' && /usr/bin/python3 " TNSV_ORACLE " " + arguments);
        // Not fatal, so one failing check does not hide the results of the next ones. The output
        // is printed on success too, which is how the figures get into the log.
        EXPECT_EQ(r.status, 0) << arguments << "\n" << r.output;
        std::cout << r.output;
    }

    std::string sim_;
};

// Checks the container first (index, BGZF integrity, parsing by bcftools, sort order), then the
// contents: mate pairs against both BAMs, depths against samtools, and clips against the simulated
// set.
TEST_F(TNsvDriver, EvidenceAgainstOracles) {
    testkit::TempDir dir;
    const testkit::DriverRun r = run(dir, "-t 8");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* file : FILES) {
        SCOPED_TRACE(file);
        EXPECT_TRUE(testkit::pathExists(dir.file(std::string(file) + ".tbi")));
        // bgzip -t prints nothing for an intact file, so "ok" appears only through its zero exit
        // status.
        EXPECT_EQ(shellIn(dir.path(), std::string("bgzip -t ") + file + " && echo ok"), "ok\n");
        EXPECT_EQ(testkit::runCommand("bcftools view -H " + dir.file(file) + " > /dev/null 2>&1").status, 0);
        oracle(dir, std::string("sorted ") + file);
    }
    oracle(dir, "pairs mate.vcf.gz tumor " + sim_ + "/tumor.bam " + sim_ + "/normal.bam");
    // Must come before the depth check, which reads depth.tsv. -a also writes positions with no
    // coverage, -J counts reads with a deletion there, and the zero thresholds keep low-quality
    // bases and reads.
    shellIn(dir.path(), "samtools depth -a -J -Q 0 -q 0 -G UNMAP,QCFAIL,DUP " + sim_ + "/tumor.bam > depth.tsv");
    oracle(dir, "depth data.vcf.gz depth.tsv");
    // delly calls the same inputs as a peer: a report, no gate.
    std::string delly;
    // The && runs delly only when it is installed. On success the name is added with a leading
    // space as one more argument; otherwise the string stays empty and the oracle gets no peer
    // file.
    if (testkit::haveTool("delly") &&
        testkit::runCommand("cd '" + dir.path() + "' && OMP_NUM_THREADS=2 delly call -g " + sim_ +
                            "/ref.fa -o delly.bcf " + sim_ + "/tumor.bam " + sim_ + "/normal.bam > delly.log 2>&1")
                .status == 0)
        delly = " delly.bcf";
    else
        std::cout << "peer: delly is not installed or failed; no peer report\n";
    oracle(dir, "clips data.vcf.gz " + sim_ + delly);
}

// The same files at one and eight threads and with small shards and windows;
// two sharded runs split at a shard boundary give the records in two parts.
TEST_F(TNsvDriver, SameEvidenceInEveryRun) {
    // The single-threaded run is the reference for all the others.
    testkit::TempDir base;
    ASSERT_EQ(run(base, "-t 1").status, 0);
    const std::vector<std::string> expected = records(base);
    // Two empty files would compare equal in every run, so both must hold records first.
    ASSERT_FALSE(expected[0].empty());
    ASSERT_FALSE(expected[1].empty());
    // The second setting changes only how the work is divided, so any record lost or doubled at a
    // window edge shows up as a difference.
    for (const char* options : {"-t 8", "-t 8 --traverse_param 20000/500"}) {
        SCOPED_TRACE(options);
        testkit::TempDir dir;
        ASSERT_EQ(run(dir, options).status, 0);
        EXPECT_EQ(records(dir), expected);
    }
    std::vector<std::string> joined(2);
    // The cut after 60000 falls on a multiple of the 20000 step (3 x 20000), and the second run
    // starts at 60001, so no position is covered twice or left out between them. The parts must be
    // listed in reference order, because their records are appended and compared with the unsplit
    // run as plain text.
    for (const char* shards : {"--shard chr1:1-60000", "--shard chr1:60001-100000 --shard chr2 --shard chr3"}) {
        testkit::TempDir dir;
        const testkit::DriverRun r = run(dir, std::string("-t 8 --traverse_param 20000/500 ") + shards);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> part = records(dir);
        for (size_t i = 0; i < 2; ++i) joined[i] += part[i];
    }
    EXPECT_EQ(joined, expected);
}

// `name` becomes the suffix of the gtest name, so it must be unique and made of letters, digits or
// underscores.
struct FailureCase {
    const char* name;
    const char* arguments;  // with {set} for the set folder; --data_tmp_output and --mate_tmp_output appended
    int status;
    const char* line;
};

// Bad arguments and inputs end with status 1; only the non-traversal case ends with 255. A leading
// {in} stands for the reference and both BAMs, and rows that leave out one of these inputs spell
// theirs out with {set}.
const FailureCase FAILURES[] = {
    {"NoOutput", "{in} --algo TNsv --tumor_sample tumor --normal_sample normal", 1, "TNsv: missing output file"},
    {"ExtraArgument", "{in} --algo TNsv --tumor_sample tumor --normal_sample normal ev more", 1,
     "TNsv: extra argument after output"},
    {"NoReference", "-i {set}/tumor.bam --algo TNsv --tumor_sample tumor ev", 1, "Error: TNsv: Missing reference"},
    {"NoReads", "-r {set}/ref.fa --algo TNsv --tumor_sample tumor ev", 1, "Error: TNsv: Missing bam input"},
    {"NoReferenceNoReads", "--algo TNsv --tumor_sample tumor ev", 1, "Error: TNsv: Missing reference and bam input"},
    {"UnmatchedSample", "{in} --algo TNsv --tumor_sample tumor ev", 1, "TNsv: unmatched sample name"},
    {"NoTumorReadGroup",
     "-r {set}/ref.fa -i {set}/normal.bam --algo TNsv --tumor_sample tumor --normal_sample normal ev", 1,
     "TNsv: tumor sample id not initialized"},
    {"NoNormalReadGroup",
     "-r {set}/ref.fa -i {set}/tumor.bam --algo TNsv --tumor_sample tumor --normal_sample normal ev", 1,
     "TNsv: normal sample id not initialized"},
    {"UnknownOption", "{in} --algo TNsv --tumor_sample tumor --normal_sample normal --no_such 1 ev", 1,
     "TNsv: unknown option "},
    {"SynModeStandAlone", "{in} --algo TNsv --tumor_sample tumor --normal_sample normal --syn_mode 1 ev", 1,
     "TNsv: unknown option "},
    {"MinIsizeStandAlone", "{in} --algo TNsv --tumor_sample tumor --normal_sample normal --min_isize -100 ev", 1,
     "TNsv: unknown option "},
    {"BadReadFlagMask", "{in} --algo TNsv --tumor_sample tumor --normal_sample normal --read_flag_mask bogus ev", 1,
     "Error: read_flag_mask: Invalid value \"bogus\""},
    {"MapqNotANumber", "{in} --algo TNsv --tumor_sample tumor --normal_sample normal --min_maq_sv abc ev", 1,
     "Error: TNsv: Invalid min_maq_sv value abc."},
    {"MapqOverflow", "{in} --algo TNsv --tumor_sample tumor --normal_sample normal --min_maq_sv 99999999999 ev", 1,
     "Error: TNsv: min_maq_sv value 99999999999 is out of range [-2147483648, 2147483647]."},
    {"Passthru", "{in} --passthru --algo TNsv --tumor_sample tumor --normal_sample normal ev", 255,
     "Algo TNsv does not support non-traversal mode"},
};

class TNsvFailures : public testing::TestWithParam<FailureCase> {};

// Expands a row into a command line, runs it in an empty directory, and expects the status, the
// message and no evidence file.
TEST_P(TNsvFailures, StatusLineAndNoEvidence) {
    const std::string sim = testkit::simSet("small");
    if (sim.empty()) FAIL() << "no simulation set";
    const FailureCase& c = GetParam();
    std::string arguments = c.arguments;
    const std::string in = "-r {set}/ref.fa -i {set}/tumor.bam -i {set}/normal.bam";
    // {in} has to be expanded before {set}, because its replacement contains {set} itself. It is
    // recognised only at the start of the arguments.
    if (arguments.rfind("{in}", 0) == 0) arguments.replace(0, 4, in);
    // Each pass replaces one {set} and searches again from the beginning, until none is left.
    for (size_t at; (at = arguments.find("{set}")) != std::string::npos;) arguments.replace(at, 5, sim);
    testkit::TempDir dir;
    // 11 is the length of "--algo TNsv", so the options go in directly behind it: after the
    // algorithm name, to be read as its own, and before the positional output.
    const size_t algo = arguments.find("--algo TNsv") + 11;
    arguments.insert(algo,
                     " --data_tmp_output " + dir.file("data.vcf.gz") + " --mate_tmp_output " + dir.file("mate.vcf.gz"));
    const testkit::DriverRun r = runDriver(dir.path(), arguments);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(r.hasLine(c.line)) << r.err;
    // The patterns also catch index files and temporary files named after the evidence, so a
    // failing run must remove those or not create them. find exits with 0 without a match, so no
    // `|| true` is needed.
    EXPECT_EQ(shellIn(dir.path(), "find . -name '*data*' -o -name '*mate*'"), "");
}

INSTANTIATE_TEST_SUITE_P(Run, TNsvFailures, testing::ValuesIn(FAILURES),
                         [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// The help is looked for on standard error, where both the usage and the list of algorithms are
// expected.
TEST(TNsvHelp, UsageAndListed) {
    testkit::TempDir dir;
    const testkit::DriverRun usage = runDriver(dir.path(), "--help algo TNsv");
    EXPECT_TRUE(usage.hasLine("Usage for TNsv:")) << usage.err;
    EXPECT_TRUE(
        usage.hasLine("  driver -r reference.fasta -i tumor.bam [-i normal.bam] [driver_options] --algo TNsv "
                      "--tumor_sample NAME [--normal_sample NAME] [algo_options] output"))
        << usage.err;
    // The "--" in front makes each option count for itself: "--min_read_support" is not found
    // inside "--init_min_read_support".
    for (const char* option : {"normal_sample", "tumor_sample", "max_locus_gap", "min_read_support", "max_seq_padding",
                               "min_mut_len", "init_min_read_support", "min_maq_sv", "data_tmp_output",
                               "bam_tmp_output", "mate_tmp_output", "read_flag_mask"})
        EXPECT_NE(usage.err.find("--" + std::string(option)), std::string::npos) << option;
    const testkit::DriverRun list = runDriver(dir.path(), "--help algo");
    EXPECT_NE(list.err.find("VErad"), std::string::npos) << list.err;
    // The surrounding newlines and the indent demand an entry of its own, not a mention of TNsv
    // within other text.
    EXPECT_NE(list.err.find("\n  TNsv\n"), std::string::npos) << list.err;
}

}  // namespace
