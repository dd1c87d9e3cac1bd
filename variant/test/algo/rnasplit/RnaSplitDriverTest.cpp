// RNASplitReadsAtJunction run by the driver on a small fixture: spliced reads
// cut into pieces, overhangs clipped at a splice seen in other reads, the
// mapping quality rule, the same records whatever the threads and shards,
// histograms, option faults and the help text.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/DriverRun.h"
#include "support/SyntheticGenome.h"
#include "support/TestSupport.h"

namespace {

using testkit::SyntheticRead;

using testkit::DriverRun;

std::vector<std::string> fields(const std::string& line) {
    return testkit::splitText(line, '\t');
}

std::vector<std::string> lines(const std::string& text) {
    return testkit::splitText(text, '\n');
}

class RnaSplitDriverTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Leaves `dir_` null, which SetUp turns into a failure of each test; a failure raised here
        // would not name them.
        if (!testkit::haveTool("samtools")) return;
        dir_ = new testkit::TempDir();
        // The fixed seeds 11 and 12 make the same genome and reads in each run.
        const testkit::SyntheticGenome genome({{"chr1", 30000}, {"chr2", 10000}}, 11);
        genome.writeFasta(dir_->file("ref.fa"));
        testkit::ReadDrawer drawer(genome, 12);
        drawer.substitutionEvery = 0;
        testkit::ReadPlan plan;
        plan.reads = 300;
        plan.cigars = {"100M", "30M2000N70M", "50M300N20M1D30M", "10S60M700N30M"};
        // AnIntervalTakesThePiecesReachingIntoIt lists its placed records exactly, so drawn reads
        // must stay away from the hand-placed ones around the splice at 1000 to 2000.
        plan.gaps = {{0, 0, 6000}};
        plan.unplaced = 5;
        plan.tags = {"RG:Z:g1"};
        std::vector<SyntheticRead> reads = drawer.draw(plan);
        // Appends a read and returns a pointer into `reads`. The next push_back may move the
        // vector's elements, so the pointer has to be used up before another read is added, as is
        // done for `split`.
        auto add = [&](const std::string& name, int tid, int32_t pos, const std::string& cigar, int mapq,
                       const std::vector<int>& changed = {}) {
            SyntheticRead r = drawer.mapped(tid, pos, cigar);
            r.name = name;
            r.mapq = mapq;
            r.tags = {"RG:Z:g1"};
            for (int at : changed) r.bases[size_t(at)] = r.bases[size_t(at)] == 'A' ? 'C' : 'A';
            reads.push_back(r);
            return &reads.back();
        };
        SyntheticRead* split = add("split", 0, 100, "10S20M1000N30M5S", 255);
        // The flags sum to 97, which the tests look for on both output pieces.
        split->flag = 0x1 | 0x20 | 0x40;
        split->mateTid = 0;
        split->matePos = 5000;
        split->insertSize = 300;
        // NM and MD are there to be dropped, BI and OQ to be cut. Both per-base tags start with 65
        // characters, one for each base of 10S20M1000N30M5S.
        split->tags = {"NM:i:1", "MD:Z:50", "RG:Z:g1", "BI:Z:" + split->quals, "OQ:Z:" + split->quals};
        // Two reads give the splice (1000, 2000); three reads reach into it.
        add("jx1", 0, 960, "40M1000N40M", 60);
        add("jx2", 0, 955, "45M1000N35M", 60);
        // Offsets 46 and 48 fall on positions 1001 and 1003, past the splice start: two
        // mismatches, over the default limit of 1. `keep` has just one there and stays whole.
        // `ovl` has its two at 1997 and 1999, before the splice end at 2000.
        add("ovr", 0, 955, "50M", 60, {46, 48});
        add("keep", 0, 955, "50M", 60, {47});
        add("ovl", 0, 1997, "50M", 60, {0, 2});
        // These two differ in mapping quality, so `--reassign_mapq 255:60` must change the first
        // and leave the second at 50.
        add("q255", 0, 5000, "50M", 255);
        add("q50", 0, 5100, "50M", 50);
        add("long", 1, 100, "30M4000N30M", 60);
        // An unplaced read with quality 255 shows that the reassignment passes over unmapped
        // reads.
        SyntheticRead unmapped = drawer.unplaced(40);
        unmapped.name = "u255";
        unmapped.mapq = 255;
        unmapped.tags = {"RG:Z:g1"};
        reads.push_back(unmapped);
        std::stable_sort(reads.begin(), reads.end(), [](const SyntheticRead& a, const SyntheticRead& b) {
            const auto key = [](const SyntheticRead& r) {
                // Unplaced reads have a negative `tid` and must come last in coordinate order, so
                // they get a key above any contig's. The stable sort keeps reads at one position,
                // such as jx2, ovr and keep at 955, in the order they were added.
                return std::make_pair(r.tid < 0 ? 1u << 30 : unsigned(r.tid), r.pos);
            };
            return key(a) < key(b);
        });
        testkit::writeBam(dir_->file("in.bam"), testkit::samText(genome, reads, "@RG\tID:g1\tSM:s1\n"));
    }

    static void TearDownTestSuite() {
        delete dir_;
        // RnaSplitOptionTest derives from this fixture and is a suite of its own, so the set-up
        // runs again for it. The null pointer lets SetUp notice if that second run makes no
        // directory.
        dir_ = nullptr;
    }

    void SetUp() override {
        if (!dir_) FAIL() << "samtools missing";
    }

    static std::string file(const std::string& name) { return dir_->file(name); }

    static DriverRun driver(const std::string& args) { return testkit::runDriver(dir_->path(), args); }

    static std::string shell(const std::string& command) { return testkit::shellIn(dir_->path(), command); }

    // The records of `bam` by name: "pos cigar mapq" for each, in file order.
    static std::map<std::string, std::vector<std::string>> byName(const std::string& bam) {
        std::map<std::string, std::vector<std::string>> out;
        for (const std::string& line : lines(shell("samtools view " + bam))) {
            const auto f = fields(line);
            // Takes POS, CIGAR and MAPQ; POS is 1-based, so a fixture read at 955 shows up as
            // "956".
            out[f[0]].push_back(f[3] + " " + f[5] + " " + f[4]);
        }
        return out;
    }

    // Shared by the tests of a suite. Each test writes outputs under names of its own, such as
    // ign.bam or iv.bam, so that one cannot pass on files another left behind.
    static testkit::TempDir* dir_;
};

