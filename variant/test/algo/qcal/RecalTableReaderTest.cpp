// The recalibration table reader: tables the writer makes load silently;
// each damaged or foreign line gives its message and outcome.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "algo/qcal/QualCalModel.h"
#include "algo/qcal/RecalTableReader.h"
#include "algo/qcal/RecalTableWriter.h"
#include "base/Exception.h"
#include "readdata/io/OpenHandle.h"
#include "readdata/io/TextTableReader.h"
#include "support/TestSupport.h"

namespace {

// Five tables in the order the reader expects. Each has a columns:rows line, a name line, a line
// of column titles, its rows and an empty line that closes it. The 5 in the first line and the row
// counts must agree with the text, so a row added here needs its count raised too. The cases below
// find their edit points by text, so a change here may need the same change there.
const std::string BASE_TABLE =
    "#:BREVANTO_QCAL_TABLE.V1:5\n"
    "#:BREVANTO_QCAL_TABLE:2:3;\n"
    "#:BREVANTO_QCAL_TABLE:Arguments:Recalibration argument collection values used in this run\n"
    "Argument\tValue\n"
    "force_platform\tnull\n"
    "maximum_cycle_value\t500\n"
    "run_without_dbsnp\ttrue\n"
    "\n"
    "#:BREVANTO_QCAL_TABLE:3:2\n"
    "#:BREVANTO_QCAL_TABLE:Quantized:Quality quantization map\n"
    "QualityScore\tCount\tQuantizedScore\n"
    "0\t0\t0\n"
    "1\t5\t3\n"
    "\n"
    "#:BREVANTO_QCAL_TABLE:6:1\n"
    "#:BREVANTO_QCAL_TABLE:RecalTable0:\n"
    "ReadGroup\tEventType\tEmpiricalQuality\tEstimatedQReported\tObservations\tErrors\n"
    "rg1\tM\t30.0000\t29.5000\t100\t2.50\n"
    "\n"
    "#:BREVANTO_QCAL_TABLE:6:2\n"
    "#:BREVANTO_QCAL_TABLE:RecalTable1:\n"
    "ReadGroup\tQualityScore\tEventType\tEmpiricalQuality\tObservations\tErrors\n"
    "rg1\t30\tM\t29.00\t100\t2.50\n"
    "rg1\t60\tI\t45.00\t10\t0.00\n"
    "\n"
    "#:BREVANTO_QCAL_TABLE:8:2\n"
    "#:BREVANTO_QCAL_TABLE:RecalTable2:\n"
    "ReadGroup\tQualityScore\tCovariateValue\tCovariateName\tEventType\tEmpiricalQuality\tObservations\tErrors\n"
    "rg1\t30\tAC\tContext\tM\t29.00\t60\t1.00\n"
    "rg1\t30\t-500\tCycle\tM\t29.00\t40\t1.50\n"
    "\n";

struct Case {
    // Becomes the last part of the test's name, where GoogleTest accepts only letters, digits and
    // underscores and wants each name unique within the suite.
    const char* name;
    // Applied in order, each to the text the one before it left. SixthTable uses two: the first
    // raises the table count to 6, the second appends a table after the last row.
    std::vector<std::pair<std::string, std::string>> edits;  // first occurrence of each replaced
    bool ok;
    // Compared whole, line feeds included, so an empty string demands silence. It is independent
    // of ok: QuantizedLevel prints an error and still loads, while ArgumentBoolean fails without a
    // word.
    std::string message;  // standard error; %P stands for the path
};

std::string edited(std::string text, const Case& c) {
    for (const auto& [from, to] : c.edits) {
        const size_t at = text.find(from);
        // A pattern that is not found would leave the table undamaged and the case would test
        // nothing, so it counts as a failure. The remaining edits still run.
        if (at == std::string::npos)
            ADD_FAILURE() << "fixture lacks " << from;
        else
            text.replace(at, from.size(), to);
    }
    return text;
}

// The search starts over after each replacement, so path must not contain %P itself: the loop
// would find it again without end.
std::string withPath(std::string text, const std::string& path) {
    for (size_t at = text.find("%P"); at != std::string::npos; at = text.find("%P")) text.replace(at, 2, path);
    return text;
}

class TableMessages : public testing::TestWithParam<Case> {};

TEST_P(TableMessages, MessageAndOutcome) {
    const Case& c = GetParam();
    testkit::TempDir dir;
    const std::string path = dir.file("t.txt");
    testkit::writeFile(path, edited(BASE_TABLE, c));
    RecalTableData data;
    // Capture starts after the fixture is written and stops before the expectations, so err holds
    // what was printed while the reader ran.
    testing::internal::CaptureStderr();
    const bool ok = RecalTableReader(data, path, ":", false);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(err, withPath(c.message, path));
}

// Row texts exactly as in BASE_TABLE, without the line feed, so a case can swap one row and leave
// the rest alone. R0 is the RecalTable0 row, R1 the first of RecalTable1, CTX and CYC the two of
// RecalTable2. CYC is the last row of the file, which the cases about a cut-off end rely on.
const std::string R0 = "rg1\tM\t30.0000\t29.5000\t100\t2.50";
const std::string R1 = "rg1\t30\tM\t29.00\t100\t2.50";
const std::string CTX = "rg1\t30\tAC\tContext\tM\t29.00\t60\t1.00";
const std::string CYC = "rg1\t30\t-500\tCycle\tM\t29.00\t40\t1.50";

// TableOrder shows that tables are counted from 0: Arguments is 0 and Quantized 1, so RecalTable0
// is reported as 2-th. LargeScore uses insertion score 61, one above the 60 that BASE_TABLE loads,
// and LargeCycle uses -501 against the table's maximum_cycle_value of 500. These two and
// QuantizedLevel, with level 7 in a table of two, are reported and the load still succeeds. A
// wrong token count or a number that does not parse ends it with false.
INSTANTIATE_TEST_SUITE_P(
    RecalTableReader, TableMessages,
    testing::Values(
        Case{"Valid", {}, true, ""}, Case{"NoTables", {{BASE_TABLE, "#:BREVANTO_QCAL_TABLE.V1:0\n"}}, true, ""},
        Case{"EmptyFile", {{BASE_TABLE, ""}}, false, "Error: failed to read table file %P\n"},
        Case{
            "FirstLineShort", {{"#:BREVANTO_QCAL_TABLE.V1:5", "#5"}}, false, "Error: wrong format for quality table\n"},
        Case{"HeadLineShort",
             {{"#:BREVANTO_QCAL_TABLE:3:2\n", "#:3\n"}},
             false,
             "Error: wrong format for quality table\n"},
        Case{"NoFinalEmptyLine", {{CYC + "\n\n", CYC + "\n"}}, false, "Error: failed to read table file %P\n"},
        Case{"RowsMissing", {{CYC + "\n\n", ""}}, false, "Error: table file terminates prematurely: %P\n"},
        Case{"TableOrder",
             {{":RecalTable0:", ":RecalTable1:"}},
             false,
             "Error: expecting 2-th table RecalTable0 but got RecalTable1\n"},
        Case{"SixthTable",
             {{".V1:5", ".V1:6"}, {CYC + "\n\n", CYC + "\n\n#:B:2:0\n#:B:Extra:\n"}},
             false,
             "Error: unsupported table Extra\n"},
        Case{"ColumnCount",
             {{":3:2\n", ":4:2\n"}},
             false,
             "Error: there should be 3 columns but got 4 in this table: Quantized\n"},
        Case{"ArgumentTokens",
             {{"force_platform\tnull", "binary_tag_name\t"}},
             false,
             "Error: there should be 2 tokens in this line: binary_tag_name\t\n"},
        Case{"ArgumentBoolean", {{"run_without_dbsnp\ttrue", "run_without_dbsnp\tyes"}}, false, ""},
        Case{"ArgumentNumber",
             {{"maximum_cycle_value\t500", "maximum_cycle_value\t5x"}},
             false,
             "Error: invalid number 5x in this line: maximum_cycle_value\t5x\n"},
        Case{"QuantizedTokens",
             {{"1\t5\t3\n", "1\t5\n"}},
             false,
             "Error: there should be 3 tokens in this line: 1\t5\n"},
        Case{"QuantizedLevel",
             {{"1\t5\t3\n", "7\t5\t3\n"}},
             true,
             "Error: the quantization level 7 exceeds the maximum 2 in this line: 7\t5\t3\n"},
        Case{"Table0Tokens", {{R0, "rg1\tM\t30"}}, false, "Error: there should be 6 tokens in this line: rg1\tM\t30\n"},
        Case{"InvalidOperation", {{R0, "rg1\tX\t30.0000\t29.5000\t100\t2.50"}}, false, "Error: invalid operation X\n"},
        Case{"DamagedObservations",
             {{R0, "rg1\tM\t30.0000\t29.5000\t10o\t2.50"}},
             false,
             "Error: invalid number 10o in this line: rg1\tM\t30.0000\t29.5000\t10o\t2.50\n"},
        Case{"DamagedErrors",
             {{R1, "rg1\t30\tM\t29.00\t100\t2.5e"}},
             false,
             "Error: invalid number 2.5e in this line: rg1\t30\tM\t29.00\t100\t2.5e\n"},
        Case{"DamagedQuality",
             {{R1, "rg1\t3O\tM\t29.00\t100\t2.50"}},
             false,
             "Error: invalid number 3O in this line: rg1\t3O\tM\t29.00\t100\t2.50\n"},
        Case{"LargeScore",
             {{R1, "rg1\t61\tI\t29.00\t100\t2.50"}},
             true,
             "Warning: skip this large score 61 in this line: rg1\t61\tI\t29.00\t100\t2.50\n"},
        Case{"Table2Tokens",
             {{CTX, "rg1\t30\tAC\tContext\tM\t29.00\t60"}},
             false,
             "Error: there should be 8 tokens in this line: rg1\t30\tAC\tContext\tM\t29.00\t60\n"},
        Case{"LargeCycle",
             {{CYC, "rg1\t30\t-501\tCycle\tM\t29.00\t40\t1.50"}},
             true,
             "Warning: skip this large cycle -501 in this line: rg1\t30\t-501\tCycle\tM\t29.00\t40\t1.50\n"},
        Case{"DamagedCycle",
             {{CYC, "rg1\t30\t-5O0\tCycle\tM\t29.00\t40\t1.50"}},
             false,
             "Error: invalid number -5O0 in this line: rg1\t30\t-5O0\tCycle\tM\t29.00\t40\t1.50\n"},
        Case{"ContextLength",
             {{CTX, "rg1\t30\tACG\tContext\tM\t29.00\t60\t1.00"}},
             false,
             "Error: length of context ACG does not meet the requirement in this line: "
             "rg1\t30\tACG\tContext\tM\t29.00\t60\t1.00\n"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(RecalTableReader, StoresRows) {
    testkit::TempDir dir;
    const std::string path = dir.file("t.txt");
    testkit::writeFile(path, BASE_TABLE);
    RecalTableData data;
    ASSERT_TRUE(RecalTableReader(data, path, ":", false));
    // The word null in the table is read as an empty string, not as the text itself.
    EXPECT_EQ(data.arguments.force_platform, "");
    EXPECT_TRUE(data.arguments.run_without_dbsnp);
    EXPECT_EQ(data.quantization.size, 2);
    EXPECT_EQ(data.quantization.quantized, (std::vector<uint8_t>{0, 3}));
    EXPECT_EQ(data.quantization.counts, (std::vector<int64_t>{0, 5}));
    const QCalDataUnit& c0 = data.table0.at("rg1").at(EVENT_MISMATCH);
    EXPECT_EQ(c0.estimatedQReported, 29.5);
    // The row says 30.0000, yet the cell holds -1.0: the written empirical quality is not carried
    // over, while the reported quality, observations and errors are.
    EXPECT_EQ(c0.empiricalQuality, -1.0);
    EXPECT_EQ(c0.observations, 100);
    // Errors are held as scaled integers, so the 2.50 of the row becomes 2.5 times the scale.
    EXPECT_EQ(c0.errors, uint64_t(2.5 * QUALCAL_ERROR_SCALE));
    // Insertion QualityScore 60 is key 93, kept; the cell holds the score as written.
    EXPECT_EQ(data.table1.at("rg1").at(EVENT_INSERTION).at(93).estimatedQReported, 60.0);
    EXPECT_EQ(data.table1.at("rg1").at(EVENT_MISMATCH).at(30).observations, 100);
    EXPECT_EQ(data.contexts.at("rg1").at(EVENT_MISMATCH).at(30).at("AC").observations, 60);
    EXPECT_EQ(data.cycles.at("rg1").at(EVENT_MISMATCH).at(30).at("-500").errors, uint64_t(1.5 * QUALCAL_ERROR_SCALE));
    // The only cycle row is -500, so both ends of the range take it. A maximum of 0 would mean
    // that a starting value had leaked into the range.
    EXPECT_EQ(data.minCycle, -500);
    EXPECT_EQ(data.maxCycle, -500);
    const QualityRange& range = data.qualityRanges.at("rg1");
    EXPECT_EQ(range.lowest[EVENT_MISMATCH], 30);
    EXPECT_EQ(range.highest[EVENT_MISMATCH], 30);
    EXPECT_EQ(range.lowest[EVENT_INSERTION], 93);
    // No row has a deletion event, so its range stays inverted, 255 to 0. A lowest above the
    // highest marks an event without rows.
    EXPECT_EQ(range.lowest[EVENT_DELETION], 255);
    EXPECT_EQ(range.highest[EVENT_DELETION], 0);
    EXPECT_EQ(data.readGroupIndex, (std::unordered_map<std::string, int32_t>{{"rg1", 0}}));
    RecalTableData kept;
    // With the last argument true the load succeeds just the same, but the read groups are not
    // entered in the index. A fresh object is used because data already holds rg1.
    ASSERT_TRUE(RecalTableReader(kept, path, ":", true));
    EXPECT_TRUE(kept.readGroupIndex.empty());
}

TEST(RecalTableReader, OpenFailureAndLongLines) {
    testkit::TempDir dir;
    RecalTableData data;
    testing::internal::CaptureStderr();
    // A file that cannot be opened gives the system's reason, unlike EmptyFile above, which exists
    // and gets the general read failure message.
    EXPECT_FALSE(RecalTableReader(data, dir.file("none"), ":", false));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: Failed to open file " + dir.file("none") + ": No such file or directory\n");
    const std::string path = dir.file("long");
    // The first line is 4093 letters and a line feed, 4094 bytes, and fits. The second is one byte
    // longer and does not.
    testkit::writeFile(path, std::string(4093, 'a') + "\n" + std::string(4094, 'b') + "\n");
    auto handle = openHandle(path, "r");
    ASSERT_TRUE(handle);
    TextTableReader lines(*handle, path, recalTableLines());
    EXPECT_EQ(readTableLine(lines), std::string(4093, 'a'));
    EXPECT_THROW_MSG(readTableLine(lines), RuntimeError, "Error: Recal table line is too long\n");
    // The limit counts the line feed: a last line without one may be a byte longer.
    testkit::writeFile(path, std::string(4094, 'c'));
    // The file has been rewritten under the same path, so a new handle and a new reader start from
    // its beginning.
    auto last = openHandle(path, "r");
    ASSERT_TRUE(last);
    TextTableReader lastLines(*last, path, recalTableLines());
    EXPECT_EQ(readTableLine(lastLines), std::string(4094, 'c'));
    // The end of the input is nullopt, which keeps it apart from an empty line.
    EXPECT_EQ(readTableLine(lastLines), std::nullopt);
}

TEST(RecalTableReader, LoadsWrittenTableSilently) {
    QualCalModel model;
    const int32_t a = model.registerReadGroup("a1", "pu1", "ILLUMINA");
    const int32_t b = model.registerReadGroup("b1", nullptr, "ILLUMINA");
    for (int32_t id : {a, b}) {
        QCalTable& cells = model.ensureTable(id);
        // Fills every 97th cell and leaves the others as ensureTable made them. Cell 97, for
        // example, gets 100 + 47 = 147 observations and 6 << 22 scaled errors; cells whose index
        // divides by 7 get observations without errors.
        for (int64_t i = 0; i < model.cellsPerReadGroup(); i += 97) {
            cells.at(i).observations = 100 + i % 50;
            cells.at(i).errors = uint64_t(i % 7) << 22;
        }
    }
    testkit::TempDir dir;
    const std::string path = dir.file("t.txt");
    RecalTableWriter(model, path, false);
    RecalTableData data;
    // Capture begins after the writer has finished, so only the reader has to be silent. A warning
    // about a skipped row would fail the test even though the load returns true.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(RecalTableReader(data, path, ":", false));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(data.arguments.covariate.size(), 4u);
    EXPECT_EQ(data.arguments.mismatches_default_quality, model.arguments().mismatches_default_quality);
    EXPECT_EQ(data.arguments.indels_context_size, model.arguments().indels_context_size);
    // The size counts levels from 0, so 94 covers levels 0 to 93.
    EXPECT_EQ(data.quantization.size, 94);
    EXPECT_EQ(data.readGroupIndex.size(), 2u);
    // The group is found under a1 alone, although it was registered with pu1 as well. Its mismatch
    // row must carry the count of cell 0, which the loop above filled.
    EXPECT_EQ(data.table0.at("a1").at(EVENT_MISMATCH).observations, model.table(a)->find(0)->observations);
    EXPECT_LE(data.minCycle, data.maxCycle);
}

}  // namespace
