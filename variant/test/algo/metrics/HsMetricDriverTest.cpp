// HsMetricAlgo run by `driver`: the summary columns and the histogram
// against the peer's CollectHsMetrics on the same inputs and lists (BED and
// interval lists, one list for both, option variants, reads beside the baits
// and on one deep target); the same file at other threadings and shards and
// beside the other metrics algos; the refused runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "MetricsFixture.h"
#include "MetricsTables.h"
#include "e2e/E2EFixture.h"
#include "support/SyntheticGenome.h"
#include "support/TestSupport.h"

namespace {

using e2e::DriverRun;
using namespace metricstest;

const char* const TARGETS_BED =
    "chr1\t1000\t1500\tt1\nchr1\t1400\t1800\tt2\nchr1\t1800\t2000\tt3\nchr1\t5000\t5300\tt4\n"
    "chr1\t20000\t20100\tt5\nchr1\t30000\t31000\tt6\nchr2\t100\t600\tt7\nchr2\t39800\t40000\tt8\n"
    "chr3\t10000\t12000\tt9\nchr4\t100\t200\tt10\n";
const char* const BAITS_BED =
    "chr1\t900\t2100\tb1\nchr1\t4800\t5500\tb2\nchr1\t19950\t20150\tb3\nchr1\t29900\t31100\tb4\n"
    "chr2\t50\t700\tb5\nchr2\t39700\t40000\tb6\nchr3\t9900\t12100\tb7\nchr3\t15000\t15200\tb8\nchr4\t50\t300\tb9\n";

// The interval list of BED text over the genome's dictionary.
std::string intervalList(const testkit::SyntheticGenome& genome, const std::string& bed) {
    std::string text = "@HD\tVN:1.6\tSO:coordinate\n";
    for (const auto& contig : genome.contigs())
        text += "@SQ\tSN:" + contig.name + "\tLN:" + std::to_string(contig.bases.size()) + "\n";
    for (const std::string& line : lines(bed)) {
        const std::vector<std::string> f = fields(line);
        text += f[0] + "\t" + std::to_string(std::stoi(f[1]) + 1) + "\t" + f[2] + "\t+\t" + f[3] + "\n";
    }
    return text;
}

class Data : public metricstest::DriverDir {
public:
    static Data& get() {
        static Data data;
        return data;
    }

private:
    Data() {
        FixturePlan plan;
        plan.contigs.push_back({"chr4", 5000});  // listed, without reads
        writeFixture(dir_.path(), "sim.bam", plan);
        const testkit::SyntheticGenome genome(plan.contigs, plan.seed);
        testkit::writeFile(file("t.bed"), TARGETS_BED);
        testkit::writeFile(file("b.bed"), BAITS_BED);
        testkit::writeFile(file("t.interval_list"), intervalList(genome, TARGETS_BED));
        testkit::writeFile(file("b.interval_list"), intervalList(genome, BAITS_BED));
        testkit::writeFile(file("deep.interval_list"), intervalList(genome, "chr1\t20000\t20100\tt5\n"));
        writeEdgeReads(genome);
        writeDeepTarget(genome);
    }