testkit::TempDir* RnaSplitDriverTest::dir_ = nullptr;

TEST_F(RnaSplitDriverTest, SplitsAtNClipsOverhangsAndReassignsMapq) {
    const DriverRun r =
        driver("-t 2 -r ref.fa -i in.bam --algo RNASplitReadsAtJunction --reassign_mapq 255:60 out.bam");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("max reads per step "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("max splices per step "), std::string::npos) << r.err;
    // Indexing fails on a BAM that is not in coordinate order, so this also checks the sorting. It
    // matters because later pieces start far behind their read: the second piece of `long` lies
    // 4,030 bases on.
    EXPECT_EQ(shell("samtools quickcheck out.bam && samtools index out.bam check.bai && echo ok"), "ok\n");
    const auto out = byName("out.bam");
    // `ovl` moves from 1998 to 2001 as its three overhanging bases are clipped, while `ovr` keeps
    // its start because it loses bases at the end. Second pieces start after the intron: `long` at
    // 101 + 30 + 4000 = 4131.
    const std::map<std::string, std::vector<std::string>> expected = {
        {"split", {"101 10S20M1035H 60", "1121 1030H30M5S 60"}},
        {"jx1", {"961 40M1040H 60", "2001 1040H40M 60"}},
        {"jx2", {"956 45M1035H 60", "2001 1045H35M 60"}},
        {"ovr", {"956 45M5H 60"}},
        {"keep", {"956 50M 60"}},
        {"ovl", {"2001 3H47M 60"}},
        {"q255", {"5001 50M 60"}},
        {"q50", {"5101 50M 50"}},
        {"long", {"101 30M4030H 60", "4131 4030H30M 60"}},
        {"u255", {"0 * 255"}},
    };
    for (const auto& [name, records] : expected) {
        ASSERT_TRUE(out.count(name)) << name;
        EXPECT_EQ(out.at(name), records) << name;
    }
    // The split pieces keep the mate fields and the tags, cut to their bases.
    const auto split = lines(shell("samtools view out.bam | awk '$1==\"split\"' | cut -f 1-9,12-"));
    ASSERT_EQ(split.size(), 2u);
    for (const std::string& line : split) EXPECT_EQ(line.substr(0, 10), "split\t97\tc") << line;
    // `uniq` folds the two pieces' lines into one, so a piece with other mate fields would add a
    // second line and fail.
    EXPECT_EQ(shell("samtools view out.bam | awk '$1==\"split\"' | cut -f 7-9 | uniq"), "=\t5001\t300\n");
    // With NM and MD gone, RG is the first tag, then BI and OQ. Taking 5 off each for the "BI:Z:"
    // or "OQ:Z:" prefix leaves the piece's base count: 10 + 20 = 30 and 30 + 5 = 35.
    EXPECT_EQ(shell("samtools view out.bam | awk '$1==\"split\" {print length($10), $12, $13, $14}' | "
                    "awk '{print $1, $2, length($3) - 5, length($4) - 5}'"),
              "30 RG:Z:g1 30 30\n35 RG:Z:g1 35 35\n");
    // No N left; every spliced input read gave one record per section.
    EXPECT_EQ(shell("samtools view out.bam | awk '$6 ~ /N/' | wc -l"), "0\n");
    // A CIGAR with n N operations should give n + 1 records, so 50M300N20M1D30M counts as 2 and an
    // unmapped "*" as 1. This sum holds because no fixture CIGAR starts or ends with N or has two
    // in a row.
    EXPECT_EQ(shell("samtools view out.bam | wc -l"),
              shell("samtools view in.bam | awk '{n = gsub(/N/, \"\", $6); s += n + 1} END {print s}'"));
}

