// Dedup through the driver after LocusCollector on seeded fixtures: the
// flags against the peers (Picard MarkDuplicates; samtools markdup and
// fixmate), read-name lists, threads, windows and shards, and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "DedupFixture.h"
#include "support/DriverRun.h"
#include "support/TestSupport.h"

namespace {

using testkit::DriverRun;
using testkit::runDriver;
using testkit::shellIn;

const char* const INPUT = "-r ref.fa -i sim.bam";
const char* const PAIRS = "make_dedup_pairs.py";

// Both passes at `threads` with `extra` driver options; the Dedup output is
// `output`.
void bothPasses(const std::string& dir, const std::string& driverOptions, const std::string& collector,
                const std::string& dedup, const std::string& output) {
    const std::string score = output + ".score.txt.gz";
    DriverRun r = runDriver(dir, driverOptions + " " + INPUT + " --algo LocusCollector " + collector + " " + score);
    ASSERT_EQ(r.status, 0) << r.err;
    r = runDriver(dir,
                  driverOptions + " " + INPUT + " --algo Dedup --score_info " + score + " " + dedup + " " + output);
    ASSERT_EQ(r.status, 0) << r.err;
}

// The lines `view` (the records of `samtools view <viewArgs>`, split at
// tabs) gives, sorted.
std::string project(const std::string& dir, const std::string& viewArgs,
                    const std::function<std::string(const std::vector<std::string>&)>& view) {
    std::vector<std::string> lines;
    for (const std::string& line : testkit::splitText(shellIn(dir, "samtools view " + viewArgs), '\n')) {
        const std::string out = view(testkit::splitText(line, '\t'));
        if (!out.empty()) lines.push_back(out);
    }
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

int flagOf(const std::vector<std::string>& f) {
    return std::stoi(f[1]);
}

// "name first/second contig pos" of the primary records with 0x400.
std::string flaggedPrimary(const std::string& dir, const std::string& bam) {
    return project(dir, "-F 0x900 -f 0x400 " + bam, [](const std::vector<std::string>& f) {
        return f[0] + " " + std::to_string(flagOf(f) & 0xC0) + " " + f[2] + " " + f[3];
    });
}

TEST(Dedup, FlagsAsPicardMarkDuplicates) {
    DEDUP_FIXTURE_OR_SKIP(PAIRS);
    if (!testkit::haveTool("PicardCommandLine")) GTEST_SKIP() << "PicardCommandLine is needed";
    const std::string dir = fixture->dir();
    bothPasses(dir, "-t 8", "--fun score_info", "", "out.bam");
    bothPasses(dir, "-t 8", "", "--rmdup", "rm.bam");
    shellIn(dir,
            "PicardCommandLine MarkDuplicates I=sim.bam O=picard.bam M=picard.txt VALIDATION_STRINGENCY=SILENT "
            ">/dev/null 2>&1");
    EXPECT_EQ(shellIn(dir, "samtools view -c -f 0x400 sim.bam"), "0\n");
    const std::string flagged = flaggedPrimary(dir, "out.bam");
    EXPECT_GT(flagged.size(), 5000u);
    EXPECT_EQ(flagged, flaggedPrimary(dir, "picard.bam"));
    // Nothing but 0x400 changed, and never on secondary or supplementary
    // records.
    EXPECT_EQ(shellIn(dir, "samtools view --remove-flags 0x400 out.bam | md5sum"),
              shellIn(dir, "samtools view sim.bam | md5sum"));
    EXPECT_EQ(shellIn(dir, "samtools view -c -f 0x400 -f 0x100 out.bam; samtools view -c -f 0x400 -f 0x800 out.bam"),
              "0\n0\n");
    EXPECT_EQ(shellIn(dir, "samtools view rm.bam | md5sum"), shellIn(dir, "samtools view -F 0x400 out.bam | md5sum"));
}

TEST(Dedup, QcFailedReadsSparedAsSamtoolsMarkdup) {
    DEDUP_FIXTURE_OR_SKIP(PAIRS, "--qcfail");
    const std::string dir = fixture->dir();
    bothPasses(dir, "-t 8", "", "", "out.bam");
    shellIn(dir,
            "samtools collate -O sim.bam | samtools fixmate -m - - | samtools sort - 2>/dev/null | "
            "samtools markdup - markdup.bam 2>/dev/null");
    EXPECT_GT(shellIn(dir, "samtools view -c -f 0x200 sim.bam"), "0\n");
    EXPECT_EQ(shellIn(dir, "samtools view -c -f 0x600 out.bam"), "0\n");
    const std::string flagged = flaggedPrimary(dir, "out.bam");
    EXPECT_GT(flagged.size(), 5000u);
    EXPECT_EQ(flagged, flaggedPrimary(dir, "markdup.bam"));
}

TEST(Dedup, FixmateAsSamtoolsFixmate) {
    DEDUP_FIXTURE_OR_SKIP(PAIRS, "--damaged");
    const std::string dir = fixture->dir();
    bothPasses(dir, "-t 8", "--fixmate", "--fun fixmate --fixisize", "fixed.bam");
    shellIn(dir, "samtools sort -n sim.bam 2>/dev/null | samtools fixmate - - | samtools sort -o fm.bam - 2>/dev/null");
    // Primary records: the mate bits everywhere, TLEN where the pair faces
    // inwards on one contig (the formulas agree there).
    auto mateBits = [&](const char* bam) {
        return project(dir, std::string("-F 0x900 ") + bam,
                       [](const std::vector<std::string>& f) { return f[0] + " " + std::to_string(flagOf(f) & 0xE8); });
    };
    auto inward = [&](const char* bam) {
        return project(dir, std::string("-F 0x90C ") + bam, [](const std::vector<std::string>& f) {
            const int flag = flagOf(f);
            const long pos = std::stol(f[3]), mate = std::stol(f[7]);
            const bool in = ((flag & 48) == 32 && pos <= mate) || ((flag & 48) == 16 && mate <= pos);
            return f[6] == "=" && in ? f[0] + " " + std::to_string(flag & 0xC0) + " " + f[8] : std::string();
        });
    };
    EXPECT_NE(mateBits("sim.bam"), mateBits("fm.bam"));  // the damage shows
    EXPECT_EQ(mateBits("fixed.bam"), mateBits("fm.bam"));
    EXPECT_GT(inward("fm.bam").size(), 10000u);
    EXPECT_EQ(inward("fixed.bam"), inward("fm.bam"));
}

TEST(Dedup, ReadNameLists) {
    DEDUP_FIXTURE_OR_SKIP(PAIRS);
    const std::string dir = fixture->dir();
    bothPasses(dir, "-t 8", "", "", "names.bam");
    const std::string score = "names.bam.score.txt.gz";
    for (const char* output : {"d.txt", "d.db"}) {
        const DriverRun r = runDriver(dir, std::string("-t 8 ") + INPUT + " --algo Dedup --score_info " + score +
                                               " --output_dup_read_name " + output);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const std::string names = shellIn(dir, "samtools view -F 0x900 -f 0x400 names.bam | cut -f1 | sort -u");
    EXPECT_GT(names.size(), 5000u);
    EXPECT_EQ(shellIn(dir, "samtools view -c -f 0x404 names.bam"), "0\n");
    EXPECT_EQ(shellIn(dir, "sort -u d.txt"), names);
    for (const char* list : {"d.txt", "d.db"}) {
        const std::string out = std::string("listed_") + (list[2] == 't' ? "txt" : "db") + ".bam";
        const DriverRun r =
            runDriver(dir, std::string("-t 8 ") + INPUT + " --algo Dedup --dup_read_name " + list + " " + out);
        ASSERT_EQ(r.status, 0) << r.err;
        // The list also flags the unmapped mates of listed reads.
        const std::string mapped = "-F 0x4 ";
        EXPECT_TRUE(flaggedPrimary(dir, mapped + out) == flaggedPrimary(dir, mapped + "names.bam")) << list;
    }
}

TEST(Dedup, SameRecordsAcrossThreadsWindowsAndShards) {
    DEDUP_FIXTURE_OR_SKIP(PAIRS);
    const std::string dir = fixture->dir();
    bothPasses(dir, "-t 1", "", "", "t1.bam");
    bothPasses(dir, "-t 8", "", "", "t8.bam");
    bothPasses(dir, "-t 8 --traverse_param 20000/1000", "", "", "small.bam");
    const std::string one = shellIn(dir, "samtools view t1.bam | md5sum");
    EXPECT_EQ(shellIn(dir, "samtools view t8.bam | md5sum"), one);
    EXPECT_EQ(shellIn(dir, "samtools view small.bam | md5sum"), one);
    const std::vector<std::string> shards = {"--shard chr1:1-30000", "--shard chr1:30001-60000 --shard chr2:1-40000",
                                             "--shard chr3:1-20000 --shard NO_COOR"};
    std::string scores;
    for (size_t i = 0; i < shards.size(); ++i) {
        const std::string score = "shard" + std::to_string(i) + ".txt.gz";
        const DriverRun r = runDriver(dir, "-t 2 " + shards[i] + " " + INPUT + " --algo LocusCollector " + score);
        ASSERT_EQ(r.status, 0) << r.err;
        scores += " --score_info " + score;
    }
    std::string joined = "(true";
    for (size_t i = 0; i < shards.size(); ++i) {
        const std::string part = "part" + std::to_string(i) + ".bam";
        const DriverRun r = runDriver(dir, "-t 2 " + shards[i] + " " + INPUT + " --algo Dedup" + scores + " " + part);
        ASSERT_EQ(r.status, 0) << r.err;
        joined += "; samtools view " + part;
    }
    EXPECT_EQ(shellIn(dir, joined + ") | md5sum"), one);
}

struct FailureCase {
    const char* name;
    const char* args;  // after the inputs
    int status;
    const char* message;  // the last line of standard error
};

class DedupFailure : public testing::TestWithParam<FailureCase> {};

// bad.txt.gz: a score file whose line has three numbers in INFO, and list.txt.
void writeDamagedScoreFile(const std::string& dir) {
    testkit::writeFile(dir + "/bad.txt",
                       "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=60000>\n"
                       "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                       "chr1\t1000\t*\t*\t*\t*\t*\t1;2;3\n");
    shellIn(dir, "echo name > list.txt && bgzip -c bad.txt > bad.txt.gz && tabix -p vcf bad.txt.gz");
}

TEST_P(DedupFailure, StatusAndMessage) {
    DEDUP_FIXTURE_OR_SKIP(PAIRS);
    const FailureCase& c = GetParam();
    testkit::TempDir dir;
    fixture->linkInputs(dir.path());
    writeDamagedScoreFile(dir.path());
    const DriverRun r = runDriver(dir.path(), std::string("-t 4 ") + c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    const std::vector<std::string> lines = testkit::splitText(r.err, '\n');
    EXPECT_EQ(lines.empty() ? "" : lines.back(), c.message) << r.err;
    EXPECT_FALSE(testkit::pathExists(dir.file("out.bam")));
    EXPECT_EQ(testkit::temporaryOutputs(dir.file("out.bam")), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Dedup, DedupFailure,
    testing::Values(
        FailureCase{"interval", "-r ref.fa -i sim.bam --interval chr1 --algo Dedup --score_info bad.txt.gz out.bam", 1,
                    "Dedup: interval not supported."},
        FailureCase{"noScoreInfo", "-r ref.fa -i sim.bam --algo Dedup out.bam", 1, "Dedup: missing score_info file"},
        FailureCase{"scoreInfoAndList",
                    "-r ref.fa -i sim.bam --algo Dedup --score_info bad.txt.gz --dup_read_name list.txt out.bam", 1,
                    "Dedup: --score_info and --dup_read_name are exclusive"},
        FailureCase{"unknownFunction", "-r ref.fa -i sim.bam --algo Dedup --fun foo out.bam", 1,
                    "Dedup: unknown function foo"},
        FailureCase{"metrics", "-r ref.fa -i sim.bam --algo Dedup --score_info bad.txt.gz --metrics m.txt out.bam", 1,
                    "Dedup: duplication metrics (--metrics, --merge) are not available in this version"},
        FailureCase{"namesWithFixmate",
                    "-r ref.fa -i sim.bam --algo Dedup --score_info bad.txt.gz --fun fixmate --output_dup_read_name "
                    "out.bam",
                    1, "Dedup: --output_dup_read_name only goes with the dedup function"},
        FailureCase{"damagedScoreFile", "-r ref.fa -i sim.bam --algo Dedup --score_info bad.txt.gz out.bam", 255,
                    "Error: Dedup: score info fie is in incorrect format or corrupted"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A run that fails after the read-name set was opened leaves the set of an
// earlier run as it was.
TEST(Dedup, FailedRunKeepsAnExistingNameSet) {
    DEDUP_FIXTURE_OR_SKIP(PAIRS);
    testkit::TempDir dir;
    fixture->linkInputs(dir.path());
    writeDamagedScoreFile(dir.path());
    testkit::writeFile(dir.file("names.db"), "an earlier set");
    const DriverRun r = runDriver(
        dir.path(), "-t 4 -r ref.fa -i sim.bam --algo Dedup --score_info bad.txt.gz --output_dup_read_name names.db");
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_EQ(testkit::readFile(dir.file("names.db")), "an earlier set");
    EXPECT_EQ(testkit::temporaryOutputs(dir.file("names.db")), std::vector<std::string>{});
}

TEST(Dedup, HelpListsOptions) {
    const testkit::CommandResult r = testkit::runCommand(testkit::binaryPath("driver") + " --help algo Dedup 2>&1");
    EXPECT_NE(r.output.find("Usage for Dedup:\n  driver -i input.bam [driver_options] \\\n"
                            "         --algo Dedup --score_info score.txt[.gz] [algo_options] output.bam\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("--rmdup"), std::string::npos);
}

}  // namespace
