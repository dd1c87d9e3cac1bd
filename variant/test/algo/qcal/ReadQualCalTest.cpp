// Applying a recalibration table: correction-table levels, static
// quantization levels, per-read lookups and the pool build; the
// QualCalFilter's parameters, read-group mapping and read transforms.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "algo/qcal/QualCalFilter.h"
#include "algo/qcal/QualCalModel.h"
#include "algo/qcal/ReadQualCal.h"
#include "algo/qcal/RecalTableWriter.h"
#include "base/Exception.h"
#include "base/ThreadCoop.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/bam/BamAux.h"
#include "readdata/bam/BamTestRecords.h"
#include "readdata/read/BAMRead.h"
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

// Builds the counts a table row would give. Errors are held in fixed point, so the decimal count
// is multiplied by QUALCAL_ERROR_SCALE and rounded; cell(10000, 100) matches the rg1 M row of
// SMALL_TABLE. The tests pass such cells to estimateEmpiricalQuality to work out the expected
// values instead of writing them as literals.
QCalDataUnit cell(int64_t observations, double errors) {
    QCalDataUnit c;
    c.observations = observations;
    c.errors = uint64_t(std::nearbyint(errors * QUALCAL_ERROR_SCALE));
    return c;
}

// Runs once with the prior unset (-1) and once with 30. Unset, the read-group estimate starts from
// the 25.0000 in the M row; set, 30 takes its place.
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
        // Estimates are chained: the read-group result is the prior of the quality row, so a
        // changed global prior also moves the quality 30 value.
        const double qq = estimateEmpiricalQuality(q30, 93, qrg);
        auto rgD = cell(10000, 1);
        const double qd = estimateEmpiricalQuality(rgD, 93, 45.0);  // the global prior is for mismatches only

        EXPECT_EQ(table.getReadGroupIndex("rg1", "illumina-x"), 0);
        EXPECT_EQ(table.getReadGroupIndex("rg2", "ILLUMINA"), -1);
        // Without cycle rows a single slot is left, shared by all cycles.
        EXPECT_EQ(table.cycleSlots(), 1);
        const auto& m = table.correctionTable(0, EVENT_MISMATCH);
        // Here N is 16, C is 1 and hi equals lo (30), which gives 17 x 1 x 2 + 1 = 35 entries.
        // Entry 0 holds the read-group value, and entries 1 to 17 hold quality 30 for each context
        // and for no context.
        ASSERT_EQ(m.size(), size_t(17 * 1 * 2 + 1));  // (N + 1) x C x (hi - lo + 2) + 1
        for (size_t i = 1; i <= 17; ++i) EXPECT_EQ(m[i], uint8_t(std::round(qq))) << i;
        EXPECT_EQ(m[0], uint8_t(std::round(qrg)));
        EXPECT_TRUE(table.correctionTable(0, EVENT_INSERTION).empty());

        const char bases[] = "ACGTACGTAC";
        // The three kinds of quality in one read: 30 has a row, 25 has none, and 5 lies under the
        // minimum quality.
        std::vector<uint8_t> quals = {30, 30, 25, 5, 30, 30, 30, 30, 30, 30};
        // The filler shows whether an array was written: insertions must still read N afterwards,
        // deletions must not.
        std::vector<uint8_t> ins(10, 'N'), del(10, 'N');
        ASSERT_TRUE(table.recalibrateRead(bases, 10, 0, 0, quals.data(), ins.data(), del.data()));
        EXPECT_EQ(quals[0], uint8_t(std::round(qq)));
        EXPECT_EQ(quals[2], uint8_t(std::round(qrg)));  // outside the table's qualities
        EXPECT_EQ(quals[3], 5);                         // below min_qual: kept
        EXPECT_EQ(ins, std::vector<uint8_t>(10, 'N'));  // no insertion table
        // Indel qualities are written as text (value + 33), while quals holds plain numbers.
        // Deletions have no quality rows, so every base gets the read-group value.
        EXPECT_EQ(del, std::vector<uint8_t>(10, uint8_t(std::round(qd) + 33)));
        // Index -1, as returned for an unknown read group, makes the call return false. Null indel
        // arrays are accepted.
        EXPECT_FALSE(table.recalibrateRead(bases, 10, 0, -1, quals.data(), nullptr, nullptr));
    }
}

