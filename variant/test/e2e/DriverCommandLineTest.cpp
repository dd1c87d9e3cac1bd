// The driver's command-line failures and help topics, run as a user would.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "algo/AlgoRegistry.h"
#include "e2e/E2EFixture.h"
#include "support/TestSupport.h"

namespace {

using e2e::DriverRun;
using e2e::Fixture;

// One invocation and what it must produce. The args text is pasted into a shell command by
// Fixture::driver, so the shell splits it into words and bare names such as in.bam resolve inside
// the fixture directory. The default on alsoLine lets a row stop after firstLine.
struct Case {
    const char* name;
    const char* args;
    int status;
    // Expected first non-empty line of standard error; "%D" stands for the
    // driver path, a trailing '*' makes it a prefix.
    const char* firstLine;
    // A further line standard error must hold (null: none).
    const char* alsoLine = nullptr;
};

// Replaces each "%D" and resumes the search behind the inserted path, so a path that itself holds
// "%D" is not expanded again and the loop ends. With "/b/driver", "Usage: %D [options]" matches at
// 7, the two characters become nine, and the next search starts at 16.
std::string expand(std::string text, const std::string& driver) {
    for (size_t at = text.find("%D"); at != std::string::npos; at = text.find("%D", at + driver.size()))
        text.replace(at, 2, driver);
    return text;
}

class DriverFailureTest : public ::testing::TestWithParam<Case> {};

// Checks the status, the first message and the optional further line with EXPECT, so one run
// reports every mismatch of a row, each with the full standard error attached.
TEST_P(DriverFailureTest, StatusAndMessage) {
    const Fixture* fixture = Fixture::get();
    // FAIL returns from the test body, so the uses of fixture below are reached only with a built
    // fixture.
    if (!fixture) FAIL() << "samtools missing";
    const Case& c = GetParam();
    const DriverRun run = fixture->driver(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    std::string expected = expand(c.firstLine, fixture->driverPath);
    const std::string first = run.firstErrLine();
    // The emptiness test must come first, because back() on an empty string is undefined. A lone
    // "*" shrinks to an empty prefix and accepts whatever the first line is, even none; "cmdline:
    // *" leaves the nine characters "cmdline: " to compare.
    if (!expected.empty() && expected.back() == '*') {
        expected.pop_back();
        // substr clamps its length, so a first line shorter than the prefix compares unequal
        // instead of throwing.
        EXPECT_EQ(first.substr(0, expected.size()), expected) << run.err;
    } else {
        EXPECT_EQ(first, expected) << run.err;
    }
    // This line is compared whole and at any position in standard error; a trailing '*' has no
    // special meaning here, unlike in firstLine.
    if (c.alsoLine) {
        EXPECT_TRUE(run.hasErrLine(expand(c.alsoLine, fixture->driverPath))) << run.err;
    }
}

// The path is known only once the fixture is built, so the text keeps "%D" until the test expands
// it. It may stand in either message column, since both go through expand.
const char* const USAGE = "Usage: %D [options] --algo <algo_name> [algo_options]";

// Rows expected to fail share the output name o.bam, while the two that write a file successfully
// use names of their own, m512.bam and rg.bam. The statuses 1 and 255 are told apart, so a failure
// that moves from one exit code to the other breaks its row. The range rows pick values by size: a
// padding of 2000000000 still fits a signed 32-bit integer but exceeds the limit of 100000000,
// while a capacity of 4000000000 does not fit one.
const Case CASES[] = {
    {"NoArguments", "", 0, USAGE, "  driver --help read_flag_bits"},
    {"HelpAlone", "--help", 0, USAGE},
    {"HelpAlgo", "--help algo", 0, "Available algos:", "  ReadWriter"},
    {"HelpAlgoUsage", "--help algo ReadWriter", 0, "Usage for ReadWriter:", "Options for ReadWriter:"},
    // Unlisted algos are left out of the list but print their usage by name.
    {"HelpEvaluatorAndSvUsage", "--help algo VariantEvaluator TNsv", 0, "Usage for VariantEvaluator:",
     "Usage for TNsv:"},
    {"HelpModeSegment", "--help --algo ReadWriter --algo", 0, "Usage for ReadWriter:", "Missing algo name"},
    {"HelpReadFlagBits", "--help read_flag_bits", 0, "          abbr\tflag\tdescr"},
    {"HelpReadFilter", "--help read_filter", 0, "Available read filters:"},
    {"HelpCramRead", "--help cram_read_options", 0,
     "supported cram read options as key/value pairs, separated by \",\":", "  decode_md:   1/0 (default: 1)"},
    {"HelpCramWrite", "--help cram_write_options", 0,
     "supported cram write options as key/value pairs, separated by \",\":", "  version:     2.1, 3.0 (default: 3.0)"},
    {"UnknownTopic", "--help nothing_here", 1, "Unknown --help nothing_here", "  driver --help algo"},
    {"QueryErrorFormat", "--query_error_format", 0, "*"},
    {"ThreadCountZero", "-t 0 -r ref.fa -i in.bam --algo ReadWriter o.bam", 1,
     "Invalid thread count 0: a whole number from 1 to *"},
    {"ThreadCountTrailingText", "-t 4x -r ref.fa -i in.bam --algo ReadWriter o.bam", 1,
     "Invalid thread count 4x: a whole number from 1 to *"},
    {"ThreadCountAboveWhatStarts", "-t 100000 -r ref.fa -i in.bam --algo ReadWriter o.bam", 1,
     "Invalid thread count 100000: a whole number from 1 to *"},
    {"PaddingNotANumber", "--interval_padding 12abc -i in.bam --algo ReadWriter o.bam", 1,
     "Error: driver: invalid interval_padding value \"12abc\", a whole number from -100000000 to 100000000 "
     "expected"},
    {"PaddingBeyondLimit", "--interval_padding 2000000000 -i in.bam --algo ReadWriter o.bam", 1,
     "Error: driver: invalid interval_padding value \"2000000000\", a whole number from -100000000 to 100000000 "
     "expected"},
    {"SchedulerCapacityNegative", "--scheduler_capacity -1 -i in.bam --algo ReadWriter o.bam", 1,
     "Error: driver: invalid scheduler_capacity value \"-1\", a whole number from 0 to 100000000 expected"},
    {"SchedulerCapacityBeyondLimit", "--scheduler_capacity 4000000000 -i in.bam --algo ReadWriter o.bam", 1,
     "Error: driver: invalid scheduler_capacity value \"4000000000\", a whole number from 0 to 100000000 expected"},
    {"MemoryCapacity512m", "--scheduler_memory_capacity 512m -r ref.fa -i in.bam --algo ReadWriter m512.bam", 0,
     "cmdline: %D --scheduler_memory_capacity 512m -r ref.fa -i in.bam --algo ReadWriter m512.bam"},
    {"MemoryCapacity5x", "--scheduler_memory_capacity 5x -r ref.fa -i in.bam --algo ReadWriter o.bam", 1,
     "Invalid scheduler_memory_capacity 5x"},
    // 2^50 bytes: above any machine this runs on, so the cap would hold nothing back.
    {"MemoryCapacityAboveMachine", "--scheduler_memory_capacity 1048576G -r ref.fa -i in.bam --algo ReadWriter o.bam",
     1, "Invalid scheduler_memory_capacity 1048576G: above this machine's memory of *"},
    {"BadStealPolicy", "--intra_traverse_group_steal_policy middle -i in.bam --algo ReadWriter o.bam", 1,
     "Invalid --intra_traverse_group_steal_policy middle, first/last/random expected"},
    {"PassthruWithShard", "--passthru --shard chr1 -r ref.fa -i in.bam --algo ReadWriter o.bam", 1,
     "Non-sharded mode with --shard options"},
    {"StdinInput", "-i - --algo ReadWriter o.bam", 1, "driver: Don't support \"-\" as input file name"},
    {"ExtraWord", "-r ref.fa stray -i in.bam --algo ReadWriter o.bam", 1, "driver: extra argument \"stray\""},
    {"NoAlgo", "-r ref.fa -i in.bam", 1, "Please specify at least one algo.", USAGE},
    {"AlgoAlone", "-r ref.fa -i in.bam --algo", 1, "cmdline: *", "Missing algo name"},
    {"UnknownAlgo", "-r ref.fa -i in.bam --algo NoSuchAlgo o.bam", 1, "cmdline: *", "Unknown algo NoSuchAlgo"},
    {"ContigOrder", "-r ref.fa -i reordered.bam --algo ReadWriter o.bam", 1, "cmdline: *",
     "Contigs in bam file reordered.bam are not in the same order as the reference contigs. The input bam file "
     "need be sorted in the reference order."},
    {"QualCalMissingTable", "-q table.txt -i in.bam --algo ReadWriter o.bam", 255, "*",
     "Error: QualCal failed to load table file table.txt"},
    {"QualCalBadParameter", "-q table.txt,foo=1 -i in.bam --algo ReadWriter o.bam", 1,
     "QualCalFilter: Unknown param foo", "Error: Invalid QualCal table \"table.txt,foo=1\""},
    {"HelpQualCalFilter", "--help read_filter QualCalFilter", 0,
     "QualCalFilter option:", "  --read_filter QualCalFilter,use_oq=true"},
    {"BadReadFilter", "--read_filter NoSuchFilter -i in.bam --algo ReadWriter o.bam", 1, "*",
     "Error: Invalid read filter string \"NoSuchFilter\""},
    {"IntervalOfUnknownContig", "-i in.bam --interval chrX:1-100 --algo ReadWriter o.bam", 1, "cmdline: *",
     "Error: Interval chrX:1-100 names contig chrX, which is in no input and not in the reference"},
    {"IntervalNotInReference", "-r ref.fa -i in.bam --interval chr1:1-10,chrX --algo ReadWriter o.bam", 1, "cmdline: *",
     "The contigs in the interval list don't match the reference"},
    {"ShardDiscontinuity", "--shard chr1:1-100 --shard chr2 -r ref.fa -i in.bam --algo ReadWriter o.bam", 1,
     "cmdline: *", "Discontinuity between shard chr1:1-100 and chr2:1-4294967295"},
    {"BadTraverseParam", "--traverse_param 0/100 -r ref.fa -i in.bam --algo ReadWriter o.bam", 1,
     "Invalid --traverse_param 0/100, shard size and window step must be positive"},
    {"WindowStepBeyondLimit", "--traverse_param 1000000/20000000 -r ref.fa -i in.bam --algo ReadWriter o.bam", 1,
     "Invalid --traverse_param 1000000/20000000, window step above the limit of 10000000 bases"},
    {"ReplaceRgAfterLastInput", "-r ref.fa -i in.bam --replace_rg rg1=ID:rgX --algo ReadWriter rg.bam", 0,
     "Error: Warning: No input BAM is after option --replace_rg rg1=ID:rgX"},
    {"ReadWriterWithoutOutput", "-i in.bam --algo ReadWriter", 1, "cmdline: *", "ReadWriter: missing output file"},
    {"ReadWriterExtraOutput", "-i in.bam --algo ReadWriter a.bam b.bam", 1, "cmdline: *",
     "ReadWriter: extra argument after output"},
    {"ReadWriterWithoutInput", "--algo ReadWriter o.bam", 1, "cmdline: *", "Error: ReadWriter: Missing bam input"},
    {"ReadWriterBadFormat", "-i in.bam --algo ReadWriter --output_format sam o.bam", 255, "cmdline: *",
     "ReadWriter: Invalid output_format sam"},
    {"ReadWriterCramOutputWithoutReference", "-i in.bam --algo ReadWriter o.cram", 255, "cmdline: *",
     "Error: CramWriter: cram output requires reference"},
};

// Each row becomes a separate test, such as
// Invocations/DriverFailureTest.StatusAndMessage/NoArguments. GoogleTest requires these name
// suffixes to be unique, non-empty and made only of ASCII letters, digits and underscores, which
// binds the first column of the table.
INSTANTIATE_TEST_SUITE_P(Invocations, DriverFailureTest, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A thread count within the limit that the system will not start (here the
// address space is too small for the stacks) is refused before the pass
// with the system's reason. The sanitizers reserve more address space than
// the limit leaves, so their builds cannot run this case.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST(DriverThreadCountTest, CountTheSystemRefusesNamesTheReason) {
    // The fixture supplies ref.fa and in.bam, so the run has valid inputs and the thread count is
    // what stops it.
    const Fixture* fixture = Fixture::get();
    if (!fixture) GTEST_SKIP() << "samtools missing";
    // The subshell confines the address space limit to the driver, and echo directly after it
    // captures the driver's own status before the pipe. The limit is in KiB, about 1.4 GiB, while
    // 512 threads with the usual 8 MiB stacks would need 4 GiB. The grep drops indented lines and
    // those starting with lower-case words and a colon, such as "cmdline: ", but keeps the
    // capitalised error and the status line, which has no colon.
    const std::string out = fixture->shell(
        "rm -rf tq && mkdir tq && (ulimit -v 1500000; TMPDIR=tq BREVANTO_TMPDIR= '" + fixture->driverPath +
        "' -t 512 -r ref.fa -i in.bam --algo ReadWriter tq/o.bam 2>&1; echo status $?) | "
        "grep -v '^ \\|^[a-z ]*: '; ls -A tq");
    // The expected text ends right after the status, so ls must print nothing: tq served as both
    // temporary and output directory, and neither a partial output nor a run directory may remain
    // there.
    EXPECT_EQ(out,
              "Invalid thread count 512: the system refused to start that many threads (Resource temporarily "
              "unavailable)\nstatus 1\n");
}
#endif

// A -q run over a table whose read group the input has without a platform:
// the reads pass unchanged, with the warnings.
TEST(DriverQualCalTest, TableOfAnotherPlatformChangesNothing) {
    const Fixture* fixture = Fixture::get();
    if (!fixture) FAIL() << "samtools missing";
    // Takes the second field of the first @RG line and cuts the three characters "ID:", so
    // "ID:rg1" gives "rg1". The exit stops after one read group.
    const std::string rg = fixture->shell("samtools view -H in.bam | awk -F'\\t' '/^@RG/ {print substr($2, 4); exit}'");
    // Must stop the test here, since size() - 1 below would wrap around on an empty string.
    ASSERT_FALSE(rg.empty());
    // Drops the newline that ends the shell output, which would otherwise split the table row
    // built from this id.
    const std::string id = rg.substr(0, rg.size() - 1);
    // The only data row sits in RecalTable0 and carries the id just read, so the table does name a
    // read group of the input. The fixture's header gives that group an ID and a sample but no
    // platform, which is the mismatch under test. The other tables are present but have no rows.
    testkit::writeFile(fixture->file("qtable.txt"),
                       "#:BREVANTO_QCAL_TABLE.V1:5\n#:BREVANTO_QCAL_TABLE:2:0;\n#:BREVANTO_QCAL_TABLE:Arguments:\n"
                       "Argument\tValue\n\n#:BREVANTO_QCAL_TABLE:3:0\n#:BREVANTO_QCAL_TABLE:Quantized:\n"
                       "QualityScore\tCount\tQuantizedScore\n\n#:BREVANTO_QCAL_TABLE:6:1\n"
                       "#:BREVANTO_QCAL_TABLE:RecalTable0:\ncolumns\n" + id +
                       "\tM\t20.0000\t25.0000\t10000\t100.00\n\n#:BREVANTO_QCAL_TABLE:6:0\n"
                       "#:BREVANTO_QCAL_TABLE:RecalTable1:\ncolumns\n\n#:BREVANTO_QCAL_TABLE:8:0\n"
                       "#:BREVANTO_QCAL_TABLE:RecalTable2:\ncolumns\n\n");
    const DriverRun run = fixture->driver("-q qtable.txt -i in.bam --algo ReadWriter q.bam");
    // The comparison below needs a finished q.bam, so a failed run ends the test here.
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.hasErrLine("Warning: none of the QualCal tables is applicable to the input BAM files")) << run.err;
    // Columns 1 to 11 are the mandatory SAM fields, with the base qualities last, so a single
    // recalibrated quality would change the sum. Optional tags are left out, and sorting makes the
    // record order irrelevant.
    EXPECT_EQ(fixture->shell("samtools view q.bam | cut -f 1-11 | sort | md5sum"),
              fixture->shell("samtools view in.bam | cut -f 1-11 | sort | md5sum"));
}

// The "algo" topic lists exactly the listed algos of every registration the
// driver links (this test links the same registration libraries).
TEST(DriverHelpTest, AlgoTopicListsEveryAlgo) {
    const Fixture* fixture = Fixture::get();
    if (!fixture) FAIL() << "samtools missing";
    const DriverRun run = fixture->driver("--help algo");
    ASSERT_EQ(run.status, 0);
    std::set<std::string> listed;
    bool inList = false;
    // Collects the indented block under the heading: the heading switches collection on, lines
    // starting with two spaces are names ("  ReadWriter" gives "ReadWriter"), and the first other
    // line ends the list. Indented text before the heading is ignored.
    for (const std::string& line : run.errLines()) {
        if (line == "Available algos:") {
            inList = true;
        } else if (inList && line.rfind("  ", 0) == 0) {
            listed.insert(line.substr(2));
        } else if (inList) {
            break;
        }
    }
    const std::vector<std::string> names = AlgoRegistry::listNames();
    // Without this check, an empty registry and an empty printed list would compare equal and the
    // test would pass having compared nothing.
    EXPECT_FALSE(names.empty());
    // Comparing sets ignores the order of the names but catches one missing from either side.
    EXPECT_EQ(listed, std::set<std::string>(names.begin(), names.end()));
}

// Before the run the driver prints the command line with URL credentials
// hidden; the run header follows, the resource summary ends the run.
TEST(DriverHelpTest, RunHeaderAndSummary) {
    const Fixture* fixture = Fixture::get();
    if (!fixture) FAIL() << "samtools missing";
    const DriverRun run = fixture->driver("-t 2 -r ref.fa -i in.bam --algo ReadWriter --bam_compression 1 hdr.bam");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = run.errLines();
    // Fatal because the fixed indexes and back() below are undefined on a list that is too short.
    ASSERT_GE(lines.size(), 4u);
    // Checks by position, since the command line has to come before everything else on standard
    // error.
    EXPECT_EQ(lines[0], "cmdline: " + fixture->driverPath +
                            " -t 2 -r ref.fa -i in.bam --algo ReadWriter --bam_compression 1 hdr.bam");
    EXPECT_EQ(lines[1], "sw version: brevanto-genomics-202010.04");
    EXPECT_TRUE(run.hasErrLine("algo: ReadWriter")) << run.err;
    bool threads = false;
    // Only the start of the line is fixed; what follows "max " is left open. rfind with position 0
    // is a starts-with test that looks nowhere else.
    for (const std::string& line : lines) threads = threads || line.rfind("threads: 2 max ", 0) == 0;
    EXPECT_TRUE(threads) << run.err;
    // The base count is the sum of the fixture's contigs, 20000 + 15000 + 5000, so it must change
    // whenever their lengths do.
    EXPECT_TRUE(run.hasErrLine("contig: 4 intervals 40000 bases")) << run.err;
    EXPECT_EQ(lines.back().rfind("overall: ", 0), 0u) << run.err;

    // The single quotes keep the shell from treating '?' as a pattern; the driver receives the URL
    // without them, so the expected line has none. The loopback host keeps the failing request on
    // this machine.
    const DriverRun secret = fixture->driver("-i 'https://user:pw@127.0.0.1:1/in.bam?sig=abc' --algo ReadWriter o.bam");
    EXPECT_EQ(secret.status, 1);
    EXPECT_EQ(secret.firstErrLine(),
              "cmdline: " + fixture->driverPath +
                  " -i https://<redacted>@127.0.0.1:1/in.bam?<redacted> --algo ReadWriter o.bam");
    // Searches all of standard error, because a later message about the failed input could repeat
    // the URL that the first line hides.
    EXPECT_EQ(secret.err.find("pw@"), std::string::npos);
    EXPECT_EQ(secret.err.find("sig=abc"), std::string::npos);
}

TEST(DriverHelpTest, JobTagInRunHeader) {
    const Fixture* fixture = Fixture::get();
    if (!fixture) FAIL() << "samtools missing";
    const DriverRun run = fixture->driver("-r ref.fa -i in.bam --algo ReadWriter tag.bam");
    // The baseline: a run through the plain helper, which sets no job tag, must not print the line
    // at all.
    EXPECT_FALSE(run.err.find("job tag: ") != std::string::npos);
    // Built by hand because the variable has to stand before the driver's path, where
    // Fixture::driver takes no text. The redirections work left to right: standard error goes to
    // the pipe first, then standard output is discarded; swapped, both would be discarded and grep
    // would see nothing.
    const std::string command =
        "BREVANTO_JOB_TAG=nightly-7 '" + fixture->driverPath +
        "' -t 1 -r ref.fa -i in.bam --algo ReadWriter tag.bam 2>&1 >/dev/null | grep '^job tag'";
    // The TMPDIR assignment joins the one already in front of the driver, so both reach the same
    // process. The dot is the fixture directory, since shell changes into it first.
    EXPECT_EQ(fixture->shell("TMPDIR=. " + command), "job tag: nightly-7\n");
}

}  // namespace
