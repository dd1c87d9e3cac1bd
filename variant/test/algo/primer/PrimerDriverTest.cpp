// TrimPrimerReadTransform run by the driver: help, parameter and table
// faults, and simulated amplicon pairs aligned by bwa (when bwa, samtools and
// pysam are installed) checked against samtools ampliconclip and calmd and
// across threads and shards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/DriverRun.h"
#include "support/SyntheticGenome.h"
#include "support/TestSupport.h"

namespace {

using testkit::DriverRun;

// The simulation script; empty when VARIANT_SOURCE_DIR is not set.
std::string scriptPath() {
    // The source root is taken from the environment, since the script is run from the source tree.
    // An unset variable gives an empty path, and the simulation suite tests for that before it
    // builds anything.
    const char* source = getenv("VARIANT_SOURCE_DIR");
    return source ? std::string(source) + "/variant/test/algo/primer/simulate_amplicons.py" : "";
}

// The "Amplicon stat:" block of standard error.
std::string statLines(const std::string& err) {
    // The block is the heading plus seven counters, so eight newlines are stepped over and the
    // result ends just after the cross_matched line. Output without the heading gives an empty
    // string.
    const size_t at = err.find("Amplicon stat:\n");
    if (at == std::string::npos) return "";
    size_t end = at;
    for (int line = 0; line < 8; ++line) end = err.find('\n', end) + 1;
    return err.substr(at, end - at);
}

// Reads one counter from a statLines block, or -1 when the label is absent. The first hit wins, so
// a label must not be the tail of an earlier one: "matched" would read the total_matched count.
long statValue(const std::string& stats, const std::string& label) {
    const size_t at = stats.find(label + " : ");
    return at == std::string::npos ? -1 : std::stol(stats.substr(at + label.size() + 3));
}

class PrimerDriverTest : public testing::Test {
protected:
    // Builds the inputs once for the suite. The record's SAM position 101 is 100 counted from
    // zero, so r1 covers [100, 150) and starts exactly at the PCR start in amp.bed but stops far
    // short of the PCR end at 300. Its bases are copied from the genome at the same offset, so it
    // agrees with the reference throughout.
    static void SetUpTestSuite() {
        dir_ = new testkit::TempDir();
        testkit::SyntheticGenome genome({{"chr1", 2000}}, 64);
        genome.writeFasta(dir_->file("ref.fa"));
        testkit::writeBam(dir_->file("small.bam"),
                          genome.samHeader("@RG\tID:g1\tSM:s1\n") + "r1\t0\tchr1\t101\t60\t50M\t*\t0\t0\t" + genome.bases(0).substr(100, 50) +
                              "\t" + std::string(50, 'I') + "\tRG:Z:g1\n");
        testkit::writeFile(dir_->file("amp.bed"), "chr1\t100\t300\ta\tb\tc\t120\t280\n");
        // The insert start 90 lies before the PCR start 100, which makes this table unloadable.
        testkit::writeFile(dir_->file("bad.bed"), "chr1\t100\t300\ta\tb\tc\t90\t280\n");
    }
    static void TearDownTestSuite() { delete dir_; }
    static DriverRun driver(const std::string& args) { return testkit::runDriver(dir_->path(), args); }
    static std::string shell(const std::string& command) { return testkit::shellIn(dir_->path(), command); }
    static testkit::TempDir* dir_;
};

testkit::TempDir* PrimerDriverTest::dir_ = nullptr;

// The expected text ends right after align_tol, so parameters that other tests here pass, such as
// metrics and clip, must stay out of the help line. The filter has its own help page but must not
// show up in the general read filter listing.
TEST_F(PrimerDriverTest, HelpAndListing) {
    const DriverRun help = driver("--help read_filter TrimPrimerReadTransform");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.err.find("TrimPrimerReadTransform option:\n\n  --read_filter "
                            "TrimPrimerReadTransform,amplicon_table=STRING,trim_base_qual=INT,align_tol=INT\n\n"),
              std::string::npos)
        << help.err;
    const DriverRun list = driver("--help read_filter");
    EXPECT_EQ(list.err.find("TrimPrimerReadTransform"), std::string::npos) << list.err;
}

