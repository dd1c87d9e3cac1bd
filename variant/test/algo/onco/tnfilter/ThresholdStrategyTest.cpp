// The threshold rules on small probability lists, and the statistics'
// sums, which must not depend on how the records are grouped into shards.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "algo/onco/filter/TNFilterRegistry.h"
#include "algo/onco/tnfilter/FilteringStats.h"
#include "algo/onco/tnfilter/ThresholdStrategy.h"
#include "readdata/reference/Contig.h"

namespace {

// The reference list handed to compute and merge. chrUn, which a test below uses, is not in it,
// and that alone is what makes its entries drop out.
const std::vector<Contig> CONTIGS = {{"chr1", 0, 1000}, {"chr2", 0, 1000}};

struct StrategyCase {
    const char* name;
    int kind;
    std::vector<double> probabilities;  // all on chr1
    // The raw threshold(), not the clamped one, so a row may expect exactly 0 or 1.
    double threshold;
};

class ThresholdRule : public testing::TestWithParam<StrategyCase> {};

TEST_P(ThresholdRule, PicksTheThreshold) {
    const StrategyCase& c = GetParam();
    // The cases show what the last two numbers do. PRECISION lets sorted values through while
    // their running mean stays within 0.05; 0.1 is the starting threshold, which CONSTANT keeps
    // and F_SCORE keeps when nothing was collected.
    ThresholdStrategy strategy(c.kind, 1.0, 0.05, 0.1);
    // Positions descending: the rules sort the values, not the positions.
    uint32_t pos = 100;
    for (double p : c.probabilities) strategy.add("chr1", pos--, p);
    strategy.compute(CONTIGS);
    EXPECT_DOUBLE_EQ(strategy.threshold(), c.threshold);
}

// Worked F for the sorted values 0.01, 0.02, 0.9: the expected true count is 0.99 + 0.98 + 0.1 =
// 2.07. The cut after 0.02 holds 1.97 true and 0.03 false and misses 0.10, so F = 3.94 / (3.94 +
// 0.03 + 0.10) = 0.97. A cut after the last value yields 1 rather than that value, and a first
// value already over the precision limit yields 0.
INSTANTIATE_TEST_SUITE_P(All, ThresholdRule,
                         testing::Values(
                             // F = 0.65, 0.97, 0.82: the cut after 0.02.
                             StrategyCase{"FScoreBestCut", ThresholdStrategy::F_SCORE, {0.9, 0.01, 0.02}, 0.02},
                             // F = 0.5, 0.8, 1: the last cut, so everything passes.
                             StrategyCase{"FScoreAllZero", ThresholdStrategy::F_SCORE, {0, 0, 0}, 1},
                             // Zeros and ones: the last zero; equal F values go to the later cut.
                             StrategyCase{"FScoreZerosAndOnes", ThresholdStrategy::F_SCORE, {1, 0, 1, 0}, 0},
                             // Means 0.01, 0.015, 0.11.
                             StrategyCase{"PrecisionCut", ThresholdStrategy::PRECISION, {0.01, 0.3, 0.02}, 0.02},
                             StrategyCase{"PrecisionFirstTooHigh", ThresholdStrategy::PRECISION, {0.5, 0.6}, 0},
                             StrategyCase{"PrecisionNeverExceeded", ThresholdStrategy::PRECISION, {0.01, 0.02}, 1},
                             StrategyCase{"ConstantStays", ThresholdStrategy::CONSTANT, {0.9, 0.01}, 0.1},
                             StrategyCase{"NothingCollected", ThresholdStrategy::F_SCORE, {}, 0.1}),
                         [](const testing::TestParamInfo<StrategyCase>& info) { return std::string(info.param.name); });

TEST(ThresholdStrategy, MergeAndComputeKeepTheReferenceContigsOnly) {
    ThresholdStrategy into(ThresholdStrategy::F_SCORE, 1.0, 0.05, 0.1);
    ThresholdStrategy other = into;
    other.add("chr2", 5, 0.0);
    other.add("chrUn", 5, 0.9);
    other.add("chr2", 5, 0.0);  // an equal position keeps both entries
    // The merge into an empty strategy takes the two chr2 entries and drops chrUn, hence size 2.
    into.merge(CONTIGS, other);
    EXPECT_EQ(into.size(), 2u);
    into.compute(CONTIGS);
    // Two zeros alone put the best cut last, which gives 1. Had the 0.9 of chrUn been counted, the
    // best cut would be after the zeros and the threshold 0.
    EXPECT_EQ(into.threshold(), 1);
    EXPECT_EQ(into.clampedThreshold(), ThresholdStrategy::HIGHEST_THRESHOLD);
    into.clear();
    EXPECT_EQ(into.size(), 0u);

    // Entries only on a contig outside the list: the gathered list is empty.
    ThresholdStrategy outside(ThresholdStrategy::PRECISION, 1.0, 0.05, 0.1);
    outside.add("chrUn", 1, 0.5);
    outside.compute(CONTIGS);
    // The result is 1, not the starting 0.1: something was collected, but none of it lies on a
    // listed contig. A counted 0.5 would have exceeded the limit at once and given 0.
    EXPECT_EQ(outside.threshold(), 1);
    ThresholdStrategy zero(ThresholdStrategy::CONSTANT, 1.0, 0.05, 0);
    EXPECT_EQ(zero.clampedThreshold(), ThresholdStrategy::LOWEST_THRESHOLD);
}

std::string statsText(const FilteringStats& stats, double threshold) {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    stats.write(out, threshold);
    // The stream must be closed before text and size are read, since open_memstream only settles
    // them on a flush or close. The buffer then belongs to the caller, so it is copied and freed.
    fclose(out);
    std::string result(text, size);
    free(text);
    return result;
}

TEST(FilteringStats, SumsDoNotDependOnTheGrouping) {
    const std::unique_ptr<TNFilter> filter =
        builders::find("base_qual")->create({}, TNFilterContext{"tumor", "normal", nullptr}, "base_qual");
    // Values whose double sums differ with the order of the additions.
    std::vector<double> values;
    // The 43 multiples of 7 lie near 0.7, above the threshold; the others are at most about 0.012.
    // Where i is a multiple of 13 but not of 7 the value is only about 1e-16 to 3e-15, which a
    // plain running sum may round away depending on what came before.
    for (int i = 0; i < 300; ++i) values.push_back(i % 7 == 0 ? 0.7 + i * 1e-9 : 1e-3 * (i % 13) + 1e-17 * i);
    const double threshold = 0.5;
    auto record = [&](FilteringStats& stats, size_t i) {
        TNFilterProbabilities all{{filter.get(), {values[i]}}};
        stats.add({values[i]}, all, threshold);
    };
    FilteringStats whole;
    for (size_t i = 0; i < values.size(); ++i) record(whole, i);
    for (size_t groups : {2u, 7u, 64u}) {
        FilteringStats merged;
        for (size_t g = 0; g < groups; ++g) {
            FilteringStats part;
            // Shards interleave the records. With 7 groups the first shard receives every value
            // near 0.7 and the other six none, while 64 groups leave four or five records in a
            // shard.
            for (size_t i = g; i < values.size(); i += groups) record(part, i);
            merged.merge(part);
        }
        EXPECT_EQ(merged.passingAlleles(), whole.passingAlleles());
        // Compared with exact equality: a difference in the last bit between two groupings is a
        // failure.
        EXPECT_EQ(merged.expectedFalsePositives(), whole.expectedFalsePositives()) << groups;
        EXPECT_EQ(merged.expectedTruePositives(), whole.expectedTruePositives()) << groups;
        EXPECT_EQ(merged.expectedFalseNegatives(), whole.expectedFalseNegatives()) << groups;
        EXPECT_EQ(statsText(merged, threshold), statsText(whole, threshold));
    }
    // Each of the 43 filtered values adds 1 - 0.7 = 0.3, less i * 1e-9. Those small parts sum to
    // 6.3e-6, which the tolerance of 1e-5 covers.
    EXPECT_NEAR(whole.expectedFalseNegatives(), 43 * 0.3, 1e-5);
    EXPECT_EQ(whole.perFilter().at("base_qual").falseNegatives.value(), whole.expectedFalseNegatives());
}

TEST(FilteringStats, WritesRatiosAndLeavesOutEmptyRows) {
    const std::unique_ptr<TNFilter> quality =
        builders::find("base_qual")->create({}, TNFilterContext{"tumor", "normal", nullptr}, "base_qual");
    const std::unique_ptr<TNFilter> position =
        builders::find("position")->create({}, TNFilterContext{"tumor", "normal", nullptr}, "position");
    FilteringStats stats;
    // Nothing passes: fdr 0 and every FDR column 0.
    stats.add({0.75}, {{quality.get(), {0.75}}, {position.get(), {0.0}}}, 0.5);
    // The filtered allele has a 0.25 chance of being real, so FN is 0.25 and FNR 0.25 / 0.25 = 1.
    // The position filter contributed 0 and gets no row.
    EXPECT_EQ(statsText(stats, 0.5),
              "#<METADATA>threshold=0.500\n#<METADATA>fdr=0.000\n#<METADATA>sensitivity=0.000\n"
              "filter\tFP\tFDR\tFN\tFNR\nbase_qual\t0.00\t0.00\t0.25\t1.00\n");
    // Both alleles pass: FP = 0.25 and TP = 0.75 + 1 = 1.75. So fdr = 0.25 / 2 = 0.125 and
    // sensitivity = 1.75 / (1.75 + 0.25) = 0.875. The two-digit columns print the exact half 0.125
    // as 0.12.
    stats.add({0.25, 0.0}, {{quality.get(), {0.25, 0.0}}}, 0.5);
    EXPECT_EQ(statsText(stats, 0.5),
              "#<METADATA>threshold=0.500\n#<METADATA>fdr=0.125\n#<METADATA>sensitivity=0.875\n"
              "filter\tFP\tFDR\tFN\tFNR\nbase_qual\t0.25\t0.12\t0.25\t0.12\n");
}

}  // namespace
