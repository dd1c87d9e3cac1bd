/*
 * Checks the one-line #FGQB text form of a GQBlock in both directions, and the VCF record made
 * from a block. Blocks to encode come from makeBlock; writeFGQB puts one in a temporary file,
 * whose bytes are compared with a literal line, and readFGQB turns that line back into a block. A
 * table of altered lines shows what the reader refuses. The record cases need no file and compare
 * the text of recordFromGQBlock's result.
 */
#include "readdata/vcf/GQBlock.h"

#include <gtest/gtest.h>

#include "readdata/io/OpenHandle.h"
#include "support/TestSupport.h"
#include "readdata/io/IOHandle.h"
#include "readdata/vcf/VCFRecord.h"

using testkit::readFile;
using testkit::TempDir;
using testkit::writeFile;

namespace {

// The base count alone sets the end, so start 9 with ACCC gives 9-13; GQs and DPs need that same
// count of values.
GQBlock makeBlock(int32_t low, int32_t high, uint32_t start, std::vector<int32_t> minPL, std::vector<int32_t> GQs,
                  std::vector<int32_t> DPs, std::string bases) {
    GQBlock b;
    b.bandLow = low;
    b.bandHigh = high;
    b.start = start;
    b.end = start + static_cast<uint32_t>(bases.size());
    b.minPL = std::move(minPL);
    b.GQs = std::move(GQs);
    b.DPs = std::move(DPs);
    b.bases.assign(bases.begin(), bases.end());
    return b;
}

void expectSameBlock(const GQBlock& got, const GQBlock& want) {
    EXPECT_EQ(got.bandLow, want.bandLow);
    EXPECT_EQ(got.bandHigh, want.bandHigh);
    EXPECT_EQ(got.start, want.start);
    EXPECT_EQ(got.end, want.end);
    EXPECT_EQ(got.minPL, want.minPL);
    EXPECT_EQ(got.GQs, want.GQs);
    EXPECT_EQ(got.DPs, want.DPs);
    EXPECT_EQ(got.bases, want.bases);
}

struct CodeCase {
    const char* name;
    GQBlock block;
    const char* contig;
    const char* line;
};

// The two repeat notations differ. In the bases a number counts the further copies, so ACCC is
// AC2; in the depth and GQ lists xN counts the whole run, so 7,7,7 is 7x3. The start is written
// 1-based: 9 becomes 10, and the empty block at 0 has position 1.
const CodeCase CODE_CASES[] = {
    {"FourPositions", makeBlock(90, 100, 9, {0, 99, 990}, {99, 99, 99, 99}, {30, 30, 31, 31}, "ACCC"), "c1",
     "#FGQB\t4\t90\t100\tc1\t10\tAC2\t30x2+31x2\t99x4\t0,99,990\n"},
    {"EmptyBlock", makeBlock(-1, -1, 0, {}, {}, {}, ""), "c1", "#FGQB\t0\t-1\t-1\tc1\t1\t\t\t\t\n"},
    {"SinglePosition", makeBlock(0, 1, 47, {0, 0, 0}, {0}, {20}, "T"), "chrUn_x", "#FGQB\t1\t0\t1\tchrUn_x\t48\tT\t20\t0\t0,0,0\n"},
    {"SingleRunsBetweenRepeats", makeBlock(20, 30, 99, {0, 21}, {21, 25, 25, 25, 21}, {5, 7, 7, 7, 5}, "..AAT"), "2",
     "#FGQB\t5\t20\t30\t2\t100\t.1A1T\t5+7x3+5\t21+25x3+21\t0,21\n"},
};

class FgqbCode : public ::testing::TestWithParam<CodeCase> {};

TEST_P(FgqbCode, EncodesAsTheLineAndDecodesBack) {
    const CodeCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("b.txt");
    {
        std::unique_ptr<IOHandle> out = openHandle(path, "w");
        ASSERT_TRUE(out);
        ASSERT_TRUE(c.block.writeFGQB(*out, c.contig));
        ASSERT_EQ(out->close(), 0);
    }
    EXPECT_EQ(readFile(path), c.line);

    // The line is followed by a record, which must stay unread.
    writeFile(path, std::string(c.line) + "c1\t5\n");
    std::unique_ptr<IOHandle> in = openHandle(path, "r");
    ASSERT_TRUE(in);
    // Filled with other values first, so a field that readFGQB leaves alone or a list it appends
    // to would show up.
    GQBlock got = makeBlock(5, 6, 3, {1}, {1}, {1}, "G");
    char contig[1024];
    ASSERT_TRUE(got.readFGQB(*in, contig, sizeof contig));
    EXPECT_STREQ(contig, c.contig);
    expectSameBlock(got, c.block);
    char rest[16];
    // The record c1, tab, 5, newline is 5 bytes; a smaller count would mean that the reader took
    // bytes beyond its own newline.
    EXPECT_EQ(in->read(rest, sizeof rest), 5);
}

INSTANTIATE_TEST_SUITE_P(Table, FgqbCode, ::testing::ValuesIn(CODE_CASES),
                         [](const ::testing::TestParamInfo<CodeCase>& info) { return std::string(info.param.name); });

struct ReadCase {
    const char* name;
    std::string text;
    bool accepted;
};

// With its terminator this name needs 1025 bytes, one more than the test's buffer. It stands
// before READ_CASES because that table's initializer uses it, and both are set up in order of
// definition.
const std::string LONG_CONTIG(1024, 'c');

// The block length is 4, so AC3 (5 bases), 30x2+31 (3 depths) and 99x4+5 (5 GQs) are refused. A
// plus sign is accepted, even in a repeat count.
const ReadCase READ_CASES[] = {
    {"SignedNumbers", "#FGQB\t+4\t+90\t100\tc1\t+10\tAC2\t30x2+31x+2\t99x4\t0,+99,990\n", true},
    {"BasesTooMany", "#FGQB\t4\t90\t100\tc1\t10\tAC3\t30x2+31x2\t99x4\t0,99,990\n", false},
    {"BasesTooFew", "#FGQB\t4\t90\t100\tc1\t10\tAC1\t30x2+31x2\t99x4\t0,99,990\n", false},
    {"DepthsTooMany", "#FGQB\t4\t90\t100\tc1\t10\tAC2\t30x3+31x2\t99x4\t0,99,990\n", false},
    {"DepthsTooFew", "#FGQB\t4\t90\t100\tc1\t10\tAC2\t30x2+31\t99x4\t0,99,990\n", false},
    {"GQsTooMany", "#FGQB\t4\t90\t100\tc1\t10\tAC2\t30x2+31x2\t99x4+5\t0,99,990\n", false},
    {"GQsTooFew", "#FGQB\t4\t90\t100\tc1\t10\tAC2\t30x2+31x2\t99x3\t0,99,990\n", false},
    {"NoNewline", "#FGQB\t4\t90\t100\tc1\t10\tAC2\t30x2+31x2\t99x4\t0,99,990", false},
    {"NotANumber", "#FGQB\t4\t90\tx\tc1\t10\tAC2\t30x2+31x2\t99x4\t0,99,990\n", false},
    {"TrailingText", "#FGQB\t4\t90\t100\tc1\t10\tAC2\t30x2+31x2\t99x4\t0,99,990\tx\n", false},
    {"ContigTooLong", "#FGQB\t1\t0\t1\t" + LONG_CONTIG + "\t1\tA\t1\t1\t0,1,10\n", false},
};

class FgqbRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(FgqbRead, AcceptsOnlyExactLines) {
    const ReadCase& c = GetParam();
    TempDir dir;
    writeFile(dir.file("b.txt"), c.text);
    std::unique_ptr<IOHandle> in = openHandle(dir.file("b.txt"), "r");
    ASSERT_TRUE(in);
    GQBlock got;
    char contig[1024];
    EXPECT_EQ(got.readFGQB(*in, contig, sizeof contig), c.accepted);
    // An accepted row must spell the FourPositions block, since that is the one block compared
    // here.
    if (c.accepted) expectSameBlock(got, CODE_CASES[0].block);
}

INSTANTIATE_TEST_SUITE_P(Table, FgqbRead, ::testing::ValuesIn(READ_CASES),
                         [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// A data line is no FGQB line: nothing is consumed, the block and contig are
// emptied, and that is not an error.
TEST(FgqbReadTest, OtherLineIsLeftInPlace) {
    TempDir dir;
    writeFile(dir.file("b.txt"), "c1\t5\t.\tA\n");
    std::unique_ptr<IOHandle> in = openHandle(dir.file("b.txt"), "r");
    ASSERT_TRUE(in);
    GQBlock got = makeBlock(5, 6, 3, {1}, {1}, {1}, "G");
    char contig[1024] = "old";
    ASSERT_TRUE(got.readFGQB(*in, contig, sizeof contig));
    EXPECT_STREQ(contig, "");
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(got.bandLow, -1);
    EXPECT_TRUE(got.GQs.empty());
    EXPECT_EQ(in->seek(0, SEEK_CUR), 0);
}

struct RecordCase {
    const char* name;
    // With two alleles, ploidy P has P + 1 genotypes, so 2, 3 or 4 values give GT 0, 0/0 or 0/0/0.
    std::vector<int32_t> minPL;
    const char* line;
};

// Block records: GT by the ploidy the PL count implies, GQ from the two
// smallest PLs capped at 99, DP the upper median and MIN_DP the minimum.
const RecordCase RECORD_CASES[] = {
    {"Diploid", {0, 40, 400}, "c1\t3\t.\tG\t<NON_REF>\t.\t.\tEND=6\tGT:DP:GQ:MIN_DP:PL\t0/0:22:40:20:0,40,400\n"},
    {"GQCapped", {0, 100, 1000}, "c1\t3\t.\tG\t<NON_REF>\t.\t.\tEND=6\tGT:DP:GQ:MIN_DP:PL\t0/0:22:99:20:0,100,1000\n"},
    {"Haploid", {7, 0}, "c1\t3\t.\tG\t<NON_REF>\t.\t.\tEND=6\tGT:DP:GQ:MIN_DP:PL\t0:22:7:20:7,0\n"},
    {"Triploid", {0, 30, 60, 90}, "c1\t3\t.\tG\t<NON_REF>\t.\t.\tEND=6\tGT:DP:GQ:MIN_DP:PL\t0/0/0:22:30:20:0,30,60,90\n"},
};

class BlockRecord : public ::testing::TestWithParam<RecordCase> {};

TEST_P(BlockRecord, WritesTheBlockAsOneRecord) {
    const RecordCase& c = GetParam();
    // The sorted depths are 20,21,22,23, so the upper median is 22 and the minimum 20. The GQ list
    // doesn't set the record's GQ: PLs 0,40,400 give 40 - 0 = 40.
    GQBlock block = makeBlock(20, 30, 2, c.minPL, {25, 21, 30, 22}, {23, 20, 22, 21}, "GACT");
    VCFRecord record;
    recordFromGQBlock(record, block, "c1", "s");
    // The 0-based start 2 is printed as 3; the exclusive end 6 equals the 1-based last position,
    // so END shows it unchanged.
    EXPECT_EQ(record.pos, 2);
    EXPECT_EQ(record.end, 6);
    std::string text;
    record.appendText(text, {"s"});
    EXPECT_EQ(text, c.line);
}

INSTANTIATE_TEST_SUITE_P(Table, BlockRecord, ::testing::ValuesIn(RECORD_CASES),
                         [](const ::testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.name); });

}  // namespace
