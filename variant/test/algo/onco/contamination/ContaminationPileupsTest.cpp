// The end of a contamination run without its files: the pileup table's
// text and its write faults, the depth filter, and the estimate's wiring
// for tumor-only and tumor-normal record lists.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "algo/onco/contamination/model/ContaminationPileups.h"
#include "support/TestSupport.h"

namespace {

ContaminationPileupRecord counted(uint32_t position, int ref, int alt, int other, int filtered = 0, double af = 0.05) {
    ContaminationPileupRecord r;
    r.contig = "chr1";
    r.position = position;
    r.refCount = ref;
    r.altCount = alt;
    r.otherAltCount = other;
    r.filteredCount = filtered;
    r.alleleFrequency = af;
    return r;
}

TEST(PileupTable, WritesEveryRecordWithAReadAndNoOther) {
    const std::vector<ContaminationPileupRecord> records = {
        counted(99, 10, 2, 1, 0, 0.123456), counted(150, 0, 0, 0, 0), counted(151, 0, 0, 0, 3), counted(200, 7, 0, 0)};
    FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(writePileupTable(out, "TUMOR", records));
    std::rewind(out);
    std::string text;
    for (int c = std::fgetc(out); c != EOF; c = std::fgetc(out)) text.push_back(static_cast<char>(c));
    std::fclose(out);
    EXPECT_EQ(text,
              "#<METADATA>SAMPLE=TUMOR\n"
              "contig\tposition\tref_count\talt_count\tother_alt_count\tallele_frequency\n"
              "chr1\t100\t10\t2\t1\t0.123\n"
              "chr1\t152\t0\t0\t0\t0.05\n"
              "chr1\t201\t7\t0\t0\t0.05\n");
}

TEST(PileupTable, AFullDiskFailsTheWrite) {
    FILE* out = std::fopen("/dev/full", "w");
    if (out == nullptr) GTEST_SKIP() << "no /dev/full";
    std::setvbuf(out, nullptr, _IONBF, 0);
    EXPECT_FALSE(writePileupTable(out, "TUMOR", {counted(1, 1, 1, 1)}));
    std::fclose(out);
}

struct DepthCase {
    const char* name;
    std::vector<int> depths;  // as ref counts; the filter sums the three counts
    int minDepth;
    std::vector<int> kept;
};

const DepthCase DEPTH_CASES[] = {
    // median 25, mean 25.5: (12.5, 76.5) keeps 20, 30 and 40; 5 is not counted.
    {"MedianHalfDropsTheShallow", {12, 20, 5, 30, 40}, 10, {20, 30, 40}},
    // min_depth above half the median is the lower bound, strictly: 20 goes.
    {"MinDepthIsStrict", {20, 21, 22, 23}, 20, {21, 22, 23}},
    // mean 35.8 over five: 3 x mean = 107.4 drops 100 only when above it.
    {"ThreeTimesTheMean", {10, 10, 10, 10, 100, 10, 10, 10, 10, 10}, 0, {10, 10, 10, 10, 10, 10, 10, 10, 10}},
    {"NoneAboveMinDepth", {3, 4}, 10, {}},
};

class DepthFilter : public testing::TestWithParam<DepthCase> {};

TEST_P(DepthFilter, KeepsTheExpectedDepthsInOrder) {
    const DepthCase& c = GetParam();
    std::vector<ContaminationPileupRecord> records;
    for (const int d : c.depths) records.push_back(counted(static_cast<uint32_t>(records.size()), d - d / 4, d / 4, 0));
    filterPileupDepths(records, c.minDepth);
    std::vector<int> kept;
    for (const ContaminationPileupRecord& r : records) kept.push_back(r.depth);
    EXPECT_EQ(kept, c.kept);
}

INSTANTIATE_TEST_SUITE_P(Cases, DepthFilter, testing::ValuesIn(DEPTH_CASES),
                         [](const testing::TestParamInfo<DepthCase>& info) { return std::string(info.param.name); });

TEST(TumorContaminationRuns, EmptyListsGiveZeroWithErrorOne) {
    const std::vector<ContaminationPileupRecord> tumor = {counted(1, 3, 97, 0), counted(2, 95, 5, 0)};
    for (const bool tumorNormal : {false, true}) {
        const TumorContamination none = estimateTumorContamination({}, {}, tumorNormal);
        EXPECT_EQ(none.contamination, 0);
        EXPECT_EQ(none.error, 1.0);
        EXPECT_TRUE(none.segments.empty());
    }
    const TumorContamination noNormal = estimateTumorContamination(tumor, {}, true);
    EXPECT_EQ(noNormal.contamination, 0);
    EXPECT_EQ(noNormal.error, 1.0);
}

// Het sites at 0.5 among hom-alt sites whose contaminant ref reads stand for
// 4 % contamination at p = 0.05: the tumor-only run finds it.
TEST(TumorContaminationRuns, TumorOnlyFindsPlantedReads) {
    std::vector<ContaminationPileupRecord> tumor;
    for (uint32_t i = 0; i < 400; ++i)
        tumor.push_back(i % 8 < 3 ? counted(10 * i, 50, 50, 0, 0, 0.05) : counted(10 * i, 3, 96, 0, 0, 0.05));
    filterPileupDepths(tumor, 10);
    ASSERT_EQ(tumor.size(), 400u);
    const TumorContamination run = estimateTumorContamination(tumor, {}, false);
    ASSERT_FALSE(run.segments.empty());
    EXPECT_EQ(run.segments.front().contig, "chr1");
    EXPECT_NEAR(run.contamination, 3.0 / (0.95 * 99), 0.005);
    EXPECT_LT(run.error, 0.2 * run.contamination + 0.001);
}

}  // namespace