// Quality 30 with one context row (AC) and one cycle row (cycle 1): every
// byte combines the quality value with the corrections found for it.
TEST(ReadQualCal, ContextAndCycleCorrections) {
    std::string text = SMALL_TABLE;
    // The section header declares its row count, so it has to go from 0 to 2 along with the two
    // rows added below.
    text.replace(text.find("#:BREVANTO_QCAL_TABLE:8:0\n"), 26, "#:BREVANTO_QCAL_TABLE:8:2\n");
    // Fills the empty body of RecalTable2. The trailing blank line is put back because it ends the
    // section.
    text.replace(text.rfind("columns\n\n"), 9,
                 "columns\nrg1\t30\tAC\tContext\tM\t20.00\t2000\t200.00\n"
                 "rg1\t30\t1\tCycle\tM\t40.00\t20000\t2.00\n\n");
    testkit::TempDir dir;
    const std::string path = dir.file("t.txt");
    testkit::writeFile(path, text);
    ReadQualCal table(path, 0);
    table.load(0);
    ASSERT_EQ(table.getReadGroupIndex("rg1", "ILLUMINA"), 0);
    // One slot for cycles without a row and one for cycle 1.
    EXPECT_EQ(table.cycleSlots(), 2);
    auto rg = cell(10000, 100);
    const double qrg = estimateEmpiricalQuality(rg, 93, 25.0);
    auto q30 = cell(5000, 20);
    const double p = estimateEmpiricalQuality(q30, 93, qrg);
    auto ctx = cell(2000, 200);
    // Context and cycle estimates both take the quality value p as prior. The expected result for
    // a context is the estimate itself, for a cycle p plus its difference from p.
    const double r = estimateEmpiricalQuality(ctx, 93, p);
    auto cyc = cell(20000, 2);
    const double delta = estimateEmpiricalQuality(cyc, 93, p) - p;
    // Guards for the checks below: if a correction vanished in rounding, they would pass even with
    // the correction ignored.
    ASSERT_NE(std::round(r), std::round(p));
    ASSERT_NE(std::round(p + delta), std::round(p));
    // The read ACGT keeps the two corrections apart. Its first base is cycle 1 but has no base
    // before it; its second has context AC but is cycle 2, which has no row.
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
    // Loads a fresh table for each set of levels, since the levels must be set before load builds
    // the map. The map is returned as a copy because the table ends with the call.
    auto mapOf = [&](std::vector<int32_t> levels, bool down) {
        ReadQualCal table(path, 0);
        table.setQuantizationLevels(std::move(levels), down);
        table.load(0);
        return table.data().quantization.quantized;
    };
    auto expectRange = [](const std::vector<uint8_t>& map, int from, int to, int value) {
        for (int q = from; q <= to; ++q) EXPECT_EQ(map[size_t(q)], value) << "quality " << q;
    };
    // The levels are given out of order on purpose: their order must not matter.
    const auto nearest = mapOf({30, 10, 20}, false);
    // One entry for each quality from 0 to 93.
    ASSERT_EQ(nearest.size(), 94u);
    // Qualities under 6 are kept as they are, whatever the levels.
    for (int q = 0; q <= 5; ++q) EXPECT_EQ(nearest[size_t(q)], q);
    // With several levels, 6 acts as an extra lowest level. The bounds fit nearness in error
    // probability, not in quality: between 10 (0.1) and 20 (0.01) the middle is 0.055, about
    // Q12.6, so 12 goes to 10 and 13 already to 20.
    expectRange(nearest, 6, 7, 6);
    expectRange(nearest, 8, 12, 10);
    expectRange(nearest, 13, 22, 20);
    expectRange(nearest, 23, 93, 30);
    // Rounding down takes the highest level that is not above the quality: 19 goes to 10, and 9 to
    // the extra level 6.
    const auto down = mapOf({10, 20, 30}, true);
    expectRange(down, 6, 9, 6);
    expectRange(down, 10, 19, 10);
    expectRange(down, 20, 29, 20);
    expectRange(down, 30, 93, 30);
    // A single level takes everything from 6 up, without the extra step at 6.
    const auto single = mapOf({20}, false);
    expectRange(single, 6, 93, 20);
    EXPECT_EQ(single[5], 5);
    // An empty list is no error: it prints a warning and leaves each quality mapped to itself.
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
        QCalTable& cells = model.ensureTable(id);
        // Fills every thirteenth cell and leaves the others empty, so the written table has gaps.
        // Cell 13, for example, gets 50 + 91 = 141 observations.
        for (int64_t i = 0; i < model.cellsPerReadGroup(); i += 13) {
            cells.at(i).observations = 50 + (i * 7) % 400;
            cells.at(i).errors = uint64_t((i * 3) % 11) << 23;
        }
    }
    testkit::TempDir dir;
    const std::string path = dir.file("t.txt");
    // The temporary writer is finished and destroyed at the end of this statement, so the file is
    // complete before the loads below read it.
    RecalTableWriter(model, path, false);
    ReadQualCal serial(path, 0);
    serial.load(0);
    ReadQualCal pooled(path, 0);
    pooled.load(1);
    thread_coop pool;
    // The workers have empty bodies; they are there to serve the pool. The tables are compared
    // only after join has returned, when no worker is still running.
    for (int i = 0; i < 3; ++i) pool.spawn([] {});
    pooled.setThreadPool(&pool);
    pool.join();
    // Makes sure that the table has cycle rows, so the comparison covers more than the single-slot
    // layout.
    EXPECT_GT(serial.cycleSlots(), 1);
    for (int32_t rg = 0; rg < 3; ++rg)
        for (int32_t event = 0; event < 3; ++event)
            EXPECT_EQ(pooled.correctionTable(rg, event), serial.correctionTable(rg, event)) << rg << " " << event;
}

