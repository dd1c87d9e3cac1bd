// The contamination and segmentation tables: what the writers write, what
// the readers make of it and of hand-written files, and their failures.
#include <cerrno>
#include <cstdio>
#include <string>

#include "algo/onco/contamination/model/ContaminationTables.h"
#include "base/Exception.h"
#include "support/TestSupport.h"

namespace {

using testkit::TempDir;

TEST(ContaminationTables, WrittenTablesReadBack) {
    const TempDir dir;
    FILE* out = fopen(dir.file("cont.tsv").c_str(), "w");
    // The value has more digits than the table holds: ten significant digits are written, so the
    // read-back below expects 0.03123456789 and not the number passed in.
    ASSERT_TRUE(writeContaminationTable(out, "tumor", 0.0312345678912, 0.004));
    // The text may still sit in the stream's buffer, so the close has to succeed before the file
    // is read.
    ASSERT_EQ(fclose(out), 0);
    EXPECT_EQ(testkit::readFile(dir.file("cont.tsv")), "sample\tcontamination\terror\ntumor\t0.03123456789\t0.004\n");
    EXPECT_EQ(readContaminationTable(dir.file("cont.tsv")), (std::map<std::string, double>{{"tumor", 0.03123456789}}));

    out = fopen(dir.file("seg.tsv").c_str(), "w");
    // The writer takes 0-based positions with the last one included and writes both plus one: 999
    // to 4999 becomes 1000 to 5000.
    ASSERT_TRUE(writeSegmentationTable(out, "tumor", {{"chr1", 999, 4999}, {"chr2", 0, 10}}, {0.42, 0.5}));
    ASSERT_EQ(fclose(out), 0);
    EXPECT_EQ(testkit::readFile(dir.file("seg.tsv")),
              "#<METADATA>SAMPLE=tumor\ncontig\tstart\tend\tminor_allele_fraction\nchr1\t1000\t5000\t0.42\n"
              "chr2\t1\t11\t0.5\n");
    const std::vector<SegmentationTableEntry> segments = readSegmentationTable(dir.file("seg.tsv"), "tumor");
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].contig, "chr1");
    EXPECT_EQ(segments[0].start, 999u);
    // The reader returns a half-open end, so this is 5000 where the writer was given 4999. Start
    // and end can't be passed back to the writer unchanged.
    EXPECT_EQ(segments[0].end, 5000u);
    EXPECT_EQ(segments[0].minorAlleleFraction, 0.42);
    EXPECT_EQ(segments[1].start, 0u);
    EXPECT_EQ(segments[1].end, 11u);
}

// A full device fails the write or the close; the writers say so.
TEST(ContaminationTables, WritersReportAFailingWrite) {
    FILE* out = fopen("/dev/full", "w");
    if (!out) GTEST_SKIP() << "no /dev/full";
    // Without a buffer each write reaches the device at once. With one, this short text would be
    // held back and the error would show only at a flush or close. The call has to come before any
    // output on the stream.
    setvbuf(out, nullptr, _IONBF, 0);
    EXPECT_FALSE(writeContaminationTable(out, "tumor", 0.03, 0.01));
    EXPECT_FALSE(writeSegmentationTable(out, "tumor", {{"chr1", 1, 2}}, {0.5}));
    fclose(out);
}

// `text` is the whole file, header included, and `expected` the whole map, so an extra sample
// fails a case as much as a missing one.
struct ContaminationCase {
    const char* name;
    std::string text;
    std::map<std::string, double> expected;
};

class ContaminationReader : public testing::TestWithParam<ContaminationCase> {};

TEST_P(ContaminationReader, ReadsTheSamples) {
    const TempDir dir;
    testkit::writeFile(dir.file("t.tsv"), GetParam().text);
    EXPECT_EQ(readContaminationTable(dir.file("t.tsv")), GetParam().expected);
}

const std::string HEADER = "sample\tcontamination\terror\n";

// The error column must be present but may be empty, while a row of two fields is refused in
// ReadersRefuseBadFiles. Both 0 and 1 are valid fractions. The line of one space in
// BlankLinesSkipped counts as blank. The case names become test names, so they must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContaminationReader,
    testing::Values(
        ContaminationCase{"HeaderOnly", HEADER, {}},
        ContaminationCase{"RepeatedSampleKeepsTheFirst", HEADER + "t\t0.1\t0.01\nt\t0.2\t0.01\n", {{"t", 0.1}}},
        ContaminationCase{"EmptyErrorField", HEADER + "u\t0.3\t\n", {{"u", 0.3}}},
        ContaminationCase{"FractionBounds", HEADER + "t\t0\t0\nu\t1\t0\n", {{"t", 0.0}, {"u", 1.0}}},
        ContaminationCase{"LastLineWithoutNewline", HEADER + "t\t0.25\t0.01", {{"t", 0.25}}},
        ContaminationCase{
            "BlankLinesSkipped", HEADER + "t\t0.25\t0.01\n\n \n\nu\t0.5\t0\n\n", {{"t", 0.25}, {"u", 0.5}}},
        // A name beyond the old 300-byte pieces keeps its row.
        ContaminationCase{
            "LongSampleName", HEADER + std::string(400, 's') + "\t0.05\t0.01\n", {{std::string(400, 's'), 0.05}}}),
    [](const testing::TestParamInfo<ContaminationCase>& info) { return std::string(info.param.name); });

