// The text-table reader: rows and fields as the format cuts them, the lines
// it skips (comments, header lines and rows, empty lines), the numbers it
// reads and refuses, and the file:line its errors carry.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/OpenHandle.h"
#include "readdata/io/TextTableReader.h"
#include "support/TestSupport.h"

namespace text_table_test {

using testkit::TempDir;
using testkit::writeFile;

// What the reader gives for one table: its rows, each "<line>:" and the
// fields joined by '|', or the text of the error that stops it.
struct TableCase {
    const char* name;
    const char* text;
    TextTableFormat format;
    std::vector<std::string> rows;
    const char* error;  // "" for none; "@" stands for the file's path
    // Read on each row: field 1 as a whole number (0) or a real (1); -1 none.
    int number = -1;
};

std::string describeRow(const TextTableReader& reader) {
    std::string text = std::to_string(reader.lineNumber()) + ":";
    for (size_t i = 0; i < reader.size(); ++i) text += (i ? "|" : "") + reader.field(i);
    return text;
}

class TextTableReaderTest : public ::testing::TestWithParam<TableCase> {};

TEST_P(TextTableReaderTest, ReadsRowsOrStopsAtTheFaultyLine) {
    const TableCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("table.tsv");
    writeFile(path, c.text);
    TextTableReader reader(path, c.format);
    ASSERT_TRUE(reader.isOpen());
    std::vector<std::string> rows;
    std::string error;
    try {
        while (reader.next()) {
            if (c.number == 0) reader.whole(1, 0, 100);
            if (c.number == 1) reader.real(1, 0, 1);
            rows.push_back(describeRow(reader));
            // The line's text ends where the line does, for C-string parsers.
            EXPECT_EQ(std::string(reader.lineText()), std::string(reader.line())) << rows.back();
        }
        EXPECT_EQ(reader.close(), 0);
    } catch (const InvalidArgument& e) {
        error = e.what();
    }
    std::string expected = c.error;
    if (const size_t at = expected.find('@'); at != std::string::npos) expected.replace(at, 1, path);
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(error, expected);
}

const TableCase TABLE_CASES[] = {
    {"TabFields", "a\tb\t\tc\nd\n", {}, {"1:a|b||c", "2:d"}, ""},
    {"LastLineWithoutNewline", "a\tb\nc\td", {}, {"1:a|b", "2:c|d"}, ""},
    {"CarriageReturnsDropped", "a\tb\r\nc\r\n", {}, {"1:a|b", "2:c"}, ""},
    {"CommentsSkipped", "#x\ta\nb\n#y\n", {}, {"2:b"}, ""},
    {"EmptyAndBlankLinesSkipped", "\na\n \t\n\nb\n\n", {}, {"2:a", "5:b"}, ""},
    {"EmptyLinesKeptWhenAsked", "a\n\nb\n", TextTableFormat{.keepEmpty = true}, {"1:a", "2:", "3:b"}, ""},
    {"HeaderLinesWhateverTheyHold", "#c\n\nname\tvalue\n\nx\t1\n", TextTableFormat{.headerRows = 2}, {"3:name|value", "5:x|1"}, ""},
    {"HeaderPrefixAnywhere", "CONTIG\tPOS\nx\t1\nCONTIG\tPOS\ny\t2\n", TextTableFormat{.headerPrefixes = {"CONTIG"}},
     {"2:x|1", "4:y|2"}, ""},
    {"NewlinesKeptWhenAsked", "a\tb\r\n\n c", TextTableFormat{.keepEmpty = true, .keepNewline = true},
     {"1:a|b\r\n", "2:\n", "3: c"}, ""},
    {"LongLinesCut", "abcdef\tg\nabc\n", TextTableFormat{.cutAt = 3}, {"1:abc", "2:abc"}, ""},
    // Field strings are reused from row to row: wider, narrower and longer rows.
    {"FieldCountsChange", "a\tfield longer than a short string\nb\nc\td\te\tanother field longer than short\n", {},
     {"1:a|field longer than a short string", "2:b", "3:c|d|e|another field longer than short"}, ""},
    {"BlankRuns", "  a \t b\f c  \n", TextTableFormat{.splitAtBlanks = true}, {"1:a|b|c"}, ""},
    {"OtherSeparatorTrimmed", "  1,2,,3 \n", TextTableFormat{.separator = ',', .trimLine = true}, {"1:1|2||3"}, ""},
    // A comment starts the line as read: an indented '#' is data.
    {"CommentsMatchedBeforeTrimming", "#a\n  #b\t1 \n", TextTableFormat{.trimLine = true}, {"2:#b|1"}, ""},
    {"WholeNumbers", "x\t0\ny\t100\n", {}, {"1:x|0", "2:y|100"}, "", 0},
    {"WholeNumberWithTail", "x\t5\ny\t5x\n", {}, {"1:x|5"}, "@:2: field 2 '5x' is not a whole number from 0 to 100",
     0},
    {"WholeNumberOutOfRange", "\ny\t101\n", {}, {}, "@:2: field 2 '101' is not a whole number from 0 to 100", 0},
    {"WholeNumberEmpty", "y\t\n", {}, {}, "@:1: field 2 '' is not a whole number from 0 to 100", 0},
    {"RealNumbers", "x\t0.25\ny\t1e-3\n", {}, {"1:x|0.25", "2:y|1e-3"}, "", 1},
    {"RealNotANumber", "x\tnan\n", {}, {}, "@:1: field 2 'nan' is not a number from 0 to 1", 1},
    {"RealHexRefused", "#h\nx\t0x1\n", {}, {}, "@:2: field 2 '0x1' is not a number from 0 to 1", 1},
    {"ShortRow", "x\t1\n\ny\n", {}, {"1:x|1"}, "@:3: 2 fields expected, 1 found", 0},
};

INSTANTIATE_TEST_SUITE_P(Tables, TextTableReaderTest, ::testing::ValuesIn(TABLE_CASES),
                         [](const ::testing::TestParamInfo<TableCase>& info) { return std::string(info.param.name); });

TEST(TextTableReader, MissingFileIsNotOpenWithItsError) {
    TempDir dir;
    TextTableReader reader(dir.file("absent.tsv"));
    EXPECT_FALSE(reader.isOpen());
    EXPECT_EQ(reader.openError(), ENOENT);
    EXPECT_FALSE(reader.next());
}

TEST(TextTableReader, ReadFaultIsReportedAtClose) {
    TempDir dir;
    // A directory opens for reading but every read of it fails.
    TextTableReader reader(dir.path());
    ASSERT_TRUE(reader.isOpen());
    EXPECT_FALSE(reader.next());
    EXPECT_EQ(reader.readError(), EISDIR);
    EXPECT_THROW_MSG(reader.closeOrThrow(), RuntimeError,
                     "Error: Failed to close file " + dir.path() + ": Is a directory\n");
}

// Over a channel (here BGZF) the reader starts where the channel stands,
// tells a last line without its newline, and leaves the channel open.
TEST(TextTableReader, ReadsAnOpenChannelFromWhereItStands) {
    TempDir dir;
    const std::string path = dir.file("table.tsv.gz");
    {
        std::unique_ptr<IOHandle> out = openHandleAuto(path, "w");
        ASSERT_TRUE(out);
        const std::string text = "skipped by the caller\na\tb\n\n#c\nd\te";
        ASSERT_EQ(out->write(text.data(), int64_t(text.size())), int64_t(text.size()));
        ASSERT_EQ(out->close(), 0);
    }
    std::unique_ptr<IOHandle> in = openHandleAuto(path, "r");
    ASSERT_TRUE(in);
    char first[64];
    ASSERT_GT(in->read_until(first, sizeof first, '\n'), 0);
    TextTableReader reader(*in, path, TextTableFormat{.cutFields = false});
    std::vector<std::string> lines;
    while (reader.next()) lines.push_back(std::string(reader.line()) + (reader.lineEnded() ? "\\n" : ""));
    EXPECT_EQ(lines, (std::vector<std::string>{"a\tb\\n", "d\te"}));
    EXPECT_EQ(reader.lineNumber(), 4u);
    EXPECT_TRUE(reader.fields().empty());
    EXPECT_EQ(reader.close(), 0);
    EXPECT_EQ(in->read(first, 1), 0);
    EXPECT_EQ(in->close(), 0);
}

// Lines of every length, some longer than the reader's read block, come
// whole: as read (kept newlines give back the text byte for byte) and cut.
TEST(TextTableReader, LinesAcrossReadBlocksComeWhole) {
    std::string text;
    std::vector<std::string> expected;
    for (size_t length : {0, 1, 70000, 3, 0, 65535, 200000, 2, 65536, 7}) {
        std::string line(length, 'x');
        for (size_t i = 0; i < length; i += 997) line[i] = char('a' + i % 26);
        expected.push_back(line);
        text += line + "\n";
    }
    text += "last";
    expected.push_back("last");
    TempDir dir;
    const std::string path = dir.file("lines.txt");
    writeFile(path, text);
    for (const bool keepNewline : {true, false}) {
        TextTableReader reader(path, TextTableFormat{.comment = "", .keepEmpty = true, .cutFields = false,
                                                     .keepNewline = keepNewline});
        std::vector<std::string> lines;
        std::string whole;
        while (reader.next()) {
            lines.emplace_back(reader.line());
            whole += reader.line();
            EXPECT_EQ(strlen(reader.lineText()), reader.line().size());
        }
        EXPECT_EQ(reader.close(), 0);
        if (keepNewline) {
            EXPECT_EQ(whole, text);
        } else {
            EXPECT_EQ(lines, expected);
        }
    }
}

}  // namespace text_table_test
