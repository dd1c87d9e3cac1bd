/*
 * Checks how two BAM records are ordered and how one is printed as text. Nearly all cases start
 * from one baseline record, change a few fields through small functions, build real records with
 * makeRecord and compare the outcome with a table entry. The ordering tests run each pair both
 * ways round, so a comparison that is not antisymmetric fails as well. The first group covers core
 * fields alone, the second adds CIGAR, bases, qualities and aux tags by level, and the last covers
 * the text form with its exact columns, shortening and truncation.
 */
#include <gtest/gtest.h>

#include <functional>

#include "readdata/bam/BamTestRecords.h"
#include "base/Exception.h"
#include "readdata/bam/BamAux.h"
#include "readdata/bam/BamRecordOrder.h"
#include "support/TestSupport.h"

using namespace bamtest;

namespace {

// Reduces a comparison result to -1, 0 or 1, so that the tables fix only the direction and not the
// size: 7 becomes 1 and -3 becomes -1.
int sign(int v) {
    return (v > 0) - (v < 0);
}

// The record the table entries are worked out from, so a change here alters many expectations. It
// covers 100 up to 104, zero-based, and its insert size of 204 runs from there to the end of a
// 4-base mate at 300. Quality 30 prints as '?', character 63.
RecordFields baseFields() {
    RecordFields f;
    f.name = "q1";
    f.flag = BAM_FPAIRED;
    f.tid = 1;
    f.pos = 100;
    f.cigar = "4M";
    f.bases = "ACGT";
    f.quals = {30, 30, 30, 30};
    f.mateTid = 1;
    f.matePos = 300;
    f.insertSize = 204;
    f.aux = concat({auxText("RG", "g1"), auxInt("NM", 'C', 1)});
    return f;
}

// --- Core ordering ---------------------------------------------------------------

struct CoreCase {
    const char* name;
    // A null function leaves that record at the baseline, so most cases change only A.
    std::function<void(RecordFields&)> changeA;
    std::function<void(RecordFields&)> changeB;
    bool skipTid;
    // Holds two kinds of bits in one word: record flag bits to leave out of the comparison, such
    // as 0x400, and the BAM_COMPARE_SKIP options.
    uint32_t mask;
    int expected;  // sign
};

class CompareCoreTest : public testing::TestWithParam<CoreCase> {};

TEST_P(CompareCoreTest, Sign) {
    const CoreCase& c = GetParam();
    RecordFields fa = baseFields(), fb = baseFields();
    if (c.changeA) c.changeA(fa);
    if (c.changeB) c.changeB(fb);
    BamRecord a = makeRecord(fa), b = makeRecord(fb);
    // The swapped call must give the opposite sign, which also makes the equal cases give 0 both
    // ways.
    EXPECT_EQ(sign(compareBamRecords(a, b, c.skipTid, c.mask)), c.expected);
    EXPECT_EQ(sign(compareBamRecords(b, a, c.skipTid, c.mask)), -c.expected);
}

// Expected 1 means that A sorts after B. NoContigLast sets tid -1 against 0 and expects 1, so a
// missing contig goes after the real ones instead of first as a signed compare would put it;
// MateNoContigLast asks the same of the mate. The masked cases repeat a difference that counts
// without the mask and expect 0.
INSTANTIATE_TEST_SUITE_P(
    Classes, CompareCoreTest,
    testing::Values(CoreCase{"Equal", nullptr, nullptr, false, 0, 0},
                    CoreCase{"NoContigLast", [](RecordFields& f) { f.tid = -1; }, [](RecordFields& f) { f.tid = 0; },
                             false, 0, 1},
                    CoreCase{"SkipTid", [](RecordFields& f) { f.tid = 5; }, nullptr, true, 0, 0},
                    CoreCase{"Position", [](RecordFields& f) { f.pos = 50; }, nullptr, false, 0, -1},
                    CoreCase{"ForwardFirst", [](RecordFields& f) { f.flag |= BAM_FREVERSE; }, nullptr, false, 0, 1},
                    CoreCase{"Name", [](RecordFields& f) { f.name = "q0"; }, nullptr, false, 0, -1},
                    CoreCase{"Flag", [](RecordFields& f) { f.flag |= 0x400; }, nullptr, false, 0, 1},
                    CoreCase{"FlagMasked", [](RecordFields& f) { f.flag |= 0x400; }, nullptr, false, 0x400, 0},
                    CoreCase{"Mapq", [](RecordFields& f) { f.mapq = 10; }, nullptr, false, 0, -1},
                    CoreCase{"MateNoContigLast", [](RecordFields& f) { f.mateTid = -1; }, nullptr, false, 0, 1},
                    CoreCase{"MatePos", [](RecordFields& f) { f.matePos = 200; }, nullptr, false, 0, -1},
                    CoreCase{"InsertSize", [](RecordFields& f) { f.insertSize = -5; }, nullptr, false, 0, -1},
                    CoreCase{"InsertSizeMasked", [](RecordFields& f) { f.insertSize = -5; }, nullptr, false,
                             BAM_COMPARE_SKIP_INSERT_SIZE, 0},
                    // Different CIGAR length: only the bin tells them apart at core level.
                    CoreCase{"Bin", [](RecordFields& f) { f.pos = 16382; },
                             [](RecordFields& f) {
                                 // The 4M read covers 16382 to 16386 and crosses the 16384 edge,
                                 // so it falls in the wider bin 585. 2M2I covers two reference
                                 // bases, stops at the edge and gets bin 4681. The smaller bin
                                 // sorts first, hence -1.
                                 f.pos = 16382;
                                 f.cigar = "2M2I";
                             },
                             false, 0, -1},
                    CoreCase{"BinMasked", [](RecordFields& f) { f.pos = 16382; },
                             [](RecordFields& f) {
                                 // The same pair as above; with the bin masked nothing is left at
                                 // core level, although the CIGARs differ.
                                 f.pos = 16382;
                                 f.cigar = "2M2I";
                             },
                             false, BAM_COMPARE_SKIP_BIN, 0}),
    [](const testing::TestParamInfo<CoreCase>& info) { return info.param.name; });

// --- Ordering with alignment and aux -------------------------------------------

struct AuxOrderCase {
    const char* name;
    std::function<void(RecordFields&)> changeA;
    std::function<void(RecordFields&)> changeB;
    // As the cases show, 0 stops at the core fields, 1 adds CIGAR, bases and qualities, and higher
    // levels bring in the aux data in differing ways.
    int level;
    std::vector<std::string> tags;
    // Tells "no list given", passed as a null pointer, from a list that is given.
    bool useTags;
    uint32_t mask;
    int expected;
};

class CompareWithAuxTest : public testing::TestWithParam<AuxOrderCase> {};

TEST_P(CompareWithAuxTest, Sign) {
    const AuxOrderCase& c = GetParam();
    RecordFields fa = baseFields(), fb = baseFields();
    if (c.changeA) c.changeA(fa);
    if (c.changeB) c.changeB(fb);
    BamRecord a = makeRecord(fa), b = makeRecord(fb);
    // A value the comparison would not return here, so the check for 0 proves that the core result
    // was written. It must be 0 because these cases differ only beyond the core fields; the
    // swapped call passes null, as the output is optional.
    int core = 99;
    const std::vector<std::string>* tags = c.useTags ? &c.tags : nullptr;
    EXPECT_EQ(sign(compareBamRecordsWithAux(a, b, c.level, tags, &core, false, c.mask)), c.expected);
    EXPECT_EQ(core, 0);
    EXPECT_EQ(sign(compareBamRecordsWithAux(b, a, c.level, tags, nullptr, false, c.mask)), -c.expected);
}

// Replaces the whole aux block, so a tag the case does not name is gone rather than kept from the
// baseline. The parts are captured by value because the function runs long after the call has
// returned.
auto setAux(std::vector<std::vector<uint8_t>> parts) {
    return [parts](RecordFields& f) { f.aux = concat(parts); };
}

// Folding reads = and X as M and joins the pieces, so 2=2X equals 4M, while 2=1I1X still differs.
// Level 4 compares tags without regard to order or integer width: NM stored as 'i' equals NM
// stored as 'C'. It leaves out listed tags, so RG zz against g1 gives 0 there. Level 2 without a
// list goes by the stored order, where NM before RG gives -1.
INSTANTIATE_TEST_SUITE_P(
    Levels, CompareWithAuxTest,
    testing::Values(
        AuxOrderCase{"BasesIgnoredAtLevel0", [](RecordFields& f) { f.bases = "ACGA"; }, nullptr, 0, {}, false, 0, 0},
        AuxOrderCase{"BasesAtLevel1", [](RecordFields& f) { f.bases = "ACGA"; }, nullptr, 1, {}, false, 0, -1},
        AuxOrderCase{"QualitiesAtLevel1", [](RecordFields& f) { f.quals[3] = 31; }, nullptr, 1, {}, false, 0, 1},
        AuxOrderCase{"MatchKindsDiffer", [](RecordFields& f) { f.cigar = "2=2X"; }, nullptr, 1, {}, false, 0, 1},
        AuxOrderCase{"MatchKindsFolded",
                     [](RecordFields& f) { f.cigar = "2=2X"; },
                     nullptr,
                     1,
                     {},
                     false,
                     BAM_COMPARE_FOLD_MATCHES,
                     0},
        AuxOrderCase{"FoldedStillSeesIndel",
                     [](RecordFields& f) { f.cigar = "2=1I1X"; },
                     nullptr,
                     1,
                     {},
                     false,
                     BAM_COMPARE_FOLD_MATCHES,
                     1},
        AuxOrderCase{"AuxIgnoredAtLevel1", setAux({auxText("RG", "zz")}), nullptr, 1, {}, false, 0, 0},
        AuxOrderCase{
            "ListedTagDiffers", setAux({auxText("RG", "g2"), auxInt("NM", 'C', 1)}), nullptr, 2, {"RG"}, true, 0, 1},
        AuxOrderCase{
            "UnlistedTagIgnored", setAux({auxText("RG", "g1"), auxInt("NM", 'C', 7)}), nullptr, 3, {"RG"}, true, 0, 0},
        AuxOrderCase{"ListedTagMissingFirst", setAux({auxInt("NM", 'C', 1)}), nullptr, 2, {"RG", "NM"}, true, 0, -1},
        AuxOrderCase{
            "Level4IgnoresOrder", setAux({auxInt("NM", 'i', 1), auxText("RG", "g1")}), nullptr, 4, {}, false, 0, 0},
        AuxOrderCase{
            "Level4SkipsListed", setAux({auxText("RG", "zz"), auxInt("NM", 'C', 1)}), nullptr, 4, {"RG"}, true, 0, 0},
        AuxOrderCase{"Level4CountsTags",
                     setAux({auxText("RG", "g1"), auxInt("NM", 'C', 1), auxChar("XT", 'U')}),
                     nullptr,
                     4,
                     {},
                     false,
                     0,
                     1},
        AuxOrderCase{"Level4ByName", setAux({auxText("RG", "g1"), auxInt("AM", 'C', 1)}), nullptr, 4, {}, false, 0, -1},
        AuxOrderCase{"Level2WithoutTagsUsesBytes",
                     setAux({auxInt("NM", 'C', 1), auxText("RG", "g1")}),
                     nullptr,
                     2,
                     {},
                     false,
                     0,
                     -1},
        AuxOrderCase{"Level5ShorterFirst", setAux({auxText("RG", "g1")}), nullptr, 5, {}, false, 0, -1}),
    [](const testing::TestParamInfo<AuxOrderCase>& info) { return info.param.name; });

// BI needs one character per base, so three characters on a 10-base read are an error and not
// merely a smaller value. Being last in the data, a full-length read of the tag would run past the
// record.
TEST(CompareWithAuxTest, CorruptIndelQualities) {
    RecordFields f = baseFields();
    f.bases = std::string(10, 'A');
    f.quals = std::vector<uint8_t>(10, 30);
    f.cigar = "10M";
    RecordFields bad = f;
    bad.aux = auxText("BI", "abc");  // shorter than the read and last in the data
    f.aux = auxText("BI", "ABCDEFGHIJ");
    BamRecord good = makeRecord(f), broken = makeRecord(bad);
    std::vector<std::string> tags{"BI"};
    // The intact record against itself shows that BI is accepted when its length fits, so the
    // errors below come from the short tag.
    EXPECT_EQ(compareBamRecordsWithAux(good, good, 2, &tags, nullptr, false, 0), 0);
    // The message has to name the side holding the bad record, so it is passed once as first and
    // once as second argument, at levels 2 and 3.
    EXPECT_THROW_MSG(compareBamRecordsWithAux(broken, good, 2, &tags, nullptr, false, 0), RuntimeError,
                     "Error: Corrupted aux data for tag BI in the first bam file, read name q1\n");
    EXPECT_THROW_MSG(compareBamRecordsWithAux(good, broken, 3, &tags, nullptr, false, 0), RuntimeError,
                     "Error: Corrupted aux data for tag BI in the second bam file, read name q1\n");
}

// --- Text dump -----------------------------------------------------------------

struct TextCase {
    const char* name;
    std::function<void(RecordFields&)> change;
    // 0 gives the short line parted by spaces, 1 a tabbed line with CIGAR, bases and qualities,
    // and 2 adds the aux tags.
    int verbosity;
    std::string expected;
};

class FormatTextTest : public testing::TestWithParam<TextCase> {};

// Indexed by tid, so the baseline's tid 1 prints as chr2. The count of 2 passed along sets the
// limit: mate tid 7 prints as INVALID_TID.
const char* const NAMES[] = {"chr1", "chr2"};

TEST_P(FormatTextTest, Line) {
    const TextCase& c = GetParam();
    RecordFields f = baseFields();
    if (c.change) c.change(f);
    BamRecord r = makeRecord(f);
    char buffer[8192];
    size_t n = formatBamRecordText(r, buffer, sizeof buffer, c.verbosity, NAMES, 2);
    EXPECT_EQ(std::string(buffer), c.expected);
    // The returned length leaves out the terminating null.
    EXPECT_EQ(n, c.expected.size());
}

// Positions print one-based and the short form's end is shifted alike, so the baseline's 100 and
// 104 become 101 and 105.
INSTANTIATE_TEST_SUITE_P(Forms, FormatTextTest,
                         testing::Values(TextCase{"Short", nullptr, 0, "chr2 101 105 1 q1 60 chr2 301 204"},
                                         TextCase{"ShortUnplaced",
                                                  [](RecordFields& f) {
                                                      f.tid = -1;
                                                      // Without a CIGAR the record counts as one base
                                                      // long: from 100 to 101, printed as 101 and 102.
                                                      f.cigar = "";
                                                      f.mateTid = 7;
                                                  },
                                                  0, "* 101 102 1 q1 60 INVALID_TID 301 204"},
                                         TextCase{"Long", nullptr, 1,
                                                  "q1\t1\tchr2\t101\t60\t4M\t=\t301\t204\tACGT\t????"},
                                         TextCase{"LongNoCigarOtherMate",
                                                  [](RecordFields& f) {
                                                      f.cigar = "";
                                                      // The mate's contig prints as "=" only when it
                                                      // equals the read's own; tid 0 against 1 prints the
                                                      // name chr1.
                                                      f.mateTid = 0;
                                                  },
                                                  1, "q1\t1\tchr2\t101\t60\t*\tchr1\t301\t204\tACGT\t????"},
                                         TextCase{"WithTags", nullptr, 2,
                                                  "q1\t1\tchr2\t101\t60\t4M\t=\t301\t204\tACGT\t????\tRG:Z:g1\tNM:i:1"},
                                         TextCase{"LongRead",
                                                  [](RecordFields& f) {
                                                      // A read this long has its CIGAR, bases and
                                                      // qualities each replaced by "...", and even at
                                                      // verbosity 2 no tags follow. The 8192-byte buffer
                                                      // would have held the 3000 bases, so the cause is
                                                      // not lack of space.
                                                      f.cigar = "3000M";
                                                      f.bases = std::string(3000, 'A');
                                                      f.quals.clear();
                                                  },
                                                  2, "q1\t1\tchr2\t101\t60\t...\t=\t301\t204\t...\t..."}),
                         [](const testing::TestParamInfo<TextCase>& info) { return info.param.name; });

TEST(FormatTextTest, WrongBinAndTruncation) {
    BamRecord r = makeRecord(baseFields());
    // Set after makeRecord, which leaves the rest of the record intact. The right bin for position
    // 100 is 4681, and only a wrong one is printed; the WithTags case has the same line without
    // it.
    r.bin = 7;
    char buffer[256];
    formatBamRecordText(r, buffer, sizeof buffer, 2, NAMES, 2);
    EXPECT_EQ(std::string(buffer), "q1\t1\tchr2\t101\t60\t4M\t=\t301\t204\tACGT\t????\tRG:Z:g1\tNM:i:1\tbin=7(!)");
    // Room for 11 characters and the null. The line is cut in the middle of the position, 101, and
    // the return value counts what was written, not the full length as snprintf would.
    char small[12];
    size_t n = formatBamRecordText(r, small, sizeof small, 2, NAMES, 2);
    EXPECT_EQ(std::string(small), "q1\t1\tchr2\t1");
    EXPECT_EQ(n, 11u);
    // The column names follow the order of the two line forms: true goes with the long form, false
    // with the short one.
    EXPECT_STREQ(bamRecordTextHeader(true), "#qname flag tid pos qual cigar mtid mpos isize bases quals");
    EXPECT_STREQ(bamRecordTextHeader(false), "#tid pos end flag qname qual mtid mpos isize");
}

}  // namespace
