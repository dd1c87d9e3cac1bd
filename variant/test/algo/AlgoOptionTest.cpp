/*
 * Checks an option table from four sides: the help text it prints, the short-option string it
 * derives, the getopt_long style scan, and the loop that fills bound fields or throws.
 * Parameterised suites build a fresh table for each case from literal rows, so covering another
 * input mostly means adding an entry to a value list. The scan keeps its state in the C library's
 * process-wide optind, optarg and opterr, so tests read the first two right after scanning and put
 * opterr back to 1 when they have changed it. Expected texts are compared whole, blanks and line
 * breaks included.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ArgvBuilder.h"
#include "algo/AlgoOption.h"
#include "base/Exception.h"
#include "support/TestSupport.h"

namespace {

// Collects what printUsage writes by giving it a stream in memory. Rows go in one at a time
// through addOption, so no closing null row is needed, as it is in the arrays handed to addTable.
std::string usageText(const std::vector<AlgoOption>& rows, const char* heading) {
    AlgoOptionTable table;
    for (const AlgoOption& row : rows) table.addOption(row);
    char* buffer = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buffer, &size);
    // The heading passes through "%s" so that a percent sign in it prints as itself. A null
    // heading is passed as the format, and those cases expect option lines alone.
    if (heading) {
        table.printUsage(out, "%s", heading);
    } else {
        table.printUsage(out, nullptr);
    }
    // Closing flushes the stream and gives buffer and size their final values, so the text is
    // copied only afterwards. The buffer then belongs to the caller and is released with free().
    fclose(out);
    std::string text(buffer, size);
    free(buffer);
    return text;
}

// Blanks that bring wrapped and continued help text to the column where help starts.
const std::string PAD24(24, ' ');

struct UsageCase {
    // Becomes the suffix of the test name, so it has to be unique within the suite and made of
    // letters, digits and underscores.
    const char* name;
    std::vector<AlgoOption> rows;
    const char* heading;
    std::string expected;
};

class UsageLayout : public testing::TestWithParam<UsageCase> {};

TEST_P(UsageLayout, PrintsHelpFromColumn24) {
    EXPECT_EQ(usageText(GetParam().rows, GetParam().heading), GetParam().expected);
}

// The left part takes 6 characters for the letter column, 2 for the dashes, then the name.
// "reference" gives 6+2+9 = 17, so 7 blanks follow. A name of 15 letters gives 23 and leaves one
// blank; 16 letters give 24, leaving no room for a blank, so the help moves to the next line.
INSTANTIATE_TEST_SUITE_P(
    Tables, UsageLayout,
    testing::Values(
        UsageCase{"ShortLetterColumnOf17",
                  {{"reference", 1, 'r', "Reference file (FASTA)"}},
                  "\nOptions:\n",
                  "\nOptions:\n  -r, --reference       Reference file (FASTA)\n"},
        UsageCase{
            "LongOnly", {{"interval", 1, 0, "Interval string"}}, nullptr, "      --interval        Interval string\n"},
        UsageCase{"NameOf23CharactersKeepsOneSpace",
                  {{"abcdefghijklmno", 0, 0, "x"}},
                  nullptr,
                  "      --abcdefghijklmno x\n"},
        UsageCase{"NameReaching24WrapsToNextLine",
                  {{"abcdefghijklmnop", 0, 0, "x"}},
                  nullptr,
                  "      --abcdefghijklmnop\n" + PAD24 + "x\n"},
        UsageCase{"ShortLetterAndLongNameWraps",
                  {{"inter_traverse_group", 1, 'g', "text"}},
                  nullptr,
                  "  -g, --inter_traverse_group\n" + PAD24 + "text\n"},
        UsageCase{"MultiLineHelp",
                  {{"mode", 1, 'm', "first line\nsecond line"}},
                  nullptr,
                  "  -m, --mode            first line\n" + PAD24 + "second line\n"},
        UsageCase{"HelpEndingInNewlineGivesBlankIndentedLine",
                  {{"mode", 1, 'm', "line\n"}},
                  nullptr,
                  "  -m, --mode            line\n" + PAD24 + "\n"},
        UsageCase{"RowsWithoutHelpAreNotListed",
                  {{"hidden", 1, 'x', nullptr}, {"shown", 2, 0, "Optional value"}, {"also_hidden", 0, 0, nullptr}},
                  "Options for A:\n",
                  "Options for A:\n      --shown           Optional value\n"},
        UsageCase{"NoHelpTextsPrintsOnlyHeading", {{"hidden", 1, 'x', nullptr}}, "Heading\n", "Heading\n"},
        UsageCase{"EmptyTablePrintsNothingNotEvenHeading", {}, "Heading\n", ""}),
    [](const testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

// Argument kinds 0, 1 and 2 add "n", "r:" and "x::". long_only has no letter and adds nothing, yet
// counts as a row; the row with the null name ends the table and is not counted, hence size 4.
TEST(AlgoOptionTable, ShortOptionStringFollowsArgumentKinds) {
    const AlgoOption rows[] = {
        {"none", 0, 'n', nullptr},    {"required", 1, 'r', nullptr}, {"optional", 2, 'x', nullptr},
        {"long_only", 1, 0, nullptr}, {nullptr, 0, 0, nullptr},
    };
    AlgoOptionTable table;
    table.addTable(rows);
    ASSERT_EQ(table.size(), 4u);
    ArgvBuilder args{"prog"};
    int longIndex = -1;
    // With the program name alone the scan ends at once. The call still matters, because the
    // short-option string is read after a parse; adding a row leaves it empty, as a later test
    // shows.
    EXPECT_EQ(table.parse(args.argc(), args.argv(), &longIndex), -1);
    EXPECT_EQ(table.shortOptions(), "nr:x::");
}

// Each case: the words after the program name and the (return, argument)
// pairs the loop sees; a long option without letter reports its row name.
struct ParseCase {
    // Also the test name suffix, under the same limits as in UsageCase.
    const char* name;
    std::vector<std::string> words;
    std::vector<std::string> expected;  // one entry per return: "c=arg", "c" or "name=arg"
    int firstOperand;                   // optind after -1
};

class ParseLoop : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseLoop, ReturnsOptionsAsGetoptLongDoes) {
    static const AlgoOption rows[] = {
        {"count", 1, 'c', "Count"}, {"optional", 2, 'x', "Optional"}, {"verbose", 0, 0, "Verbose"},
        {"level", 1, 0, "Level"},   {nullptr, 0, 0, nullptr},
    };
    AlgoOptionTable table;
    table.addTable(rows);
    // The scan wants writable char pointers and may reorder them, so the words are copied. argv
    // points into these strings, so the vector must not change once the pointers are taken. argc
    // leaves out the closing null.
    std::vector<std::string> words{"prog"};
    words.insert(words.end(), GetParam().words.begin(), GetParam().words.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(words.size());

    std::vector<std::string> seen;
    int longIndex = -1;
    // Silences getopt_long's own message in the cases that expect '?'.
    opterr = 0;
    for (int c; (c = table.parse(argc, argv.data(), &longIndex)) != -1;) {
        // A return of 0 stands for a long option without a letter, and longIndex then tells the
        // row. Otherwise the return is the letter, even for the long form: "--count=4" is recorded
        // as "c=4". A '?' is recorded bare, whatever optarg holds.
        std::string entry = c == 0 ? std::string(table.row(longIndex).name) : std::string(1, static_cast<char>(c));
        if (optarg && c != '?') entry += "=" + std::string(optarg);
        seen.push_back(entry);
    }
    opterr = 1;
    EXPECT_EQ(seen, GetParam().expected);
    EXPECT_EQ(optind, GetParam().firstOperand);
}

// The last number counts the program name as index 0. ShortAndLongForms has five words and no
// operand, so optind ends at 6. In OperandsMovedBehindOptions the array becomes prog, -c, 1,
// out.txt, in.txt, which puts the first operand at 3. An optional argument counts only when
// attached to its option.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ParseLoop,
    testing::Values(ParseCase{"ShortAndLongForms", {"-c", "3", "--count=4", "--count", "5"}, {"c=3", "c=4", "c=5"}, 6},
                    ParseCase{"LongWithoutLetterGivesRow", {"--verbose", "--level", "2"}, {"verbose", "level=2"}, 4},
                    ParseCase{"OptionalArgumentAttachedOnly",
                              {"-xval", "-x", "--optional=v", "--optional"},
                              {"x=val", "x", "x=v", "x"},
                              5},
                    ParseCase{"OperandsMovedBehindOptions", {"out.txt", "-c", "1", "in.txt"}, {"c=1"}, 3},
                    ParseCase{"UnknownOption", {"--nope"}, {"?"}, 2},
                    ParseCase{"MissingRequiredArgument", {"--count"}, {"?"}, 2}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// A row added between two parse calls empties the short-option string and sends the next call back
// to argv[1], so 'a' is reported twice before 'b' appears. Continuing inside "-ab" would give 'b'
// straight away. Each pass also expects a fresh table to start at argv[1], although the previous
// scan moved the shared optind.
TEST(AlgoOptionTable, RowAddedAfterParseRestartsScanAtFirstArgument) {
    const AlgoOption alpha{"alpha", 0, 'a', "A"};
    const AlgoOption beta{"beta", 0, 'b', "B"};
    // Separate words and one short-option group: the restart must also drop
    // the unread rest of the group.
    for (std::vector<std::string> words :
         {std::vector<std::string>{"prog", "-a", "-b"}, std::vector<std::string>{"prog", "-ab"}}) {
        SCOPED_TRACE(words[1]);
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        int argc = static_cast<int>(words.size());
        AlgoOptionTable table;
        table.addOption(alpha);
        int longIndex = -1;
        EXPECT_EQ(table.parse(argc, argv.data(), &longIndex), 'a');
        table.addOption(beta);
        EXPECT_TRUE(table.shortOptions().empty());
        EXPECT_EQ(table.parse(argc, argv.data(), &longIndex), 'a');
        EXPECT_EQ(table.parse(argc, argv.data(), &longIndex), 'b');
        EXPECT_EQ(table.parse(argc, argv.data(), &longIndex), -1);
        EXPECT_EQ(table.shortOptions(), "ab");
    }
}

// The one option loop: bound rows fill their fields (long and letter forms),
// other rows reach the handler, faults are thrown with their texts.
struct BoundCase {
    const char* name;
    std::vector<std::string> words;  // after the program name
    std::string seen;                // "count verbose names | handled rows", or the fault text
};

class BoundLoop : public testing::TestWithParam<BoundCase> {};

// Three kinds of field are bound: a number with a range, a flag and a list. shard stays unbound on
// purpose, to show what reaches the handler; its missing help text does not keep it from being
// parsed.
TEST_P(BoundLoop, FillsFieldsHandsOnOtherRowsAndRefuses) {
    static const AlgoOption rows[] = {
        {"count", 1, 'c', "Count"}, {"verbose", 0, 0, "Verbose"}, {"names", 1, 0, "Names"},
        {"shard", 1, 's', nullptr}, {nullptr, 0, 0, nullptr},
    };
    AlgoOptionTable table;
    table.addTable(rows);
    int count = 1;
    bool verbose = false;
    std::vector<std::string> names;
    table.bind("count", count, Range{0, 9});
    table.bind("verbose", verbose);
    table.bind("names", names);
    // Serves both an option that is not in the table and a missing required value; parseAll puts
    // "Probe: " in front.
    table.setUnknownOptionText("invalid option ?");
    std::vector<std::string> words{"Probe"};
    words.insert(words.end(), GetParam().words.begin(), GetParam().words.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    std::string handled;
    std::string seen;
    opterr = 0;
    try {
        // The handler gets the row's long name even when the letter was typed, so "-s chr1"
        // arrives as shard. Appending value relies on it not being null, which holds because shard
        // requires an argument.
        table.parseAll("Probe", int(words.size()), argv.data(),
                       [&](const std::string& option, const char* value) { handled += " " + option + "=" + value; });
        // Reached only if nothing was thrown. A case therefore expects either the field values or
        // the fault text, never a mix.
        seen = std::to_string(count) + (verbose ? " verbose" : " quiet");
        for (const std::string& name : names) seen += " " + name;
        seen += " |" + handled;
    } catch (const InvalidArgument& e) {
        seen = e.what();
    }
    opterr = 1;
    EXPECT_EQ(seen, GetParam().seen);
}

// In LetterAndLongForms count takes 3 and then 4, so the last value stays, while names grows:
// "a,b" is split at the comma and a later "c" is added behind it.
INSTANTIATE_TEST_SUITE_P(
    Arguments, BoundLoop,
    testing::Values(BoundCase{"Defaults", {"out.txt"}, "1 quiet |"},
                    BoundCase{"LetterAndLongForms",
                              {"-c", "3", "--verbose", "--names", "a,b", "-s", "chr1", "--names=c", "--count=4"},
                              "4 verbose a b c | shard=chr1"},
                    BoundCase{"RefusedValue",
                              {"-c", "12abc"},
                              "Error: Probe: invalid count value \"12abc\", a whole number from 0 to 9 expected"},
                    BoundCase{"UnknownOption", {"--nope"}, "Probe: invalid option ?"},
                    BoundCase{"MissingValue", {"--count"}, "Probe: invalid option ?"}),
    [](const testing::TestParamInfo<BoundCase>& info) { return std::string(info.param.name); });

TEST(AlgoOptionTable, BindingARowThatIsNotThereIsAProgrammingFault) {
    static const AlgoOption rows[] = {{"count", 1, 'c', "Count"}, {nullptr, 0, 0, nullptr}};
    AlgoOptionTable table;
    table.addTable(rows);
    int field = 0;
    EXPECT_TRUE(table.hasRow("count"));
    EXPECT_FALSE(table.hasRow("cuont"));
    // A misspelt row name is caught when binding, before any command line is read.
    EXPECT_THROW(table.bind("cuont", field), std::logic_error);
    ArgvBuilder args{"Probe", "-c", "1"};
    // The refused bind left count without a field, and {} supplies no handler, so the value of -c
    // has nowhere to go.
    EXPECT_THROW(table.parseAll("Probe", args.argc(), args.argv(), {}), std::logic_error);
}

// A table's own refusal text stands in for the catalog's, but not for a
// binding's own.
TEST(AlgoOptionTable, TableFaultTextServesBindingsWithoutTheirOwn) {
    static const AlgoOption rows[] = {{"count", 1, 'c', "Count"}, {"level", 1, 0, nullptr}, {nullptr, 0, 0, nullptr}};
    // Builds a new table on each call and returns the fault text, or "accepted" if parsing
    // succeeds. rows is static, so the lambda can use it without a capture.
    const auto refusal = [](ArgvBuilder args) {
        AlgoOptionTable table;
        table.addTable(rows);
        int count = 0, level = 0;
        table.bind("count", count, Range{0, 9});
        // Only level has a text of its own: 4 lies outside 1 to 3 and gives "bad level 4". count
        // falls back on the table's text, even though that is set after the binding was made.
        table.bind("level", level, Range{1, 3}).faultText([](const OptionFault& f) { return "bad level " + f.value; });
        table.setFaultText(invalidOptionText);
        try {
            table.parseAll("Probe", args.argc(), args.argv(), {});
        } catch (const InvalidArgument& e) {
            return std::string(e.what());
        }
        return std::string("accepted");
    };
    EXPECT_EQ(refusal({"Probe", "-c", "12abc"}), "Probe: invalid count 12abc");
    EXPECT_EQ(refusal({"Probe", "--level", "4"}), "bad level 4");
    EXPECT_EQ(refusal({"Probe", "--level", "2"}), "accepted");
}

}  // namespace