// Constructing with a missing path does not throw; load does, and its message names the path.
TEST(ReadQualCal, LoadFailure) {
    testkit::TempDir dir;
    ReadQualCal table(dir.file("none"), 0);
    testing::internal::CaptureStderr();
    EXPECT_THROW_MSG(table.load(0), InvalidArgument, "Error: QualCal failed to load table file " + dir.file("none"));
    // Ends the capture and drops the text, since only the exception matters here.
    testing::internal::GetCapturedStderr();
}

// QualCalFilters over SMALL_TABLE (read group rg1), as the driver builds them.
class QualCalFilterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The table set is shared by the whole process. Tables left from another test would take
        // part in the read-group mapping and could cause a conflict.
        QualCalTableSet::instance().clear();
        table_ = dir_.file("t.txt");
        testkit::writeFile(table_, SMALL_TABLE);
        groups_.resize(3);
        const char* ids[] = {"rg1", "rg2", "rg3"};
        const char* platforms[] = {"ILLUMINA", "ILLUMINA", nullptr};
        for (int i = 0; i < 3; ++i) {
            groups_[size_t(i)].id = ids[i];
            // A null platform stands for a read group without PL, which init reports with its own
            // warning.
            groups_[size_t(i)].platform = platforms[i];
            groups_[size_t(i)].index = i;
        }
    }
    void TearDown() override { QualCalTableSet::instance().clear(); }

    // The filter of `params` ("@" stands for the table path) or null, with
    // what it printed.
    std::unique_ptr<QualCalFilter> build(std::string params, std::string& err) {
        // Only the first @ is replaced. table_ is read at this moment, so a test can point it to
        // another file before building.
        if (const size_t at = params.find('@'); at != std::string::npos) params.replace(at, 1, table_);
        auto filter = std::make_unique<QualCalFilter>("QualCalFilter");
        testing::internal::CaptureStderr();
        bool ok = false;
        try {
            ok = filter->setParams(params.c_str());
        } catch (...) {
            // GoogleTest allows one stderr capture at a time, so it has to be ended on this path
            // too, before the exception goes on to the test.
            err = testing::internal::GetCapturedStderr();
            throw;
        }
        err = testing::internal::GetCapturedStderr();
        // A filter that rejects its parameters is destroyed here, and the caller gets null.
        return ok ? std::move(filter) : nullptr;
    }
    // Maps the read groups; what init printed.
    std::string init(bool expected = true) {
        // Call it after the filters are built, because building a filter is what puts its table
        // into the set. A test that maps again has to clear the set and rebuild first.
        testing::internal::CaptureStderr();
        EXPECT_EQ(QualCalTableSet::instance().init(groups_, nullptr), expected);
        return testing::internal::GetCapturedStderr();
    }
    // A read of rg1 (qualities 30 unless given) with extra SAM tags.
    std::unique_ptr<Read> read(const std::string& tags, int group = 0, const std::string& quals = "??????????") {
        // The read is built on a reference to the record, so records_ owns it through a pointer:
        // the address stays the same when the vector grows. `tags` is appended directly to the
        // qualities and so must start with a tab. A question mark is 63 - 33 = quality 30.
        records_.push_back(std::make_unique<BamRecord>(
            bamtest::recordFromSam("r1\t0\tc\t101\t60\t10M\t*\t0\t0\tACGTACGTAC\t" + quals + tags, {"c"})));
        return std::make_unique<BAMRead>(*records_.back(), &groups_[size_t(group)], false);
    }
    static std::string quals(const Read& r) {
        std::string text;
        for (int32_t i = 0; i < r.length; ++i) text += char(r.getQual()[i] + 33);
        return text;
    }
    // Looks at the tag in the record the read is written to, so the tests check what would be
    // output. A missing tag gives "-".
    static std::string tag(const Read& r, const char* name) {
        BamRecord record;
        r.toBam(record);
        const uint8_t* value = getAuxTag(record, name);
        return value ? auxToString(value) : "-";
    }
    // The read after `filter` (the input is released when replaced).
    static std::unique_ptr<Read> pass(QualCalFilter& filter, std::unique_ptr<Read> in) {
        Read* out = filter.apply(in.get());
        // An unchanged read comes back as the same pointer and must keep its one owner; wrapping
        // it again would delete it twice.
        if (out == in.get()) return in;
        return std::unique_ptr<Read>(out);
    }

    testkit::TempDir dir_;
    std::string table_;
    std::vector<ReadGroup> groups_;
    std::vector<std::unique_ptr<BamRecord>> records_;
};

