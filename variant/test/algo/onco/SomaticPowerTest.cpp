// The detection-power tables against an independent scipy computation at
// every tabled depth and beyond the table, and the values the callers rely
// on at the depths where the threshold count moves.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "algo/onco/power/SomaticPower.h"
#include "algo/onco/verad/VErad.h"
#include "support/TestSupport.h"

namespace {

// VErad's defaults as the tables take them (single precision widened).
const double ERROR = double(0.001f);
const double CAP = double(0.02f);
const double TUMOR_LOD = double(6.3f);
// The tumor table takes this fraction when it is built, the strand table only at each power()
// call, so both places must pass the same value for the oracle to agree.
const double FRACTION = double(0.3f);
const double STRAND_LOD = double(2.0f);

// The oracle receives these same constants on its command line. A change to a build argument here
// has to be made there too, or the comparison fails.
struct Tables {
    TumorPowerTable tumor;
    StrandBiasPowerTable strand;
    NormalPowerTable normal;
    NormalPowerTable dbsnpNormal;
    Tables() {
        tumor.build(VErad::POWER_DEPTH_COUNT, ERROR, CAP, TUMOR_LOD, FRACTION, 1);
        // The strand table gets 0 where the tumor table gets CAP.
        strand.build(VErad::POWER_DEPTH_COUNT, ERROR, 0, STRAND_LOD, 1);
        normal.build(VErad::POWER_DEPTH_COUNT, ERROR, double(2.2f));
        dbsnpNormal.build(VErad::POWER_DEPTH_COUNT, ERROR, double(5.5f));
    }
};

// table name and depth -> the oracle's power, for the normal threshold `normalLod`.
std::map<std::pair<std::string, int>, double> oracle(double normalLod) {
    // Six numbers of at most 24 characters, each with a space before it, need 150 characters and
    // the terminator.
    char arguments[256];
    // Seventeen significant digits carry a double through text unchanged, so the script computes
    // with the same widened values as the tables.
    snprintf(arguments, sizeof arguments, " %.17g %.17g %.17g %.17g %.17g %.17g", ERROR, CAP, TUMOR_LOD, FRACTION,
             STRAND_LOD, normalLod);
    std::string command = std::string("/usr/bin/python3 ") + POWER_ORACLE + arguments;
    for (int depth = 0; depth < VErad::POWER_DEPTH_COUNT; ++depth) command += " " + std::to_string(depth);
    // Two depths past the table's end exercise the lookups that no stored entry can answer.
    command += " 1500 5000";
    const testkit::CommandResult run = testkit::runCommand(command);
    // An ASSERT cannot be used in a function that returns a value. A failed run leaves the map
    // short, and the caller's size check then stops the test.
    EXPECT_EQ(run.status, 0) << command;
    std::map<std::pair<std::string, int>, double> values;
    std::istringstream lines(run.output);
    std::string table;
    int depth;
    double power;
    while (lines >> table >> depth >> power) values[{table, depth}] = power;
    return values;
}

TEST(SomaticPower, EqualsTheOracleInAndBeyondTheTable) {
    const Tables t;
    for (const auto& [normalLod, normal] :
         {std::pair<double, const NormalPowerTable*>{double(2.2f), &t.normal}, {double(5.5f), &t.dbsnpNormal}}) {
        const auto values = oracle(normalLod);
        // Three tables, each with all the tabled depths and the two beyond. Without this check,
        // missing or cut output would pass with fewer comparisons.
        ASSERT_EQ(values.size(), 3u * (VErad::POWER_DEPTH_COUNT + 2));
        for (const auto& [key, expected] : values) {
            const auto& [table, depth] = key;
            SCOPED_TRACE(table + " depth " + std::to_string(depth));
            // The tumor and strand rows are compared in both rounds; only the normal table changes
            // with the threshold.
            const double actual = table == "tumor"    ? t.tumor.lookup(depth)
                                  : table == "strand" ? t.strand.power(depth, FRACTION)
                                                      : normal->lookup(depth);
            EXPECT_NEAR(actual, expected, 1e-9);
        }
    }
}

// The start of the name selects the table, and the whole name also labels the test.
struct PinnedCase {
    const char* name;
    int depth;
    double power;  // to four decimals
};

class PinnedPower : public testing::TestWithParam<PinnedCase> {};

TEST_P(PinnedPower, FourDecimals) {
    // Static, so that the tables are built once and shared by all the rows.
    static const Tables t;
    const PinnedCase& c = GetParam();
    const std::string name = c.name;
    // A name that starts with none of the three prefixes is looked up in the normal table with the
    // 2.2 threshold.
    const double actual = name.rfind("tumor", 0) == 0    ? t.tumor.lookup(c.depth)
                          : name.rfind("strand", 0) == 0 ? t.strand.power(c.depth, FRACTION)
                          : name.rfind("dbsnp", 0) == 0  ? t.dbsnpNormal.lookup(c.depth)
                                                         : t.normal.lookup(c.depth);
    // Half a unit of the fourth decimal, the rounding error of the pinned values.
    EXPECT_NEAR(actual, c.power, 5e-5);
}

// The normal power jumps instead of growing: 0 at depth 7 and 0.9926 at depth 8. The higher
// threshold of the dbsnp table moves that jump to between 18 and 19.
INSTANTIATE_TEST_SUITE_P(
    Depths, PinnedPower,
    testing::Values(PinnedCase{"tumor_at_0", 0, 0}, PinnedCase{"tumor_at_10", 10, 0.0997},
                    PinnedCase{"tumor_at_20", 20, 0.3874}, PinnedCase{"tumor_at_50", 50, 0.9599},
                    PinnedCase{"strand_at_0", 0, 0}, PinnedCase{"strand_at_10", 10, 0.9499},
                    PinnedCase{"normal_at_0", 0, 0}, PinnedCase{"normal_at_7", 7, 0},
                    PinnedCase{"normal_at_8", 8, 0.9926}, PinnedCase{"dbsnp_at_18", 18, 0},
                    PinnedCase{"dbsnp_at_19", 19, 0.9825}),
    [](const testing::TestParamInfo<PinnedCase>& info) { return std::string(info.param.name); });

TEST(SomaticPower, ThresholdCountsWhereThePowerSteps) {
    const Tables t;
    // At depth 0 no count can reach the threshold, which the table marks with -1.
    EXPECT_EQ(t.strand.thresholdCount[0], -1);
    EXPECT_EQ(t.strand.thresholdCount[10], 2);
    // The tumor table's counts: the first count whose LOD reaches 6.3.
    for (const auto& [depth, count] : {std::pair<int, int>{10, 6}, {20, 8}, {50, 11}}) {
        // Checking both neighbours pins the crossing exactly: at depth 10, five reads stay below
        // the threshold and six reach it.
        EXPECT_LT(fractionLod(count - 1, depth, ERROR, CAP), TUMOR_LOD) << depth;
        EXPECT_GE(fractionLod(count, depth, ERROR, CAP), TUMOR_LOD) << depth;
    }
}

TEST(SomaticPower, CapAtOneOrAboveNeverDetects) {
    for (double cap : {1.0, 1.5}) {
        TumorPowerTable tumor;
        tumor.build(64, ERROR, cap, TUMOR_LOD, FRACTION, 1);
        StrandBiasPowerTable strand;
        strand.build(64, ERROR, cap, STRAND_LOD, 1);
        // The tables hold 64 depths, so 63 is the last stored one, while 64 and 200 take the path
        // beyond the table.
        for (int depth : {0, 5, 63, 64, 200}) {
            EXPECT_EQ(tumor.lookup(depth), 0) << cap << " " << depth;
            // A fraction as high as 0.9 would normally be easy to detect, so the zero comes from
            // the cap.
            EXPECT_EQ(strand.power(depth, 0.9), 0) << cap << " " << depth;
        }
    }
}

}  // namespace
