// CoverageMetrics run by `driver`: hand-made reads for the counting rules
// (mate overlaps per count_type, deletions, N loci, short fragments), the
// failure table, and a seeded BAM against samtools depth, with intervals,
// genes, threads, small shards and the other metrics algos in the same pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "algo/metrics/MetricsFixture.h"
#include "algo/metrics/MetricsTables.h"
#include "e2e/E2EFixture.h"
#include "support/SyntheticGenome.h"
#include "support/TestSupport.h"

namespace {

using e2e::DriverRun;
using metricstest::fields;
using metricstest::lines;

// Per-locus lines by locus text ("c1:120"): their fields after the locus.
std::map<std::string, std::vector<std::string>> perLocus(const std::string& path) {
    std::map<std::string, std::vector<std::string>> byLocus;
    const std::vector<std::string> all = lines(testkit::readFile(path));
    // Starts at 1 to pass over the header line.
    for (size_t i = 1; i < all.size(); ++i) {
        std::vector<std::string> f = fields(all[i]);
        const std::string locus = f[0];
        // With the locus gone, index 0 is the total depth, 1 the average, and the columns per
        // sample or read group start at 2.
        f.erase(f.begin());
        byLocus[locus] = f;
    }
    return byLocus;
}

// Gives a word instead of throwing when the locus or the field is not there, so a failed
// comparison shows what was lacking and the remaining loci are still checked.
std::string column(const std::map<std::string, std::vector<std::string>>& byLocus, const std::string& locus,
                   size_t index) {
    const auto it = byLocus.find(locus);
    if (it == byLocus.end()) return "absent";
    return index < it->second.size() ? it->second[index] : "missing";
}

// ---- hand-made reads ---------------------------------------------------------

// c1 (800 bases, N at 0-based 500 to 504) and c2 (300 bases). Reads:
// a1/a2 80M mates over [99,179) and [149,229), read groups g1 and g2 (both
// sample A), a2 differing at 160, a1 of quality 10 at 170; b1/b2 60M mates
// both at 399, b2 differing at 420; s1 20M3D30M at 260 (deletion at
// [280,283)); s2 30M over the N run; f1/f2 100M mates of a 60-base fragment
// [600,660), f2 starting at 560.
class HandReads : public metricstest::DriverDir {
public:
    // The reference and BAM are built once per process, on first use, and shared by the tests.
    // Each run therefore writes output under names of its own in the common directory.
    static HandReads& get() {
        static HandReads reads;
        return reads;
    }
    const std::string& c1() const { return c1_; }

private:
    HandReads() {
        c1_ = testkit::seededBases(5, 800);
        // Replaces five bases by five, so the positions after the run do not shift.
        c1_.replace(500, 5, "NNNNN");
        const testkit::SyntheticGenome genome({{"c1", c1_}, {"c2", testkit::seededBases(6, 300)}});
        genome.writeFasta(file("ref.fa"));
        std::string a2 = c1_.substr(149, 80);
        // Index 11 of the read. Swapping A for C and anything else for A guarantees a base that
        // differs from the reference, and so from a1.
        a2[160 - 149] = a2[160 - 149] == 'A' ? 'C' : 'A';
        std::string a1Quals(80, 'I');
        // '+' is Phred 10 and 'I' is 40, so with a minimum base quality of 20 just this base of a1
        // fails.
        a1Quals[170 - 99] = '+';
        std::string b2 = c1_.substr(399, 60);
        b2[420 - 399] = b2[420 - 399] == 'A' ? 'C' : 'A';
        std::string sam = genome.samHeader("@RG\tID:g1\tSM:A\tLB:l1\n@RG\tID:g2\tSM:A\tLB:l2\n");
        // Takes 1-based positions as SAM does, while the substr calls below are 0-based: position
        // 100 goes with substr(99). A matePos of 0 marks a read without a mate and writes "*" as
        // the mate's contig.
        const auto add = [&](const char* name, int flag, int pos, const char* cigar, int matePos, int tlen,
                             const std::string& seq, const std::string& quals, const char* group) {
            sam += std::string(name) + "\t" + std::to_string(flag) + "\tc1\t" + std::to_string(pos) + "\t60\t" + cigar;
            sam += "\t" + std::string(matePos ? "=" : "*") + "\t" + std::to_string(matePos) + "\t";
            sam += std::to_string(tlen) + "\t" + seq + "\t" + quals + "\tRG:Z:" + group + "\n";
        };
        // Flags 99 and 147 make a proper pair, first mate forward and second reverse. The template
        // length is 229 - 99 = 130, negative for the rightmost mate.
        add("a", 99, 100, "80M", 150, 130, c1_.substr(99, 80), a1Quals, "g1");
        add("a", 147, 150, "80M", 100, -130, a2, std::string(80, 'I'), "g2");
        // The sequence leaves out the three deleted bases: 20 + 30 = 50 bases and qualities,
        // though the alignment spans 53 reference positions.
        add("s1", 0, 261, "20M3D30M", 0, 0, c1_.substr(260, 20) + c1_.substr(283, 30), std::string(50, 'I'), "g1");
        add("b", 99, 400, "60M", 400, 60, c1_.substr(399, 60), std::string(60, 'I'), "g1");
        add("b", 147, 400, "60M", 400, -60, b2, std::string(60, 'I'), "g2");
        add("s2", 0, 491, "30M", 0, 0, c1_.substr(490, 30), std::string(30, 'I'), "g1");
        // The reverse mate starts 40 bases before the forward one, and the forward one runs 40
        // past the fragment's end, as when reads are longer than their insert. The template length
        // of 60 is what tells the fragment's true extent.
        add("f", 147, 561, "100M", 601, -60, c1_.substr(560, 100), std::string(100, 'I'), "g1");
        add("f", 99, 601, "100M", 561, 60, c1_.substr(600, 100), std::string(100, 'I'), "g1");
        testkit::writeBam(file("hand.bam"), sam);
    }

