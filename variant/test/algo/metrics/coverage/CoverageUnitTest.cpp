// CoverageMetrics pieces on their own: the depth bins, the quantile labels,
// the partition values and the RefSeq gene table.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "algo/metrics/coverage/CoverageMetrics.h"
#include "algo/metrics/coverage/CoverageStats.h"
#include "algo/metrics/coverage/RefSeqTable.h"
#include "support/TestSupport.h"

namespace {

// Tests the building blocks of CoverageMetrics directly, without running the driver. Depths go
// through DepthBins into a DepthHistogram, from which quantile labels are read, and CoverageStats
// merges such histograms. Bins must have their options set and be built before use. Further tests
// hold the hand-written averages against snprintf, parse partition values into bit masks, and load
// small gene tables from a temporary file to check the lookups and the exact error messages.
std::vector<int32_t> range(int32_t from, int32_t to) {
    std::vector<int32_t> v;
    for (int32_t i = from; i <= to; ++i) v.push_back(i);
    return v;
}

// Options for the bins and what build() must make of them.
struct BinsCase {
    const char* name;
    int32_t low, high, count;
    bool log;
    // Lower bounds of the bins in rising order. They begin at 0 even when low is higher, so depths
    // under low have a bin too.
    std::vector<int32_t> edges;
    // What low and binCount must be after build(), which may change both: a log scale lifts low
    // from 0 to 1, and 20 bins asked for between 1 and 10 become 9.
    int32_t builtLow, builtCount;
};

class DepthBinsTest : public testing::TestWithParam<BinsCase> {};

TEST_P(DepthBinsTest, Edges) {
    const BinsCase& c = GetParam();
    DepthBins bins;
    bins.low = c.low;
    bins.high = c.high;
    bins.binCount = c.count;
    bins.logScale = c.log;
    // The options are checked before build(), as the tests only build bins that valid() accepts.
    ASSERT_TRUE(bins.valid());
    bins.build();
    EXPECT_EQ(bins.edges, c.edges);
    EXPECT_EQ(bins.low, c.builtLow);
    EXPECT_EQ(bins.binCount, c.builtCount);
    // Every depth lands in the bin whose edges hold it; high and above in
    // the last.
    for (int64_t d = 0; d < c.high + 3; ++d) {
        const size_t bin = bins.binOf(d);
        ASSERT_LT(bin, bins.count());
        if (d >= c.high) {
            EXPECT_EQ(bin, bins.count() - 1) << d;
        } else {
            EXPECT_LE(bins.edges[bin], d) << d;
            EXPECT_GT(bins.edgeOrHigh(bin + 1), d) << d;
        }
    }
    // A negative depth falls into the first bin instead of giving an index out of range.
    EXPECT_EQ(bins.binOf(-5), 0u);
}

// Edges are whole numbers, which shapes the expected lists. In log20 they climb by one up to 9
// before they spread out. In linearLow5 the step is (100 - 5) / 10 = 9.5, so the gaps are 9 or 10.
// In linearStepBelowOne the step of 0.45 is widened to one.
INSTANTIATE_TEST_SUITE_P(
    Cases, DepthBinsTest,
    testing::Values(BinsCase{"defaults", 1, 500, 499, true, range(0, 500), 1, 499},
                    BinsCase{"log20", 1, 500, 20, true,
                             {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 17, 23, 31, 42, 57, 78, 106, 145, 197, 269, 500}, 1, 20},
                    BinsCase{"logLowZero", 0, 500, 499, true, range(0, 500), 1, 499},
                    BinsCase{"logOneBin", 1, 50, 1, true, {0, 1, 50}, 1, 1},
                    BinsCase{"linear", 0, 100, 10, false, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}, 0, 10},
                    BinsCase{"linearLow5", 5, 100, 10, false, {0, 5, 15, 24, 33, 43, 53, 62, 71, 81, 91, 100}, 5, 10},
                    BinsCase{"linearStepBelowOne", 1, 10, 20, false, range(0, 10), 1, 9}),
    [](const testing::TestParamInfo<BinsCase>& info) { return std::string(info.param.name); });

