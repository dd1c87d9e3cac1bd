// Applying a recalibration table: correction-table levels, static
// quantization levels, per-read lookups and the pool build.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "algo/qcal/QualCalModel.h"
#include "algo/qcal/ReadQualCal.h"
#include "algo/qcal/RecalTableWriter.h"
#include "base/Exception.h"
#include "base/ThreadCoop.h"
#include "support/TestSupport.h"

namespace {

// rg1: mismatches at about Q20 overall, quality 30 rows only; deletions
// with a read-group row only.
const std::string SMALL_TABLE =
    "#:BREVANTO_QCAL_TABLE.V1:5\n"
    "#:BREVANTO_QCAL_TABLE:2:0;\n#:BREVANTO_QCAL_TABLE:Arguments:\nArgument\tValue\n\n"
    "#:BREVANTO_QCAL_TABLE:3:0\n#:BREVANTO_QCAL_TABLE:Quantized:\nQualityScore\tCount\tQuantizedScore\n\n"
    "#:BREVANTO_QCAL_TABLE:6:2\n#:BREVANTO_QCAL_TABLE:RecalTable0:\ncolumns\n"
    "rg1\tM\t20.0000\t25.0000\t10000\t100.00\n"
    "rg1\tD\t40.0000\t45.0000\t10000\t1.00\n\n"
    "#:BREVANTO_QCAL_TABLE:6:1\n#:BREVANTO_QCAL_TABLE:RecalTable1:\ncolumns\n"
    "rg1\t30\tM\t30.00\t5000\t20.00\n\n"
    "#:BREVANTO_QCAL_TABLE:8:0\n#:BREVANTO_QCAL_TABLE:RecalTable2:\ncolumns\n\n";

QCalDataUnit cell(int64_t observations, double errors) {
    QCalDataUnit c;
    c.observations = observations;
    c.errors = uint64_t(std::nearbyint(errors * QUALCAL_ERROR_SCALE));
    return c;
}

TEST(ReadQualCal, LevelsOfATableWithoutCovariateRows) {
    testkit::TempDir dir;
    const std::string path = dir.file("t.txt");
    testkit::writeFile(path, SMALL_TABLE);
    for (double globalPrior : {-1.0, 30.0}) {
        ReadQualCal table(path, 0);
        table.arguments().globalPrior = globalPrior;
        table.load(0);
        auto rgM = cell(10000, 100);
        const double qrg = estimateEmpiricalQuality(rgM, 93, globalPrior > 0 ? globalPrior : 25.0);
        auto q30 = cell(5000, 20);
        const double qq = estimateEmpiricalQuality(q30, 93, qrg);
        auto rgD = cell(10000, 1);
        const double qd = estimateEmpiricalQuality(rgD, 93, 45.0);  // the global prior is for mismatches only

        EXPECT_EQ(table.getReadGroupIndex("rg1", "illumina-x"), 0);
        EXPECT_EQ(table.getReadGroupIndex("rg2", "ILLUMINA"), -1);
        EXPECT_EQ(table.cycleSlots(), 1);
        const auto& m = table.correctionTable(0, EVENT_MISMATCH);
        ASSERT_EQ(m.size(), size_t(17 * 1 * 2 + 1));  // (N + 1) x C x (hi - lo + 2) + 1
        for (size_t i = 1; i <= 17; ++i) EXPECT_EQ(m[i], uint8_t(std::round(qq))) << i;
        EXPECT_EQ(m[0], uint8_t(std::round(qrg)));
        EXPECT_TRUE(table.correctionTable(0, EVENT_INSERTION).empty());

        const char bases[] = "ACGTACGTAC";
        std::vector<uint8_t> quals = {30, 30, 25, 5, 30, 30, 30, 30, 30, 30};
        std::vector<uint8_t> ins(10, 'N'), del(10, 'N');
        ASSERT_TRUE(table.recalibrateRead(bases, 10, 0, 0, quals.data(), ins.data(), del.data()));
        EXPECT_EQ(quals[0], uint8_t(std::round(qq)));
        EXPECT_EQ(quals[2], uint8_t(std::round(qrg)));  // outside the table's qualities
        EXPECT_EQ(quals[3], 5);                         // below min_qual: kept
        EXPECT_EQ(ins, std::vector<uint8_t>(10, 'N'));  // no insertion table
        EXPECT_EQ(del, std::vector<uint8_t>(10, uint8_t(std::round(qd) + 33)));
        EXPECT_FALSE(table.recalibrateRead(bases, 10, 0, -1, quals.data(), nullptr, nullptr));
    }
}

// Quality 30 with one context row (AC) and one cycle row (cycle 1): every
// byte combines the quality value with the corrections found for it.
TEST(ReadQualCal, ContextAndCycleCorrections) {
    std::string text = SMALL_TABLE;
    text.replace(text.find("#:BREVANTO_QCAL_TABLE:8:0\n"), 26, "#:BREVANTO_QCAL_TABLE:8:2\n");
    text.replace(text.rfind("columns\n\n"), 9,
                 "columns\nrg1\t30\tAC\tContext\tM\t20.00\t2000\t200.00\n"
                 "rg1\t30\t1\tCycle\tM\t40.00\t20000\t2.00\n\n");
    testkit::TempDir dir;
    const std::string path = dir.file("t.txt");
    testkit::writeFile(path, text);
    ReadQualCal table(path, 0);
    table.load(0);
    ASSERT_EQ(table.getReadGroupIndex("rg1", "ILLUMINA"), 0);
    EXPECT_EQ(table.cycleSlots(), 2);
    auto rg = cell(10000, 100);
    const double qrg = estimateEmpiricalQuality(rg, 93, 25.0);
    auto q30 = cell(5000, 20);
    const double p = estimateEmpiricalQuality(q30, 93, qrg);
    auto ctx = cell(2000, 200);
    const double r = estimateEmpiricalQuality(ctx, 93, p);
    auto cyc = cell(20000, 2);
    const double delta = estimateEmpiricalQuality(cyc, 93, p) - p;
    ASSERT_NE(std::round(r), std::round(p));
    ASSERT_NE(std::round(p + delta), std::round(p));
    std::vector<uint8_t> quals(4, 30);
    ASSERT_TRUE(table.recalibrateRead("ACGT", 4, 0, 0, quals.data(), nullptr, nullptr));
    EXPECT_EQ(quals[0], uint8_t(std::round(p + delta)));  // cycle 1, no context
    EXPECT_EQ(quals[1], uint8_t(std::round(r)));          // context AC, no cycle row
    EXPECT_EQ(quals[2], uint8_t(std::round(p)));          // context CG: no row
}

TEST(ReadQualCal, StaticLevels) {
    testkit::TempDir dir;
    const std::string path = dir.file("t.txt");
    testkit::writeFile(path, SMALL_TABLE);
    auto mapOf = [&](std::vector<int32_t> levels, bool down) {
        ReadQualCal table(path, 0);
        table.setQuantizationLevels(std::move(levels), down);
        table.load(0);
        return table.data().quantization.quantized;
    };
    auto expectRange = [](const std::vector<uint8_t>& map, int from, int to, int value) {
        for (int q = from; q <= to; ++q) EXPECT_EQ(map[size_t(q)], value) << "quality " << q;
    };
    const auto nearest = mapOf({30, 10, 20}, false);
    ASSERT_EQ(nearest.size(), 94u);
    for (int q = 0; q <= 5; ++q) EXPECT_EQ(nearest[size_t(q)], q);
    expectRange(nearest, 6, 7, 6);
    expectRange(nearest, 8, 12, 10);
    expectRange(nearest, 13, 22, 20);
    expectRange(nearest, 23, 93, 30);
    const auto down = mapOf({10, 20, 30}, true);
    expectRange(down, 6, 9, 6);
    expectRange(down, 10, 19, 10);
    expectRange(down, 20, 29, 20);
    expectRange(down, 30, 93, 30);
    const auto single = mapOf({20}, false);
    expectRange(single, 6, 93, 20);
    EXPECT_EQ(single[5], 5);
    testing::internal::CaptureStderr();
    const auto none = mapOf({}, false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: the static quantization level is 0!\n");
    for (int q = 0; q <= 93; ++q) EXPECT_EQ(none[size_t(q)], q);
}

TEST(ReadQualCal, PoolAndSerialBuildsAgree) {
    QualCalModel model;
    model.setMaximumCycle(20);
    model.registerReadGroup("a1", "pu1", "ILLUMINA");
    model.registerReadGroup("b1", "pu2", "ILLUMINA");
    model.registerReadGroup("c1", "pu3", "ILLUMINA");
    for (int32_t id = 0; id < 3; ++id) {
        QCalDataUnit* cells = model.ensureTable(id);
        for (int64_t i = 0; i < model.cellsPerReadGroup(); i += 13) {
            cells[i].observations = 50 + (i * 7) % 400;
            cells[i].errors = uint64_t((i * 3) % 11) << 23;
        }
    }
    testkit::TempDir dir;
    const std::string path = dir.file("t.txt");
    RecalTableWriter(model, path, false);
    ReadQualCal serial(path, 0);
    serial.load(0);
    ReadQualCal pooled(path, 0);
    pooled.load(1);
    thread_coop pool;
    for (int i = 0; i < 3; ++i) pool.spawn([] {});
    pooled.setThreadPool(&pool);
    pool.join();
    EXPECT_GT(serial.cycleSlots(), 1);
    for (int32_t rg = 0; rg < 3; ++rg)
        for (int32_t event = 0; event < 3; ++event)
            EXPECT_EQ(pooled.correctionTable(rg, event), serial.correctionTable(rg, event)) << rg << " " << event;
}

TEST(ReadQualCal, LoadFailure) {
    testkit::TempDir dir;
    ReadQualCal table(dir.file("none"), 0);
    testing::internal::CaptureStderr();
    EXPECT_THROW_MSG(table.load(0), InvalidArgument, "Error: QualCal failed to load table file " + dir.file("none"));
    testing::internal::GetCapturedStderr();
}

}  // namespace