    std::string c1_;
};

struct OverlapCase {
    const char* name;
    // Passed as --count_type, which decides how a position covered by both mates of a pair is
    // counted.
    int countType;
    // Total, g1 and g2 depth at 1-based 120, 151, 161, 171, 200, 410, 421.
    std::vector<std::string> expected;
};

class CountTypeTest : public testing::TestWithParam<OverlapCase> {};

// The loci are 1-based, so c1:161 is the mismatch at 160, c1:171 the low-quality base at 170 and
// c1:421 the mismatch of the b pair. c1:120 and c1:200 lie outside the overlap, where the count
// type must make no difference.
TEST_P(CountTypeTest, OverlappingMates) {
    const OverlapCase& c = GetParam();
    const HandReads& reads = HandReads::get();
    const std::string out = std::string("ct") + c.name + ".txt";
    const DriverRun run = reads.driver("-t 2 -r ref.fa -i hand.bam --algo CoverageMetrics --min_base_qual 20 "
                                       "--partition readgroup --count_type " +
                                       std::to_string(c.countType) + " " + out);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto byLocus = perLocus(reads.file(out));
    std::vector<std::string> got;
    for (const char* locus : {"c1:120", "c1:151", "c1:161", "c1:171", "c1:200", "c1:410", "c1:421"}) {
        // Field 1, the average, is skipped; 2 and 3 are the two read groups. As each mate has its
        // own group, the pair of numbers shows which mate was counted.
        got.push_back(column(byLocus, locus, 0) + "," + column(byLocus, locus, 2) + "," + column(byLocus, locus, 3));
    }
    EXPECT_EQ(got, c.expected);
}

// At c1:171 the three types part: type 0 counts a2 alone because a1 fails on quality, type 1 has
// already dropped a2 and ends at 0, and type 2 falls back on a2. At c1:161 type 2 gives 0 because
// the bases differ, while at c1:421 a similar mismatch still counts 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, CountTypeTest,
    testing::Values(
        // Both mates count fully; a1's quality-10 base does not pass.
        OverlapCase{"0", 0, {"1,1,0", "2,1,1", "2,1,1", "1,0,1", "1,0,1", "2,1,1", "2,1,1"}},
        // The overlap from mate 1 only.
        OverlapCase{"1", 1, {"1,1,0", "1,1,0", "1,1,0", "0,0,0", "1,0,1", "1,1,0", "1,1,0"}},
        // Once where the mates agree, from mate 2 when mate 1's base fails;
        // mates starting together count as mate 1.
        OverlapCase{"2", 2, {"1,1,0", "1,1,0", "0,0,0", "1,0,1", "1,0,1", "1,1,0", "1,1,0"}}),
    [](const testing::TestParamInfo<OverlapCase>& info) { return std::string("countType") + info.param.name; });