TEST_F(RnaSplitDriverTest, IgnoreOverhangCutsButNeverClips) {
    const DriverRun r = driver("-t 2 -r ref.fa -i in.bam --algo RNASplitReadsAtJunction --ignore_overhang ign.bam");
    ASSERT_EQ(r.status, 0) << r.err;
    // Zero in both lines shows that neither pieces nor splices were gathered for overhang fixing,
    // rather than gathered and left unclipped.
    EXPECT_TRUE(r.hasLine("max reads per step 0")) << r.err;
    EXPECT_TRUE(r.hasLine("max splices per step 0")) << r.err;
    const auto out = byName("ign.bam");
    EXPECT_EQ(out.at("ovr"), std::vector<std::string>{"956 50M 60"});
    EXPECT_EQ(out.at("ovl"), std::vector<std::string>{"1998 50M 60"});
    // The cut is the same as with overhang fixing. The quality stays 255 because this run has no
    // `--reassign_mapq`.
    EXPECT_EQ(out.at("split"), (std::vector<std::string>{"101 10S20M1035H 255", "1121 1030H30M5S 255"}));
    EXPECT_EQ(out.at("u255"), std::vector<std::string>{"0 * 255"});
}

TEST_F(RnaSplitDriverTest, SameRecordsAcrossThreadsShardsAndShardedRuns) {
    // Small shards and windows: pieces start many shards after their reads.
    testkit::expectSameRecordsInEveryRun(dir_->path(), "--algo RNASplitReadsAtJunction", "in.bam", "700/90",
                                               {"--shard chr1:1-1500", "--shard chr1:1501-30000 --shard chr2:1-4200",
                                                "--shard chr2:4201-10000 --shard NO_COOR"});
}

TEST_F(RnaSplitDriverTest, AnIntervalTakesThePiecesReachingIntoIt) {
    // [980, 1100): the first pieces of jx1 and jx2 and the overhanging reads
    // start before it; the second pieces lie beyond it.
    const DriverRun r =
        driver("-t 2 -r ref.fa -i in.bam --interval chr1:981-1100 --algo RNASplitReadsAtJunction iv.bam");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::map<std::string, std::vector<std::string>> expected = {
        {"jx1", {"961 40M1040H 60"}},
        {"jx2", {"956 45M1035H 60"}},
        {"ovr", {"956 45M5H 60"}},
        {"keep", {"956 50M 60"}},
    };
    auto placed = byName("iv.bam");
    // Unplaced reads are printed at position 0 and are not what this test is about, so they are
    // taken out before the exact comparison.
    std::erase_if(placed, [](const auto& entry) { return entry.second.front().rfind("0 ", 0) == 0; });
    EXPECT_EQ(placed, expected);
}

