// RAvozazoziri2's own rules outside a run: its k-mer size list, the column
// order of the two samples, the assembler table of its modes, the trimming
// switch, and the statistics table's text and reading.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "algo/onco/ravozazoziri2/RAvozazoziri2.h"
#include "algo/vcall/HandReads.h"
#include "algo/vcall/haplo/AssemblyOptions.h"
#include "algo/vcall/haplo/AssemblyTask.h"
#include "support/TestSupport.h"

namespace {

// The k-mer sizes after `text` is given over the caller's defaults; throws
// InvalidArgument with the refusal.
std::vector<int32_t> kmerSizesAfter(const char* text) {
    AssemblyRowForm form;
    form.adaptivePruning = true;
    std::vector<AlgoOption> rows = assemblyOptionRows(form);
    rows.push_back({nullptr, 0, 0, nullptr});
    AlgoOptionTable table;
    table.addTable(rows.data());
    RAvozazoziri2::Param param;
    bindAssemblyOptions(table, param);
    const std::string fault = table.bindings().find("kmer_sizes")->assign("RAvozazoziri2", text);
    if (!fault.empty()) throw InvalidArgument(fault);
    return param.kmer_sizes;
}

TEST(RAvozazoziri2, KmerSizesFromTheDefaultList) {
    const struct {
        const char* text;
        std::vector<int32_t> sizes;
    } cases[] = {{"+15", {10, 25, 15}}, {"15,20", {15, 20}}, {"010", {10}}};
    for (const auto& c : cases) EXPECT_EQ(kmerSizesAfter(c.text), c.sizes) << c.text;
    EXPECT_THROW_MSG(kmerSizesAfter("10,x"), InvalidArgument, "RAvozazoziri2: kmer size list 10,x");
}

TEST(RAvozazoziri2, ColumnsInByteOrderOfTheNames) {
    using Columns = std::vector<std::pair<std::string, int32_t>>;
    EXPECT_EQ(RAvozazoziri2::sampleColumns("T1", 0, "N1", 1), (Columns{{"N1", 1}, {"T1", 0}}));
    EXPECT_EQ(RAvozazoziri2::sampleColumns("A", 1, "B", 0), (Columns{{"A", 1}, {"B", 0}}));
    EXPECT_EQ(RAvozazoziri2::sampleColumns("T1", 0, "N1", -1), (Columns{{"T1", 0}}));
}

struct ModeCase {
    int32_t mode;
    bool readThreading, featureGraph, fallback;
};

// The assemblers of each mode below and at resample_depth (given alleles
// never choose them here: they are spliced in afterwards).
TEST(RAvozazoziri2, AssemblerTableOfTheModes) {
    const ModeCase cases[] = {
        {0, true, false, false}, {8, true, false, false}, {1, true, false, false},  {9, true, false, false},
        {4, true, false, true},  {12, true, false, true}, {2, false, true, false},  {10, false, true, false},
        {3, true, true, false},  {11, true, true, false}, {5, false, false, false},
    };
    const int32_t resample = RAvozazoziri2::Param{}.resample_depth;
    for (const ModeCase& c : cases) {
        const AssemblerChoice below = chooseAssemblers(c.mode, false, resample - 1, resample);
        EXPECT_EQ(below.readThreading, c.readThreading) << c.mode;
        EXPECT_EQ(below.featureGraph, c.featureGraph) << c.mode;
        EXPECT_EQ(below.featureGraphFallback, c.fallback) << c.mode;
        const AssemblerChoice deep = chooseAssemblers(c.mode, false, resample, resample);
        const bool byDepth = (c.mode & 7) == 1 || (c.mode & 7) == 4;
        EXPECT_EQ(deep.readThreading, byDepth ? false : c.readThreading) << c.mode;
        EXPECT_EQ(deep.featureGraph, byDepth ? true : c.featureGraph) << c.mode;
    }
}

TEST(RAvozazoziri2, StatisticsTableTextAndCount) {
    EXPECT_EQ(RAvozazoziri2::statsText(0), "statistic\tvalue\ncallable\t0\n");
    // Past 2^32 the count is kept whole.
    EXPECT_EQ(RAvozazoziri2::statsText(5000000000ull), "statistic\tvalue\ncallable\t5000000000\n");
    testkit::TempDir dir;
    const struct {
        const char* text;
        bool ok;
        uint64_t count;
    } cases[] = {{"statistic\tvalue\ncallable\t5000000000\n", true, 5000000000ull},
                 {"statistic\tvalue\ncallable\t12", true, 12},
                 {"statistic\tvalue\n", false, 0},
                 {"statistic\tvalue\ncallable\t-3\n", false, 0},
                 {"statistic\tvalue\ncallable\t -1\n", false, 0},
                 {"statistic\tvalue\ncallable\t+7\n", false, 0},
                 {"statistic\tvalue\ncallable\t12x\n", false, 0}};
    for (const auto& c : cases) {
        testkit::writeFile(dir.file("p.stats"), c.text);
        uint64_t count = 0;
        EXPECT_EQ(RAvozazoziri2::readCallableCount(dir.file("p.stats"), count), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(count, c.count) << c.text;
        }
    }
    uint64_t count = 0;
    EXPECT_FALSE(RAvozazoziri2::readCallableCount(dir.file("absent.stats"), count));
}

// A shard's part names its inputs after the count; the count reads the same
// and the input line comes back whole, "" where there is none.
TEST(RAvozazoziri2, StatisticsTableOfAPartCarriesItsInputs) {
    const std::string input = "headerCrc32=048c8259;records=3200";
    const std::string text = RAvozazoziri2::statsText(645, input);
    EXPECT_EQ(text, "statistic\tvalue\ncallable\t645\ninput\t" + input + "\n");
    testkit::TempDir dir;
    testkit::writeFile(dir.file("p.stats"), text);
    uint64_t count = 0;
    EXPECT_TRUE(RAvozazoziri2::readCallableCount(dir.file("p.stats"), count));
    EXPECT_EQ(count, 645u);
    EXPECT_EQ(RAvozazoziri2::readStatsInput(dir.file("p.stats")), input);
    testkit::writeFile(dir.file("whole.stats"), RAvozazoziri2::statsText(645));
    EXPECT_EQ(RAvozazoziri2::readStatsInput(dir.file("whole.stats")), "");
    EXPECT_EQ(RAvozazoziri2::readStatsInput(dir.file("absent.stats")), "");
}

}  // namespace