TEST(DepthBinsTest, RefusesOptionsThatLeaveDepthsUncovered) {
    struct Case {
        int32_t low, high, count;
        bool log;
    };
    // The refused options are a count of zero, a count of 32768, a high not above low, and a
    // negative low. The last case fails only on the log scale: low 0 is lifted to 1 there, which
    // leaves no room below a high of 1.
    for (const Case& c : {Case{1, 500, 0, true}, Case{0, 100, 0, false}, Case{1, 500, 32768, true},
                          Case{10, 10, 5, false}, Case{20, 10, 5, false}, Case{-1, 10, 5, false},
                          Case{-1, 10, 5, true}, Case{0, 1, 5, true}}) {
        DepthBins bins;
        bins.low = c.low;
        bins.high = c.high;
        bins.binCount = c.count;
        bins.logScale = c.log;
        EXPECT_FALSE(bins.valid()) << c.low << " " << c.high << " " << c.count << " " << c.log;
    }
    // Large depths with four bins of 500 million: 700000000 lies in the second and 1999999999 in
    // the fourth. Multiplied by the bin count, such depths no longer fit in 32 bits.
    DepthBins big;
    big.low = 0;
    big.high = 2000000000;
    big.binCount = 4;
    big.logScale = false;
    ASSERT_TRUE(big.valid());
    big.build();
    EXPECT_EQ(big.binOf(1999999999), 3u);
    EXPECT_EQ(big.binOf(700000000), 1u);
}

// Returns bins ready for use. It does not call valid(), so callers must pass options known to be
// accepted.
DepthBins built(int32_t low, int32_t high, int32_t count, bool log) {
    DepthBins bins;
    bins.low = low;
    bins.high = high;
    bins.binCount = count;
    bins.logScale = log;
    bins.build();
    return bins;
}

TEST(QuantileLabelTest, LabelsAreTheUpperEdgeOfTheQuantileBin) {
    const DepthBins bins = built(1, 500, 499, true);
    DepthHistogram none;
    // A histogram without loci gives the upper edge of the depth 0 bin, not an error.
    EXPECT_EQ(granularQuantileLabel(none, 0.5), "1");

    // Ten loci at depth 0 and ten at depth 10.
    DepthHistogram half;
    for (int i = 0; i < 10; ++i) half.add(bins, 0);
    for (int i = 0; i < 10; ++i) half.add(bins, 10);
    // Of 20 loci, the quantiles fall on the 5th, 10th and 15th smallest. The first two have depth
    // 0 and give "1"; the 15th has depth 10, whose unit bin ends at 11.
    EXPECT_EQ(granularQuantileLabel(half, 0.25), "1");
    EXPECT_EQ(granularQuantileLabel(half, 0.5), "1");
    EXPECT_EQ(granularQuantileLabel(half, 0.75), "11");
    EXPECT_EQ(half.depthSum, 100u);
    // The count includes the bin it starts from, so the ten loci at depth 10 are found from their
    // own bin and none from that of 15.
    EXPECT_EQ(half.countFrom(bins.binOf(10)), 10u);
    EXPECT_EQ(half.countFrom(bins.binOf(15)), 0u);

    DepthHistogram thirty, deep;
    for (int i = 0; i < 5; ++i) thirty.add(bins, 30);
    for (int i = 0; i < 5; ++i) deep.add(bins, 700);
    EXPECT_EQ(granularQuantileLabel(thirty, 0.25), "31");
    // From high on there is no upper edge to print, so the label becomes ">500".
    EXPECT_EQ(granularQuantileLabel(deep, 0.5), ">500");

    const DepthBins linear = built(0, 100, 10, false);
    DepthHistogram mid;
    // With bins of width 10, depth 37 lies between 30 and 40, and the label tells only the upper
    // edge.
    mid.add(linear, 37);
    EXPECT_EQ(granularQuantileLabel(mid, 0.5), "40");
}

