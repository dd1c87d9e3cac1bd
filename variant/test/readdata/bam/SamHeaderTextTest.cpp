/*
 * Fake input headers go through BAMHeader and addProgramLine, and the resulting @PG lines, or the
 * error, are compared with tables of expected text. The later tests pass the same SamHeaderLines
 * on to makeSamHeaderText and compare the rendered header, first with a literal and then with what
 * samtools prints for it. The order of calls is fixed: the header is built from the inputs, the
 * lines point at it, the program line is added, and the text is made last. SamHeaderLines is given
 * the header's address, so in each test the inputs and the header are declared before it and
 * outlive it.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "readdata/bam/FakeHeaderSource.h"
#include "base/Exception.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/bam/SamHeaderText.h"
#include "support/TestSupport.h"

using namespace bamtest;

namespace {

// One contig and one read group, the same for each input, so that the inputs of a case differ in
// their @PG lines alone.
const std::string BODY = "@SQ\tSN:chr1\tLN:1000\n@RG\tID:a\tSM:s1\n";
// The expected tables spell this name out instead of using the constant, so a change here has to
// be repeated there.
const char* const PROGRAM = "brevanto-ReadWriter";
// Taken from PROGRAM_LINE_VERSION so that a new version leaves the tables valid. It closes each
// expected line because the tags after ID come out in alphabetical order: CL, PN, PP, VN.
const std::string VN = std::string("\tVN:") + PROGRAM_LINE_VERSION;

// Header texts whose @PG lines are `pg` (one string of lines per input).
std::vector<std::string> headersWithPrograms(const std::vector<std::string>& pg) {
    // The position in the vector decides the file name in error messages: the first text belongs
    // to in1.bam, the second to in2.bam.
    std::vector<std::string> texts;
    for (const std::string& lines : pg) texts.push_back(sortedHeader(BODY + lines));
    return texts;
}

// Runs the whole path from input headers to merged @PG lines. The last argument is an empty name,
// and the new line then gets PROGRAM as its PN; FullText passes "MyName" there and gets PN:MyName
// with the ID unchanged. The strings are returned by value, so they outlive the local header.
std::vector<std::string> programLines(const std::vector<std::string>& pg) {
    FakeInputs inputs(headersWithPrograms(pg));
    BAMHeader header(inputs.list, {});
    SamHeaderLines lines;
    lines.header = &header;
    addProgramLine(lines, PROGRAM, "driver -i in.bam --algo ReadWriter out.bam", "");
    return lines.pgLines;
}

// Must repeat the command line that programLines passes, or every case that expects an added line
// fails.
const std::string CL = "\tCL:driver -i in.bam --algo ReadWriter out.bam";

// --- @PG chains --------------------------------------------------------------------

struct ChainCase {
    const char* name;
    // One string per input, holding any number of newline-terminated lines; an empty string is an
    // input without @PG lines.
    std::vector<std::string> pg;
    // The complete list in output order, one line per element and without newlines.
    std::vector<std::string> expected;
};

class ProgramChainTest : public testing::TestWithParam<ChainCase> {};

// Whole vectors are compared, so a missing, extra or reordered line fails as well as a wrong tag.
TEST_P(ProgramChainTest, MergedLines) {
    EXPECT_EQ(programLines(GetParam().pg), GetParam().expected);
}

// The program gets one line for each chain end, a line that no PP names. With the ends bwa and mm2
// it gets two: the plain ID with PP:bwa, and the ID with "_1" and PP:mm2. Identical chains in two
// inputs collapse into one, so SameChainInTwoInputs has a single end, md. Inputs without any @PG
// line have no chain to extend, and no line is added for the program either.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, ProgramChainTest,
    testing::Values(
        ChainCase{"SingleChain",
                  {"@PG\tID:bwa\tPN:bwa\tVN:0.7\tCL:bwa mem ref.fa\n@PG\tID:samtools\tPN:samtools\tPP:bwa\tVN:1.16\n"},
                  {"@PG\tID:bwa\tCL:bwa mem ref.fa\tPN:bwa\tVN:0.7", "@PG\tID:samtools\tPN:samtools\tPP:bwa\tVN:1.16",
                   "@PG\tID:brevanto-ReadWriter" + CL + "\tPN:brevanto-ReadWriter\tPP:samtools" + VN}},
        // Lines are written in program-record order, still linked by PP.
        ChainCase{"OrderByProgramName",
                  {"@PG\tID:first\tPN:zeta\n@PG\tID:second\tPN:alpha\tPP:first\n"},
                  {"@PG\tID:second\tPN:alpha\tPP:first", "@PG\tID:first\tPN:zeta",
                   "@PG\tID:brevanto-ReadWriter" + CL + "\tPN:brevanto-ReadWriter\tPP:second" + VN}},
        ChainCase{"SameChainInTwoInputs",
                  {"@PG\tID:bwa\tPN:bwa\n@PG\tID:md\tPN:markdup\tPP:bwa\n",
                   "@PG\tID:bwa\tPN:bwa\n@PG\tID:md\tPN:markdup\tPP:bwa\n"},
                  {"@PG\tID:bwa\tPN:bwa", "@PG\tID:md\tPN:markdup\tPP:bwa",
                   "@PG\tID:brevanto-ReadWriter" + CL + "\tPN:brevanto-ReadWriter\tPP:md" + VN}},
        ChainCase{"TwoChainEnds",
                  {"@PG\tID:bwa\tPN:bwa\n", "@PG\tID:mm2\tPN:minimap2\n"},
                  {"@PG\tID:bwa\tPN:bwa", "@PG\tID:mm2\tPN:minimap2",
                   "@PG\tID:brevanto-ReadWriter" + CL + "\tPN:brevanto-ReadWriter\tPP:bwa" + VN,
                   "@PG\tID:brevanto-ReadWriter_1" + CL + "\tPN:brevanto-ReadWriter\tPP:mm2" + VN}},
        // One ID, two programs: the later group takes its PN and "_1"; its child follows.
        ChainCase{
            "IdClashWithName",
            {"@PG\tID:bwa\tPN:bwa\tCL:run a\n", "@PG\tID:bwa\tPN:bwa\tCL:run b\n@PG\tID:sort\tPN:sort\tPP:bwa\n"},
            {"@PG\tID:bwa\tCL:run a\tPN:bwa", "@PG\tID:bwa_1\tCL:run b\tPN:bwa", "@PG\tID:sort\tPN:sort\tPP:bwa_1",
             "@PG\tID:brevanto-ReadWriter" + CL + "\tPN:brevanto-ReadWriter\tPP:bwa" + VN,
             "@PG\tID:brevanto-ReadWriter_1" + CL + "\tPN:brevanto-ReadWriter\tPP:sort" + VN}},
        ChainCase{"IdClashUsesPn",
                  {"@PG\tID:aligner\tPN:bwa\tCL:run a\n", "@PG\tID:aligner\tPN:bwa\tCL:run b\n"},
                  {"@PG\tID:aligner\tCL:run a\tPN:bwa", "@PG\tID:bwa_1\tCL:run b\tPN:bwa",
                   "@PG\tID:brevanto-ReadWriter" + CL + "\tPN:brevanto-ReadWriter\tPP:aligner" + VN,
                   "@PG\tID:brevanto-ReadWriter_1" + CL + "\tPN:brevanto-ReadWriter\tPP:bwa_1" + VN}},
        ChainCase{"IdClashWithoutName",
                  {"@PG\tID:bwa\tCL:run a\n", "@PG\tID:bwa\tCL:run b\n"},
                  {"@PG\tID:bwa\tCL:run a", "@PG\tID:bwa_1\tCL:run b",
                   "@PG\tID:brevanto-ReadWriter" + CL + "\tPN:brevanto-ReadWriter\tPP:bwa" + VN,
                   "@PG\tID:brevanto-ReadWriter_1" + CL + "\tPN:brevanto-ReadWriter\tPP:bwa_1" + VN}},
        // The program's own ID is taken by an input line.
        ChainCase{"OwnIdTaken",
                  {"@PG\tID:brevanto-ReadWriter\tPN:earlier\n"},
                  {"@PG\tID:brevanto-ReadWriter\tPN:earlier",
                   "@PG\tID:brevanto-ReadWriter_1" + CL + "\tPN:brevanto-ReadWriter\tPP:brevanto-ReadWriter" + VN}},
        ChainCase{"NoProgramLines", {"", ""}, {}}),
    [](const testing::TestParamInfo<ChainCase>& info) { return info.param.name; });

struct ChainErrorCase {
    const char* name;
    std::vector<std::string> pg;
    // The full text of the exception, with its closing newline.
    std::string message;
};

class ProgramChainErrorTest : public testing::TestWithParam<ChainErrorCase> {};

// The error may come from building the BAMHeader or from adding the program line; the test accepts
// either, since both happen inside programLines.
TEST_P(ProgramChainErrorTest, Throws) {
    EXPECT_THROW_MSG(programLines(GetParam().pg), RuntimeError, GetParam().message);
}

// An ID used twice is an error within one input, while the same ID in two inputs is renamed, as
// the IdClash cases above show. In Cycle the links run a to c to b to a, so the input has no line
// without a PP to start from; SelfLoop is the shortest such ring.
INSTANTIATE_TEST_SUITE_P(
    Malformed, ProgramChainErrorTest,
    testing::Values(
        ChainErrorCase{"NoId",
                       {"@PG\tID:bwa\tPN:bwa\n", "@PG\tPN:bwa\n"},
                       "Error: BAM file in2.bam has \"@PG\" line that doesn't contain 'ID'\n"},
        ChainErrorCase{"DuplicateId",
                       {"@PG\tID:bwa\tPN:bwa\n@PG\tID:bwa\tPN:bwa\tVN:2\n"},
                       "Error: BAM file in1.bam has duplicated \"@PG\" lines for 'ID' bwa\n"},
        // PP must name a line of the same input.
        ChainErrorCase{"PpOfOtherInput",
                       {"@PG\tID:bwa\tPN:bwa\n", "@PG\tID:sort\tPN:sort\tPP:bwa\n"},
                       "Error: BAM file in2.bam has \"@PG\" line that has invalid 'PP' bwa\n"},
        ChainErrorCase{"Cycle",
                       {"@PG\tID:a\tPN:x\tPP:c\n@PG\tID:b\tPN:y\tPP:a\n@PG\tID:c\tPN:z\tPP:b\n"},
                       "Error: BAM file in1.bam has \"@PG\" lines that contain 'PP' attributes that create a cycle\n"},
        ChainErrorCase{"SelfLoop",
                       {"@PG\tID:a\tPN:x\tPP:a\n"},
                       "Error: BAM file in1.bam has \"@PG\" lines that contain 'PP' attributes that create a cycle\n"}),
    [](const testing::TestParamInfo<ChainErrorCase>& info) { return info.param.name; });

// --- Header text -------------------------------------------------------------------

TEST(SamHeaderTextTest, FullText) {
    // The tags of chr1 are given as M5 before AS to show that those after SN and LN are sorted.
    // The length of chr2, 4,000,000,000, is above the signed 32-bit limit of 2,147,483,647 but
    // fits an unsigned 32-bit value.
    FakeInputs inputs(
        {sortedHeader("@SQ\tSN:chr1\tLN:1000\tM5:abc\tAS:hg\n@SQ\tSN:chr2\tLN:4000000000\n"
                      "@RG\tID:a\tSM:s1\n@PG\tID:bwa\tPN:bwa\n@CO\tnote\n@XY\tk:v\n")});
    BAMHeader header(inputs.list, {});
    SamHeaderLines lines;
    lines.header = &header;
    // Has to come before makeSamHeaderText, which writes the @PG lines it finds in the record.
    addProgramLine(lines, PROGRAM, "cmd", "MyName");
    BamRawHeaderPtr raw = makeSamHeaderText(lines);
    // Line types come in a fixed order, with @CO and then unknown types such as @XY at the end.
    const std::string expected =
        "@HD\tVN:1.5\tSO:coordinate\n"
        "@SQ\tSN:chr1\tLN:1000\tAS:hg\tM5:abc\n"
        "@SQ\tSN:chr2\tLN:4000000000\n"
        "@RG\tID:a\tSM:s1\n"
        "@PG\tID:bwa\tPN:bwa\n"
        "@PG\tID:brevanto-ReadWriter\tCL:cmd\tPN:MyName\tPP:bwa" +
        VN +
        "\n"
        "@CO\tnote\n"
        "@XY\tk:v\n";
    EXPECT_EQ(std::string(raw->text), expected);
    // The length leaves out the terminating null that the std::string above relies on.
    EXPECT_EQ(raw->textLength, int32_t(expected.size()));
    ASSERT_EQ(raw->targetCount, 2);
    EXPECT_STREQ(raw->targetNames[1], "chr2");
    EXPECT_EQ(raw->targetLengths[1], 4000000000u);
    // For two C strings EXPECT_NE compares the addresses, not the characters, so equal names at
    // different places pass.
    EXPECT_NE(raw->targetNames[0], header.contigs[0].name) << "names are copies";

    // The record's own lists win over the header's.
    SamHeaderLines own;
    // No program line is added to this record, and the expected text has no @PG line although the
    // header's input has one: the @PG lines come from the record alone.
    own.header = &header;
    own.hdLine = "@HD\tVN:1.6\tSO:coordinate";
    // The last value is the length, which gives LN:7.
    own.contigs = {Contig{"chr2", 0, 7}};
    own.rgLines = {"@RG\tID:z\tSM:q"};
    own.coLines = {"@CO\tmine"};
    own.otherLines = {"@XZ\tw:1"};
    BamRawHeaderPtr ownRaw = makeSamHeaderText(own);
    EXPECT_EQ(std::string(ownRaw->text),
              "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr2\tLN:7\n@RG\tID:z\tSM:q\n@CO\tmine\n@XZ\tw:1\n");
    // The binary contig list follows the record's own contigs too, not the two of the header.
    EXPECT_EQ(ownRaw->targetCount, 1);
}

// samtools reads the header we make; every PP names a @PG ID of the header,
// and an earlier one whenever the chain order allows it.
TEST(SamHeaderTextTest, SamtoolsReadsHeader) {
    if (!testkit::haveTool("samtools")) FAIL() << "samtools not installed";
    testkit::TempDir dir;
    struct Case {
        const char* name;
        std::vector<std::string> pg;
        // False where sorting by program name puts a child before its parent: "alpha" (ID second)
        // is written ahead of "zeta" (ID first), which its PP names.
        bool ppEarlier;
    } cases[] = {
        {"SingleChain", {"@PG\tID:bwa\tPN:bwa\tCL:bwa mem\n@PG\tID:st\tPN:samtools\tPP:bwa\n"}, true},
        {"IdClash", {"@PG\tID:bwa\tPN:bwa\tCL:a\n", "@PG\tID:bwa\tPN:bwa\tCL:b\n@PG\tID:x\tPN:xx\tPP:bwa\n"}, true},
        {"OrderByProgramName", {"@PG\tID:first\tPN:zeta\n@PG\tID:second\tPN:alpha\tPP:first\n"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeInputs inputs(headersWithPrograms(c.pg));
        BAMHeader header(inputs.list, {});
        SamHeaderLines lines;
        lines.header = &header;
        addProgramLine(lines, PROGRAM, "driver --algo ReadWriter out.bam", "");
        BamRawHeaderPtr raw = makeSamHeaderText(lines);
        const std::string path = dir.file(std::string(c.name) + ".sam");
        testkit::writeFile(path, raw->text);
        // Without --no-PG samtools would add a @PG line of its own and the texts could not be
        // equal. Its messages are joined to the output, so even a warning breaks the comparison
        // below.
        testkit::CommandResult r = testkit::runCommand("samtools view -H --no-PG '" + path + "' 2>&1");
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output, std::string(raw->text));

        // The IDs are gathered in a pass of their own, because a PP may name a line that comes
        // later.
        std::set<std::string> ids, seen;
        for (const std::string& line : lines.pgLines) {
            std::string tag;
            HeaderFields f;
            ASSERT_TRUE(parseHeaderLine(line, tag, f));
            ids.insert(f.at("ID"));
        }
        // The set drops repeats, so equal sizes mean that no ID occurs twice.
        EXPECT_EQ(ids.size(), lines.pgLines.size()) << "IDs are unique";
        for (const std::string& line : lines.pgLines) {
            std::string tag;
            HeaderFields f;
            ASSERT_TRUE(parseHeaderLine(line, tag, f));
            if (f.count("PP")) {
                EXPECT_TRUE(ids.count(f["PP"])) << line;
                if (c.ppEarlier) {
                    EXPECT_TRUE(seen.count(f["PP"])) << line;
                }
            }
            // Added after the check, so a line whose PP names itself does not count as linked to
            // an earlier one.
            seen.insert(f.at("ID"));
        }
    }
}

}  // namespace