TEST_F(RnaSplitDriverTest, HistogramsCountEveryStep) {
    const DriverRun r = driver(
        "-t 4 -r ref.fa -i in.bam --algo RNASplitReadsAtJunction --reads_hist reads.txt --splices_hist splices.txt "
        "hist.bam");
    ASSERT_EQ(r.status, 0) << r.err;
    // Sums the counts of a histogram and reports its bin width, checking that the bins are evenly
    // spaced. With fewer than two lines the width stays -1.
    auto steps = [](const std::string& text, int& width) {
        int total = 0, previous = -1;
        width = -1;
        for (const std::string& line : lines(text)) {
            int start = 0, count = 0;
            EXPECT_EQ(sscanf(line.c_str(), "%d %d", &start, &count), 2) << line;
            if (previous >= 0) {
                if (width < 0) width = start - previous;
                EXPECT_EQ(start - previous, width) << line;
            }
            previous = start;
            total += count;
        }
        return total;
    };
    int readsWidth = 0, splicesWidth = 0;
    const std::string reads = testkit::readFile(file("reads.txt"));
    const int readSteps = steps(reads, readsWidth);
    // The contigs have 30,000 and 10,000 bases, which makes 30 + 10 steps.
    EXPECT_EQ(readSteps, 40);  // one step per window of 1,000 bases
    // Each step has to be counted in both histograms, also when it saw no splice, so the totals
    // must agree.
    EXPECT_EQ(steps(testkit::readFile(file("splices.txt")), splicesWidth), readSteps);
    EXPECT_EQ(reads.substr(0, 2), "0 ");
    EXPECT_TRUE(readsWidth == 1 || readsWidth == 2 || readsWidth == 5 || readsWidth == 10) << reads;
}

TEST_F(RnaSplitDriverTest, AFailedHistogramLeavesNoOutput) {
    const DriverRun r =
        driver("-r ref.fa -i in.bam --algo RNASplitReadsAtJunction --reads_hist nodir/reads.txt failed.bam");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("RNASplitReadsAtJunction: cannot open file nodir/reads.txt"), std::string::npos) << r.err;
    EXPECT_FALSE(testkit::pathExists(file("failed.bam")));
    EXPECT_FALSE(testkit::pathExists(file("failed.bam.bai")));
    EXPECT_TRUE(testkit::temporaryOutputs(file("failed.bam")).empty());
}

struct OptionFault {
    const char* name;
    const char* args;
    // Must equal a whole line of standard error, not just a part of it.
    const char* message;
};

class RnaSplitOptionTest : public RnaSplitDriverTest, public ::testing::WithParamInterface<OptionFault> {};