// The first merge fills an empty total and the second adds to it. The loci and sums are set by
// hand, apart from the histograms, to show that merge() adds each of them on its own: 2 + 1 loci
// and 7 + 3 depth.
TEST(CoverageStatsTest, MergeCopiesIntoEmptyAndAddsOtherwise) {
    const DepthBins bins = built(1, 500, 499, true);
    CoverageStats a, b;
    a.loci = 2;
    a.depthSum = 7;
    a.groups[1].resize(1);
    a.groups[1][0].add(bins, 3);
    a.groups[1][0].add(bins, 4);
    b.loci = 1;
    b.depthSum = 3;
    b.groups[1].resize(1);
    b.groups[1][0].add(bins, 3);
    // Only b has ranks, so the total must take them over although a brought none.
    b.ranks[1].resize(1);
    b.ranks[1][0].add(bins, 3);
    CoverageStats total;
    total.merge(a);
    total.merge(b);
    EXPECT_EQ(total.loci, 3);
    EXPECT_EQ(total.depthSum, 10);
    ASSERT_EQ(total.groups[1].size(), 1u);
    EXPECT_EQ(total.groups[1][0].loci, 3u);
    // With unit bins the index equals the depth: one locus at depth 3 comes from a and one from b.
    EXPECT_EQ(total.groups[1][0].histogram[3], 2u);
    EXPECT_EQ(total.ranks[1][0].loci, 1u);
    CoverageStats gene;
    // With false as second argument the ranks are left out of the merge.
    gene.merge(b, false);
    EXPECT_TRUE(gene.ranks.empty());
}

// The per-locus averages are written by hand: they must be printf's "%.2f"
// of the quotient, ties (1/8, 3/8) and near-ties (1/40) included.
TEST(AverageDepthTest, MatchesPrintf) {
    const auto check = [](int64_t total, size_t n) {
        char ours[32], theirs[32];
        // The function returns the end of what it wrote, so the length comes from the pointer
        // difference and no terminating zero is needed. The longest text here has 19 digits and
        // ".00", which fits in 32 characters.
        const std::string text(ours, size_t(appendAverageDepth(ours, total, n) - ours));
        snprintf(theirs, sizeof theirs, "%.2f", n == 0 ? 0.0 : double(total) / double(n));
        // Reports only on a mismatch, as the loops below make more than 300,000 checks.
        if (text != theirs) ADD_FAILURE() << total << " / " << n << ": " << text << " instead of " << theirs;
    };
    // Starts at n = 0, where the average must be 0.00 rather than a division by zero.
    for (size_t n = 0; n <= 80; ++n) {
        for (int64_t total = 0; total <= 4000; ++total) check(total, n);
    }
    // Totals from the 32-bit limit to the 64-bit one. The largest cannot be held exactly by a
    // double, so the expected text shows the rounded value.
    for (const int64_t total : {int64_t(2147483647), int64_t(99999999999), int64_t(1000000000000),
                                int64_t(9223372036854775807)}) {
        for (const size_t n : {size_t(1), size_t(3), size_t(8), size_t(40), size_t(2000000)}) check(total, n);
    }
}

// Each name stands for one bit: sample 1, readgroup 2, library 4, platform 8, center 16. So
// "sample,platform" gives 9 and "library,center" gives 20.
TEST(PartitionTest, ValuesAndNames) {
    struct Case {
        const char* value;
        int status;
        int32_t mask;
    };
    // A trailing comma is ignored and an empty value gives mask 0, but an empty name between
    // commas or a wrong case is refused with -1. Readgroup together with sample has its own
    // status, -2.
    for (const Case& c : {Case{"sample", 0, 1}, Case{"sample,platform", 0, 9}, Case{"sample,", 0, 1},
                          Case{"readgroup", 0, 2}, Case{"library,center", 0, 20}, Case{"", 0, 0},
                          Case{"readgroup,sample", -2, -1}, Case{"sample,,library", -1, -1},
                          Case{"Sample", -1, -1}}) {
        std::set<int32_t> masks;
        EXPECT_EQ(parsePartition(c.value, masks), c.status) << c.value;
        if (c.status == 0) {
            EXPECT_EQ(masks, std::set<int32_t>{c.mask}) << c.value;
        } else {
            // A refused value must leave the set as it was.
            EXPECT_TRUE(masks.empty()) << c.value;
        }
    }
    // Masks collect over several calls, and a partition given twice is kept once.
    std::set<int32_t> twice;
    ASSERT_EQ(parsePartition("sample", twice), 0);
    ASSERT_EQ(parsePartition("sample", twice), 0);
    EXPECT_EQ(twice.size(), 1u);
    EXPECT_EQ(partitionName(9), "sample_platform");
    EXPECT_EQ(partitionName(2), "readgroup");
    // Names follow the order of the bits, whatever the order in the option.
    EXPECT_EQ(partitionName(31), "sample_readgroup_library_platform_center");
}

