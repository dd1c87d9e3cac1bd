// LocusCollector through the driver: the score file body against the
// oracle, its index, threads and window sizes, options, failures and the
// part files it must leave nowhere.
#include <dirent.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DedupFixture.h"
#include "support/DriverRun.h"
#include "support/TestSupport.h"

namespace {

using testkit::DriverRun;
using testkit::runDriver;
using testkit::shellIn;

// Names in `dir` that a run may leave behind: run directories ("job*") and
// part files (the output's name with "_" and six characters).
std::vector<std::string> leftovers(const std::string& dir, const std::string& output) {
    // A directory that can't be opened gives an empty list, which reads the same as nothing left
    // behind, so callers must pass one that exists.
    std::vector<std::string> found;
    DIR* d = opendir(dir.c_str());
    if (!d) return found;
    while (dirent* entry = readdir(d)) {
        const std::string name = entry->d_name;
        // rfind with position 0 tests for a prefix. The length check drops "." and ".." while
        // longer hidden names are still reported.
        if (name.rfind("job", 0) == 0 || name.rfind(output + "_", 0) == 0 || (name[0] == '.' && name.size() > 2))
            found.push_back(name);
    }
    closedir(d);
    return found;
}

// With -f, zcat passes plain text through, so this serves both .txt and .txt.gz outputs. grep
// exits with 1 when no line is left, and "|| true" turns an empty body into a normal result.
std::string body(const std::string& dir, const std::string& output) {
    return shellIn(dir, "(zcat -f " + output + " | grep -v '^#') || true");
}

// Each line with its running index (INFO field 5) removed.
std::string withoutIndex(const std::string& text) {
    // The whole line is split at ';', so the first field holds the leading columns together with
    // the first INFO number. The fifth field is then still the running index: "…145;4;q1" becomes
    // "…145;q1". Lines with fewer than five fields pass unchanged.
    std::string out;
    for (const std::string& line : testkit::splitText(text, '\n')) {
        std::vector<std::string> fields = testkit::splitText(line, ';');
        if (fields.size() > 4) fields.erase(fields.begin() + 4);
        for (size_t i = 0; i < fields.size(); ++i) out += (i ? ";" : "") + fields[i];
        out += "\n";
    }
    return out;
}

// Ends with the algo's name, so that what a test appends is taken as algo options and the output
// file, while driver options such as -t go in front.
const char* const RUN = "-r ref.fa -i sim.bam --algo LocusCollector";

// Pairs the driver's options with the oracle's spelling of the same settings. An empty oracle
// string asks for its defaults.
struct OracleCase {
    const char* name;
    const char* options;
    const char* oracle;
};

class ScoreFileOracle : public testing::TestWithParam<OracleCase> {};

TEST_P(ScoreFileOracle, BodyAndIndex) {
    DEDUP_FIXTURE_OR_SKIP();
    const OracleCase& c = GetParam();
    const std::string dir = fixture->dir();
    const std::string output = std::string(c.name) + ".txt.gz";
    const DriverRun r = runDriver(dir, std::string("-t 8 ") + RUN + " " + c.options + " " + output);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string expected = fixture->expectedBody(c.oracle);
    // Without this bound an empty oracle body would match an empty output and the case would prove
    // nothing.
    EXPECT_GT(expected.size(), 1000u);
    EXPECT_EQ(body(dir, output), expected);
    // BGZF with a tabix index that tabix reads.
    EXPECT_EQ(shellIn(dir, "od -An -tx1 -N4 " + output), " 1f 8b 08 04\n");
    ASSERT_TRUE(testkit::pathExists(fixture->file(output + ".tbi")));
    if (testkit::haveTool("tabix")) {
        // Asking for the contigs in reference order must give back the complete body, so no line
        // may be missing from the index.
        EXPECT_EQ(shellIn(dir, "tabix " + output + " chr1 chr2 chr3"), expected);
        // The awk filter prints the smallest position of the region only if it lies outside 1001
        // to 1500, so an empty output is the passing result.
        EXPECT_EQ(shellIn(dir, "tabix " + output +
                                   " chr2:1001-1500 | cut -f2 | sort -un | head -1 | "
                                   "awk '$1 < 1001 || $1 > 1500'"),
                  "");
    }
    EXPECT_EQ(leftovers(dir, output), std::vector<std::string>{});
}

// Reduction is on unless turned off, so "reduce1" needs no oracle option. "--fixmate" and "--fun
// fixmate" must agree with the same oracle run. In "ranges" the block size has no oracle
// counterpart, since it must not change the body.
INSTANTIATE_TEST_SUITE_P(
    LocusCollector, ScoreFileOracle,
    testing::Values(OracleCase{"reduce1", "--fun score_info", ""},
                    OracleCase{"reduce0", "--score_info_reduce 0", "--reduce 0"},
                    OracleCase{"fixmateOption", "--fixmate", "--fixmate"},
                    OracleCase{"funFixmate", "--fun fixmate", "--fixmate"}, OracleCase{"clip0", "--clip 0", "--clip 0"},
                    OracleCase{"ranges", "--readahead 100 --readbehind 50 --block_size 7",
                               "--readahead 100 --readbehind 50"},
                    OracleCase{"readahead", "--readahead 100 --pair_start_dist_thr 900", "--readahead 100 --dist 900"}),
    [](const testing::TestParamInfo<OracleCase>& info) { return std::string(info.param.name); });

TEST(LocusCollector, HeaderPlainTextThreadsAndWindows) {
    DEDUP_FIXTURE_OR_SKIP();
    const std::string dir = fixture->dir();
    // One thread and eight, compressed and plain, and finally small traversal windows. The first
    // output is the reference for the other two.
    for (const std::string& args :
         {"-t 1 " + std::string(RUN) + " one.txt.gz", "-t 8 " + std::string(RUN) + " eight.txt",
          "-t 8 --traverse_param 20000/500 " + std::string(RUN) + " small.txt.gz"}) {
        const DriverRun r = runDriver(dir, args);
        ASSERT_EQ(r.status, 0) << args << "\n" << r.err;
    }
    const std::string one = shellIn(dir, "zcat one.txt.gz");
    // The input line ties the file to sim.bam (its values are checked by the
    // end-to-end test of a score file of another input).
    EXPECT_EQ(shellIn(dir, "head -6 eight.txt | sed 's/=headerCrc32=[0-9a-f]\\{8\\};records=[1-9][0-9]*$/=X/'"),
              "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=60000,assembly=unknown>\n"
              "##contig=<ID=chr2,length=40000,assembly=unknown>\n##contig=<ID=chr3,length=20000,assembly=unknown>\n"
              "##scoreInfoInput=X\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n");
    // Neither the thread count nor the compression may change a byte, header included.
    EXPECT_EQ(testkit::readFile(fixture->file("eight.txt")), one);
    // The output's name picks the index: .idx for plain text and .tbi for .gz.
    EXPECT_TRUE(testkit::pathExists(fixture->file("eight.txt.idx")));
    EXPECT_FALSE(testkit::pathExists(fixture->file("eight.txt.tbi")));
    const std::string small = body(dir, "small.txt.gz");
    EXPECT_NE(small, body(dir, "one.txt.gz"));  // other windows, other running indexes
    // The running index is the one field that may depend on the windows; order and remaining
    // values must be equal.
    EXPECT_EQ(withoutIndex(small), withoutIndex(body(dir, "one.txt.gz")));
}

// The two reads of the pair start 200 bases apart, too close for a score line even with reduction
// off.
TEST(LocusCollector, NoQualifyingReadWritesTheHeaderAlone) {
    DEDUP_FIXTURE_OR_SKIP();
    // Works in a directory of its own, with copies of the reference, and leaves the shared fixture
    // untouched.
    testkit::TempDir dir;
    shellIn(dir.path(), "cp " + fixture->file("ref.fa") + " " + fixture->file("ref.fa.fai") + " .");
    testkit::writeFile(dir.file("near.sam"),
                       "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:60000\n@SQ\tSN:chr2\tLN:40000\n@SQ\tSN:chr3\tLN:"
                       "20000\n@RG\tID:g1\tSM:s\n"
                       "a\t99\tchr1\t101\t60\t10M\t=\t301\t210\tACGTACGTAC\tIIIIIIIIII\tRG:Z:g1\n"
                       "a\t147\tchr1\t301\t60\t10M\t=\t101\t-210\tACGTACGTAC\tIIIIIIIIII\tRG:Z:g1\n");
    shellIn(dir.path(), "samtools view -b -o near.bam near.sam && samtools index near.bam");
    const DriverRun r =
        runDriver(dir.path(), "-r ref.fa -i near.bam --algo LocusCollector --score_info_reduce 0 s.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    // Of the lines that don't begin with "##" just the column line remains, so the file is
    // complete but has no body.
    EXPECT_EQ(shellIn(dir.path(), "grep -c -v '^##' s.txt"), "1\n");
    EXPECT_EQ(shellIn(dir.path(), "tail -1 s.txt"), "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n");
}

// A refused command line with the exit status and the closing message it must give.
struct FailureCase {
    const char* name;
    const char* args;
    int status;
    const char* message;  // the last line of standard error
};

class LocusCollectorFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(LocusCollectorFailure, StatusAndMessage) {
    DEDUP_FIXTURE_OR_SKIP();
    const FailureCase& c = GetParam();
    testkit::TempDir dir;
    // Gives each case the inputs in a fresh directory, so that whatever is found afterwards comes
    // from this run.
    fixture->linkInputs(dir.path());
    const DriverRun r = runDriver(dir.path(), c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    const std::vector<std::string> lines = testkit::splitText(r.err, '\n');
    // Only the last line is compared, because other output may precede it on standard error. The
    // full text is printed on a mismatch.
    EXPECT_EQ(lines.empty() ? "" : lines.back(), c.message) << r.err;
    EXPECT_FALSE(testkit::pathExists(dir.file("s.txt.gz")));
    EXPECT_EQ(leftovers(dir.path(), "s.txt.gz"), std::vector<std::string>{});
}

// Faults in the arguments or the input end with status 1; an algo that can't run without traversal
// ends with 255. Each message is compared in full, including the "Error: " that "noInput" has and
// the others lack.
INSTANTIATE_TEST_SUITE_P(
    LocusCollector, LocusCollectorFailure,
    testing::Values(FailureCase{"interval", "-r ref.fa -i sim.bam --interval chr1 --algo LocusCollector s.txt.gz", 1,
                                "LocusCollector: interval not supported."},
                    FailureCase{"unknownFunction", "-r ref.fa -i sim.bam --algo LocusCollector --fun foo s.txt.gz", 1,
                                "LocusCollector: unknown function foo"},
                    FailureCase{"noOutput", "-r ref.fa -i sim.bam --algo LocusCollector --fun score_info", 1,
                                "LocusCollector: missing output file"},
                    FailureCase{"twoOutputs", "-r ref.fa -i sim.bam --algo LocusCollector s.txt.gz t.txt.gz", 1,
                                "LocusCollector: extra argument after output"},
                    FailureCase{"noInput", "-r ref.fa --algo LocusCollector s.txt.gz", 1,
                                "Error: LocusCollector: Missing bam input"},
                    FailureCase{"passthru", "--passthru -r ref.fa -i sim.bam --algo LocusCollector s.txt.gz", 255,
                                "Algo LocusCollector does not support non-traversal mode"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// Writes fail once a file passes `blocks` of 512 bytes (SIGXFSZ ignored, so
// the write reports EFBIG): small limits break the part files, larger ones
// only the output. A part may hold the whole body when one thread takes
// every shard, so the inputs carry 256 empty 60-base contigs whose header
// lines make the output 12 kB bigger than the body (77.8 kB against 90.2 kB).
struct WriteFailureCase {
    const char* name;
    int blocks;
    const char* output;
    const char* message;  // in standard error
};

class LocusCollectorWriteFailure : public testing::TestWithParam<WriteFailureCase> {};

TEST_P(LocusCollectorWriteFailure, LeavesNothing) {
    DEDUP_FIXTURE_OR_SKIP();
    const WriteFailureCase& c = GetParam();
    testkit::TempDir dir;
    // The padding contigs are added to the FASTA and to the BAM header alike. The awk script puts
    // them behind the last @SQ line, so the existing contigs keep their numbers and the records
    // stay valid after the reheader.
    shellIn(dir.path(), "(cat " + fixture->file("ref.fa") +
                            "; for i in $(seq 256); do printf '>pad%d\\n%s\\n' $i "
                            "ACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGT; done) > ref.fa && "
                            "samtools faidx ref.fa && samtools view -H " + fixture->file("sim.bam") +
                            " | awk '/^@SQ/ {sq = 1; print; next} sq == 1 {for (i = 1; i <= 256; i++) "
                            "printf \"@SQ\\tSN:pad%d\\tLN:60\\n\", i; sq = 2} {print}' > h.sam && "
                            "samtools reheader h.sam " + fixture->file("sim.bam") +
                            " > sim.bam && samtools index sim.bam && rm h.sam");
    // The driver's standard error goes through a pipe, beyond the limit.
    shellIn(dir.path(), "(trap '' XFSZ; ulimit -f " + std::to_string(c.blocks) + "; TMPDIR=" + dir.path() + " " +
                            testkit::binaryPath("driver") + " -t 4 " + RUN + " --score_info_reduce 0 " + c.output +
                            " 2>&1 >/dev/null; echo \"exit $?\") | cat > err.txt");
    // The shell echoes the driver's status after it ends, which makes "exit N" the last line of
    // the captured text.
    const std::vector<std::string> lines = testkit::splitText(testkit::readFile(dir.file("err.txt")), '\n');
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "exit 255");
    // Searched as a substring, since the text for a part file goes on with that file's name.
    EXPECT_NE(testkit::readFile(dir.file("err.txt")).find(c.message), std::string::npos)
        << testkit::readFile(dir.file("err.txt"));
    EXPECT_FALSE(testkit::pathExists(dir.file(c.output)));
    // TMPDIR points to the same directory in this run, so temporary run directories would show up
    // here as well.
    EXPECT_EQ(leftovers(dir.path(), c.output), std::vector<std::string>{});
}

// One block stops a part file at 512 bytes. 164 blocks are 83,968 bytes, which lies between the
// 77.8 kB of the body and the 90.2 kB of the output: the parts fit and the final file does not.
INSTANTIATE_TEST_SUITE_P(
    LocusCollector, LocusCollectorWriteFailure,
    testing::Values(WriteFailureCase{"part", 1, "s.txt", "LocusCollector: Failed to write to file "},
                    WriteFailureCase{"output", 164, "s.txt", "Failed to close output file s.txt"}),
    [](const testing::TestParamInfo<WriteFailureCase>& info) { return std::string(info.param.name); });

TEST(LocusCollector, HelpListsFunction) {
    const testkit::CommandResult r =
        testkit::runCommand(testkit::binaryPath("driver") + " --help algo LocusCollector 2>&1");
    EXPECT_NE(r.output.find("Usage for LocusCollector:\n  driver -i input.bam [driver_options] \\\n"
                            "         --algo LocusCollector --fun score_info [algo_options] score.txt[.gz]\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("--fun"), std::string::npos);
    // The option is accepted, as the oracle cases above use it, but the help doesn't list it.
    EXPECT_EQ(r.output.find("--readahead"), std::string::npos);
}

}  // namespace