// Each case stops the run at a different point: parsing the filter string, loading the table, and
// opening the metrics file. In all of them the status must be 1 and out.bam must not appear.
TEST_F(PrimerDriverTest, FaultsEndTheRunWithoutOutput) {
    const std::string head = "-t 2 -r ref.fa -i small.bam --read_filter TrimPrimerReadTransform,";
    struct Case {
        std::string params;
        std::vector<std::string> lines;
    };
    // 101 is the first value above the accepted range for align_tol. The folder nodir is not
    // created by this suite, so the metrics path cannot be opened.
    const std::vector<Case> cases = {
        {"amplicon_table=amp.bed,align_tol=101",
         {"TrimPrimerReadTransform: align_tol val 101 is out of range [0, 100]",
          "Error: Invalid read filter string \"TrimPrimerReadTransform,amplicon_table=amp.bed,align_tol=101\""}},
        {"amplicon_table=bad.bed",
         {"insert start < PCR start at line 1",
          "TrimPrimerReadTransform: failed to load amplicon_table bad.bed", "Failed to initialize some read filters"}},
        {"amplicon_table=amp.bed,metrics=nodir/m.txt", {"Failed to open file nodir/m.txt: No such file or directory"}},
    };
    for (const Case& c : cases) {
        const DriverRun run = driver(head + c.params + " --algo ReadWriter out.bam");
        EXPECT_EQ(run.status, 1) << c.params;
        for (const std::string& line : c.lines) EXPECT_TRUE(run.hasLine(line)) << line << "\n" << run.err;
        // This holds only if no earlier test leaves out.bam in the shared folder, which is why the
        // metrics test below deletes its own.
        EXPECT_FALSE(testkit::pathExists(dir_->file("out.bam"))) << c.params;
    }
}

// Runs the same input twice, first with a writable metrics path and then with a directory in its
// place, so the two outcomes differ by the report alone.
TEST_F(PrimerDriverTest, MetricsReportAndItsFailure) {
    const std::string head = "-t 2 -r ref.fa -i small.bam --read_filter TrimPrimerReadTransform,amplicon_table=amp.bed,";
    const DriverRun ok = driver(head + "metrics=m.txt --algo ReadWriter out.bam");
    ASSERT_EQ(ok.status, 0) << ok.err;
    // The newline in front requires the column heading to begin a line that is not the first of
    // the report.
    EXPECT_NE(testkit::readFile(dir_->file("m.txt")).find("\nid total_matches"), std::string::npos);
    // The unmatched read still counts its end-by-end outcome.
    EXPECT_EQ(statLines(ok.err), "Amplicon stat:\ntotal_matched : 1\nmatch_start : 1\nmatch_end : 0\n"
                                 "match_both_ends : 0\nunmatched : 1\nskipped : 0\ncross_matched : 0\n");
    // The output of the good run must go first, or the last check would find that file and not one
    // left by the failing run. The new directory mdir is a path that exists but cannot be opened
    // for writing as a file.
    shell("rm -f out.bam out.bam.bai && mkdir -p mdir");
    // The report cannot be written: the run fails after the traversal and
    // leaves no output.
    const DriverRun failed = driver(head + "metrics=mdir --algo ReadWriter out.bam");
    EXPECT_EQ(failed.status, 1) << failed.err;
    EXPECT_TRUE(failed.hasLine("Failed to open file mdir: Is a directory")) << failed.err;
    EXPECT_FALSE(testkit::pathExists(dir_->file("out.bam")));
}

