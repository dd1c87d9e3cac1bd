/*
 * Checks the CNV target helpers in three groups: turning BED text into processed targets, writing
 * and reading the coverage table, and matching, reshaping and ordering rows by target. The
 * parameterised cases flatten their result into one string and put the text of a caught exception
 * in the same variable, so a result and a refusal are compared by a single line. The matrix tests
 * hold plain pointers to targets owned by the test body, so row identity can be checked by
 * address.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "algo/TextOutputFile.h"
#include "algo/cnv/targets/CoverageTable.h"
#include "algo/cnv/targets/TargetList.h"
#include "base/Exception.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/reference/IntervalList.h"
#include "support/SyntheticGenome.h"
#include "support/TestSupport.h"

namespace {

// A reference of chr1, chr2 and chr10 (in that order) for the target lists.
class TargetFiles : public testing::Test {
protected:
    // chr10 is written after chr2, so reference order differs from alphabetical order and a sort
    // by name would be caught. At 20000 bases per contig, no padded target in the cases reaches a
    // contig end.
    void SetUp() override {
        testkit::writeFasta(dir.file("ref.fa"), {{"chr1", testkit::seededBases(1, 20000)},
                                                 {"chr2", testkit::seededBases(2, 20000)},
                                                 {"chr10", testkit::seededBases(3, 20000)}});
        reference = std::make_unique<FAHandle>(dir.file("ref.fa"));
    }

    // The processed list of `text` as "contig start end name" lines.
    std::string prepare(const std::string& text, int32_t padding, int32_t split) {
        // The same t.bed is overwritten on each call. The targets are flattened to text before
        // they go out of scope, so callers get no pointer into them.
        testkit::writeFile(dir.file("t.bed"), text);
        list = std::make_unique<IntervalList>();
        // A failed load is recorded but does not stop the call, so prepareTargets still runs and a
        // second failure may follow from the first.
        EXPECT_TRUE(list->loadFile(dir.file("t.bed")));
        const CnvTargets targets = prepareTargets(*list, padding, split, *reference);
        std::string out;
        for (const CnvTarget* t : targets.targetList)
            out += std::string(t->contig) + " " + std::to_string(t->start) + " " + std::to_string(t->end) + " " +
                   t->name + "\n";
        return out;
    }

    testkit::TempDir dir;
    std::unique_ptr<FAHandle> reference;
    std::unique_ptr<IntervalList> list;
};

// One BED text with its two settings and the single string that must come out of it.
struct ListCase {
    const char* name;
    const char* bed;
    // Added on both sides of a target, with the start held at 0: 100-200 padded by 250 gives
    // 0-450.
    int32_t padding;
    // With 500, targets that overlap after padding become one and long ones are cut into pieces.
    // With -1 they stay separate and an overlap is divided between them.
    int32_t split;
    const char* expected;  // the processed list, or the refusal
};

class TargetListCase : public TargetFiles, public testing::WithParamInterface<ListCase> {};

TEST_P(TargetListCase, GivesTheProcessedListOrItsRefusal) {
    const ListCase& c = GetParam();
    std::string got;
    // Only InvalidArgument counts as a refusal here. An exception of another type leaves the test
    // body and fails the case.
    try {
        got = prepare(c.bed, c.padding, c.split);
    } catch (const InvalidArgument& e) {
        got = e.what();
    }
    EXPECT_EQ(got, c.expected);
}

// The piece count is the padded length divided by the split, rounded down, with equal pieces.
// 750-2250 is 1500 long and gives three of 500, 750-1950 is 1200 and gives two of 600, and 999
// gives one, which keeps its plain name. In OverlapCutInTheMiddle the padded targets are 750-1350
// and 950-1550; they share 950-1350, so the cut falls at 1150.
INSTANTIATE_TEST_SUITE_P(
    Cnv, TargetListCase,
    testing::Values(
        ListCase{"MergedNamesJoined", "chr1\t1000\t1100\ta\nchr1\t1200\t1300\tb\n", 250, 500, "chr1 750 1550 a|b\n"},
        ListCase{"OverlapCutInTheMiddle", "chr1\t1000\t1100\ta\nchr1\t1200\t1300\tb\n", 250, -1,
                 "chr1 750 1150 a\nchr1 1150 1550 b\n"},
        ListCase{"ThreePiecesOf500", "chr1\t1000\t2000\tt\n", 250, 500,
                 "chr1 750 1250 t_0\nchr1 1250 1750 t_1\nchr1 1750 2250 t_2\n"},
        ListCase{"TwoPiecesOf600", "chr1\t1000\t1700\tt\n", 250, 500, "chr1 750 1350 t_0\nchr1 1350 1950 t_1\n"},
        ListCase{"ShortStaysWhole", "chr1\t1000\t1999\tt\n", 0, 500, "chr1 1000 1999 t\n"},
        ListCase{"PaddingStopsAtZero", "chr1\t100\t200\tt\n", 250, 500, "chr1 0 450 t\n"},
        // Reference order, whatever the file's; a contig the reference lacks is left out.
        ListCase{"ReferenceOrderAndMissingContig",
                 "chr10\t500\t600\tc\nchrX\t500\t600\tx\nchr2\t500\t600\tb\nchr1\t500\t600\ta\n", 0, 500,
                 "chr1 500 600 a\nchr2 500 600 b\nchr10 500 600 c\n"},
        ListCase{"UnsortedWithoutMerge", "chr1\t5000\t5100\tb\nchr1\t1000\t1100\ta\n", 0, -1,
                 "Error: Invalid input bed file with overlapping intervals between target b ending at 5100 and a "
                 "staring at 1000."},
        ListCase{"EmptyName", "chr1\t1000\t1100\n", 0, 500,
                 "Target name cannot be empty in the input bed file. Exiting."},
        ListCase{"RepeatedNameOnTwoContigs", "chr1\t1000\t1100\ta\nchr2\t1000\t1100\ta\n", 0, 500,
                 "Target name a is not unique."},
        ListCase{"RegionLinesAreNoTargetFile", "chr1:1001-1100\n", 0, 500, "Invalid target file format"}),
    [](const testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

// ---- the coverage table -----------------------------------------------------

TEST(CnvCoverageTable, WritesWholeCountsInFullAndReadsThemBack) {
    testkit::TempDir dir;
    CnvTarget a{"chr1", 10, 20, false, "a"};
    CnvTarget b{"chr10", 30, 45, false, "b|c"};
    TargetWeightMatrix m(2, 2);
    // The matrix stores the addresses of a and b, so both must outlive it.
    m.targets = {&a, &b};
    m.sampleNames = {"n1", "n2"};
    // Seven digits are one more than default stream formatting keeps, which would give
    // 1.23457e+06; 1e12 below tests the same. The 0.5 shows that fractions survive too.
    m.set(0, 0, 1234567);
    m.set(0, 1, 0.5);
    m.set(1, 0, 0);
    m.set(1, 1, 1e12);
    const std::string path = dir.file("cov.tsv");
    writeTargetCoverageTable(m, path)->keep();
    EXPECT_EQ(testkit::readFile(path),
              "##fileFormat  = tsv\n##title= Read counts per target and sample\ncontig\tstart\tstop\tname\tn1\tn2\n"
              "chr1\t10\t20\ta\t1234567\t0.5\nchr10\t30\t45\tb|c\t0\t1000000000000\n");

    const CoverageTable back = readTargetCoverageTable(path, 0);
    // The sizes are asserted, not just expected, because the lines below index row 1 and column 1.
    ASSERT_EQ(back.matrix->rows, 2);
    ASSERT_EQ(back.matrix->cols, 2);
    // Contig and sample names are C strings here, so they need a comparison by content; EXPECT_EQ
    // would compare addresses.
    EXPECT_STREQ(back.matrix->sampleNames[1], "n2");
    EXPECT_STREQ(back.matrix->targets[1]->contig, "chr10");
    EXPECT_EQ(back.matrix->targets[1]->start, 30u);
    EXPECT_EQ(back.matrix->targets[1]->name, "b|c");
    EXPECT_EQ(back.matrix->get(0, 0), 1234567);
    EXPECT_EQ(back.matrix->get(0, 1), 0.5);
}

struct ReadCase {
    const char* name;
    const char* text;
    // Subtracted from the start only: with 1, a row of 11 to 20 reads back as 10 to 20.
    uint32_t offset;
    const char* expected;  // "start end first-value" of the first row, or the refusal
};

class CoverageReadCase : public testing::TestWithParam<ReadCase> {};

TEST_P(CoverageReadCase, ReadsTheFirstRowOrRefusesTheTable) {
    const ReadCase& c = GetParam();
    testkit::TempDir dir;
    testkit::writeFile(dir.file("t.tsv"), c.text);
    std::string got;
    // The capture must be ended by GetCapturedStderr on both paths, which is why the refusal is
    // caught inside the test.
    testing::internal::CaptureStderr();
    try {
        const CoverageTable table = readTargetCoverageTable(dir.file("t.tsv"), c.offset);
        // Needs at least one row, so a new case must either be refused or yield a row.
        const CnvTarget& t = *table.matrix->targets[0];
        // The row count is part of the text because it is what shows that a short row was dropped
        // and the rows after it were still read.
        got = std::to_string(t.start) + " " + std::to_string(t.end) + " " +
              std::to_string(int(table.matrix->get(0, 0))) + " rows " + std::to_string(table.matrix->rows);
    } catch (const RuntimeError& e) {
        got = e.what();
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, c.expected);
    // The short row is the fourth line of its text, after a comment, the header and one good row,
    // so the reported number counts lines of the file and not data rows.
    if (std::string(c.name) == "ShortRowSkippedWithAWarning") {
        EXPECT_NE(err.find("the first at line 4"), std::string::npos) << err;
    }
}

const char* const HEADER = "##fileFormat  = tsv\ncontig\tstart\tstop\tname\ts\n";

// A leading zero makes a start octal, so 010 reads as 8. A start of 0 with offset 1 is refused,
// and so is a start equal to its end.
INSTANTIATE_TEST_SUITE_P(
    Cnv, CoverageReadCase,
    testing::Values(
        ReadCase{"OctalStart", "contig\tstart\tstop\tname\ts\nchr1\t010\t20\tt\t3\n", 0, "8 20 3 rows 1"},
        ReadCase{"OffsetOne", "contig\tstart\tstop\tname\ts\nchr1\t11\t20\tt\t3\n", 1, "10 20 3 rows 1"},
        ReadCase{"ShortRowSkippedWithAWarning",
                 "##c\ncontig\tstart\tstop\tname\ts\nchr1\t1\t20\tt\t3\nchr1\t30\t40\tu\nchr1\t50\t60\tv\t4\n", 0,
                 "1 20 3 rows 2"},
        ReadCase{"DataBeforeHeader", "chr1\t1\t20\tt\t3\ncontig\tstart\tstop\tname\ts\n", 0,
                 "Ill-constructed input data file."},
        ReadCase{"StartBelowOffset", "contig\tstart\tstop\tname\ts\nchr1\t0\t20\tt\t3\n", 1,
                 "Ill-constructed input data file."},
        ReadCase{"StartNotBelowEnd", "contig\tstart\tstop\tname\ts\nchr1\t20\t20\tt\t3\n", 0,
                 "Ill-constructed input data file."},
        ReadCase{"IncompleteHeader", "contig\tstart\tstop\tname\n", 0, "Incomplete header in the input file."},
        ReadCase{"HeaderWithoutRows", HEADER, 0, "Incorrect input target weights file."}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST(CnvCoverageTable, MissingFileIsRefusedAnEmptyOneReadsAsNoTableAndAReadFaultFails) {
    testkit::TempDir dir;
    EXPECT_THROW_MSG(readTargetCoverageTable(dir.file("absent.tsv"), 0), RuntimeError,
                     "Incorrect input target weights file.");
    // Without a header line the result is a table of 0 rows, whereas a header with no rows under
    // it is refused in the cases above.
    testkit::writeFile(dir.file("empty.tsv"), "## nothing but a comment\n");
    const CoverageTable table = readTargetCoverageTable(dir.file("empty.tsv"), 0);
    EXPECT_EQ(table.matrix->rows, 0);
    // A directory opens but every read fails: a fault, not an empty table.
    EXPECT_THROW_MSG(readTargetCoverageTable(dir.path(), 0), RuntimeError,
                     "Error: Failed to close file " + dir.path() + ": Is a directory\n");
}

// ---- helpers over rows and columns ------------------------------------------

TEST(CnvTargetRows, MatchSubsetAndAppendFollowTargetNames) {
    CnvTarget a{"chr1", 10, 20, false, "a"}, b{"chr1", 30, 40, false, "b"}, c{"chr2", 5, 9, false, "c"};
    // Same contig, end and name as b, but the start differs by one, to show that a matching name
    // alone is not enough.
    CnvTarget movedB{"chr1", 31, 40, false, "b"};
    TargetWeightMatrix m(2, 1);
    m.targets = {&a, &b};
    m.sampleNames = {"s1"};
    m.set(0, 0, 1);
    m.set(1, 0, 2);
    // With true the order must agree as well. With false, b before a still matches, but a shifted
    // start or a missing target does not.
    EXPECT_TRUE(matchTargetLists(m, {&a, &b}, true, 0));
    EXPECT_FALSE(matchTargetLists(m, {&b, &a}, true, 0));
    EXPECT_TRUE(matchTargetLists(m, {&b, &a}, false, 0));
    EXPECT_FALSE(matchTargetLists(m, {&a, &movedB}, false, 0));
    EXPECT_FALSE(matchTargetLists(m, {&a}, false, 0));

    TargetWeightMatrix other(2, 2);
    other.sampleNames = {"s2", "s3"};
    other.set(1, 1, 7);
    // The new columns go to the right, so column 1 of other becomes column 2 of m and its 7 is
    // found at (1, 2).
    appendColumns(m, other);
    ASSERT_EQ(m.cols, 3);
    EXPECT_EQ(m.sampleNames, (std::vector<const char*>{"s1", "s2", "s3"}));
    // The returned array belongs to the caller, and the unique_ptr of array type frees it with
    // delete[].
    std::unique_ptr<double[]> row(copyRow(m, 1));
    EXPECT_EQ(row[0], 2);
    EXPECT_EQ(row[2], 7);

    // The rows become exactly the given list in its order: a is dropped, b keeps its values in all
    // three columns, and c is filled with zeros.
    subsetToTargets(m, {&c, &b});
    ASSERT_EQ(m.rows, 2);
    EXPECT_EQ(m.targets[1], &b);
    std::unique_ptr<double[]> column(getColumn(m, 0));
    EXPECT_EQ(column[0], 0);  // c had no row
    EXPECT_EQ(column[1], 2);
    EXPECT_EQ(m.get(1, 2), 7);
}

TEST(CnvTargetRows, OrderByReferenceKeepsTheFirstRunOfEachContig) {
    std::vector<GenomeInterval> rows = {
        {"chr2", 5, 6, false, {}},  {"chr2", 9, 10, false, {}},  {"chrX", 1, 2, false, {}}, {"chr10", 3, 4, false, {}},
        {"chrUn", 1, 2, false, {}}, {"chr2", 20, 21, false, {}}, {"chr1", 7, 8, false, {}}};
    std::vector<CnvTarget*> pointers;
    // The addresses are taken once the vector is complete; adding to rows afterwards could move
    // its elements and leave these pointers dangling.
    for (GenomeInterval& row : rows) pointers.push_back(&row);
    const std::vector<CnvTarget*> ordered =
        orderTargetsByReference(pointers, {"chr1", "chr2", "chr10", "chrX", "chrY"});
    // chr2 comes in two runs, rows 0-1 and row 5, and only the first is kept. chrUn is dropped
    // because the contig list lacks it, and chrY adds nothing because it has no rows.
    const std::vector<CnvTarget*> expected = {pointers[6], pointers[0], pointers[1], pointers[3], pointers[2]};
    EXPECT_EQ(ordered, expected);
}

}  // namespace