struct SegmentationCase {
    const char* name;
    std::string text;
    std::vector<std::string> expected;  // "contig start end fraction", 0-based half-open
};

class SegmentationReader : public testing::TestWithParam<SegmentationCase> {};

TEST_P(SegmentationReader, ReadsTheSegments) {
    const TempDir dir;
    testkit::writeFile(dir.file("s.tsv"), GetParam().text);
    std::vector<std::string> got;
    for (const SegmentationTableEntry& e : readSegmentationTable(dir.file("s.tsv"), "tumor")) {
        // Holds only the numbers: two 32-bit values of at most ten digits and a %g fit well within
        // 64 bytes. The contig is added as a string, so its length doesn't matter.
        char text[64];
        snprintf(text, sizeof text, " %u %u %g", e.start, e.end, e.minorAlleleFraction);
        got.push_back(e.contig + text);
    }
    EXPECT_EQ(got, GetParam().expected);
}

// The metadata line and the column header. The sample has to equal the "tumor" that the tests pass
// to the reader.
const std::string META = "#<METADATA>SAMPLE=tumor\ncontig\tstart\tend\tminor_allele_fraction\n";

// Starts drop by one and ends stay: 1001 to 5000 becomes 1000 to 5000, which is 4000 positions
// either way, and the single site 7 to 7 becomes 6 to 7. The end 4294967295 is the largest 32-bit
// value. A row whose contig merely begins with "contig" must not be taken for the column header,
// and a file without rows gives an empty list, not an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, SegmentationReader,
    testing::Values(
        SegmentationCase{"OneBasedInclusiveToHalfOpen", META + "chr1\t1001\t5000\t0.42\n", {"chr1 1000 5000 0.42"}},
        SegmentationCase{"ContigNamedContigIsKept",
                         META + "contig_7\t1\t9\t0.3\nchr2\t5\t9\t0.2\n",
                         {"contig_7 0 9 0.3", "chr2 4 9 0.2"}},
        SegmentationCase{"OneSiteAndFractionBounds",
                         META + "chr1\t7\t7\t0\nchr1\t8\t4294967295\t1\n",
                         {"chr1 6 7 0", "chr1 7 4294967295 1"}},
        SegmentationCase{"MetadataOnly", META, {}},
        SegmentationCase{
            "OtherMetadataAndExtraFields", "#<METADATA>OTHER=1\n" + META + "chr1\t1\t2\t0.5\tmore\n", {"chr1 0 2 0.5"}},
        // The tail of a long line is no line of its own.
        SegmentationCase{"LongLine", META + "chr1\t1\t2\t0.1" + std::string(1100, '0') + "1\n", {"chr1 0 2 0.1"}}),
    [](const testing::TestParamInfo<SegmentationCase>& info) { return std::string(info.param.name); });

// Each refusal is checked by exception type and message. Paths that can't be opened, rows that are
// incomplete and a wrong sample give InvalidArgument; files without content or metadata, and a
// failing read, give RuntimeError.
TEST(ContaminationTables, ReadersRefuseBadFiles) {
    const TempDir dir;
    const std::string missing = dir.file("missing.tsv");
    EXPECT_THROW_MSG(
        readContaminationTable(missing), InvalidArgument,
        "ContaminationTNFilter: cannot open contamination file " + missing + ", No such file or directory");
    EXPECT_THROW_MSG(
        readSegmentationTable(missing, "tumor"), InvalidArgument,
        "GermlineTNFilter: cannot open segmentation table file " + missing + ", No such file or directory");
    const std::string empty = dir.file("empty.tsv");
    testkit::writeFile(empty, "");
    EXPECT_THROW_MSG(readContaminationTable(empty), RuntimeError,
                     "ContaminationTNFilter: Empty input contamination file " + empty);
    EXPECT_THROW_MSG(readSegmentationTable(empty, "tumor"), RuntimeError,
                     "GermlineTNFilter: Empty segmentation table file " + empty);
    const std::string noMeta = dir.file("nometa.tsv");
    // The file has a valid row, but without the metadata line it is reported with the same message
    // as a file of zero bytes.
    testkit::writeFile(noMeta, "contig\tstart\tend\tminor_allele_fraction\nchr1\t1\t2\t0.5\n");
    EXPECT_THROW_MSG(readSegmentationTable(noMeta, "tumor"), RuntimeError,
                     "GermlineTNFilter: Empty segmentation table file " + noMeta);
    const std::string other = dir.file("other.tsv");
    // "tumor2" begins with the wanted name, so a prefix comparison would wrongly accept it.
    testkit::writeFile(other, "#<METADATA>SAMPLE=tumor2\n");
    EXPECT_THROW_MSG(
        readSegmentationTable(other, "tumor"), InvalidArgument,
        "GermlineTNFilter: sample name in segmentation table file " + other + " does not match tumor sample name. ");
    const std::string blank = dir.file("blank.tsv");
    // Unlike the contamination reader, which skips blank lines, this one refuses them: an empty
    // line counts as one field.
    testkit::writeFile(blank, META + "chr1\t1\t2\t0.5\n\n");
    EXPECT_THROW_MSG(
        readSegmentationTable(blank, "tumor"), InvalidArgument,
        "GermlineTNFilter: Incomplete line in segmentation table file " + blank + ": 1 fields, 4 expected");
    const std::string three = dir.file("three.tsv");
    testkit::writeFile(three, META + "chr1\t1\t2\n");
    EXPECT_THROW_MSG(
        readSegmentationTable(three, "tumor"), InvalidArgument,
        "GermlineTNFilter: Incomplete line in segmentation table file " + three + ": 3 fields, 4 expected");
    // A directory opens but does not read.
    const std::string few = dir.file("few.tsv");
    testkit::writeFile(few, HEADER + "u\t0.3\t0\nt\t0.1\n");
    EXPECT_THROW_MSG(readContaminationTable(few), InvalidArgument,
                     "ContaminationTNFilter: Incomplete line 3 in contamination file " + few + ": 3 fields expected");
    // On Linux a directory can be opened for reading, but the read fails with EISDIR. The reader
    // has to report that error and not take the lack of data for an empty file.
    EXPECT_THROW_MSG(readContaminationTable(dir.path()), RuntimeError,
                     "Error: Failed to close file " + dir.path() + ": Is a directory\n");
}