// Simulated amplicon pairs, aligned once for the whole suite.
class PrimerSimulationTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // With a tool or the source path missing, setup returns early and leaves dir_ null, which
        // SetUp turns into a failure of each test.
        if (scriptPath().empty() || !testkit::haveTool("bwa") || !testkit::haveTool("samtools") ||
            !testkit::havePythonModules("pysam"))
            return;
        dir_ = new testkit::TempDir();
        // The simulate step has to leave ref.fa and both read files in the folder, because the
        // next commands use them. The double backslashes keep \t as two characters in the read
        // group text, and bwa itself turns them into tabs. The tags step rewrites the sorted
        // alignment as amp.bam, the input of every trimming run below.
        shell("/usr/bin/python3 " + scriptPath() + " simulate . && bwa index ref.fa 2>/dev/null && samtools faidx ref.fa"
              " && bwa mem -t 2 -R '@RG\\tID:g1\\tSM:s1' ref.fa r1.fq r2.fq 2>/dev/null | samtools sort -o raw.bam - 2>/dev/null"
              " && /usr/bin/python3 " + scriptPath() + " tags raw.bam amp.bam 2>/dev/null && samtools index amp.bam");
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so the bodies can use dir_
        // without a null check. Missing tools are reported as failures, not as skipped tests.
        if (!dir_) FAIL() << "needs VARIANT_SOURCE_DIR, bwa, samtools and pysam";
    }
    // The params text is joined directly to the table name, so it must be empty or begin with a
    // comma. A bad status is recorded as a failure, but the run is still returned and the test
    // goes on.
    static DriverRun trim(const std::string& driverOptions, const std::string& params, const std::string& out) {
        DriverRun run = testkit::runDriver(dir_->path(), driverOptions + " -r ref.fa -i amp.bam --read_filter "
                                                         "TrimPrimerReadTransform,amplicon_table=amp.bed" +
                                                             params + " --algo ReadWriter " + out);
        EXPECT_EQ(run.status, 0) << run.err;
        return run;
    }
    static std::string shell(const std::string& command) { return testkit::shellIn(dir_->path(), command); }
    static testkit::TempDir* dir_;
};

testkit::TempDir* PrimerSimulationTest::dir_ = nullptr;

TEST_F(PrimerSimulationTest, SoftClipsAsAmpliconclipAndStaysStable) {
    const DriverRun eight = trim("-t 8", ",clip=soft,discard_unmatched=0,metrics=m8.txt", "out.bam");
    EXPECT_EQ(shell("samtools quickcheck out.bam && echo ok"), "ok\n");
    // With discard_unmatched=0 trimming may change records but must not lose one.
    EXPECT_EQ(shell("samtools view -c out.bam"), shell("samtools view -c amp.bam"));
    const std::string stats = statLines(eight.err);
    EXPECT_EQ(statValue(stats, "unmatched"), 0) << stats;
    EXPECT_EQ(statValue(stats, "skipped"), 0) << stats;
    // grep exits with 1 when it counts zero lines, and "|| true" hides that status while the count
    // is still printed.
    const std::string withTag = shell("samtools view out.bam | grep -c 'ZA:Z:' || true");
    EXPECT_EQ(std::to_string(statValue(stats, "total_matched")) + "\n", withTag);
    // Together with the line above, this demands that every matched record was matched at both
    // ends.
    EXPECT_EQ(std::to_string(statValue(stats, "match_both_ends")) + "\n", withTag);
    // gsub returns its number of replacements and "&" puts the matched text back, so this counts
    // records that carry more than one ZA tag.
    EXPECT_EQ(shell("samtools view out.bam | awk '{n = gsub(/\\tZA:Z:/, \"&\"); if (n > 1) c++} END {print c + 0}'"),
              "0\n");
    // calmd finds no MD or NM to correct.
    EXPECT_EQ(shell("samtools calmd out.bam ref.fa 2>&1 >/dev/null | grep -c -i different || true"), "0\n");

    // Reads matched only through the rescue are left out of the comparison.
    trim("-t 4", ",clip=soft,discard_unmatched=0,advanced_match=0,calc_stat=0", "plain.bam");
    // With advanced_match=0 the records without a ZA tag are those that needed the rescue. They
    // are listed as name/1 or name/2 by the first-in-pair flag 64, so one read of a pair can be
    // left out while its mate is still compared.
    shell("(samtools view -f 64 plain.bam | awk '!/\\tZA:Z:/ {print $1 \"/1\"}';"
          " samtools view -F 64 plain.bam | awk '!/\\tZA:Z:/ {print $1 \"/2\"}') > rescued.txt");
    // An empty list would mean that the simulated data does not exercise the rescue at all.
    EXPECT_NE(shell("wc -l < rescued.txt"), "0\n");
    shell("samtools ampliconclip --soft-clip --both-ends --no-PG -b primers.bed -o clip.bam amp.bam 2>/dev/null");
    const std::string diff = shell("/usr/bin/python3 " + scriptPath() + " compare out.bam clip.bam rescued.txt");
    EXPECT_EQ(diff.find(" ours "), std::string::npos) << diff;
    // The 9 skips the word "compared " to reach the count. The lower bound stops the comparison
    // from passing because too few records were left in it.
    EXPECT_GT(std::stol(diff.substr(diff.find("compared ") + 9)), 600) << diff;

    // The same records and statistics at one thread and with small shards.
    const DriverRun one = trim("-t 1", ",clip=soft,discard_unmatched=0,metrics=m1.txt", "one.bam");
    const DriverRun shards =
        trim("-t 8 --traverse_param 2000/300", ",clip=soft,discard_unmatched=0,metrics=ms.txt", "shards.bam");
    // samtools view prints records without the header, so header text that differs between the
    // runs cannot affect the digest. Record order does count.
    const std::string records = shell("samtools view out.bam | md5sum");
    EXPECT_EQ(shell("samtools view one.bam | md5sum"), records);
    EXPECT_EQ(shell("samtools view shards.bam | md5sum"), records);
    EXPECT_EQ(statLines(one.err), stats);
    EXPECT_EQ(statLines(shards.err), stats);
    // Feeding md5sum through cat makes it print "-" in place of a file name, so the two results
    // can be compared as whole strings.
    EXPECT_EQ(shell("cat m1.txt | md5sum"), shell("cat m8.txt | md5sum"));
    EXPECT_EQ(shell("cat ms.txt | md5sum"), shell("cat m8.txt | md5sum"));
}