    // Reads 249 and 250 bases before and after a bait, mates with equal
    // starts and overlapping mates, qualities 0 to 2, duplicate,
    // supplementary and secondary records in the targets.
    void writeEdgeReads(const testkit::SyntheticGenome& genome) const {
        testkit::ReadDrawer drawer(genome, 5);
        std::vector<testkit::SyntheticRead> reads;
        const auto single = [&](const std::string& name, int32_t pos, int flag) {
            testkit::SyntheticRead r = drawer.mapped(0, pos, "100M");
            r.name = name;
            r.flag = flag;
            r.tags = {"RG:Z:rg1"};
            reads.push_back(r);
            return reads.size() - 1;
        };
        const auto pair = [&](const std::string& name, int32_t a, int32_t b, int extra) {
            const size_t i = single(name, a, 0x63 | extra), j = single(name, b, 0x93 | extra);
            reads[i].mateTid = reads[j].mateTid = 0;
            reads[i].matePos = b;
            reads[j].matePos = a;
            reads[i].insertSize = b + 100 - a;
            reads[j].insertSize = -(b + 100 - a);
        };
        for (int32_t pos : {4450, 4451, 5749, 5750}) single("near" + std::to_string(pos), pos, 0);
        for (int k = 0; k < 3; ++k) pair("same" + std::to_string(k), 1200, 1200, 0);
        for (int k = 0; k < 3; ++k) pair("over" + std::to_string(k), 1300, 1350 + 10 * k, 0);
        const size_t low = single("lowq", 1500, 0);
        for (size_t i = 0; i < reads[low].quals.size(); ++i) reads[low].quals[i] = char('!' + i % 3);
        pair("dupA", 1600, 1700, 0);
        pair("dupB", 1600, 1700, 0x400);
        pair("dupC", 1600, 1700, 0x400);
        single("supp", 5000, 0x800);
        single("sec", 5100, 0x100);
        single("lowmq", 5150, 0);
        reads.back().mapq = 10;
        std::stable_sort(
            reads.begin(), reads.end(),
            [](const testkit::SyntheticRead& a, const testkit::SyntheticRead& b) { return a.pos < b.pos; });
        testkit::writeBam(file("edge.bam"), testkit::samText(genome, reads, "@RG\tID:rg1\tSM:s1\tLB:l1\n"));
    }

