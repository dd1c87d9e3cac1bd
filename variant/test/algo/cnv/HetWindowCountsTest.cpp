// The engine's window counters: the covered positions of consecutive
// windows with the resumed interval scan, and the sites a window gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algo/cnv/tncnv/HetWindowCounts.h"

namespace {

std::vector<uint32_t> coveredOffsets(const HetWindowCounts& window, uint32_t length) {
    std::vector<uint32_t> offsets;
    for (uint32_t p = 0; p < length; ++p)
        if (window.covered(p)) offsets.push_back(p);
    return offsets;
}

std::vector<uint32_t> range(uint32_t from, uint32_t to) {
    std::vector<uint32_t> values;
    for (uint32_t p = from; p < to; ++p) values.push_back(p);
    return values;
}

TEST(HetWindowCounts, MarksCoveredPositionsWindowByWindow) {
    const std::vector<GenomeInterval> intervals = {
        {"c", 10, 20, false, {}}, {"c", 25, 30, false, {}}, {"c", 100, 200, false, {}}};
    HetWindowCounts window;
    int cursor = 0;
    ASSERT_TRUE(window.startWindow(intervals, cursor, 0, 50));
    std::vector<uint32_t> expected = range(10, 20);
    for (uint32_t p : range(25, 30)) expected.push_back(p);
    EXPECT_EQ(coveredOffsets(window, 50), expected);
    EXPECT_EQ(cursor, 1);
    ASSERT_TRUE(window.startWindow(intervals, cursor, 50, 100));
    EXPECT_EQ(coveredOffsets(window, 100), range(50, 100));
    EXPECT_EQ(cursor, 2);
    ASSERT_TRUE(window.startWindow(intervals, cursor, 150, 100));
    EXPECT_EQ(coveredOffsets(window, 100), range(0, 50));
    EXPECT_EQ(cursor, 2);
    EXPECT_FALSE(window.startWindow(intervals, cursor, 300, 100));
    EXPECT_TRUE(coveredOffsets(window, 100).empty());
}

void addReads(HetWindowCounts& window, bool tumor, uint32_t p, const std::string& bases) {
    for (char base : bases) window.add(tumor, p, base);
}

TEST(HetWindowCounts, CollectsNormalAndTumorRows) {
    const std::vector<GenomeInterval> intervals = {{"c", 1000, 1010, false, {}}};
    HetWindowCounts window;
    int cursor = 0;
    ASSERT_TRUE(window.startWindow(intervals, cursor, 995, 20));
    const std::string ref = "AAAAAACAGTAAAAAAAAAA";
    // offset 6 (ref C): het in the normal, 15 tumor reads.
    addReads(window, false, 6, "CCCCCCCCTTTTTTTG");
    addReads(window, true, 6, "CCCCCCCCCCCCTTT");
    // offset 7 (ref A): het in the normal, 14 tumor reads of which one 'R'.
    addReads(window, false, 7, "AAAAAAAAGGGGGGG");
    addReads(window, true, 7, "AAAAAAAGGGGGGR");
    // offset 8 (ref G): one letter in the normal.
    addReads(window, false, 8, "GGGGGGGGGGGGGGGGGGGG");
    addReads(window, true, 8, "GGGGGGGGGGAAAAAAAAAA");
    // offset 9 (ref T): het, the tumor shows only unknown letters.
    addReads(window, false, 9, "TTTTTTTTAAAAAAAA");
    addReads(window, true, 9, "NNNNNNNNNNNNNNNN");
    // offset 2 is not covered: these reads are dropped.
    addReads(window, false, 2, "AAAAAAAACCCCCCCC");

    HetSiteTest settings;
    std::vector<HetPileup> normal, tumor;
    window.collectSites("c", ref.data(), settings, normal, tumor);
    const std::vector<HetPileup> expectedNormal = {{"c", 1001, 8, 8}, {"c", 1002, 8, 7}, {"c", 1004, 8, 8}};
    const std::vector<HetPileup> expectedTumor = {{"c", 1001, 12, 3}};
    EXPECT_EQ(normal, expectedNormal);
    EXPECT_EQ(tumor, expectedTumor);

    settings.minRawReads = 14;
    normal.clear();
    tumor.clear();
    window.collectSites("c", ref.data(), settings, normal, tumor);
    const std::vector<HetPileup> expectedTumor14 = {{"c", 1001, 12, 3}, {"c", 1002, 7, 6}};
    EXPECT_EQ(tumor, expectedTumor14);
}

}  // namespace