TEST_F(QualCalFilterTest, ParameterMessages) {
    struct Case {
        const char* params;
        bool built;
        const char* err;
    } cases[] = {
        {"table=@", true, ""},
        {"table=@,use_oq=true", false, "QualCalFilter: table and use_oq cannot be used together\n"},
        {"remove_oq=true", false,
         "QualCalFilter: remove_oq should be used with use_oq=true\nQualCalFilter: missing param table\n"},
        {"use_oq=true,foo=1", false, "QualCalFilter: Unknown param foo\n"},
        {"table=@,indel=maybe", false, "QualCalFilter: Unknown indel val maybe\n"},
        {"table=@,levels=10/-5", false, "QualCalFilter: Negative level -5\n"},
        {"table=@,prior=abc", false, "QualCalFilter: Unknown prior val abc\n"},
        {"table=@,min_qual=1x", false, "QualCalFilter: Unknown min_qual val 1x\n"},
        {"table=@,rounding_down=yes", false, "QualCalFilter: Unknown rounding_down val yes\n"},
        {"use_oq=true,remove_oq=false", true, ""},
    };
    // The set is not cleared between cases. That does no harm, since init is not called and the
    // tables are not compared for conflicts.
    for (const Case& c : cases) {
        std::string err;
        EXPECT_EQ(build(c.params, err) != nullptr, c.built) << c.params;
        EXPECT_EQ(err, c.err) << c.params;
    }
    std::string err;
    // An unreadable table is thrown as an exception from setParams, unlike a bad parameter, which
    // returns false and prints a message.
    EXPECT_THROW_MSG(build("table=" + dir_.file("none.txt"), err), InvalidArgument,
                     "Error: QualCal failed to load table file " + dir_.file("none.txt"));
}

