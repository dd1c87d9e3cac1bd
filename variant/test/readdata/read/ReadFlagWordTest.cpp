/*
 * Checks how a record's flag, mapping quality, position and CIGAR become the bits of a read flag
 * word, and how such a word is printed. One parameterized suite calls checkCigar on bare
 * operations, the other builds whole records and runs calcReadFlagBits. The last two tests give
 * finished words to formatReadFlags and read back the legend of printReadFlagHelp.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "readdata/bam/BamTestRecords.h"
#include "readdata/read/ReadFlagWord.h"

using namespace bamtest;

namespace {

constexpr int MAL = CIGAR_CHECK_MALFORMED, BAD = CIGAR_CHECK_BAD, HAS_N = CIGAR_CHECK_HAS_N,
              ZERO = CIGAR_CHECK_ZERO_REF;

struct CigarCase {
    const char* name;
    const char* cigar;
    int readLength;  // -1: the CIGAR's query length
    int expected;
};

class CheckCigarTest : public testing::TestWithParam<CigarCase> {};

TEST_P(CheckCigarTest, Bits) {
    const CigarCase& c = GetParam();
    std::vector<CigarOp> ops = parseCigar(c.cigar);
    BamRecord r;
    // Both calls below get the operations as a bare pointer, so their count has to be in the
    // record first.
    r.cigarCount = uint16_t(ops.size());
    r.readLength = c.readLength;
    // Using the CIGAR's own query length rules out a length mismatch. QueryMismatch sets 9 against
    // the 10 of 10M instead and expects MAL.
    if (c.readLength < 0) r.readLength = int32_t(queryLength(r, ops.data()));
    EXPECT_EQ(checkCigar(r, ops.data()), c.expected);
}

// A deletion at either end of the aligned part is bad, also with a clip outside it, while a
// leading skip is not. 5S5H has query length 5, which matches the read, but covers no reference
// base, hence ZERO beside BAD. The empty CIGAR has query length 0, so it is MAL with 5 bases and
// not with 0.
INSTANTIATE_TEST_SUITE_P(
    Cigars, CheckCigarTest,
    testing::Values(CigarCase{"Match", "10M", -1, 0}, CigarCase{"Skip", "5M2N5M", -1, HAS_N},
                    CigarCase{"LeadingDeletion", "2D8M", -1, BAD}, CigarCase{"TrailingDeletion", "8M2D", -1, BAD},
                    CigarCase{"DeletionAfterClip", "5S2D5M", -1, BAD},
                    CigarCase{"DeletionBeforeClip", "5M2D5S", -1, BAD},
                    CigarCase{"AdjacentIndels", "5M2I2D5M", -1, BAD}, CigarCase{"Insertion", "5M2I3M", -1, 0},
                    CigarCase{"ClipsAtStart", "3H5S10M", -1, 0}, CigarCase{"ClipsAtEnd", "10M5S3H", -1, 0},
                    CigarCase{"InnerHardClip", "5M3H5M", -1, BAD}, CigarCase{"InnerSoftClip", "5M3S5M", -1, BAD},
                    CigarCase{"OnlyClips", "5S5H", -1, BAD | ZERO}, CigarCase{"QueryMismatch", "10M", 9, MAL},
                    CigarCase{"ZeroLength", "3S0M7M", -1, BAD}, CigarCase{"UnknownCode", "5M1#5M", -1, MAL},
                    CigarCase{"EmptyWithBases", "", 5, BAD | ZERO | MAL}, CigarCase{"EmptyNoBases", "", 0, BAD | ZERO},
                    CigarCase{"OnlyInsertion", "4I", -1, ZERO}, CigarCase{"PaddingInside", "3M1P2I3M", -1, 0},
                    CigarCase{"PaddingAfterClip", "3S1P5M", -1, BAD}, CigarCase{"LonePadding", "1P", 0, BAD | ZERO},
                    CigarCase{"LeadingSkip", "2N5M", -1, HAS_N}, CigarCase{"BackNotCounted", "5M2B5M", -1, 0}),
    [](const testing::TestParamInfo<CigarCase>& info) { return info.param.name; });

struct FlagBitsCase {
    const char* name;
    std::function<void(RecordFields&)> change;
    ReadFlagWord expected;  // program bits as word bits
};

class ReadFlagBitsTest : public testing::TestWithParam<FlagBitsCase> {};

TEST_P(ReadFlagBitsTest, ProgramBits) {
    const FlagBitsCase& c = GetParam();
    RecordFields f;
    // The starting record raises no bit, as the Clean case shows, so an expected bit can be traced
    // to what the case changes.
    f.cigar = "10M";
    f.bases = std::string(10, 'A');
    f.mapq = 30;
    if (c.change) c.change(f);
    BamRecord r = makeRecord(f);
    // With 0 as the BAM flag the word holds nothing but program bits and compares directly with
    // the READ_FLAG values.
    EXPECT_EQ(makeReadFlagWord(0, calcReadFlagBits(r)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Records, ReadFlagBitsTest,
    testing::Values(FlagBitsCase{"Clean", nullptr, 0},
                    FlagBitsCase{"BadMate",
                                 [](RecordFields& f) {
                                     // Paired, no unmapped bit, and two different contigs give
                                     // BADMATE. The next two cases keep the contigs but drop one
                                     // of the other conditions.
                                     f.flag = BAM_FPAIRED;
                                     f.tid = 1;
                                     f.mateTid = 2;
                                 },
                                 READ_FLAG_BADMATE},
                    FlagBitsCase{"MateUnmapped",
                                 [](RecordFields& f) {
                                     f.flag = BAM_FPAIRED | BAM_FMUNMAP;
                                     f.tid = 1;
                                     f.mateTid = 2;
                                 },
                                 0},
                    FlagBitsCase{"NotPaired",
                                 [](RecordFields& f) {
                                     f.tid = 1;
                                     f.mateTid = 2;
                                 },
                                 0},
                    FlagBitsCase{"ZeroMapq", [](RecordFields& f) { f.mapq = 0; }, READ_FLAG_ZEROMAPQUAL},
                    FlagBitsCase{"NoMapq", [](RecordFields& f) { f.mapq = 255; }, READ_FLAG_NOMAPQUAL},
                    FlagBitsCase{"UnmappedEmptyCigar",
                                 [](RecordFields& f) {
                                     f.flag = BAM_FUNMAP;
                                     f.cigar = "";
                                 },
                                 0},
                    FlagBitsCase{"MappedEmptyCigar", [](RecordFields& f) { f.cigar = ""; },
                                 READ_FLAG_BADCIGAR | READ_FLAG_ZEROREFLEN},
                    FlagBitsCase{"MappedEmptyCigarNoBases",
                                 [](RecordFields& f) {
                                     f.cigar = "";
                                     // The missing bases bring in MALFORMED: the case above has
                                     // the same empty CIGAR with ten bases and does not get it.
                                     f.bases = "";
                                 },
                                 READ_FLAG_MALFORMED | READ_FLAG_BADCIGAR | READ_FLAG_ZEROREFLEN},
                    FlagBitsCase{"NegativePosition", [](RecordFields& f) { f.pos = -1; }, READ_FLAG_MALFORMED},
                    FlagBitsCase{"CigarLongerThanRead", [](RecordFields& f) { f.cigar = "11M"; }, READ_FLAG_MALFORMED},
                    FlagBitsCase{"UnmappedSkipsCigar",
                                 [](RecordFields& f) {
                                     f.flag = BAM_FUNMAP;
                                     // On a mapped read 11M2D would be wrong twice, by 11 query
                                     // bases against 10 and by the trailing deletion.
                                     f.cigar = "11M2D";
                                 },
                                 0},
                    FlagBitsCase{"Spliced", [](RecordFields& f) { f.cigar = "5M100N5M"; }, READ_FLAG_NCIGAR},
                    FlagBitsCase{"SoftClipInside", [](RecordFields& f) { f.cigar = "3M4S3M"; }, READ_FLAG_BADCIGAR},
                    FlagBitsCase{"ClipsOnly", [](RecordFields& f) { f.cigar = "10S"; },
                                 READ_FLAG_BADCIGAR | READ_FLAG_ZEROREFLEN}),
    [](const testing::TestParamInfo<FlagBitsCase>& info) { return info.param.name; });

TEST(ReadFlagWordTest, LetterForms) {
    // Letters run from the highest bit on the left down to bit 0, with - for a clear bit. 0x63
    // sets bits 0, 1, 5 and 6, giving p, P, R and 1 in twelve places. A program bit widens the
    // text to 23 places: 0x20063 adds bit 17, the M. Bits 12 to 15 have no letter, so 0xF000 looks
    // like 0.
    const struct {
        ReadFlagWord word;
        const char* text;
    } cases[] = {
        {0x63, "-----1R---Pp"},  {0x20063, "-----M----------1R---Pp"},  {0, "------------"},
        {0xFFF, "Sdqs21RrUuPp"}, {0x7FFFFF, "zNC0nMb----Sdqs21RrUuPp"}, {0xF000, "------------"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(formatReadFlags(c.word), c.text);
    }
}

TEST(ReadFlagWordTest, LegendRows) {
    for (bool program : {false, true}) {
        SCOPED_TRACE(program);
        char* text = nullptr;
        size_t size = 0;
        FILE* out = open_memstream(&text, &size);
        printReadFlagHelp(program, out);
        // Closing the stream makes text and size final; the buffer is then the caller's to free.
        fclose(out);
        std::string legend(text, size);
        free(text);
        size_t lines = size_t(std::count(legend.begin(), legend.end(), '\n'));
        // Two header lines, then one row for each of the 12 BAM flags, plus 7 for the program bits
        // on request.
        EXPECT_EQ(lines, program ? 2u + 19u : 2u + 12u);
        EXPECT_EQ(legend.substr(0, 42), "-------------------------\nabbr\tflag\tdescr\n");
        EXPECT_NE(legend.find("p\t0x1\tpaired\n"), std::string::npos);
        EXPECT_NE(legend.find("S\t0x800\tSupplementary\n"), std::string::npos);
        EXPECT_EQ(legend.find("z\t0x400000\tzeroreflen\n") != std::string::npos, program);
    }
}

}  // namespace
