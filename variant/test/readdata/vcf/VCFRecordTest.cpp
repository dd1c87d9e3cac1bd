/*
 * Checks how a VCFRecord turns its fields into one line of VCF text, and how symbolic alleles map
 * between one-byte codes and bracketed names. The table rows hold a function that changes a basic
 * record, a sample list and the exact line expected; the parameterized test applies the function
 * to a fresh record and compares the text. Separate tests write one record twice through a file
 * handle with a clear in between, convert alleles both ways and pin the order of FORMAT keys.
 * Record positions are 0-based, so pos 99 is written as 100.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "readdata/io/IOHandle.h"
#include "readdata/io/OpenHandle.h"
#include "readdata/vcf/VCFRecord.h"
#include "support/TestSupport.h"

namespace {

// The length leaves out the terminating NUL. Callers here pass string literals, which live for the
// whole run, so the text outlasts any record that refers to it.
VCFRecord::Allele view(const char* text) { return VCFRecord::Allele{text, static_cast<uint32_t>(strlen(text))}; }

// A record with the fixed columns set to simple values.
VCFRecord basicRecord() {
    VCFRecord r;
    r.chrom = "1";
    r.pos = 99;
    r.ref = view("A");
    r.alts = {view("C")};
    return r;
}

struct WriteCase {
    const char* name;
    std::function<void(VCFRecord&)> build;
    std::vector<std::string> samples;
    // Null in the one row whose line holds 200 repeated characters; expectedFor then supplies the
    // text.
    const char* expected;
};

const WriteCase WRITE_CASES[] = {
    {"FixedColumnsAndInfoOrder",
     [](VCFRecord& r) {
         r.ref = view("acgtn");
         r.alts = {view("C"), NON_REF_ALLELE};
         // DP is set before AC, so the expected AC=1;DP=7 proves sorting by key rather than order
         // of setting.
         r.setInfoInt("DP", 7);
         r.setInfoInt("AC", 1);
     },
     {},
     "1\t100\t.\tACGTN\tC,<NON_REF>\t.\t.\tAC=1;DP=7\n"},
    {"NonAcgtRefBytesBecomeN", [](VCFRecord& r) { r.ref = view("RY-*aT"); }, {}, "1\t100\t.\tNNNNAT\tC\t.\t.\t.\n"},
    {"AltNotUpperCasedAndStarAndDel",
     [](VCFRecord& r) { r.alts = {view("acg"), STAR_ALLELE, VCFRecord::Allele{symbolicAlleleCode("<*:DEL>", 7), 1}}; },
     {},
     "1\t100\t.\tA\tacg,*,<*:DEL>\t.\t.\t.\n"},
    {"NoAltEmptyChromAndId",
     [](VCFRecord& r) {
         r.alts.clear();
         r.chrom.clear();
         r.id = "rs1";
     },
     {},
     ".\t100\trs1\tA\t.\t.\t.\t.\n"},
    {"Qual30", [](VCFRecord& r) { r.qual = 30; }, {}, "1\t100\t.\tA\tC\t30.00\t.\t.\n"},
    {"QualHalf", [](VCFRecord& r) { r.qual = 0.5; }, {}, "1\t100\t.\tA\tC\t0.50\t.\t.\n"},
    {"FiltersSorted",
     [](VCFRecord& r) {
         r.filters.insert("s50");
         r.filters.insert("q10");
     },
     {},
     "1\t100\t.\tA\tC\t.\tq10;s50\t.\n"},
    {"RepeatedInfoKeyJoinsValues",
     [](VCFRecord& r) {
         r.setInfoInt("X", 1);
         r.setInfoInt("X", 2);
     },
     {},
     "1\t100\t.\tA\tC\t.\t.\tX=1,2\n"},
    {"FlagDropsValues",
     [](VCFRecord& r) {
         // Turning X into a flag throws away the values 1 and 2 and leaves the bare key. A flag
         // set to false takes its key out again, so GONE does not appear in the line.
         r.setInfoInt("X", 1);
         r.setInfoInt("X", 2);
         r.setInfoFlag("X", true);
         r.setInfoFlag("DB", true);
         r.setInfoFlag("GONE", true);
         r.setInfoFlag("GONE", false);
     },
     {},
     "1\t100\t.\tA\tC\t.\t.\tDB;X\n"},
    {"TypedShorthands",
     [](VCFRecord& r) {
         // Needs more than 32 bits, so a narrowing on the way to the text would change the number.
         r.setInfoLong("L", -5000000000LL);
         r.setInfoSize("S", 42);
         // The double nearest to 1.005 lies just below it, so two decimals give 1.00 and not 1.01.
         r.setInfoFixed2("F", 1.005);
         r.setInfo("T", "%s-%d", "ab", 3);
     },
     {},
     "1\t100\t.\tA\tC\t.\t.\tF=1.00;L=-5000000000;S=42;T=ab-3\n"},
    {"FormatKeysGtFirst",
     [](VCFRecord& r) {
         // GT is set last but must be written first; AD and DP follow in sorted order.
         r.setFormatInt("S1", "DP", 5);
         r.setFormat("S1", "AD", "%d,%d", 2, 3);
         r.setFormat("S1", "GT", "0/1");
     },
     {"S1"},
     "1\t100\t.\tA\tC\t.\t.\t.\tGT:AD:DP\t0/1:2,3:5\n"},
    {"SampleWithoutValuesIsWholeMissing",
     [](VCFRecord& r) {
         // S2 has no value at all, so its column is a single ./. without a ":." for DP.
         r.setFormat("S1", "GT", "0/1");
         r.setFormatInt("S1", "DP", 5);
     },
     {"S1", "S2"},
     "1\t100\t.\tA\tC\t.\t.\t.\tGT:DP\t0/1:5\t./.\n"},
    {"MissingKeysFirstIsNoCallOthersDot",
     [](VCFRecord& r) {
         // GT, the first key, is missing for S1 and becomes ./. there, while the DP missing for S2
         // becomes a plain dot.
         r.setFormatInt("S1", "DP", 5);
         r.setFormat("S2", "GT", "0/1");
     },
     {"S1", "S2"},
     "1\t100\t.\tA\tC\t.\t.\t.\tGT:DP\t./.:5\t0/1:.\n"},
    {"NoFormatValuesWritesGt", [](VCFRecord&) {}, {"S1", "S2"}, "1\t100\t.\tA\tC\t.\t.\t.\tGT\t./.\t./.\n"},
    {"KeysOfUnlistedSamplesCount",
     [](VCFRecord& r) {
         // OTHER is not in the sample list, yet its GQ still becomes a FORMAT key; S1 has no GQ
         // and gets a dot.
         r.setFormat("S1", "GT", "1/1");
         r.setFormatInt("OTHER", "GQ", 9);
     },
     {"S1"},
     "1\t100\t.\tA\tC\t.\t.\t.\tGT:GQ\t1/1:.\n"},
    {"SampleListOrderRules",
     [](VCFRecord& r) {
         r.setFormat("A", "GT", "0/0");
         r.setFormat("B", "GT", "1/1");
     },
     {"B", "A"},
     "1\t100\t.\tA\tC\t.\t.\t.\tGT\t1/1\t0/0\n"},
    {"LongValueNotCut",
     [](VCFRecord& r) {
         r.setInfo("LONG", "%s", std::string(200, 'x').c_str());
         // 0.125 is exact in binary, a true tie at two decimals, and is rounded to the even digit:
         // 0.12.
         r.setFormatFixed2("S", "AF", 0.125);
         r.setFormatLong("S", "BIG", 1LL << 40);
         r.setFormatSize("S", "N", 3);
     },
     {"S"},
     nullptr},
};

// The long-value row builds its expected text at run time.
std::string expectedFor(const WriteCase& c) {
    // The fallback line also shows that GT is not added when a sample has other keys but no
    // genotype.
    if (c.expected) return c.expected;
    return "1\t100\t.\tA\tC\t.\t.\tLONG=" + std::string(200, 'x') + "\tAF:BIG:N\t0.12:1099511627776:3\n";
}

class RecordWriteAll : public ::testing::TestWithParam<WriteCase> {};

TEST_P(RecordWriteAll, WritesLine) {
    VCFRecord r = basicRecord();
    GetParam().build(r);
    std::string line;
    r.appendText(line, GetParam().samples);
    EXPECT_EQ(line, expectedFor(GetParam()));
}

// The row name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, RecordWriteAll, ::testing::ValuesIn(WRITE_CASES),
                         [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

TEST(VCFRecord, WriteSendsLineToHandleAndClearResets) {
    testkit::TempDir dir;
    const std::string path = dir.file("r.vcf");
    VCFRecord r = basicRecord();
    r.qual = 12.345;
    r.setFormat("S", "GT", "0|1");
    {
        auto h = openHandle(path, "w");
        ASSERT_TRUE(h);
        r.write(*h, {"S"});
        // After clear the position is 0 and the ALT list is empty, so the second line shows POS 1
        // and ALT "." although neither is set again.
        r.clear();
        r.ref = view("G");
        r.chrom = "2";
        // With an empty sample list the line stops after INFO and has no FORMAT column.
        r.write(*h, {});
        // Closed before the file is read back below, so that both lines have reached it.
        EXPECT_EQ(h->close(), 0);
    }
    EXPECT_EQ(testkit::readFile(path), "1\t100\t.\tA\tC\t12.35\t.\t.\tGT\t0|1\n2\t1\t.\tG\t.\t.\t.\t.\n");
    // A cleared quality is NaN, which equals nothing, itself included, so it needs isnan.
    EXPECT_TRUE(std::isnan(r.qual));
    EXPECT_EQ(r.pos, 0);
    EXPECT_TRUE(r.info.empty() && r.format.empty() && r.alts.empty());
}

TEST(VCFRecord, SymbolicAlleles) {
    EXPECT_EQ(alleleText(VCFRecord::Allele{"\x04", 1}), "<*:DEL>");
    EXPECT_EQ(alleleText(NON_REF_ALLELE), "<NON_REF>");
    EXPECT_EQ(alleleText(view("ACG")), "ACG");
    EXPECT_EQ(alleleText(EMPTY_ALLELE), "");
    EXPECT_EQ(symbolicAlleleCode("<NON_REF>", 9)[0], 14);
    EXPECT_EQ(symbolicAlleleCode("<*:DEL>", 7)[0], 4);
    // Code 0 means "not a known symbolic allele". The next check shows that a missing closing
    // bracket is enough to get it.
    EXPECT_EQ(symbolicAlleleCode("<DEL>", 5)[0], 0);
    EXPECT_EQ(symbolicAlleleCode("<NON_REF", 8)[0], 0);

    // Known bracketed alleles become codes; unknown ones stay text (never a
    // NUL byte) and write back unchanged.
    const char* text = "<DEL>";
    VCFRecord::Allele del = alleleFromText(text, 5);
    EXPECT_EQ(del.text, text);
    EXPECT_EQ(del.len, 5u);
    VCFRecord::Allele nonRef = alleleFromText("<NON_REF>", 9);
    EXPECT_EQ(nonRef.len, 1u);
    EXPECT_EQ(nonRef.text[0], 14);
    EXPECT_EQ(alleleFromText("<>", 2).len, 2u);

    VCFRecord r = basicRecord();
    r.alts = {del, nonRef};
    std::string line;
    r.appendText(line, {});
    EXPECT_EQ(line, "1\t100\t.\tA\t<DEL>,<NON_REF>\t.\t.\t.\n");
}

TEST(VCFRecord, FormatKeyLess) {
    EXPECT_TRUE(formatKeyLess("GT", "AD"));
    EXPECT_FALSE(formatKeyLess("AD", "GT"));
    // A key is not less than itself, as sorting requires of a comparison.
    EXPECT_FALSE(formatKeyLess("GT", "GT"));
    EXPECT_TRUE(formatKeyLess("AD", "DP"));
    // Only the exact key GT goes first. GTX merely starts with it and sorts after GQ in plain text
    // order.
    EXPECT_TRUE(formatKeyLess("GQ", "GTX"));
}

}  // namespace