    // 40,000 reads over the 100-base target t5.
    void writeDeepTarget(const testkit::SyntheticGenome& genome) const {
        testkit::ReadDrawer drawer(genome, 7);
        std::vector<testkit::SyntheticRead> reads;
        for (int i = 0; i < 40000; ++i) {
            testkit::SyntheticRead r = drawer.mapped(0, 19990 + i / 4000, "100M");
            r.name = "d" + std::to_string(i);
            r.tags = {"RG:Z:rg1"};
            reads.push_back(r);
        }
        testkit::writeBam(file("deep.bam"), testkit::samText(genome, reads, "@RG\tID:rg1\tSM:s1\tLB:l1\n"));
    }

};

// One comparison with the peer: our segment and input, the peer's settings.
struct PeerCase {
    const char* name;
    const char* input;
    const char* segment;  // after "--algo HsMetricAlgo"
    const char* peer;     // CollectHsMetrics settings besides I, O and R
    // The peer stops counting a position's base qualities after coverage_cap
    // bases; we count them all (compared only below the cap).
    bool baseQualitiesAboveCap = false;
};

const PeerCase PEER_CASES[] = {
    {"intervalLists", "sim.bam", "--targets_list t.interval_list --baits_list b.interval_list",
     "BAIT_INTERVALS=b.interval_list TARGET_INTERVALS=t.interval_list"},
    {"bedLists", "sim.bam", "--targets_list t.bed --baits_list b.bed",
     "BAIT_INTERVALS=b.interval_list TARGET_INTERVALS=t.interval_list"},
    {"targetsOnly", "sim.bam", "--targets_list t.interval_list",
     "BAIT_INTERVALS=t.interval_list TARGET_INTERVALS=t.interval_list"},
    {"noClipping", "sim.bam",
     "--targets_list t.interval_list --baits_list b.interval_list --clip_overlapping_reads false",
     "BAIT_INTERVALS=b.interval_list TARGET_INTERVALS=t.interval_list CLIP_OVERLAPPING_READS=false"},
    {"qualities", "sim.bam",
     "--targets_list t.interval_list --baits_list b.interval_list --min_map_qual 30 --min_base_qual 10",
     "BAIT_INTERVALS=b.interval_list TARGET_INTERVALS=t.interval_list MINIMUM_MAPPING_QUALITY=30 "
     "MINIMUM_BASE_QUALITY=10"},
    {"coverageCap", "sim.bam", "--targets_list t.interval_list --baits_list b.interval_list --coverage_cap 50",
     "BAIT_INTERVALS=b.interval_list TARGET_INTERVALS=t.interval_list COVERAGE_CAP=50"},
    {"edgeReads", "edge.bam", "--targets_list t.interval_list --baits_list b.interval_list",
     "BAIT_INTERVALS=b.interval_list TARGET_INTERVALS=t.interval_list"},
    // All but one target base covered: a finite FOLD_80.
    {"deepTarget", "deep.bam", "--targets_list deep.interval_list --baits_list b.interval_list",
     "BAIT_INTERVALS=b.interval_list TARGET_INTERVALS=deep.interval_list", true},
};

// The peer's outputs of every case, made once, side by side: "" when all
// ran, else the failed runs' logs.
const std::string& peerOutputs() {
    static const std::string failure = [] {
        std::vector<std::string> tools;
        for (const PeerCase& c : PEER_CASES) {
            std::string tool = "CollectHsMetrics I=";
            tool += c.input;
            tool += " O=p_";
            tool += c.name;
            tool += ".txt R=ref.fa ";
            tool += c.peer;
            tools.push_back(tool);
        }
        return runPicardTools(Data::get().path(), "samtools dict ref.fa -o ref.dict", tools);
    }();
    return failure;
}

// Equal within our "%g" rounding (six significant digits) and the peer's
// (six decimals).
bool sameG(const std::string& ours, const std::string& theirs) {
    if (ours == theirs) return true;
    char* end1 = nullptr;
    char* end2 = nullptr;
    const double a = strtod(ours.c_str(), &end1), b = strtod(theirs.c_str(), &end2);
    if (ours.empty() || theirs.empty() || *end1 || *end2) return false;
    return std::fabs(a - b) <= 5e-6 * std::max(std::fabs(a), std::fabs(b)) + 5.1e-7;
}

class HsPeerTest : public testing::TestWithParam<PeerCase> {};

// Every summary column by name within the printed rounding (the peer leaves
// HS_LIBRARY_SIZE empty where we print 0, and prints FOLD_80 as "?" where
// the 20th percentile depth is 0 and we print 0), and the histogram rows by
// position (the peer's rows past the cap are empty).
TEST_P(HsPeerTest, SameAsPeer) {
    if (!testkit::haveTool("PicardCommandLine") || !testkit::haveTool("samtools"))
        FAIL() << "PicardCommandLine or samtools missing";
    const PeerCase& c = GetParam();
    const Data& data = Data::get();
    const std::string ours = std::string("hs_") + c.name + ".txt";
    const DriverRun run =
        data.driver(std::string("-t 8 -r ref.fa -i ") + c.input + " --algo HsMetricAlgo " + c.segment + " " + ours);
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(peerOutputs(), "");
    const std::string peerFile = data.file(std::string("p_") + c.name + ".txt");
    const std::vector<Table> tables = ourTables(data.file(ours));
    ASSERT_EQ(tables.size(), 2u);
    Table summary = tables[0], peer = picardTable(peerFile, "## METRICS");
    // Our title ends in a tab: an empty last column name.
    ASSERT_EQ(summary.columns.size(), 51u);
    EXPECT_EQ(summary.columns.back(), "");
    ASSERT_EQ(summary.rows.size(), 1u);
    ASSERT_EQ(peer.rows.size(), 1u);
    for (size_t i = 0; i < peer.columns.size() && i < peer.rows[0].size(); ++i)
        if (peer.columns[i] == "HS_LIBRARY_SIZE" && peer.rows[0][i].empty()) peer.rows[0][i] = "0";
    int compared = 0;
    for (size_t i = 0; i + 1 < summary.columns.size(); ++i) {
        const auto at = std::find(peer.columns.begin(), peer.columns.end(), summary.columns[i]);
        ASSERT_NE(at, peer.columns.end()) << summary.columns[i];
        std::string theirs = peer.rows[0].at(size_t(at - peer.columns.begin()));
        if (summary.columns[i] == "FOLD_80_BASE_PENALTY" && theirs == "?") theirs = "0";
        EXPECT_TRUE(sameG(summary.rows[0][i], theirs))
            << summary.columns[i] << ": ours " << summary.rows[0][i] << ", peer " << theirs;
        ++compared;
    }
    EXPECT_EQ(compared, 50);

    const Table histogram = tables[1], peerHistogram = picardTable(peerFile, "## HISTOGRAM");
    EXPECT_EQ(histogram.columns, (std::vector<std::string>{"coverage", "count", "baseq_count"}));
    ASSERT_LE(histogram.rows.size(), peerHistogram.rows.size());
    for (size_t k = 0; k < peerHistogram.rows.size(); ++k) {
        std::vector<std::string> row = {std::to_string(k), "0", "0"};
        if (k < histogram.rows.size()) row = histogram.rows[k];
        if (c.baseQualitiesAboveCap) row.at(2) = peerHistogram.rows[k].at(2);
        EXPECT_EQ(row, peerHistogram.rows[k]) << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HsPeerTest, testing::ValuesIn(PEER_CASES),
                         [](const testing::TestParamInfo<PeerCase>& info) { return std::string(info.param.name); });

// The file at -t 1 and -t 8, with small shards and windows (targets cut by
// shard edges), and in one run with the other metrics algos.
TEST(HsMetricDriverTest, SameFileAtEveryThreadingAndBesideOtherAlgos) {
    const Data& data = Data::get();
    const std::string hs = " --algo HsMetricAlgo --targets_list t.interval_list --baits_list b.interval_list ";
    ASSERT_EQ(data.driver("-t 8 -r ref.fa -i sim.bam" + hs + "inv_t8.txt").status, 0);
    ASSERT_EQ(data.driver("-t 1 -r ref.fa -i sim.bam" + hs + "inv_t1.txt").status, 0);
    ASSERT_EQ(data.driver("-t 8 --traverse_param 20000/500 -r ref.fa -i sim.bam" + hs + "inv_tp.txt").status, 0);
    ASSERT_EQ(data.driver("-t 8 -r ref.fa -i sim.bam --algo QualityYield inv_qy.txt --algo AlignmentStat inv_aln.txt" +
                          hs + "inv_all.txt --algo InsertSizeMetricAlgo inv_is.txt")
                  .status,
              0);
    const std::string expected = afterLine1(testkit::readFile(data.file("inv_t8.txt")));
    EXPECT_NE(expected.find("BAIT_SET\t"), std::string::npos);
    for (const char* other : {"inv_t1.txt", "inv_tp.txt", "inv_all.txt"})
        EXPECT_EQ(afterLine1(testkit::readFile(data.file(other))), expected) << other;
}

// Without reads: zero counts, the bait design efficiency, library size and
// penalties 0, and coverage_cap + 1 histogram rows of zeros.
TEST(HsMetricDriverTest, NoReads) {
    const Data& data = Data::get();
    testkit::SyntheticGenome genome({{"chr1", 5000}}, 3);
    genome.writeFasta(data.file("empty_ref.fa"));
    testkit::writeBam(data.file("empty.bam"), genome.samHeader("@RG\tID:rg1\tSM:s1\n"));
    testkit::writeFile(data.file("e_t.bed"), "chr1\t100\t200\tt\n");
    testkit::writeFile(data.file("e_b.bed"), "chr1\t50\t450\tb\n");
    ASSERT_EQ(data.driver("-r empty_ref.fa -i empty.bam --algo HsMetricAlgo --targets_list e_t.bed --baits_list "
                          "e_b.bed --coverage_cap 3 empty_hs.txt")
                  .status,
              0);
    std::string zeros = "e_b\t5000\t400\t100\t0.25\t";
    for (int i = 5; i < 50; ++i) zeros += "0\t";
    const std::vector<std::string> all = lines(testkit::readFile(data.file("empty_hs.txt")));
    ASSERT_EQ(all.size(), 10u);
    EXPECT_EQ(all[2], zeros);
    EXPECT_EQ(
        std::vector<std::string>(all.begin() + 4, all.end()),
        (std::vector<std::string>{"coverage\tcount\tbaseq_count", "0\t0\t0", "1\t0\t0", "2\t0\t0", "3\t0\t0", ""}));
}

TEST(HsMetricDriverTest, HelpPrintsUsageAndOptions) {
    const DriverRun help = Data::get().driver("--help algo HsMetricAlgo");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.err.find("Usage for HsMetricAlgo:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                            "         --algo HsMetricAlgo --targets_list targets --baits_list baits \\\n"
                            "         hs_metrics.txt\n\nOptions for HsMetricAlgo:\n"),
              std::string::npos)
        << help.err;
    for (const char* option : {"--targets_list", "--baits_list", "--clip_overlapping_reads", "--min_map_qual",
                               "--min_base_qual", "--coverage_cap"})
        EXPECT_NE(help.err.find(option), std::string::npos) << option;
}

struct FailureCase {
    const char* name;
    const char* segment;  // after "-r ref.fa -i sim.bam --algo HsMetricAlgo"; output fail_hs.txt
    int status;
    const char* first;    // the first message line
    const char* message;  // our message when the first line is getopt's (else null)
};

class HsFailureTest : public testing::TestWithParam<FailureCase> {};

// The status and first message line; no output is left behind.
TEST_P(HsFailureTest, Refused) {
    const FailureCase& c = GetParam();
    const Data& data = Data::get();
    testkit::writeFile(data.file("sites.vcf"),
                       "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=60000>\n"
                       "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nchr1\t100\t.\tA\tC\t.\t.\t.\n");
    testkit::writeFile(data.file("long.interval_list"), "@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:70000\nchr1\t100\t200\t+\tt\n");
    const DriverRun run = data.driver(std::string("-r ref.fa -i sim.bam ") + c.segment);
    expectRefused(run, c.status, c.first, c.message, data.file("fail_hs.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HsFailureTest,
    testing::Values(
        FailureCase{"noLists", "--algo HsMetricAlgo fail_hs.txt", 1,
                    "HsMetricAlgo: missing options --targets_list and --baits_list", nullptr},
        FailureCase{"vcfTargets", "--algo HsMetricAlgo --targets_list sites.vcf --baits_list b.bed fail_hs.txt", 1,
                    "HsMetricAlgo: invalid interval list file sites.vcf", nullptr},
        FailureCase{"missingList", "--algo HsMetricAlgo --targets_list none.bed fail_hs.txt", 1,
                    "Failed to open file none.bed: No such file or directory",
                    "HsMetricAlgo: cannot open interval list file none.bed"},
        FailureCase{"contigLength", "--algo HsMetricAlgo --targets_list long.interval_list fail_hs.txt", 1,
                    "Contig chr1 from the interval list has an unexpected size 70000 != 60000",
                    "HsMetricAlgo: the contigs in target list don't match the reference"},
        FailureCase{"clipZero", "--algo HsMetricAlgo --targets_list t.bed --clip_overlapping_reads 0 fail_hs.txt", 1,
                    "HsMetricAlgo: clip_overlapping_reads possible values: {true, false} ", nullptr},
        FailureCase{"coverageCapZero", "--algo HsMetricAlgo --targets_list t.bed --coverage_cap 0 fail_hs.txt", 1,
                    "HsMetricAlgo: coverage_cap should be a positive number", nullptr},
        FailureCase{"coverageCapWrapsNegative",
                    "--algo HsMetricAlgo --targets_list t.bed --coverage_cap 40000 fail_hs.txt", 1,
                    "HsMetricAlgo: coverage_cap should be a positive number", nullptr},
        FailureCase{"unknownOption", "--algo HsMetricAlgo --targets_list t.bed --bogus 1 fail_hs.txt", 1,
                    "HsMetricAlgo: unrecognized option '--bogus'", "HsMetricAlgo: invalid option ?"},
        FailureCase{"shard", "--shard chr1:1-1000 --algo HsMetricAlgo --targets_list t.bed fail_hs.txt", 1,
                    "Algo HsMetricAlgo does not support sharded traversal mode", nullptr}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

}  // namespace
