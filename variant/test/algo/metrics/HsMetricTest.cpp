// HsMetric on hand-made reads and counters: the interval search with its
// cursors, the counting of each read kind (all reads in one object and split
// over two merged ones must agree), the summary values and tables.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "algo/metrics/coverage/HsMetric.h"
#include "algo/metrics/coverage/HsMetricAlgo.h"
#include "base/Exception.h"
#include "readdata/bam/BamTestRecords.h"
#include "readdata/read/BAMRead.h"
#include "support/TestSupport.h"

namespace {

GenomeInterval interval(uint32_t start, uint32_t end) {
    GenomeInterval i;
    i.start = start;
    i.end = end;
    return i;
}

// Targets chr1 [1000, 1100) and [1100, 1150) as loaded (one merged target),
// baits chr1 [1000, 1200); a 100,000-base genome.
HsMetricSetup smallSetup() {
    HsMetricSetup s;
    s.targets["chr1"] = {interval(1000, 1150)};
    s.baits["chr1"] = {interval(1000, 1200)};
    s.targetCount = 2;
    s.baitCount = 1;
    s.baitSet.name = "baits";
    s.baitSet.targetTerritory = 150;
    s.baitSet.baitTerritory = 200;
    s.baitSet.genomeSize = 100000;
    s.baitSet.targetGc["chr1"] = {0.5};
    return s;
}

struct OverlapStep {
    uint32_t start, end;
    std::vector<int> expected;  // indexes into the list
    int32_t cursor;             // after the call
};

struct OverlapCase {
    const char* name;
    int32_t widen;
    std::vector<OverlapStep> steps;
};

class FindOverlapsTest : public testing::TestWithParam<OverlapCase> {};

// Reads in ascending start order over [100, 200) [300, 400) [1000, 1100).
TEST_P(FindOverlapsTest, CursorMovesForwardOnly) {
    const std::vector<GenomeInterval> list = {interval(100, 200), interval(300, 400), interval(1000, 1100)};
    int32_t cursor = 0;
    std::vector<const GenomeInterval*> out = {&list[0]};  // replaced
    for (const OverlapStep& step : GetParam().steps) {
        findOverlaps(list, step.start, step.end, cursor, GetParam().widen, out);
        std::vector<int> got;
        for (const GenomeInterval* i : out) got.push_back(int(i - list.data()));
        EXPECT_EQ(got, step.expected) << step.start << "-" << step.end;
        EXPECT_EQ(cursor, step.cursor) << step.start << "-" << step.end;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FindOverlapsTest,
                         testing::Values(OverlapCase{"exact",
                                                     0,
                                                     {{50, 100, {}, 0},
                                                      {150, 350, {0, 1}, 0},
                                                      {199, 200, {0}, 0},
                                                      {250, 260, {}, 1},
                                                      {400, 410, {}, 1},
                                                      {399, 1001, {1, 2}, 1},
                                                      {1100, 1200, {}, 2},
                                                      {5000, 5100, {}, 3}}},
                                         // Near distance 250: a gap of 249 bases is near, 250 is not.
                                         OverlapCase{"near",
                                                     250,
                                                     {{650, 750, {}, 1},
                                                      {651, 751, {2}, 2},
                                                      {1349, 1400, {2}, 2},
                                                      {1350, 1400, {}, 2},
                                                      {1351, 1400, {}, 3}}}),
                         [](const testing::TestParamInfo<OverlapCase>& info) { return std::string(info.param.name); });

// One SAM line on chr1 (or `contig`) with 10 or more bases.
struct SamRead {
    int flag;
    int pos;  // 1-based
    int mapq;
    const char* cigar;
    int matePos;  // 1-based; 0 none
    std::string quals;
};

struct CountCase {
    const char* name;
    std::vector<SamRead> reads;
    std::string expected;  // nonzero counters, see describe()
    bool clip = true;
    const char* contig = "chr1";
};

// The nonzero counters and histogram rows of a metric as "name=value" words.
std::string describe(const TargetMetric& m) {
    const TargetCounts& c = m.counts;
    std::string out;
    const auto add = [&out](const char* name, double v) {
        if (v != 0) out += (out.empty() ? "" : " ") + std::string(name) + "=" + std::to_string(int64_t(v));
    };
    add("total", double(c.totalReads));
    add("pf", double(c.pfReads));
    add("pfBases", double(c.pfBases));
    add("pfUnique", double(c.pfUniqueReads));
    add("pairs", double(c.selectedPairs));
    add("uniquePairs", double(c.selectedUniquePairs));
    add("uqAligned", double(c.pfUqReadsAligned));
    add("aligned", double(c.pfBasesAligned));
    add("uqBases", double(c.pfUqBasesAligned));
    add("onBait", double(c.onBaitBases));
    add("nearBait", double(c.nearBaitBases));
    add("offBait", double(c.offBaitBases));
    add("onTarget", double(c.onTargetBases));
    add("fromPair", double(c.onTargetFromPairBases));
    add("dupe", c.duplicateBases);
    add("mapq", c.lowMapqBases);
    add("baseq", c.lowBaseQualityBases);
    add("overlap", c.overlapBases);
    add("offTarget", c.offTargetBases);
    for (size_t q = 0; q < m.baseQualityHistogram.size(); ++q)
        if (m.baseQualityHistogram[q])
            out += " q" + std::to_string(q) + "=" + std::to_string(m.baseQualityHistogram[q]);
    return out;
}

std::vector<std::unique_ptr<BAMRead>> makeReads(const std::vector<SamRead>& reads, const char* contig) {
    std::vector<std::unique_ptr<BAMRead>> out;
    for (const SamRead& r : reads) {
        int bases = std::string(r.cigar) == "*" ? int(r.quals.size()) : 0;
        for (const char* p = r.cigar; *p;) {
            char* end = nullptr;
            const long n = strtol(p, &end, 10);
            if (*end == 'M' || *end == 'I' || *end == 'S') bases += int(n);
            p = end + 1;
        }
        const std::string quals = r.quals.empty() ? std::string(size_t(bases), '5') : r.quals;  // 5: Q20
        const std::string mate = r.matePos ? "=" : "*";
        const std::string line = std::string("r\t") + std::to_string(r.flag) + "\t" + contig + "\t" +
                                 std::to_string(r.pos) + "\t" + std::to_string(r.mapq) + "\t" + r.cigar + "\t" + mate +
                                 "\t" + std::to_string(r.matePos) + "\t0\t" + std::string(size_t(bases), 'A') + "\t" +
                                 quals;
        out.push_back(std::make_unique<BAMRead>(bamtest::recordFromSam(line, {"chr1", "chr2"}), nullptr, false));
    }
    return out;
}

class CountTest : public testing::TestWithParam<CountCase> {};

TEST_P(CountTest, Counters) {
    const CountCase& c = GetParam();
    HsMetricSetup setup = smallSetup();
    setup.options.clipOverlappingReads = c.clip;
    setup.options.coverageCap = 40;
    const auto reads = makeReads(c.reads, c.contig);
    HsMetric whole(setup), first(setup), second(setup);
    for (size_t i = 0; i < reads.size(); ++i) {
        whole.countRead(*reads[i], c.contig);
        (i < reads.size() / 2 ? first : second).countRead(*reads[i], c.contig);
    }
    EXPECT_EQ(describe(whole), c.expected);
    first.merge(second);
    EXPECT_EQ(describe(first), c.expected);
    EXPECT_EQ(first.highQualityDepth, whole.highQualityDepth);
}

const int PAIR_FIRST = 0x63, PAIR_SECOND = 0x93;

INSTANTIATE_TEST_SUITE_P(
    Cases, CountTest,
    testing::Values(
        CountCase{"secondaryChangesNothing", {{0x100, 1001, 60, "10M", 0, ""}}, ""},
        CountCase{"supplementaryCountsBasesOnly",
                  {{0x800, 1001, 60, "10M", 0, ""}},
                  "aligned=10 uqBases=10 onBait=10 onTarget=10 q20=10"},
        CountCase{"unmapped", {{0x4, 1001, 0, "*", 0, "5555555555"}}, "total=1 pf=1 pfBases=10 pfUnique=1"},
        CountCase{"qcFail", {{0x200, 1001, 60, "10M", 0, ""}}, "total=1"},
        CountCase{"contigWithoutTargets",
                  {{0, 1001, 60, "10M", 0, "55555!!!!!"}},
                  "total=1 pf=1 pfBases=10 pfUnique=1 uqAligned=1 aligned=10 uqBases=10 offBait=10 baseq=5 offTarget=5",
                  true,
                  "chr2"},
        // Qualities below 20 are low, in a target or not; only 3 and up enter
        // the histogram.
        CountCase{"baseQualities",
                  {{0, 1001, 60, "10M", 0, "!\"#$+4?5I#"}},
                  "total=1 pf=1 pfBases=10 pfUnique=1 uqAligned=1 aligned=10 uqBases=10 onBait=10 onTarget=3 "
                  "baseq=7 q3=1 q10=1 q19=1 q20=1 q30=1 q40=1"},
        // A missing quality (255) goes to the last histogram row.
        CountCase{"qualityAboveCap",
                  {{0, 1001, 60, "2M", 0, "*"}},
                  "total=1 pf=1 pfBases=2 pfUnique=1 uqAligned=1 aligned=2 uqBases=2 onBait=2 onTarget=2 q40=2"},
        CountCase{"softClipsAndIndels",
                  {{0, 995, 60, "3S5M2I5M3D5M", 0, ""}},
                  "total=1 pf=1 pfBases=20 pfUnique=1 uqAligned=1 aligned=15 uqBases=15 onBait=9 nearBait=6 "
                  "onTarget=9 offTarget=6 q20=9"},
        // 249 bases before the bait is near, 250 is not.
        CountCase{"nearBait249",
                  {{0, 742, 60, "10M", 0, ""}},
                  "total=1 pf=1 pfBases=10 pfUnique=1 uqAligned=1 aligned=10 uqBases=10 nearBait=10 offTarget=10"},
        CountCase{"offBait250",
                  {{0, 741, 60, "10M", 0, ""}},
                  "total=1 pf=1 pfBases=10 pfUnique=1 uqAligned=1 aligned=10 uqBases=10 offBait=10 offTarget=10"},
        CountCase{"nearAfterBait249",
                  {{0, 1450, 60, "10M", 0, ""}},
                  "total=1 pf=1 pfBases=10 pfUnique=1 uqAligned=1 aligned=10 uqBases=10 nearBait=10 offTarget=10"},
        CountCase{"offAfterBait250",
                  {{0, 1451, 60, "10M", 0, ""}},
                  "total=1 pf=1 pfBases=10 pfUnique=1 uqAligned=1 aligned=10 uqBases=10 offBait=10 offTarget=10"},
        CountCase{"duplicate",
                  {{0x400 | PAIR_FIRST, 1001, 60, "10M", 1101, ""}},
                  "total=1 pf=1 pfBases=10 pairs=1 aligned=10 onBait=10 dupe=10"},
        CountCase{"lowMappingQuality",
                  {{0, 1001, 19, "10M", 0, ""}},
                  "total=1 pf=1 pfBases=10 pfUnique=1 uqAligned=1 aligned=10 uqBases=10 onBait=10 mapq=10"},
        // Equal starts: the second read overlaps whole and is clipped whole.
        CountCase{"equalMateStarts",
                  {{PAIR_FIRST, 1001, 60, "10M", 1001, ""}, {PAIR_SECOND, 1001, 60, "10M", 1001, ""}},
                  "total=2 pf=2 pfBases=20 pfUnique=2 pairs=1 uniquePairs=1 uqAligned=2 aligned=20 uqBases=20 "
                  "onBait=20 onTarget=10 fromPair=10 overlap=10 q20=10"},
        // The left mate is counted up to the right one's start (a deletion
        // counts whole in the overlap).
        CountCase{"overlappingMates",
                  {{PAIR_FIRST, 1001, 60, "5M2D5M", 1004, ""}, {PAIR_SECOND, 1004, 60, "10M", 1001, ""}},
                  "total=2 pf=2 pfBases=20 pfUnique=2 pairs=1 uniquePairs=1 uqAligned=2 aligned=20 uqBases=20 "
                  "onBait=20 onTarget=13 fromPair=13 overlap=9 q20=13"},
        CountCase{"overlappingMatesUnclipped",
                  {{PAIR_FIRST, 1001, 60, "5M2D5M", 1004, ""}, {PAIR_SECOND, 1004, 60, "10M", 1001, ""}},
                  "total=2 pf=2 pfBases=20 pfUnique=2 pairs=1 uniquePairs=1 uqAligned=2 aligned=20 uqBases=20 "
                  "onBait=20 onTarget=20 fromPair=20 q20=20",
                  false}),
    [](const testing::TestParamInfo<CountCase>& info) { return std::string(info.param.name); });

// Depths do not saturate: 40,000 reads over one base.
TEST(HsMetricTest, DepthsPastSixteenBits) {
    const HsMetricSetup setup = smallSetup();
    const auto reads = makeReads({{0, 1001, 60, "1M", 0, ""}}, "chr1");
    HsMetric metric(setup);
    for (int i = 0; i < 40000; ++i) metric.countRead(*reads[0], "chr1");
    metric.finalize();
    EXPECT_EQ(metric.highQualityDepth.begin()->second[0], 40000);
    EXPECT_DOUBLE_EQ(metric.summary.meanTargetCoverage, 40000.0 / 150);
    EXPECT_EQ(metric.coverageHistogram[size_t(setup.options.coverageCap)], 1u);
    EXPECT_EQ(metric.coverageHistogram[0], 149u);
}

// The summary of depth arrays set by hand: FOLD_80, the thresholds, the
// zero-coverage targets.
TEST(HsMetricTest, CoverageSummary) {
    const HsMetricSetup setup = smallSetup();
    const GenomeInterval* target = &setup.targets.at("chr1")[0];
    struct Case {
        const char* name;
        std::vector<int32_t> depths;  // from the target's start; the rest 0
        double fold80, pct1x, pct10x, zeroTargets;
    };
    const Case cases[] = {
        // One covered base: the 149 bases at depth 0 keep FOLD_80 at 0.
        {"oneBase", {4}, 0, 1 / 150.0, 0, 0},
        {"allCovered", std::vector<int32_t>(150, 10), 1, 1, 1, 0},
        // 20 % of the bases at depth 1, the rest at 101: FOLD_80 = mean / 1.
        {"lowFifth",
         [] {
             std::vector<int32_t> d(150, 101);
             for (size_t i = 0; i < 30; ++i) d[i] = 1;
             return d;
         }(),
         (30 + 120 * 101) / 150.0, 1, 0.8, 0},
        // The 20th percentile of depths capped at 200.
        {"aboveCap", std::vector<int32_t>(150, 1000), 5, 1, 1, 0},
    };
    for (const Case& c : cases) {
        HsMetric metric(setup);
        metric.counts.totalReads = 1;
        std::vector<int32_t> depths(150, 0);
        std::copy(c.depths.begin(), c.depths.end(), depths.begin());
        metric.highQualityDepth[target] = depths;
        metric.finalize();
        EXPECT_DOUBLE_EQ(metric.summary.fold80BasePenalty, c.fold80) << c.name;
        EXPECT_DOUBLE_EQ(metric.summary.pctTargetBases[0], c.pct1x) << c.name;
        EXPECT_DOUBLE_EQ(metric.summary.pctTargetBases[2], c.pct10x) << c.name;
        EXPECT_DOUBLE_EQ(metric.summary.zeroCvgTargetsPct, c.zeroTargets) << c.name;
    }
}

TEST(HsMetricTest, FoldEightyNeedsFiveBases) {
    HsMetricSetup setup = smallSetup();
    setup.targets["chr1"] = {interval(1000, 1004)};
    setup.baitSet.targetTerritory = 4;
    HsMetric metric(setup);
    metric.counts.totalReads = 1;
    metric.highQualityDepth[&setup.targets.at("chr1")[0]] = {3, 5, 7, 9};
    metric.finalize();
    EXPECT_DOUBLE_EQ(metric.summary.meanTargetCoverage, 6);
    EXPECT_EQ(metric.summary.fold80BasePenalty, 0);
}

TEST(HsMetricTest, LibrarySize) {
    struct Case {
        int64_t pairs, unique, expected;
    };
    for (const Case& c : {Case{0, 0, 0}, Case{10, 10, 0}, Case{10, 12, 0}, Case{100, 0, 0}, Case{1000, 900, 4660},
                          Case{50, 10, 10}, Case{123456, 100000, 282286}})
        EXPECT_EQ(estimateHsLibrarySize(c.pairs, c.unique), c.expected) << c.pairs << "/" << c.unique;
}

// Penalties: 0 without a library, -1 without on-target bases from pairs,
// else a positive factor growing with the goal.
TEST(HsMetricTest, Penalties) {
    const HsMetricSetup setup = smallSetup();
    HsMetric metric(setup);
    metric.counts.selectedPairs = 1000;
    metric.counts.selectedUniquePairs = 900;
    EXPECT_EQ(metric.hsPenalty(0, 10), 0);
    EXPECT_EQ(metric.hsPenalty(4660, 10), -1);
    metric.counts.onTargetFromPairBases = 1500;  // mean coverage 10
    metric.counts.onTargetBases = 1500;
    metric.counts.pfUqBasesAligned = 3000;
    metric.summary.fold80BasePenalty = 1.5;
    const double p10 = metric.hsPenalty(4660, 10), p20 = metric.hsPenalty(4660, 20);
    EXPECT_GT(p10, 3);  // at least 1 / onTargetFraction * FOLD_80
    EXPECT_GT(p20, p10);
    // 40x needs more unique pairs than the library holds.
    EXPECT_EQ(metric.hsPenalty(4660, 40), -1);
}

// No reads: derived values 0 but the design efficiency; coverage_cap + 1
// histogram rows of zeros.
TEST(HsMetricTest, TablesWithoutReads) {
    HsMetricSetup setup = smallSetup();
    setup.options.coverageCap = 2;
    HsMetric metric(setup);
    metric.finalize();
    std::vector<std::string> titles;
    std::vector<std::vector<std::string>> tables;
    metric.getTitles(titles);
    metric.getTextOutputs(tables);
    ASSERT_EQ(tables.size(), 2u);
    std::string zeros = "baits\t100000\t200\t150\t0.75\t";
    for (int i = 5; i < 50; ++i) zeros += "0\t";
    EXPECT_EQ(tables[0], std::vector<std::string>{zeros});
    EXPECT_EQ(tables[1], (std::vector<std::string>{"0\t0\t0", "1\t0\t0", "2\t0\t0"}));
    EXPECT_EQ(titles[1], "coverage\tcount\tbaseq_count");
    EXPECT_EQ(titles[0].substr(titles[0].size() - 22), "AT_DROPOUT\tGC_DROPOUT\t");
}

// Targets at 0.2 and 0.8 GC, only the first covered: all of the second's
// share is GC dropout, none AT; it is one zero-coverage target of the two
// loaded, and its bases at depth 0 take FOLD_80 to 0.
TEST(HsMetricTest, GcDropout) {
    HsMetricSetup setup = smallSetup();
    setup.targets["chr1"] = {interval(1000, 1100), interval(2000, 2100)};
    setup.baitSet.targetGc["chr1"] = {0.2, 0.8};
    setup.baitSet.targetTerritory = 200;
    HsMetric metric(setup);
    metric.counts.totalReads = 1;
    metric.highQualityDepth[&setup.targets.at("chr1")[0]] = std::vector<int32_t>(100, 3);
    metric.finalize();
    EXPECT_DOUBLE_EQ(metric.summary.atDropout, 0);
    EXPECT_DOUBLE_EQ(metric.summary.gcDropout, 50);
    EXPECT_DOUBLE_EQ(metric.summary.zeroCvgTargetsPct, 0.5);
    EXPECT_DOUBLE_EQ(metric.summary.meanTargetCoverage, 1.5);
    EXPECT_EQ(metric.summary.fold80BasePenalty, 0);
}

TEST(HsMetricTest, BaitSetName) {
    EXPECT_EQ(baitSetName("/data/exome.set.interval_list"), "exome.set");
    EXPECT_EQ(baitSetName("baits"), "baits");
    EXPECT_EQ(baitSetName("/a.b/c"), "a");
}

// Depth arrays end after the last base read: a target far longer than its
// contig costs what its reads cover, its other bases count at depth 0, and
// arrays of other lengths merge.
TEST(HsMetricTest, DepthArraysEndAfterTheLastBaseRead) {
    HsMetricSetup setup = smallSetup();
    setup.targets["chr1"] = {interval(1000, UINT32_MAX)};
    setup.baitSet.targetTerritory = UINT32_MAX - 1000;
    const GenomeInterval* target = &setup.targets.at("chr1")[0];
    const auto reads = makeReads({{0, 1001, 60, "10M", 0, ""}}, "chr1");
    HsMetric metric(setup), other(setup);
    metric.countRead(*reads[0], "chr1");
    EXPECT_LE(metric.highQualityDepth.at(target).size(), 256u);
    other.highQualityDepth[target] = std::vector<int32_t>(300, 0);
    other.highQualityDepth[target][299] = 2;
    metric.merge(other);
    const std::vector<int32_t>& depth = metric.highQualityDepth.at(target);
    ASSERT_EQ(depth.size(), 300u);
    EXPECT_EQ(depth[9], 1);
    EXPECT_EQ(depth[299], 2);
    metric.finalize();
    EXPECT_EQ(metric.coverageHistogram[0], uint64_t(UINT32_MAX) - 1000 - 11);
    EXPECT_EQ(metric.coverageHistogram[1], 10u);
    EXPECT_EQ(metric.coverageHistogram[2], 1u);
}

}  // namespace
