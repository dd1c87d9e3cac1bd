// WgsMetricsAlgo pieces on hand-made data: the counting of one window (read
// screening, the depth passes, mates, capping), the derived summary values,
// the summary row, and the het SNP sensitivity sampler.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "algo/metrics/coverage/WgsMetricsAlgo.h"
#include "readdata/bam/BamTestRecords.h"
#include "readdata/read/BAMRead.h"

namespace {

// 20 bases from 100 with an N at 110.
const std::string REFERENCE = "ACGTACGTACNTACGTACGT";
constexpr uint32_t WINDOW = 100;
const std::string GOOD = std::string(10, 'I');  // quality 40

struct CountCase {
    const char* name;
    std::vector<std::string> reads;  // SAM lines on chr1
    uint32_t threshold = WINDOW;
    WgsMetricsOptions options;
    std::array<double, WgsMetricsStats::EXCLUDED_COUNT> excluded;  // MAPQ DUPE UNPAIRED BASEQ OVERLAP CAPPED
    std::vector<int64_t> highQuality;                              // by depth, then zeros
    std::vector<int64_t> unfiltered;
    int64_t quality40 = 0;  // bases of quality 40 in pass 1
};

std::string wgsSam(const std::string& name, int flag, int pos1, int mapq, const std::string& seq = "ACGTACGTAC",
                   const std::string& qual = GOOD) {
    return name + "\t" + std::to_string(flag) + "\tchr1\t" + std::to_string(pos1) + "\t" + std::to_string(mapq) +
           "\t" + std::to_string(seq.size()) + "M\t=\t1\t0\t" + seq + "\t" + qual;
}

WgsMetricsOptions withCap(int cap) {
    WgsMetricsOptions o;
    o.coverageCap = cap;
    return o;
}

WgsMetricsOptions unpairedCounted() {
    WgsMetricsOptions o;
    o.includeUnpaired = true;
    return o;
}

std::vector<CountCase> countCases() {
    // Positions 100-109 of a read at 1-based 101, 10M; 110 is N.
    return {
        {"lowMapq", {wgsSam("a", 0x3, 101, 10)}, WINDOW, {}, {10, 0, 0, 0, 0, 0}, {19}, {19}},
        // Started in an earlier window: its exclusion was counted there.
        {"lowMapqCountedBefore", {wgsSam("a", 0x3, 96, 10)}, WINDOW, {}, {0, 0, 0, 0, 0, 0}, {19}, {19}},
        {"duplicate", {wgsSam("a", 0x403, 101, 60)}, WINDOW, {}, {0, 10, 0, 0, 0, 0}, {19}, {19}},
        {"unpaired", {wgsSam("a", 0x0, 101, 60)}, WINDOW, {}, {0, 0, 10, 0, 0, 0}, {19}, {19}},
        {"mateUnmapped", {wgsSam("a", 0x9, 101, 60)}, WINDOW, {}, {0, 0, 10, 0, 0, 0}, {19}, {19}},
        // QC-failed reads are excluded like others but add no depth.
        {"qcFailedLowMapq", {wgsSam("a", 0x203, 101, 10)}, WINDOW, {}, {10, 0, 0, 0, 0, 0}, {19}, {19}},
        {"qcFailedUnpaired", {wgsSam("a", 0x200, 101, 60)}, WINDOW, {}, {0, 0, 10, 0, 0, 0}, {19}, {19}},
        {"qcFailed", {wgsSam("a", 0x203, 101, 60)}, WINDOW, {}, {0, 0, 0, 0, 0, 0}, {19}, {19}},
        {"unpairedIncluded", {wgsSam("a", 0x0, 101, 60)}, WINDOW, unpairedCounted(), {}, {9, 10}, {9, 10}, 10},
        // Over the N at 110: that position counts nowhere.
        {"overN", {wgsSam("a", 0x3, 106, 60)}, WINDOW, {}, {}, {10, 9}, {10, 9}, 9},
        // Mates on 100-109 and 105-114 (110 is N): 5 overlapping positions.
        {"mates",
         {wgsSam("m", 0x63, 101, 60), wgsSam("m", 0x93, 106, 60)},
         WINDOW,
         {},
         {0, 0, 0, 0, 5, 0},
         {5, 14},
         {5, 9, 5},
         19},
        // Same bases under two names: depth 2, no overlap.
        {"twoNames",
         {wgsSam("m", 0x63, 101, 60), wgsSam("n", 0x93, 101, 60)},
         WINDOW,
         {},
         {},
         {9, 0, 10},
         {9, 0, 10},
         20},
        // Quality 2 (pass 1 skips it), quality 10 and an N base: 3 BASEQ.
        {"lowQuality",
         {wgsSam("a", 0x3, 101, 60, "ACGTNCGTAC", "I#+IIIIIII")},
         WINDOW,
         {},
         {0, 0, 0, 3, 0, 0},
         {12, 7},
         {10, 9},
         8},
        // Mates overlapping where one base is low: depth 1 and one BASEQ there.
        {"matesOneLow",
         {wgsSam("m", 0x63, 101, 60), wgsSam("m", 0x93, 106, 60, "ACGTACGTAC", "#IIIIIIIII")},
         WINDOW,
         {},
         {0, 0, 0, 1, 4, 0},
         {5, 14},
         {5, 10, 4},
         18},
        // Three reads over 10 positions with coverage_cap 2.
        {"capped",
         {wgsSam("a", 0x3, 101, 60), wgsSam("b", 0x3, 101, 60), wgsSam("c", 0x3, 101, 60)},
         WINDOW,
         withCap(2),
         {0, 0, 0, 0, 0, 10},
         {9, 0, 10},
         {9, 0, 10},
         20},
    };
}

TEST(WgsWindowCounterTest, ScreeningDepthsMatesAndCap) {
    for (const CountCase& c : countCases()) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<BAMRead>> owned;
        std::vector<Read*> reads;
        for (const std::string& line : c.reads) {
            owned.push_back(std::make_unique<BAMRead>(bamtest::recordFromSam(line, {"chr1"}), nullptr, false));
            reads.push_back(owned.back().get());
        }
        WgsMetricsStats stats;
        WgsWindowCounter counter(c.options);
        counter.count(reads, REFERENCE, WINDOW, c.threshold, stats);
        EXPECT_EQ(stats.territory, 19);
        for (size_t i = 0; i < c.excluded.size(); ++i) EXPECT_EQ(stats.excluded[i], c.excluded[i]) << "excluded " << i;
        EXPECT_EQ(stats.highQualityDepthHistogram, c.highQuality);
        EXPECT_EQ(stats.unfilteredDepthHistogram, c.unfiltered);
        EXPECT_EQ(stats.baseQualityHistogram.size() > 40 ? stats.baseQualityHistogram[40] : 0, c.quality40);
        EXPECT_EQ(stats.covered[0], double(19 - c.highQuality[0]));
    }
}