// refGene lines: bin name chrom strand txStart txEnd cdsStart cdsEnd
// exonCount exonStarts exonEnds score name2 cdsStartStat cdsEndStat
// exonFrames.
std::string refGeneLine(const std::string& name, const std::string& chrom, int txStart, int txEnd,
                        const std::string& cds, int exons, const std::string& starts, const std::string& ends,
                        const std::string& gene, const std::string& stats, const std::string& frames) {
    return "0\t" + name + "\t" + chrom + "\t+\t" + std::to_string(txStart) + "\t" + std::to_string(txEnd) + "\t" +
           cds + "\t" + std::to_string(exons) + "\t" + starts + "\t" + ends + "\t0\t" + gene + "\t" + stats + "\t" +
           frames + "\n";
}

// Exons here are half-open. GA has transcripts on two contigs, and NM_6 overlaps the first exon of
// NM_1. NR_3 has an empty coding range, 400 to 400, although its stats read cmpl. The "incmpl"
// lines must be kept.
const std::string GENES =
    "#bin\tname\tchrom\n" +
    refGeneLine("NM_1", "c1", 100, 400, "120\t380", 2, "100,300,", "200,400,", "GA", "cmpl\tcmpl", "0,1,") +
    refGeneLine("NM_2", "c1", 150, 500, "160\t480", 1, "450,", "500,", "GB", "incmpl\tcmpl", "0,") +
    refGeneLine("NR_3", "c1", 100, 400, "400\t400", 1, "100,", "400,", "GC", "cmpl\tcmpl", "0,") +
    refGeneLine("NM_4", "c1", 100, 400, "120\t380", 1, "100,", "400,", "GD", "unk\tcmpl", "0,") +
    refGeneLine("NM_5", "c2", 10, 90, "20\t80", 1, "10,", "90,", "GA", "cmpl\tincmpl", "0,") +
    refGeneLine("NM_6", "c1", 100, 260, "110\t250", 1, "150,", "260,", "GA", "cmpl\tcmpl", "-1,");

// Gives each test a fresh table and directory, and keeps the result and the messages of the last
// load.
class RefSeqTableTest : public testing::Test {
protected:
    // Captures stderr only around the load, so err holds just what the table itself printed.
    void load(const std::string& text) {
        testkit::writeFile(dir.file("genes.txt"), text);
        testing::internal::CaptureStderr();
        loaded = table.load(dir.file("genes.txt"));
        err = testing::internal::GetCapturedStderr();
    }
    // Also checks that the returned flag agrees with the list. With perTranscript a gene appears
    // once for each matching transcript, otherwise once in all.
    std::vector<std::string> genesOf(const char* contig, int32_t start, int32_t end, bool perTranscript) {
        std::vector<const RefSeqGene*> found;
        const bool any = table.findTranscripts(contig, start, end, found, perTranscript);
        EXPECT_EQ(any, !found.empty());
        std::vector<std::string> names;
        for (const RefSeqGene* g : found) names.push_back(g->name);
        return names;
    }

    testkit::TempDir dir;
    RefSeqTable table;
    bool loaded = false;
    std::string err;
};

TEST_F(RefSeqTableTest, KeepsCodingTranscriptsAndFindsGenesByExon) {
    load(GENES);
    ASSERT_TRUE(loaded) << err;
    EXPECT_EQ(err, "");
    // Non-coding NR_3 and the unk NM_4 are dropped: only GA and GB numbered.
    ASSERT_EQ(table.genes().size(), 2u);
    EXPECT_EQ(table.genes()[0]->name, "GA");
    // Genes are numbered in the order they are first met among the kept lines, so the dropped ones
    // leave no gap.
    EXPECT_EQ(table.genes()[0]->index, 0);
    EXPECT_EQ(table.genes()[1]->name, "GB");
    EXPECT_EQ(table.genes()[0]->transcripts.size(), 3u);  // on c1 and c2
    // Trailing commas read as one more 0, cut to exonCount.
    EXPECT_EQ(table.genes()[0]->transcripts[0]->exonStarts, (std::vector<int32_t>{100, 300}));

    using Names = std::vector<std::string>;
    EXPECT_EQ(genesOf("c1", 200, 300, false), Names{"GA"});         // NM_6 only; NM_1's exons end/start there
    EXPECT_EQ(genesOf("c1", 250, 300, false), Names{"GA"});
    EXPECT_EQ(genesOf("c1", 260, 300, false), Names{});             // ends at NM_1's exon, starts at NM_6's end
    EXPECT_EQ(genesOf("c1", 150, 460, false), (Names{"GA", "GB"}));  // GA once
    // The matches come in file order: NM_1, NM_2, then NM_6, which belongs to GA again.
    EXPECT_EQ(genesOf("c1", 150, 460, true), (Names{"GA", "GB", "GA"}));
    EXPECT_EQ(genesOf("c2", 0, 50, false), Names{"GA"});
    EXPECT_EQ(genesOf("c3", 0, 500, false), Names{});
    std::vector<const RefSeqTranscript*> transcripts;
    // The region is the last base of NM_1's second exon. NM_2 spans it from 150 to 500 but has its
    // exon at 450, so the search must go by exons and not by transcript bounds.
    EXPECT_TRUE(table.transcriptsInRegion("c1", 399, 400, transcripts));
    ASSERT_EQ(transcripts.size(), 1u);
    EXPECT_EQ(transcripts[0]->name, "NM_1");
}