TEST(CoverageHandTest, DeletionsBaseCountsNLociAndShortFragments) {
    const HandReads& reads = HandReads::get();
    // Four instances of the algo share one pass over the BAM, so this also checks that the options
    // of one do not leak into the tables of another.
    const DriverRun run = reads.driver(
        "-r ref.fa -i hand.bam --algo CoverageMetrics --print_base_counts plain.txt --algo CoverageMetrics "
        "--print_base_counts --include_del del.txt --algo CoverageMetrics --print_base_counts --include_del "
        "--ignore_del_sites ignored.txt --algo CoverageMetrics --include_ref_N withN.txt");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string header = lines(testkit::readFile(reads.file("plain.txt")))[0];
    EXPECT_EQ(header, "Locus\tTotal_Depth\tsample_Average_Depth\tA_Depth\tA_base_counts");
    const auto plain = perLocus(reads.file("plain.txt"));
    const auto del = perLocus(reads.file("del.txt"));
    const auto ignored = perLocus(reads.file("ignored.txt"));
    const auto withN = perLocus(reads.file("withN.txt"));
    // Inside s1's deletion.
    EXPECT_EQ(plain.at("c1:282"), (std::vector<std::string>{"0", "0.00", "0", "A:0 C:0 G:0 T:0 N:0 "}));
    // With --include_del the deletion adds to the depth and gets a D count. With
    // --ignore_del_sites as well, the D column stays but the locus falls back to 0.
    EXPECT_EQ(del.at("c1:282"), (std::vector<std::string>{"1", "1.00", "1", "A:0 C:0 G:0 T:0 N:0 D:1"}));
    EXPECT_EQ(ignored.at("c1:282"), (std::vector<std::string>{"0", "0.00", "0", "A:0 C:0 G:0 T:0 N:0 D:0"}));
    // A base of s1 alone.
    std::string counts = "A:0 C:0 G:0 T:0 N:0 D:0";
    // Index 269 is locus 270. The found letter is followed by a colon, so two places on is its
    // digit, and the expected text follows whatever base the seeded sequence has there.
    counts[counts.find(reads.c1()[269]) + 2] = '1';
    EXPECT_EQ(del.at("c1:270"), (std::vector<std::string>{"1", "1.00", "1", counts}));
    // Reference N loci are left out unless asked for; s2's N bases count as N.
    for (const char* locus : {"c1:501", "c1:505"}) {
        EXPECT_EQ(plain.count(locus), 0u) << locus;
        ASSERT_EQ(withN.count(locus), 1u) << locus;
        EXPECT_EQ(withN.at(locus)[0], "1");
    }
    // Loci 500 and 506 border the N run on either side. s2 spans it, so a depth of 1 on both shows
    // that the run alone is left out.
    EXPECT_EQ(plain.at("c1:500")[0], "1");
    EXPECT_EQ(plain.at("c1:506")[0], "1");
    // Loci without reads are printed too, so the table has a line for every reference base but the
    // five Ns: 800 - 5 + 300 = 1095.
    EXPECT_EQ(plain.size(), 800u - 5 + 300);
    EXPECT_EQ(withN.size(), 800u + 300);
    // The 60-base fragment: each mate counts only over [600, 660).
    EXPECT_EQ(column(plain, "c1:600", 0), "0");
    EXPECT_EQ(column(plain, "c1:601", 0), "2");
    EXPECT_EQ(column(plain, "c1:660", 0), "2");
    EXPECT_EQ(column(plain, "c1:661", 0), "0");
}