// Counting two windows into one accumulator equals merging two.
TEST(WgsMetricsStatsTest, MergeLengthensHistograms) {
    WgsMetricsStats a, b;
    a.territory = 5;
    a.highQualityDepthHistogram = {1, 2};
    a.excluded[WgsMetricsStats::DUPE] = 3;
    b.territory = 7;
    b.highQualityDepthHistogram = {0, 1, 0, 4};
    b.baseQualityHistogram = {0, 0, 6};
    b.covered[2] = 4;
    b.excluded[WgsMetricsStats::DUPE] = 1;
    a.merge(b);
    EXPECT_EQ(a.territory, 12);
    EXPECT_EQ(a.highQualityDepthHistogram, (std::vector<int64_t>{1, 3, 0, 4}));
    EXPECT_EQ(a.baseQualityHistogram, (std::vector<int64_t>{0, 0, 6}));
    EXPECT_EQ(a.excluded[WgsMetricsStats::DUPE], 4);
    EXPECT_EQ(a.covered[2], 4);
}

struct FinalizeCase {
    const char* name;
    int64_t territory;
    std::vector<int64_t> highQuality;
    std::array<double, WgsMetricsStats::EXCLUDED_COUNT> excluded;
    double mean, sd, median, mad;  // sd -1: not a number
    double pctBaseq, pctTotal;
};

TEST(WgsMetricsStatsTest, FinalizeDepthValuesAndFractions) {
    std::vector<int64_t> at7(8), at28and33(34);
    at7[7] = 1;
    at28and33[28] = at28and33[33] = 1;
    const std::vector<FinalizeCase> cases = {
        {"depth7", 1, at7, {0, 0, 0, 3, 0, 0}, 7, -1, 7, 0, 0.3, 0.3},
        {"depths28and33", 2, at28and33, {0, 0, 0, 0, 0, 0}, 30.5, std::sqrt(12.5), 30.5, 2, 0, 0},
        // Reads over N only: the exclusions still become fractions.
        {"noTerritory", 0, {0}, {2, 0, 0, 6, 0, 0}, 0, 0, 0, 0, 0.75, 1},
        {"empty", 0, {0}, {0, 0, 0, 0, 0, 0}, 0, 0, 0, 0, 0, 0},
    };
    for (const FinalizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        WgsMetricsStats s;
        s.territory = c.territory;
        s.highQualityDepthHistogram = c.highQuality;
        s.excluded = c.excluded;
        s.covered[0] = double(c.territory);
        s.finalize(WgsMetricsOptions());
        EXPECT_DOUBLE_EQ(s.meanCoverage, c.mean);
        if (c.sd < 0)
            EXPECT_TRUE(std::isnan(s.sdCoverage)) << s.sdCoverage;
        else
            EXPECT_DOUBLE_EQ(s.sdCoverage, c.sd);
        EXPECT_DOUBLE_EQ(s.medianCoverage, c.median);
        EXPECT_DOUBLE_EQ(s.madCoverage, c.mad);
        EXPECT_DOUBLE_EQ(s.excluded[WgsMetricsStats::BASEQ], c.pctBaseq);
        EXPECT_DOUBLE_EQ(s.pctExcludedTotal, c.pctTotal);
        EXPECT_DOUBLE_EQ(s.covered[0], c.territory > 0 ? 1.0 : 0.0);
        EXPECT_EQ(s.hetSnpSensitivity, 0);
    }
}