struct RefSeqFailure {
    const char* name;
    std::string text;
    std::string message;  // "%s" stands for the path
};

// Takes load() and its members from RefSeqTableTest and adds the parameter.
class RefSeqFailureTest : public RefSeqTableTest, public testing::WithParamInterface<RefSeqFailure> {};

TEST_P(RefSeqFailureTest, RefusedWithItsMessage) {
    const RefSeqFailure& c = GetParam();
    load(c.text);
    EXPECT_FALSE(loaded);
    std::string expected = c.message;
    // The path is known only at run time, so it is filled in here. Each message needs one "%s":
    // without it find() returns npos and replace() throws.
    expected.replace(expected.find("%s"), 2, dir.file("genes.txt"));
    EXPECT_EQ(err, expected);
}

// Two exons are announced and two starts given, but only one end.
const std::string SHORT_EXONS =
    refGeneLine("NM_7", "c1", 100, 400, "120\t380", 2, "100,300,", "200", "GA", "cmpl\tcmpl", "0,1,");
const std::string NEGATIVE_COUNT =
    refGeneLine("NM_8", "c1", 100, 400, "120\t380", -1, "100,", "200,", "GA", "cmpl\tcmpl", "0,");
// The stats are case-sensitive, so "Cmpl" is refused where "cmpl" passes.
const std::string CAPITAL_STAT =
    refGeneLine("NM_9", "c1", 100, 400, "120\t380", 1, "100,", "200,", "GA", "Cmpl\tcmpl", "0,");

// The messages quote the line without its newline, which refGeneLine adds as the last character.
auto strip = [](std::string line) {
    line.pop_back();
    return line;
};

// The empty line follows a valid table, which shows that one bad line makes the whole load fail.
// The line of fifteen columns lacks only the exon frames.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefSeqFailureTest,
    testing::Values(
        RefSeqFailure{"emptyLine", GENES + "\n",
                      "Failed to parse transcripts in RefSeq file %s, expecting at least 16 columns\n"},
        RefSeqFailure{"fifteenColumns", "0\ta\tc1\t+\t1\t2\t1\t2\t1\t1,\t2,\t0\tG\tcmpl\tcmpl\n",
                      "Failed to parse transcripts in RefSeq file %s, expecting at least 16 columns\n"},
        RefSeqFailure{"exonListShort", SHORT_EXONS,
                      "Exon starts or ends or frames count does not match exonCount at line \"" + strip(SHORT_EXONS) +
                          "\" in RefSeq file %s\n"},
        RefSeqFailure{"negativeExonCount", NEGATIVE_COUNT,
                      "Exon starts or ends or frames count does not match exonCount at line \"" +
                          strip(NEGATIVE_COUNT) + "\" in RefSeq file %s\n"},
        RefSeqFailure{"capitalCds", CAPITAL_STAT,
                      "Unknown cds stat descr at line \"" + strip(CAPITAL_STAT) + "\" in RefSeq file %s\n"}),
    [](const testing::TestParamInfo<RefSeqFailure>& info) { return std::string(info.param.name); });

// The message must end with the system's reason for the failed open.
TEST_F(RefSeqTableTest, MissingFileIsReported) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(table.load(dir.file("none.txt")));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Failed to open RefSeq file " + dir.file("none.txt") + ", No such file or directory\n");
}

}  // namespace
