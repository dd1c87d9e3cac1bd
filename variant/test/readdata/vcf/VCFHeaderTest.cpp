/*
 * Checks how VCFHeader reads, edits, merges and prints the header of a VCF file. One group of
 * tests goes through files in a temporary directory: read parses the text from an open handle and
 * stops before the first record, and write puts the lines back in a fixed order as version 4.2.
 * The other tests build headers in memory with the add methods and inspect the result. Lookups of
 * repeated lines use a cursor that the caller keeps and sets back to 0 to start over.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "readdata/io/IOHandle.h"
#include "readdata/io/OpenHandle.h"
#include "readdata/vcf/VCFHeader.h"
#include "support/TestSupport.h"

namespace {

// Header text of a small 4.1 file, out of the fixed order.
const char* const HEADER_41 =
    "##fileformat=VCFv4.1\n"
    "##source=x\n"
    "##contig=<ID=1,length=1000>\n"
    "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Total depth, all reads\">\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tA\tB\n";

const char* const DATA_LINE = "1\t5\t.\tA\tC\t.\t.\tDP=3\tGT\t0/1\t1/1\n";

// gtest builds a new fixture for each test, so dir starts empty every time, while several readText
// calls within one test overwrite the same in.vcf.
class VCFHeaderFile : public ::testing::Test {
protected:
    // Reads `text` from a file; `rest` receives what the handle yields next.
    bool readText(const std::string& text, VCFHeader& header, std::string* rest = nullptr) {
        const std::string path = dir.file("in.vcf");
        testkit::writeFile(path, text);
        auto h = openHandle(path, "r");
        // ASSERT macros need a void function, so the failure is recorded with EXPECT and the
        // return is written out.
        EXPECT_TRUE(h);
        if (!h) return false;
        bool ok = header.read(*h);
        if (rest) {
            rest->clear();
            char buf[4096];
            int64_t n;
            while ((n = h->read(buf, sizeof buf)) > 0) rest->append(buf, n);
        }
        return ok;
    }
    std::string writeText(VCFHeader& header) {
        const std::string path = dir.file("out.vcf");
        auto h = openHandle(path, "w");
        EXPECT_TRUE(h);
        EXPECT_TRUE(header.write(*h));
        EXPECT_EQ(h->close(), 0);
        return testkit::readFile(path);
    }
    testkit::TempDir dir;
};

TEST_F(VCFHeaderFile, Reads41AndWrites42InFixedOrder) {
    VCFHeader h;
    std::string rest;
    ASSERT_TRUE(readText(std::string(HEADER_41) + DATA_LINE, h, &rest));
    EXPECT_EQ(rest, DATA_LINE);  // the handle stands at the first data byte
    EXPECT_EQ(h.metaLines(), std::vector<std::string>{"source=x"});
    EXPECT_EQ(h.samples(), (std::vector<std::string>{"A", "B"}));
    // The map orders kinds by their bytes, so INFO comes before contig although the file has them
    // the other way round.
    ASSERT_EQ(h.lines().size(), 2u);
    EXPECT_EQ(h.lines().begin()->first, "INFO");
    EXPECT_EQ(writeText(h),
              "##fileformat=VCFv4.2\n"
              "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Total depth, all reads\">\n"
              "##contig=<ID=1,length=1000>\n"
              "##source=x\n"
              "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tA\tB\n");
}

TEST_F(VCFHeaderFile, KeepsRepeatedIdsAndCommasAndWritesBackUnchanged) {
    // The lines already stand in the order that write uses, so getting the same text back shows
    // that nothing was lost, not even the line without an equals sign.
    const std::string text =
        "##fileformat=VCFv4.2\n"
        "##ALT=<ID=DEL,Description=\"Deletion, relative to the reference\">\n"
        "##FILTER=<ID=q10,Description=\"Quality below 10\">\n"
        "##FILTER=<ID=q10,Description=\"Again\">\n"
        "##INFO=<ID=AF,Number=A,Type=Float,Description=\"Allele frequency, per ALT, rounded\">\n"
        "##contig=<ID=chr1,length=10,assembly=b37>\n"
        "##reference=file:///ref.fa\n"
        "##noequals\n"
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS\n";
    VCFHeader h;
    ASSERT_TRUE(readText(text, h));
    // Each hit moves the cursor past the line found, so the two q10 lines turn up in turn and the
    // third search fails.
    size_t cursor = 0;
    ASSERT_TRUE(h.find("FILTER", "q10", cursor));
    ASSERT_TRUE(h.find("FILTER", "q10", cursor));
    EXPECT_FALSE(h.find("FILTER", "q10", cursor));
    // Attributes are cut at commas even inside quotes: the one description becomes two pieces, the
    // second with its leading blank, and joining them with a comma restores it.
    const VCFHeader::Line* alt = &h.lines().at("ALT")[0];
    EXPECT_EQ(alt->attrs, (std::vector<std::string>{"Description=\"Deletion", " relative to the reference\""}));
    EXPECT_EQ(writeText(h), text);
}

TEST_F(VCFHeaderFile, IncompleteHeadersReturnFalse) {
    // One header object takes all three texts, so the samples left by one read must be gone after
    // the next: S is there after the second, and the list is empty after the third.
    VCFHeader h;
    // Sites-only #CHROM line: the other lines are read, no samples.
    EXPECT_FALSE(readText("##fileformat=VCFv4.2\n##source=y\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n", h));
    EXPECT_EQ(h.metaLines(), std::vector<std::string>{"source=y"});
    EXPECT_TRUE(h.samples().empty());
    // No fileformat line.
    EXPECT_FALSE(readText("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS\n", h));
    EXPECT_EQ(h.samples(), std::vector<std::string>{"S"});
    // Empty file.
    EXPECT_FALSE(readText("", h));
    EXPECT_TRUE(h.samples().empty());
}

TEST_F(VCFHeaderFile, LongLinesAndNamesReadWhole) {
    std::vector<std::string> names;
    std::string text = "##fileformat=VCFv4.2\n##command=" + std::string(10000, 'c') + "\n" +
                       "##INFO=<ID=LONG,Description=\"" + std::string(5000, 'd') + "\">\n" +
                       "##contig=<ID=1,length=5>\r\n" +
                       "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
    for (int i = 0; i < 1500; ++i) names.push_back("sample_" + std::to_string(i));
    names.push_back(std::string(6000, 'n'));  // one name longer than the line buffer
    names.push_back("last");
    for (const auto& n : names) text += "\t" + n;
    text += "\n";
    ASSERT_GT(text.size(), 20000u);
    VCFHeader h;
    std::string rest;
    ASSERT_TRUE(readText(text + DATA_LINE, h, &rest));
    EXPECT_EQ(rest, DATA_LINE);
    EXPECT_EQ(h.samples(), names);
    size_t cursor = 0;
    EXPECT_EQ(std::string(h.getMeta("command", cursor)), std::string(10000, 'c'));
    const char *number, *type, *description;
    ASSERT_TRUE(h.getInfoDef("LONG", &number, &type, &description));
    EXPECT_EQ(std::string(description), "\"" + std::string(5000, 'd') + "\"");
    // The CR of a CRLF line is trimmed.
    EXPECT_EQ(h.lines().at("contig")[0].attrs, std::vector<std::string>{"length=5"});
}

TEST_F(VCFHeaderFile, BgzfFileReadsAndLeavesHandleAtFirstRecord) {
    const std::string path = dir.file("in.vcf.gz");
    {
        auto w = openHandleAuto(path, "w");
        ASSERT_TRUE(w);
        const std::string text = std::string(HEADER_41) + DATA_LINE;
        ASSERT_EQ(w->write(text.data(), text.size()), static_cast<int64_t>(text.size()));
        ASSERT_EQ(w->close(), 0);
    }
    // These two bytes open a gzip stream. Without this check a plain text file would pass the test
    // too and show nothing about BGZF.
    const std::string stored = testkit::readFile(path);
    if (stored.size() < 2 || stored[0] != '\x1f' || stored[1] != '\x8b') FAIL() << "no BGZF channel yet";
    auto r = openHandleAuto(path, "r");
    ASSERT_TRUE(r);
    VCFHeader h;
    ASSERT_TRUE(h.read(*r));
    char buf[256];
    int64_t n = r->read_until(buf, sizeof buf, '\n');
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, n), DATA_LINE);
}

TEST(VCFHeader, WriteSortsInfoAndFormatOnly) {
    VCFHeader h;
    h.addInfo("b", "1", "Integer", "\"B\"");
    h.addInfo("a", "1", "Integer", "\"A\"");
    // The null pointer ends the list of keys and values. FILTER lines keep the order in which they
    // were added, z before y, whereas INFO and FORMAT come out sorted by ID.
    h.addLine("FILTER", "z", "Description", "\"Z\"", static_cast<const char*>(nullptr));
    h.addLine("FILTER", "y", "Description", "\"Y\"", static_cast<const char*>(nullptr));
    h.addStandardFormat("PL");
    h.addStandardFormat("GT");
    // XX is not a standard format known to the method, so it adds no line.
    h.addStandardFormat("XX");
    h.addSample("S");
    EXPECT_EQ(h.text(),
              "##fileformat=VCFv4.2\n"
              "##FILTER=<ID=z,Description=\"Z\">\n"
              "##FILTER=<ID=y,Description=\"Y\">\n"
              "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
              "##FORMAT=<ID=PL,Number=G,Type=Integer,Description=\"The phred-scaled genotype likelihoods rounded to "
              "the closest integer\">\n"
              "##INFO=<ID=a,Number=1,Type=Integer,Description=\"A\">\n"
              "##INFO=<ID=b,Number=1,Type=Integer,Description=\"B\">\n"
              "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS\n");
}

TEST(VCFHeader, AddLineReplacesInPlaceAndRemove) {
    VCFHeader h;
    h.addLine("FILTER", "a", "Description", "\"1\"", static_cast<const char*>(nullptr));
    h.addLine("FILTER", "b", "Description", "\"2\"", static_cast<const char*>(nullptr));
    // The ID exists, so the line changes in its old place before b. Odd has no value before the
    // null and is dropped.
    h.addLine("FILTER", "a", "Description", "\"3\"", "Odd", static_cast<const char*>(nullptr));
    const auto& filters = h.lines().at("FILTER");
    ASSERT_EQ(filters.size(), 2u);
    EXPECT_EQ(filters[0].id, "a");
    EXPECT_EQ(filters[0].attrs, std::vector<std::string>{"Description=\"3\""});

    h.addInfo("X", "0", "Flag", "\"x\"");
    h.addInfo("Y", "0", "Flag", "\"y\"");
    h.removeInfo("X");
    EXPECT_EQ(h.lines().at("INFO").size(), 1u);
    h.removeInfo("Y");
    EXPECT_EQ(h.lines().count("INFO"), 0u);  // an emptied kind is dropped
    // A null ID removes all lines of the kind; asking for a kind that is not there changes
    // nothing.
    h.remove("FILTER", nullptr);
    h.remove("ALT", "none");
    EXPECT_TRUE(h.lines().empty());
}

TEST(VCFHeader, MetaLines) {
    VCFHeader h;
    h.addMeta("source", "a");
    h.addMeta("reference", "r");
    h.addMeta("source", "b");
    // Shares its first letters with source, so a search that compared only the beginning would
    // find it by mistake.
    h.addMeta("sourceX", "c");
    const std::string longValue(1000, 'v');
    h.addMeta("cmdline", longValue.c_str());  // kept whole

    // The cursor is the index to search from: after the hit at 0 it is 1, and the next search
    // skips reference and finds b at 2.
    size_t cursor = 0;
    EXPECT_STREQ(h.getMeta("source", cursor), "a");
    EXPECT_EQ(cursor, 1u);
    EXPECT_STREQ(h.getMeta("source", cursor), "b");
    EXPECT_EQ(h.getMeta("source", cursor), nullptr);
    cursor = 0;
    // With a null key each line matches and comes back whole, name included.
    EXPECT_STREQ(h.getMeta(nullptr, cursor), "source=a");
    EXPECT_STREQ(h.getMeta(nullptr, cursor), "reference=r");
    cursor = 0;
    EXPECT_EQ(std::string(h.getMeta("cmdline", cursor)), longValue);

    h.removeMeta("source");
    EXPECT_EQ(h.metaLines(), (std::vector<std::string>{"reference=r", "sourceX=c", "cmdline=" + longValue}));
}

TEST(VCFHeader, Definitions) {
    VCFHeader h;
    h.addFormat("AD", "R", "Integer", "\"Depths\"");
    h.addLine("INFO", "P", "Type", "Flag", static_cast<const char*>(nullptr));
    // Starting from non-null values shows that a missing attribute is set to null, also when the
    // whole definition is missing.
    const char *number = "x", *type = "x", *description = "x";
    ASSERT_TRUE(h.getFormatDef("AD", &number, &type, &description));
    EXPECT_STREQ(number, "R");
    EXPECT_STREQ(type, "Integer");
    EXPECT_STREQ(description, "\"Depths\"");
    ASSERT_TRUE(h.getInfoDef("P", &number, &type, &description));
    EXPECT_EQ(number, nullptr);
    EXPECT_STREQ(type, "Flag");
    EXPECT_FALSE(h.getInfoDef("AD", &number, &type, &description));
    EXPECT_EQ(type, nullptr);
}

struct UniquifyCase {
    const char* name;
    std::vector<std::string> in;
    std::vector<std::string> out;
    bool repeated;
};

class Uniquify : public ::testing::TestWithParam<UniquifyCase> {};

TEST_P(Uniquify, Renames) {
    VCFHeader h;
    for (const auto& s : GetParam().in) h.addSample(s);
    EXPECT_EQ(h.uniquifySamples(), GetParam().repeated);
    EXPECT_EQ(h.samples(), GetParam().out);
}

// For A, A, A:1 the second A tries A:1, which the third name holds, and so becomes A:2. In
// RenameOfRenameTaken the second A:1 is itself a duplicate and gets a suffix of its own, A:1:1.
const UniquifyCase UNIQUIFY_CASES[] = {
    {"Triple", {"A", "A", "A"}, {"A", "A:1", "A:2"}, true},
    {"Distinct", {"A", "B"}, {"A", "B"}, false},
    // Candidates are checked against later names and earlier renames too.
    {"LaterNameTaken", {"A", "A", "A:1"}, {"A", "A:2", "A:1"}, true},
    {"EarlierNameTaken", {"A:1", "A", "A"}, {"A:1", "A", "A:2"}, true},
    {"RenameOfRenameTaken", {"A", "A", "A:1", "A:1"}, {"A", "A:2", "A:1", "A:1:1"}, true},
    {"Empty", {}, {}, false},
};

// The returned text becomes part of the test name, so each one must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Uniquify, ::testing::ValuesIn(UNIQUIFY_CASES),
                         [](const ::testing::TestParamInfo<UniquifyCase>& info) {
                             return std::string(info.param.name);
                         });

VCFHeader withContigs(std::vector<const char*> names) {
    VCFHeader h;
    for (const char* n : names) h.addLine("contig", n, "length", "100", static_cast<const char*>(nullptr));
    return h;
}

TEST(VCFHeader, Merge) {
    VCFHeader other = withContigs({"1", "2"});
    other.addSample("X");
    other.addSample("Y");
    other.addMeta("source", "o");
    other.addInfo("DP", "1", "Integer", "\"other\"");

    VCFHeader lacking = withContigs({"1"});
    std::vector<int> index;
    // Contig 2 of other is not in lacking, so the merge is refused.
    EXPECT_FALSE(lacking.merge(other, index));

    VCFHeader both = withContigs({"1", "2"});
    both.addSample("A");
    both.addMeta("source", "o");
    both.addInfo("DP", "1", "Integer", "\"mine\"");
    ASSERT_TRUE(both.merge(other, index));
    // index maps each sample of other to its place in the merged list: X to 1 and Y to 2, behind A
    // at 0.
    EXPECT_EQ(index, (std::vector<int>{1, 2}));
    EXPECT_EQ(both.samples(), (std::vector<std::string>{"A", "X", "Y"}));
    // A meta line equal to one already there is not added again, and for DP the definition of the
    // merging header stays.
    EXPECT_EQ(both.metaLines(), std::vector<std::string>{"source=o"});
    const char *number, *type, *description;
    ASSERT_TRUE(both.getInfoDef("DP", &number, &type, &description));
    EXPECT_STREQ(description, "\"mine\"");
    EXPECT_EQ(both.lines().at("contig").size(), 2u);
}

TEST(VCFHeader, ContigGroups) {
    VCFHeader h;
    h.addLine("contig", "1", "length", "10", "assembly", "x", static_cast<const char*>(nullptr));
    h.addLine("contig", "2", "length", "20", static_cast<const char*>(nullptr));
    h.addLine("contig", "3", static_cast<const char*>(nullptr));
    // Contigs 2 and 3 name no assembly and fall into the group of the line before, so all three
    // end up in x.
    VCFHeader::ContigGroups groups = h.getContigs();
    ASSERT_EQ(groups.size(), 1u);
    const auto& x = groups.at("x");
    ASSERT_EQ(x.size(), 3u);
    EXPECT_STREQ(x[0].name, "1");
    EXPECT_EQ(x[0].length, 10);
    EXPECT_EQ(x[1].length, 20);
    EXPECT_STREQ(x[2].name, "3");
    EXPECT_EQ(x[2].length, -1);

    const std::string assembly(300, 'a');  // longer than a fixed buffer would hold
    // The new list replaces the old contig lines, which is why two remain and not five.
    h.addContigs({{"chrA", 0, 5}, {"chrB", 0, 7}}, assembly.c_str());
    const auto& lines = h.lines().at("contig");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].id, "chrB");
    EXPECT_EQ(lines[1].attrs, (std::vector<std::string>{"length=7", "assembly=" + assembly}));
    h.addContigs({}, nullptr);
    EXPECT_TRUE(h.getContigs().empty());
    // Without samples the column line ends at INFO and leaves FORMAT out.
    EXPECT_EQ(h.text(), "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n");
}

TEST(VCFHeader, SelectHeaderContigs) {
    VCFHeader h;
    EXPECT_EQ(selectHeaderContigs({"1"}, h.getContigs()), nullptr);
    h.addLine("contig", "1", "assembly", "a", static_cast<const char*>(nullptr));
    VCFHeader::ContigGroups one = h.getContigs();
    // A single group is taken even though zz is not in it. The result points into the map passed
    // in, so the addresses can be compared.
    EXPECT_EQ(selectHeaderContigs({"zz"}, one), &one.at("a"));

    h.addLine("contig", "chr1", "assembly", "b", static_cast<const char*>(nullptr));
    h.addLine("contig", "chr2", static_cast<const char*>(nullptr));
    h.addLine("contig", "2", "assembly", "c", static_cast<const char*>(nullptr));
    VCFHeader::ContigGroups groups = h.getContigs();
    ASSERT_EQ(groups.size(), 3u);
    // Group b holds chr1 and also chr2, which took its assembly from the line before, so it
    // matches two names against one for a.
    EXPECT_EQ(selectHeaderContigs({"chr1", "chr2", "1"}, groups), &groups.at("b"));
    EXPECT_EQ(selectHeaderContigs({"1", "2"}, groups), &groups.at("a"));  // tie: first in map order
    // Nothing matches, which is a tie at zero, so the first group is returned rather than null.
    EXPECT_EQ(selectHeaderContigs({"none"}, groups), &groups.at("a"));
}

}  // namespace