TEST(CoverageHandTest, OmitBaseOutputGeneRowsAndLinearBins) {
    const HandReads& reads = HandReads::get();
    // GX has exons on both contigs; GY lies on a contig the reference lacks,
    // which refuses the list.
    const std::string gx = "0\tNM_1\tc1\t+\t90\t200\t95\t190\t1\t90,\t200,\t0\tGX\tcmpl\tcmpl\t0,\n"
                           "0\tNM_2\tc2\t+\t10\t50\t15\t45\t1\t10,\t50,\t0\tGX\tcmpl\tcmpl\t0,\n";
    const std::string args =
        "-r ref.fa -i hand.bam --algo CoverageMetrics --omit_base_output --gene_list genes.txt --histogram_scale "
        "linear --histogram_low 1 --histogram_high 10 --histogram_bin_count 20 omit.txt";
    const std::string gy = "0\tNM_3\tc9\t+\t10\t50\t15\t45\t1\t10,\t50,\t0\tGY\tcmpl\tcmpl\t0,\n";
    // The same arguments run twice, first with the gene on c9 in the list and then without it. The
    // file must be rewritten between the runs, and the success of the second shows that the contig
    // alone caused the refusal.
    testkit::writeFile(reads.file("genes.txt"), gx + gy);
    const DriverRun refused = reads.driver(args);
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_TRUE(refused.hasErrLine(
        "CoverageMetrics: gene list genes.txt names contig c9, which is not in the reference"))
        << refused.err;
    testkit::writeFile(reads.file("genes.txt"), gx);
    const DriverRun run = reads.driver(args);
    ASSERT_EQ(run.status, 0) << run.err;
    // The per-locus file is still created, only empty; the tables with a suffix are written as
    // usual.
    EXPECT_EQ(testkit::readFile(reads.file("omit.txt")), "");
    const std::vector<std::string> statistics = lines(testkit::readFile(reads.file("omit.txt.sample_statistics")));
    ASSERT_EQ(statistics.size(), 2u);
    // Twenty bins are asked for, but edges are whole numbers and just ten fit from 1 to 10. With
    // the open bins at both ends that makes 11 columns, and the source name brings the row to 12
    // fields.
    EXPECT_EQ(statistics[0],
              "Source_of_reads\tfrom_0_to_1)\tfrom_1_to_2)\tfrom_2_to_3)\tfrom_3_to_4)\tfrom_4_to_5)\tfrom_5_to_6)\t"
              "from_6_to_7)\tfrom_7_to_8)\tfrom_8_to_9)\tfrom_9_to_10)\tfrom_10_to_inf");
    EXPECT_EQ(fields(statistics[1]).size(), 12u);
    const std::vector<std::string> rows = lines(testkit::readFile(reads.file("omit.txt.sample_interval_summary")));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(fields(rows[1])[0], "c1:1-800");
    EXPECT_EQ(fields(rows[2])[0], "c2:1-300");
    // No intervals are given, so each contig is one interval. GX is expected to get the full
    // totals of both, although its exons cover only part of each contig.
    const long both = std::stol(fields(rows[1])[1]) + std::stol(fields(rows[2])[1]);
    const std::vector<std::string> genes = lines(testkit::readFile(reads.file("omit.txt.sample_gene_summary")));
    ASSERT_EQ(genes.size(), 3u);
    EXPECT_EQ(genes[0], "Gene\ttotal_coverage\taverage_coverage\tA_total_cvg\tA_mean_cvg\tA_granular_Q1\t"
                        "A_granular_median\tA_granular_Q3\tA_%_above_15");
    // The UNKNOWN row comes first and is printed even when no interval falls to it; its quartiles
    // are then 1, not 0.
    EXPECT_EQ(genes[1], "UNKNOWN\t0\t0.00\t0\t0.00\t1\t1\t1\t0.0");
    EXPECT_EQ(fields(genes[2])[0], "GX");
    EXPECT_EQ(std::stol(fields(genes[2])[1]), both);
}

// Help is a success, with status 0, but its text goes to the error stream.
TEST(CoverageHandTest, HelpListsAndDescribesTheAlgo) {
    const HandReads& reads = HandReads::get();
    const DriverRun list = reads.driver("--help algo");
    EXPECT_EQ(list.status, 0);
    EXPECT_NE(list.err.find("CoverageMetrics"), std::string::npos) << list.err;
    const DriverRun usage = reads.driver("--help algo CoverageMetrics");
    EXPECT_EQ(usage.status, 0);
    EXPECT_NE(usage.err.find("Usage for CoverageMetrics:\n  driver -i input.bam -r reference.fasta [driver_options] "
                             "\\\n         --algo CoverageMetrics [algo_options] depth\n\nOptions for CoverageMetrics:\n"
                             "      --min_map_qual    Minimum mapping quality (default: -1)\n"),
              std::string::npos)
        << usage.err;
    EXPECT_NE(usage.err.find("--histogram_scale Histogram bin value scale: log or linear (default: log)"),
              std::string::npos);
    // Accepted but not listed.
    EXPECT_EQ(usage.err.find("read_flag_mask"), std::string::npos);
    // Both options must stay out of the usage text, so listing one of them by accident fails here.
    EXPECT_EQ(usage.err.find("overlapping_transcript_count_multiple"), std::string::npos);
}