TEST_F(PrimerSimulationTest, HardClipKeepsPerBaseTagsAligned) {
    trim("-t 4", ",clip=hard,discard_unmatched=0,calc_stat=0", "hard.bam");
    EXPECT_EQ(shell("samtools quickcheck hard.bam && echo ok"), "ok\n");
    // Hard clipping shortens the sequence, so BI, BD and OQ must shrink by the same amount. The
    // script also prints whether it met such a tag, since zero mismatches would mean nothing if
    // there were none.
    const std::string check = shell(
        "/usr/bin/python3 -c \"import pysam\n"
        "n = bad = 0\n"
        "for r in pysam.AlignmentFile('hard.bam'):\n"
        "    for t in ('BI', 'BD', 'OQ'):\n"
        "        if r.has_tag(t):\n"
        "            n += 1\n"
        "            bad += len(r.get_tag(t)) != len(r.query_sequence)\n"
        "print(n > 0, bad)\"");
    EXPECT_EQ(check, "True 0\n");
    // Column 6 is the CIGAR; one record with an H shows that bases really were cut off.
    EXPECT_NE(shell("samtools view hard.bam | awk '$6 ~ /H/' | head -1"), "");
}

// No clip mode is given, so this covers the default: primer qualities are lowered and unmatched
// reads are dropped. Zero tolerance and no rescue make sure that some reads do stay unmatched.
TEST_F(PrimerSimulationTest, DefaultsLowerPrimerQualitiesAndDropUnmatched) {
    const DriverRun run = trim("-t 4", ",align_tol=0,advanced_match=0", "low.bam");
    const std::string stats = statLines(run.err);
    // Without unmatched reads the record count below would not show that they are dropped, so the
    // test stops here.
    ASSERT_GT(statValue(stats, "unmatched"), 0) << stats;
    EXPECT_EQ(shell("samtools view -c low.bam"), std::to_string(statValue(stats, "total_matched")) + "\n");
    // Against the input: same placement and bases; changed qualities are 0.
    const std::string check = shell(
        "/usr/bin/python3 -c \"import pysam\n"
        "src = {(r.query_name, r.is_read1): r for r in pysam.AlignmentFile('amp.bam')}\n"
        "bad = low = 0\n"
        "for r in pysam.AlignmentFile('low.bam'):\n"
        "    s = src[(r.query_name, r.is_read1)]\n"
        "    bad += (r.reference_start, r.cigarstring, r.query_sequence) != (s.reference_start, s.cigarstring, "
        "s.query_sequence)\n"
        "    for a, b in zip(r.query_qualities, s.query_qualities):\n"
        "        bad += a != b and a != 0\n"
        "        low += a != b\n"
        "print(bad, low > 0)\"");
    // The 0 means that no record moved or changed its CIGAR or bases, and that each quality that
    // differs from the input became 0. True shows that at least one quality was lowered.
    EXPECT_EQ(check, "0 True\n");
}

}  // namespace