TEST_P(RnaSplitOptionTest, RefusedWithStatusOne) {
    const OptionFault& c = GetParam();
    const DriverRun r = driver(c.args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(r.hasLine(c.message)) << r.err;
    // Refusal has to come before any output is left under its final name.
    EXPECT_FALSE(testkit::pathExists(file("bad.bam")));
}

// Text that is not two whole numbers around a colon gets the "from:to" message, even 255:60x,
// while well-formed numbers outside 0 to 255, such as 256 or -1, get the range message. The
// message of MaxMismatchesEmpty ends in a space because the refused value is empty. A missing
// reference and a missing input are reported together in one line.
const OptionFault OPTION_FAULTS[] = {
    {"MapqWithoutTo", "-r ref.fa -i in.bam --algo RNASplitReadsAtJunction --reassign_mapq 60 bad.bam",
     "RNASplitReadsAtJunction: invalid reassign_mapq value, \"from:to\" expected"},
    {"MapqAbove255", "-r ref.fa -i in.bam --algo RNASplitReadsAtJunction --reassign_mapq 255:256 bad.bam",
     "RNASplitReadsAtJunction: invalid mapq values, [0,255] expected"},
    {"MapqNegative", "-r ref.fa -i in.bam --algo RNASplitReadsAtJunction --reassign_mapq -1:60 bad.bam",
     "RNASplitReadsAtJunction: invalid mapq values, [0,255] expected"},
    {"ReadaheadNotANumber", "-r ref.fa -i in.bam --algo RNASplitReadsAtJunction --readahead 3x bad.bam",
     "RNASplitReadsAtJunction: invalid option --readahead 3x"},
    {"ReadbehindNegative", "-r ref.fa -i in.bam --algo RNASplitReadsAtJunction --readbehind -5 bad.bam",
     "RNASplitReadsAtJunction: invalid option --readbehind -5"},
    {"MaxBasesFraction", "-r ref.fa -i in.bam --algo RNASplitReadsAtJunction --overhang_max_bases 4.5 bad.bam",
     "RNASplitReadsAtJunction: invalid option --overhang_max_bases 4.5"},
    {"ReassignTrailingText", "-r ref.fa -i in.bam --algo RNASplitReadsAtJunction --reassign_mapq 255:60x bad.bam",
     "RNASplitReadsAtJunction: invalid reassign_mapq value, \"from:to\" expected"},
    {"MaxMismatchesEmpty", "-r ref.fa -i in.bam --algo RNASplitReadsAtJunction --overhang_max_mismatches '' bad.bam",
     "RNASplitReadsAtJunction: invalid option --overhang_max_mismatches "},
    {"UnknownOption", "-r ref.fa -i in.bam --algo RNASplitReadsAtJunction --nope bad.bam",
     "RNASplitReadsAtJunction: invalid option ?"},
    {"MissingOutput", "-r ref.fa -i in.bam --algo RNASplitReadsAtJunction",
     "RNASplitReadsAtJunction: missing output file"},
    {"ExtraOutput", "-r ref.fa -i in.bam --algo RNASplitReadsAtJunction bad.bam other.bam",
     "RNASplitReadsAtJunction: extra argument after output"},
    {"NoReference", "-i in.bam --algo RNASplitReadsAtJunction bad.bam",
     "Error: RNASplitReadsAtJunction: Missing reference"},
    {"NoInput", "-r ref.fa --algo RNASplitReadsAtJunction bad.bam",
     "Error: RNASplitReadsAtJunction: Missing bam input"},
    {"NoReferenceNorInput", "--algo RNASplitReadsAtJunction bad.bam",
     "Error: RNASplitReadsAtJunction: Missing reference and bam input"},
};

INSTANTIATE_TEST_SUITE_P(Cases, RnaSplitOptionTest, ::testing::ValuesIn(OPTION_FAULTS),
                         [](const ::testing::TestParamInfo<OptionFault>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(RnaSplitDriverTest, HelpListsTheUsageAndTheListedOptions) {
    const DriverRun r = driver("--help algo RNASplitReadsAtJunction");
    EXPECT_EQ(r.status, 0) << r.err;
    // The help goes to standard error even though the status is 0.
    const std::string& usage = r.err;
    EXPECT_NE(usage.find("Usage for RNASplitReadsAtJunction:\n  driver -i input.bam -r reference.fasta "
                         "[driver_options] \\\n         --algo RNASplitReadsAtJunction --reassign_mapq 255:60 "
                         "[algo_options] \\\n         output.bam\n\nOptions for RNASplitReadsAtJunction:\n"),
              std::string::npos)
        << usage;
    for (const char* listed :
         {"--bam_compression", "--cram_write_options", "--reassign_mapq", "--ignore_overhang", "--overhang_max_bases",
          "--overhang_max_mismatches", "Maximum mismatches in overhang, clip if > (default: 1)"})
        EXPECT_NE(usage.find(listed), std::string::npos) << listed;
    // Left out of the help but still read by the driver in other tests: `--reads_hist` and
    // `--splices_hist` write files there, and `--readahead` and `--readbehind` have their values
    // checked.
    for (const char* unlisted : {"--readahead", "--readbehind", "--reads_hist", "--splices_hist", "--output_format"})
        EXPECT_EQ(usage.find(unlisted), std::string::npos) << unlisted;
}

}  // namespace