// ---- failures ----------------------------------------------------------------

struct FailureCase {
    const char* name;
    const char* args;  // after the inputs
    int status;
    const char* first;
    // A second expected message, or nullptr where the case has just the first.
    const char* message;
};

class CoverageFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(CoverageFailureTest, Refused) {
    const FailureCase& c = GetParam();
    const HandReads& reads = HandReads::get();
    const std::string output = reads.file("fail_out.txt");
    // The cases share this output name, so a file left by another run has to go before the check
    // on the output can mean anything.
    std::remove(output.c_str());
    // The inputs are valid in every case, which leaves the arguments under test as the only cause
    // of refusal.
    const DriverRun run = reads.driver(std::string("-r ref.fa -i hand.bam ") + c.args);
    metricstest::expectRefused(run, c.status, c.first, c.message, output);
    // The side tables have names of their own, so a refused run is checked for those as well as
    // for the main output.
    EXPECT_FALSE(testkit::pathExists(output + ".sample_summary"));
}

// The cases cover different stages. noBins fails on a single value out of range, while in
// highBelowLow 10 and 5 are each acceptable and only their order is wrong. geneList expects two
// messages, one from opening the file and one from the algo that needed it.
INSTANTIATE_TEST_SUITE_P(
    Cases, CoverageFailureTest,
    testing::Values(
        FailureCase{"readgroupWithSample", "--algo CoverageMetrics --partition readgroup,sample fail_out.txt", 1,
                    "CoverageMetrics: unsupported partition readgroup,sample, readgroup cannot combine with the others",
                    nullptr},
        FailureCase{"emptyPiece", "--algo CoverageMetrics --partition sample,,library fail_out.txt", 1,
                    "CoverageMetrics: unknown partition sample,,library", nullptr},
        FailureCase{"scale", "--algo CoverageMetrics --histogram_scale foo fail_out.txt", 1,
                    "CoverageMetrics: unknown histogram_scale foo", nullptr},
        FailureCase{"geneList", "--algo CoverageMetrics --gene_list no_genes.txt fail_out.txt", 1,
                    "Failed to open RefSeq file no_genes.txt, No such file or directory",
                    "CoverageMetrics: failed to load no_genes.txt"},
        FailureCase{"noBins", "--algo CoverageMetrics --histogram_bin_count 0 fail_out.txt", 1,
                    "Error: CoverageMetrics: invalid histogram_bin_count value \"0\", a whole number from 1 to 32767 "
                    "expected",
                    nullptr},
        FailureCase{
            "highBelowLow",
            "--algo CoverageMetrics --histogram_scale linear --histogram_low 10 --histogram_high 5 fail_out.txt", 1,
            "CoverageMetrics: invalid depth histogram options", nullptr},
        FailureCase{"negativeLow", "--algo CoverageMetrics --histogram_low -3 fail_out.txt", 1,
                    "CoverageMetrics: invalid depth histogram options", nullptr},
        FailureCase{"shard", "--shard c1:1-100 --algo CoverageMetrics fail_out.txt", 1,
                    "Algo CoverageMetrics does not support sharded traversal mode", nullptr},
        FailureCase{"unknownOption", "--algo CoverageMetrics --bogus fail_out.txt", 1,
                    "CoverageMetrics: unrecognized option '--bogus'", "CoverageMetrics: unknown option"},
        FailureCase{"noOutput", "--algo CoverageMetrics", 1, "CoverageMetrics: missing output file", nullptr},
        FailureCase{"extra", "--algo CoverageMetrics fail_out.txt more.txt", 1,
                    "CoverageMetrics: extra argument after output", nullptr},
        FailureCase{"unwritable", "--algo CoverageMetrics no_such_dir/fail_out.txt", 1,
                    "CoverageMetrics: cannot open file no_such_dir/fail_out.txt, No such file or directory", nullptr}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

}  // namespace