TEST_F(QualCalFilterTest, RecalibratesItsReadGroupsWithDefaultIndelQualities) {
    std::string err;
    auto filter = build("table=@", err);
    auto noIndel = build("table=@,indel=false,keep_oq=true", err);
    ASSERT_TRUE(filter && noIndel);
    // rg1 is in both tables: a conflict.
    EXPECT_EQ(init(false),
              "Error: read group rg1 is in more than one QualCal tables\n"
              "Warning: read group rg2 is recalibrated by no QualCal table (not in any table)\n"
              "Warning: read group rg3 is recalibrated by no QualCal table (no PL)\n"
              "Error: Conflicting QualCal tables\n");

    // Drops both tables so that the next filter is the only one for rg1. The older filters may
    // still exist, but they no longer count in the mapping.
    QualCalTableSet::instance().clear();
    filter = build("table=@", err);
    EXPECT_EQ(init(),
              "Warning: read group rg2 is recalibrated by no QualCal table (not in any table)\n"
              "Warning: read group rg3 is recalibrated by no QualCal table (no PL)\n");
    // Indel qualities are needed only where the filter has a table for the read group; rg2 is in
    // none.
    EXPECT_TRUE(filter->needsIndelQuals(groups_[0]));
    EXPECT_FALSE(filter->needsIndelQuals(groups_[1]));
    // The expected qualities come from using the table directly, so the filter is compared with
    // ReadQualCal and not with fixed numbers.
    ReadQualCal reference(table_, 0);
    reference.load(0);
    ASSERT_EQ(reference.getReadGroupIndex("rg1", "ILLUMINA"), 0);
    // N is 78 - 33 = quality 45, the default for a read without indel tags. rg1 has no insertion
    // table, so BI is expected to keep it, while BD gets the deletion estimate.
    std::vector<uint8_t> q(10, 30), ins(10, 'N'), del(10, 'N');
    ASSERT_TRUE(reference.recalibrateRead("ACGTACGTAC", 10, 0, 0, q.data(), ins.data(), del.data()));
    auto out = pass(*filter, read(""));
    // Without context or cycle rows, all ten bases of quality 30 end at the same value.
    EXPECT_EQ(quals(*out), std::string(10, char(q[0] + 33)));
    EXPECT_EQ(tag(*out, "BI"), std::string(ins.begin(), ins.end()));
    EXPECT_EQ(tag(*out, "BD"), std::string(del.begin(), del.end()));
    EXPECT_EQ(tag(*out, "OQ"), "-");
    // Another read group passes unchanged.
    auto other = pass(*filter, read("", 1));
    EXPECT_EQ(quals(*other), "??????????");
    EXPECT_EQ(tag(*other, "BI"), "-");

    QualCalTableSet::instance().clear();
    filter = build("table=@,indel=false,keep_oq=true", err);
    init();
    EXPECT_FALSE(filter->needsIndelQuals(groups_[0]));
    out = pass(*filter, read(""));
    EXPECT_EQ(quals(*out), std::string(10, char(q[0] + 33)));
    EXPECT_EQ(tag(*out, "OQ"), "??????????");
    EXPECT_EQ(tag(*out, "BI"), "-");
    // An OQ already there stays.
    out = pass(*filter, read("\tOQ:Z:5555555555"));
    // The recalibration still starts from the read's own quality 30, not from the OQ value (5 is
    // quality 20); only the tag is kept.
    EXPECT_EQ(tag(*out, "OQ"), "5555555555");
    EXPECT_EQ(quals(*out), std::string(10, char(q[0] + 33)));
}

// prior, min_qual and the static levels as the filter's parameters set
// them: a read of qualities 30 (in the table), 25 (outside it, so the
// read-group value) and 5 (below the default min_qual).
TEST_F(QualCalFilterTest, PriorMinQualAndLevelsReachTheQualities) {
    // Quality 30 at about Q34, well apart from the read group's Q20.
    std::string text = SMALL_TABLE;
    const std::string row = "rg1\t30\tM\t30.00\t5000\t20.00\n";
    // Lowers the errors from 20 to 2 in 5000, a rate of 0.0004 or about Q34 before the prior is
    // applied.
    text.replace(text.find(row), row.size(), "rg1\t30\tM\t30.00\t5000\t2.00\n");
    table_ = dir_.file("t34.txt");
    testkit::writeFile(table_, text);
    auto readGroupValue = [](double prior) {
        auto rg = cell(10000, 100);
        return estimateEmpiricalQuality(rg, 93, prior);
    };
    auto qualityValue = [](double qrg) {
        auto q30 = cell(5000, 2);
        return estimateEmpiricalQuality(q30, 93, qrg);
    };
    // 25 is the prior in the table's own row and 40 is the one set by prior=40. The change reaches
    // quality 30 through the read-group value.
    const double qrg = readGroupValue(25.0), qrg40 = readGroupValue(40.0);
    const int q = int(std::round(qualityValue(qrg))), q40 = int(std::round(qualityValue(qrg40)));
    const int rg = int(std::round(qrg)), rg40 = int(std::round(qrg40));
    // All these values must differ after rounding, or a case could pass with its parameter
    // ignored.
    ASSERT_NE(q, rg);
    ASSERT_NE(q, q40);
    ASSERT_NE(rg, rg40);
    // The levels 10/20/30 to the nearest level and rounding down.
    auto nearest = [](int v) { return v < 6 ? v : v < 8 ? 6 : v < 13 ? 10 : v < 23 ? 20 : 30; };
    auto down = [](int v) { return v < 6 ? v : v < 10 ? 6 : v < 20 ? 10 : v < 30 ? 20 : 30; };
    // The two ways of rounding differ only for 8 to 9, 13 to 19 and 23 to 29. The value q has to
    // fall there, or the rounding_down case would show nothing.
    ASSERT_NE(nearest(q), down(q));
    struct Case {
        std::string params;
        // Expected qualities of the first three bases. A prior of 0 counts as unset. With
        // min_qual=26 the 25 is kept, and with min_qual=0 even the 5 is recalibrated, to the
        // read-group value because it has no row.
        int at30, at25, at5;
    } cases[] = {
        {"table=@", q, rg, 5},
        {"table=@,prior=40", q40, rg40, 5},
        {"table=@,prior=0", q, rg, 5},
        {"table=@,min_qual=26", q, 25, 5},
        {"table=@,min_qual=0", q, rg, rg},
        {"table=@,levels=10/20/30", nearest(q), nearest(rg), 5},
        {"table=@,levels=30/10/20,rounding_down=true", down(q), down(rg), 5},
        {"table=@,levels=20", 20, 20, 5},
    };
    for (const Case& c : cases) {
        QualCalTableSet::instance().clear();
        std::string err;
        auto filter = build(c.params, err);
        ASSERT_TRUE(filter) << c.params << err;
        init();
        // The first three characters are qualities 30, 25 and 5 (63, 58 and 38 less 33).
        auto out = pass(*filter, read("", 0, "?:&???????"));
        const std::string got = quals(*out);
        EXPECT_EQ(got[0] - 33, c.at30) << c.params;
        EXPECT_EQ(got[1] - 33, c.at25) << c.params;
        EXPECT_EQ(got[2] - 33, c.at5) << c.params;
    }
}