// All qualities 30 (ratios over 31 entries: a draw practically never fails)
// and all positions at depth 10: a site is found with 3 or more alternate
// reads (30 * 3 >= 10 * (3 + 10 log10 2)), so the sensitivity is
// P(Binomial(10, 1/2) >= 3) = 968 / 1024.
TEST(HetSensitivityTest, ClosedFormCase) {
    std::vector<double> qualities(31, 0.0), depths(11, 0.0);
    qualities[30] = 1;
    depths[10] = 1;
    EXPECT_NEAR(theoreticalHetSensitivity(qualities, depths, 2000, 3.0), 968.0 / 1024, 1e-12);
    // No samples, no depths, or only depths past 1000: 0.
    EXPECT_EQ(theoreticalHetSensitivity(qualities, depths, 0, 3.0), 0);
    EXPECT_EQ(theoreticalHetSensitivity(qualities, {}, 100, 3.0), 0);
    std::vector<double> deep(2001, 0.0);
    deep[1500] = 1;
    EXPECT_EQ(theoreticalHetSensitivity(qualities, deep, 10, 3.0), 0);
}

TEST(HetSensitivityTest, GeneratorStreamAndRepeatability) {
    // The first doubles of the stream (seed 51), as java.util.Random gives them.
    Lcg48 random;
    EXPECT_DOUBLE_EQ(random.uniform(), 0.72962406079358240);
    EXPECT_DOUBLE_EQ(random.uniform(), 0.78370236788338330);
    EXPECT_DOUBLE_EQ(random.uniform(), 0.19187875415120714);

    // All mass at one quality: a draw gives it, or 0 after 600 misses.
    std::vector<double> ratios(127, 0.0);
    ratios[35] = 1;
    Lcg48 draws;
    int at35 = 0, zero = 0;
    for (int i = 0; i < 1000; ++i) {
        const int q = drawQuality(ratios, draws);
        at35 += q == 35;
        zero += q == 0;
    }
    EXPECT_EQ(at35 + zero, 1000);
    EXPECT_GT(zero, 0);  // (126/127)^600 is about 0.9 %
    EXPECT_GT(at35, 950);

    std::vector<double> qualities(41, 0.0), depths(60, 0.0);
    for (int q = 10; q <= 40; ++q) qualities[size_t(q)] = 1.0 / 31;
    for (int d = 20; d < 60; ++d) depths[size_t(d)] = 1.0 / 40;
    const double first = theoreticalHetSensitivity(qualities, depths, 500, 3.0);
    EXPECT_GT(first, 0.9);
    EXPECT_LT(first, 1.0);
    EXPECT_EQ(theoreticalHetSensitivity(qualities, depths, 500, 3.0), first);
}

// A sensitivity of 1 gives HET_SNP_Q infinity, printed as the C library does.
TEST(WgsMetricsStatsTest, SummaryRowFormat) {
    WgsMetricsStats s;
    s.territory = 3;
    s.highQualityDepthHistogram = {0, 0, 0, 3};
    s.unfilteredDepthHistogram = {0, 3};
    s.baseQualityHistogram.assign(41, 0);
    s.baseQualityHistogram[40] = 9;
    s.excluded[WgsMetricsStats::MAPQ] = 1;
    s.covered = {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    s.finalize(WgsMetricsOptions());
    // Depth 1: one alternate read of quality 40 passes (3 + log10 2) * 10.
    EXPECT_EQ(s.hetSnpSensitivity, 0.5);
    EXPECT_EQ(s.summaryRow(), "3\t3\t0\t3\t0\t0.1\t0\t0\t0\t0\t0\t0.1\t1\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0.5\t3\t");
    WgsMetricsStats sure;
    sure.hetSnpSensitivity = 1;
    sure.hetSnpQ = std::round(-10.0 * std::log10(1.0 - sure.hetSnpSensitivity));
    EXPECT_NE(sure.summaryRow().find("\t1\tinf\t"), std::string::npos) << sure.summaryRow();
}

}  // namespace
