// The repeat key, the model text in both layouts and the table's extension
// and filling.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "algo/vcall/helicarohp/RepeatKey.h"
#include "algo/vcall/helicarohp/RepeatModelTable.h"

namespace {

TEST(RepeatKey, PacksUnitAndCount) {
    EXPECT_EQ(repeatKey("AC", 5), 5u | 2u << 8 | (0u | 1u << 2) << 12);
    EXPECT_EQ(repeatKeyUnit(repeatKey("GATTACA", 9)), "GATTACA");
    EXPECT_EQ(repeatKeyCount(repeatKey("T", 255)), 255);
    EXPECT_EQ(repeatUnitKey(repeatKey("AC", 5)), repeatKey("AC", 0));
    for (const auto& [unit, count] : std::vector<std::pair<std::string, int>>{
             {"AN", 5}, {"ac", 5}, {"", 5}, {"ACGTACGTACG", 5}, {"A", 256}, {"A", -1}})
        EXPECT_EQ(repeatKey(unit, count), 0u) << unit << " " << count;
}

const std::string AC5 = "AC\t5\t30\t31\t4:6.020600,5:0.457575,6:9.030900\n";

TEST(RepeatModelTable, ReadsTheCurrentLayoutAndFillsOutward) {
    RepeatModelTable table;
    buildRepeatModelTable(AC5, table);
    const std::vector<double>& v = table.at(repeatKey("AC", 5));
    ASSERT_EQ(v.size(), 15u);
    EXPECT_DOUBLE_EQ(v[4], -0.60206);
    EXPECT_DOUBLE_EQ(v[5], -0.0457575);
    EXPECT_DOUBLE_EQ(v[6], -0.90309);
    const double down = v[4] - v[5], up = v[6] - v[5];
    for (int i = 3; i >= 0; --i) EXPECT_NEAR(v[size_t(i)], v[size_t(i + 1)] + down, 1e-12) << i;
    for (int i = 7; i < 15; ++i) EXPECT_NEAR(v[size_t(i)], v[size_t(i - 1)] + up, 1e-12) << i;
    // Extended to count 50, each a shifted copy of count 5.
    const std::vector<double>& v9 = table.at(repeatKey("AC", 9));
    ASSERT_EQ(v9.size(), 27u);
    EXPECT_DOUBLE_EQ(v9[9], v[5]);
    EXPECT_DOUBLE_EQ(v9[10], v[6]);
    EXPECT_TRUE(table.count(repeatKey("AC", 50)));
    EXPECT_FALSE(table.count(repeatKey("AC", 51)));
}

TEST(RepeatModelTable, SkipsWhatDoesNotMatchItsLayout) {
    RepeatModelTable table;
    const std::string text = " AC\t6\t30\t31\t6:1.0\n"      // leading blank: no unit
                             "AN\t6\t30\t31\t6:1.0\n"       // no key
                             "AC\t300\t30\t31\t6:1.0\n"     // count beyond a key
                             "AC\t7\t30\t31 7:1.0\n"        // no tab after the qualities
                             "A\t4\t30\t31\t4:1.0,99:2.0\n"  // index past the vector ignored
                             "G\t4\t30\t31\t4:1.0,5:2.0";    // last item without newline
    buildRepeatModelTable(text, table);
    EXPECT_FALSE(table.count(repeatKey("AC", 6)));
    EXPECT_FALSE(table.count(repeatKey("AC", 7)));
    EXPECT_DOUBLE_EQ(table.at(repeatKey("A", 4))[4], -0.1);
    const std::vector<double>& g = table.at(repeatKey("G", 4));
    EXPECT_DOUBLE_EQ(g[4], -0.1);
    // 5:2.0 was not stored: the upper side continues from the centre.
    EXPECT_DOUBLE_EQ(g[5], g[4] + (g[4] - g[3]));
}

TEST(RepeatModelTable, LegacyLayoutAndLongLines) {
    RepeatModelTable table;
    buildRepeatModelTable("AC 5 0 0.457575\nAC 5 -1 6.0206\nAC 5 1 9.0309\n", table);
    const std::vector<double>& v = table.at(repeatKey("AC", 5));
    EXPECT_DOUBLE_EQ(v[4], -0.60206);
    EXPECT_DOUBLE_EQ(v[6], -0.90309);
    // A current-layout line far longer than 1,024 bytes is read whole.
    std::string line = "A\t8\t30\t31";
    for (int i = 0; i < 24; ++i) line += (i == 0 ? "\t" : ",") + std::to_string(i) + ":" + std::string(60, '1');
    RepeatModelTable longTable;
    buildRepeatModelTable(line + ",0:5.0\n", longTable);
    EXPECT_DOUBLE_EQ(longTable.at(repeatKey("A", 8))[0], -0.5);
    // An empty text leaves the table empty.
    RepeatModelTable empty;
    buildRepeatModelTable("", empty);
    EXPECT_TRUE(empty.empty());
}

TEST(RepeatModelTable, UnitsSeenAtTwoCountsExtendFromTheLarger) {
    RepeatModelTable table;
    buildRepeatModelTable("T\t5\t30\t31\t5:0.5\nT\t8\t30\t31\t7:3.0,8:0.4,9:3.0\n", table);
    EXPECT_FALSE(table.count(repeatKey("T", 6)));
    EXPECT_FALSE(table.count(repeatKey("T", 7)));
    const std::vector<double>& v8 = table.at(repeatKey("T", 8));
    const std::vector<double>& v12 = table.at(repeatKey("T", 12));
    for (int d = -3; d <= 3; ++d) EXPECT_DOUBLE_EQ(v12[size_t(12 + d)], v8[size_t(8 + d)]) << d;
}

}  // namespace

#include "algo/vcall/helicarohp/HiFiHPCaller.h"

namespace {

TEST(RepeatReadLikelihood, TableEntryElsePoisson) {
    RepeatModelTable table;
    buildRepeatModelTable(AC5, table);
    const uint32_t unit = repeatUnitKey(repeatKey("AC", 0));
    EXPECT_DOUBLE_EQ(repeatReadLikelihood(table, unit, 5, 4, 0.01, 40), -0.60206);
    // Past the entry's end: its last value.
    const std::vector<double>& v = table.at(repeatKey("AC", 5));
    EXPECT_DOUBLE_EQ(repeatReadLikelihood(table, unit, 5, 40, 0.01, 40), v.back());
    // No entry (count 60 lies past the extension): the Poisson model,
    // ((1 - e) ln P + e ln(1 - P)) / ln 10 with P = exp(-l) l^d / d!.
    const double rate = 60 * 0.01, eps = std::pow(10.0, -4.0);
    const double p = std::exp(-rate) * rate * rate / 2;
    EXPECT_NEAR(repeatReadLikelihood(table, unit, 60, 62, 0.01, 40),
                ((1 - eps) * std::log(p) + eps * std::log(1 - p)) / std::log(10.0), 1e-12);
    // Counts of 256 or more always take the Poisson model; a missing
    // quality (255) is read as 127.
    EXPECT_EQ(repeatReadLikelihood(table, unit, 300, 301, 0.01, 255),
              repeatReadLikelihood(table, unit, 300, 301, 0.01, 127));
    // P = 1 with a non-zero error rate cannot be scored.
    EXPECT_TRUE(std::isinf(repeatReadLikelihood(table, unit, 60, 60, 0.0, 10)));
}

}  // namespace