// Restoring needs an OQ tag with one character per base. Then the qualities are replaced, and OQ,
// BI and BD are dropped unless the parameters keep them. Without a usable OQ the read passes
// unchanged, so a BI tag stays even though removal is the default.
TEST_F(QualCalFilterTest, RestoresFromOq) {
    struct Case {
        const char* params;
        const char* tags;
        const char* quals;
        // A "-" here and in bi means that the tag must be absent from the output.
        const char* oq;
        const char* bi;
    } cases[] = {
        {"use_oq=true", "\tOQ:Z:5555555555\tBI:Z:AAAAAAAAAA\tBD:Z:AAAAAAAAAA", "5555555555", "-", "-"},
        {"use_oq=true,remove_oq=false", "\tOQ:Z:5555555555\tBI:Z:AAAAAAAAAA", "5555555555", "5555555555", "-"},
        {"use_oq=true,remove_bi_bd=false", "\tOQ:Z:5555555555\tBI:Z:AAAAAAAAAA", "5555555555", "-", "AAAAAAAAAA"},
        {"use_oq=true", "\tBI:Z:AAAAAAAAAA", "??????????", "-", "AAAAAAAAAA"},
        {"use_oq=true", "\tOQ:Z:555", "??????????", "555", "-"},
    };
    for (const Case& c : cases) {
        QualCalTableSet::instance().clear();
        std::string err;
        auto filter = build(c.params, err);
        ASSERT_TRUE(filter) << c.params;
        init();
        auto out = pass(*filter, read(c.tags));
        EXPECT_EQ(quals(*out), c.quals) << c.params << c.tags;
        EXPECT_EQ(tag(*out, "OQ"), c.oq) << c.params << c.tags;
        EXPECT_EQ(tag(*out, "BI"), c.bi) << c.params << c.tags;
    }
    // A short OQ is reported once per read group.
    QualCalTableSet::instance().clear();
    std::string err;
    // A new filter on a cleared set, so the short OQ already seen in the loop cannot have used up
    // the warning.
    auto filter = build("use_oq=true", err);
    init();
    testing::internal::CaptureStderr();
    // Three reads of the same group must give exactly one warning.
    for (int i = 0; i < 3; ++i) pass(*filter, read("\tOQ:Z:555"));
    const std::string warned = testing::internal::GetCapturedStderr();
    EXPECT_EQ(warned,
              "Warning: QualCalFilter: reads of read group rg1 have an OQ tag that is not one character per base; "
              "their qualities are left unchanged\n");
}

}  // namespace