// A number that is not one, or one out of its range, names its field, line
// and file.
struct BadNumberCase {
    const char* name;
    // Chooses the reader under test and with it the "<who>" part of the expected message.
    bool segmentation;
    std::string line;
    std::string message;  // after "<who>: ", before " at line 2 of <path>"
};

class BadNumbers : public testing::TestWithParam<BadNumberCase> {};

TEST_P(BadNumbers, AreRefused) {
    const BadNumberCase& c = GetParam();
    const TempDir dir;
    const std::string path = dir.file("t.tsv");
    if (c.segmentation) {
        testkit::writeFile(path, "#<METADATA>SAMPLE=tumor\n" + c.line);
        EXPECT_THROW_MSG(readSegmentationTable(path, "tumor"), InvalidArgument,
                         "GermlineTNFilter: " + c.message + " at line 2 of " + path);
    } else {
        testkit::writeFile(path, HEADER + c.line);
        EXPECT_THROW_MSG(readContaminationTable(path), InvalidArgument,
                         "ContaminationTNFilter: " + c.message + " at line 2 of " + path);
    }
}

// Trailing text shows that the whole field has to be a number. Start 0 is refused because
// positions are 1-based, and taking one off would wrap an unsigned value. 4294967296 is 2^32, one
// more than 32 bits hold. "nan" parses as a floating-point number but compares false with both
// bounds, so a check written as "below 0 or above 1" would let it through.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadNumbers,
    testing::Values(BadNumberCase{"NoContamination", false, "t\tabc\t0\n", "bad contamination 'abc'"},
                    BadNumberCase{"ContaminationTrailingText", false, "t\t0.1x\t0\n", "bad contamination '0.1x'"},
                    BadNumberCase{"ContaminationAboveOne", false, "t\t1.5\t0\n", "bad contamination '1.5'"},
                    BadNumberCase{"NegativeContamination", false, "t\t-0.1\t0\n", "bad contamination '-0.1'"},
                    BadNumberCase{"StartZero", true, "chr1\t0\t5\t0.5\n", "bad start '0'"},
                    BadNumberCase{"NegativeStart", true, "chr1\t-3\t5\t0.5\n", "bad start '-3'"},
                    BadNumberCase{"JunkEnd", true, "chr1\t1\tx9\t0.5\n", "bad end 'x9'"},
                    BadNumberCase{"EndBeyond32Bits", true, "chr1\t1\t4294967296\t0.5\n", "bad end '4294967296'"},
                    BadNumberCase{"StartAfterEnd", true, "chr1\t9\t5\t0.5\n", "start 9 after end 5"},
                    BadNumberCase{"FractionAboveOne", true, "chr1\t1\t5\t1.2\n", "bad minor allele fraction '1.2'"},
                    BadNumberCase{"JunkFraction", true, "chr1\t1\t5\tnan\n", "bad minor allele fraction 'nan'"}),
    [](const testing::TestParamInfo<BadNumberCase>& info) { return std::string(info.param.name); });

// Fractions run parallel to the segments; a caller that breaks that stops.
TEST(ContaminationTablesDeathTest, SegmentWriterRefusesUnequalLists) {
    FILE* out = fopen("/dev/null", "w");
    ASSERT_NE(out, nullptr);
    // Two segments with one fraction. The statement runs in a child process, so the parent goes on
    // and still has to close its own stream. The second argument is a pattern matched against the
    // child's stderr.
    EXPECT_DEATH(static_cast<void>(writeSegmentationTable(out, "tumor", {{"chr1", 1, 2}, {"chr1", 5, 9}}, {0.5})),
                 "one minor allele fraction per segment");
    fclose(out);
}

}  // namespace
