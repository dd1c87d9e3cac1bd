/*
 * Checks reads made from BAM records: the mapping of reference windows to read ranges, the walk
 * over CIGAR blocks, clip lengths, and the conversion back to records. Most tests build a record,
 * wrap it in a BAMRead and compare what the read reports with values worked out by hand. The
 * BAMRead tests also cover the shared data buffer: the PG tag is dropped on output, default BI and
 * BD tags are added on request, and views and copies borrow the buffer rather than own it. The
 * last tests cover the malformed bit, contig names and plain Read copies.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "readdata/bam/BamTestRecords.h"
#include "readdata/bam/FakeHeaderSource.h"
#include "base/Exception.h"
#include "readdata/read/BAMRead.h"
#include "readdata/bam/BamAux.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/read/Read.h"
#include "support/TestSupport.h"

using namespace bamtest;

namespace {

// Query length of a CIGAR text (M, I, S, = and X).
size_t queryBases(const std::string& cigar) {
    size_t n = 0;
    for (CigarOp op : parseCigar(cigar))
        if (cigarCodeConsumesQuery(cigarOpCode(op))) n += cigarOpLength(op);
    return n;
}

// The bases depend on nothing but the index, so equal lengths give equal bases: the sequence
// starts ATGGCA.
std::string someBases(size_t n) {
    std::string bases;
    for (size_t i = 0; i < n; ++i) bases += "ACGT"[(i * 7 + i / 3) % 4];
    return bases;
}

// A read with `cigar` at `pos`, bases to match (or `length` of them when given).
std::unique_ptr<BAMRead> readOf(const std::string& cigar, int32_t pos, int32_t length = -1) {
    BamRecord r = makeRecord([&](RecordFields& f) {
        f.cigar = cigar;
        f.pos = pos;
        f.bases = someBases(length >= 0 ? size_t(length) : queryBases(cigar));
        f.quals.assign(f.bases.size(), 30);
    });
    return std::make_unique<BAMRead>(r, nullptr, false);
}

bool sameBytes(const BamRecord& a, const BamRecord& b) {
    // The end field is left out, so callers compare it themselves. The lengths are compared before
    // the data, which keeps memcmp within both buffers.
    return a.tid == b.tid && a.pos == b.pos && a.bin == b.bin && a.mapq == b.mapq && a.nameLength == b.nameLength &&
           a.flag == b.flag && a.cigarCount == b.cigarCount && a.readLength == b.readLength &&
           a.mateTid == b.mateTid && a.matePos == b.matePos && a.insertSize == b.insertSize &&
           a.auxLength == b.auxLength && a.dataLength == b.dataLength &&
           std::memcmp(a.data, b.data, size_t(a.dataLength)) == 0;
}

// --- getAlignment ---------------------------------------------------------------

struct AlignmentCase {
    const char* name;
    std::string cigar;
    int32_t start;
    uint32_t ws, we;
    bool ok;
    int32_t readStart, readEnd;
    int32_t length = -1;  // bases in the record; -1: as the CIGAR says
};

class GetAlignmentTest : public testing::TestWithParam<AlignmentCase> {};

TEST_P(GetAlignmentTest, ReadRange) {
    const AlignmentCase& c = GetParam();
    auto read = readOf(c.cigar, c.start, c.length);
    // -7 is no valid result, so an output that was not written shows up in the comparison.
    int32_t rs = -7, re = -7;
    ASSERT_EQ(getAlignment(*read, c.ws, c.we, rs, re), c.ok);
    if (!c.ok) return;
    EXPECT_EQ(rs, c.readStart);
    EXPECT_EQ(re, c.readEnd);
}

// Insertions go with the base before them: for 10M2I10M at 100, a window ending at 110 includes
// the two inserted bases and one starting at 110 skips them. A window inside a deletion still
// succeeds, with the empty range 10 to 10. The trailing clip counts when the window reaches the
// alignment end, the leading clip does not. 20M over ten bases is held to the real length, so a
// window at 115 gives 10 to 10.
INSTANTIATE_TEST_SUITE_P(
    Read, GetAlignmentTest,
    testing::Values(AlignmentCase{"ClipLeftOfWindow", "5S10M", 100, 100, 105, true, 5, 10},
                    AlignmentCase{"ClipWholeRead", "5S10M", 100, 0, 200, true, 5, 15},
                    AlignmentCase{"InsertionBeforeWindow", "10M2I10M", 100, 110, 120, true, 12, 22},
                    AlignmentCase{"InsertionAfterLastCovered", "10M2I10M", 100, 100, 110, true, 0, 12},
                    AlignmentCase{"AfterDeletion", "10M5D10M", 100, 112, 130, true, 10, 20},
                    AlignmentCase{"BeforeDeletion", "10M5D10M", 100, 100, 112, true, 0, 10},
                    AlignmentCase{"InsideDeletion", "10M5D10M", 100, 111, 113, true, 10, 10},
                    AlignmentCase{"TrailingClipAtEnd", "10M5S", 100, 100, 110, true, 0, 15},
                    AlignmentCase{"TrailingClipCutByWindow", "10M5S", 100, 100, 105, true, 0, 5},
                    AlignmentCase{"WindowBefore", "10M", 100, 50, 100, false, 0, 0},
                    AlignmentCase{"WindowAfter", "10M", 100, 110, 200, false, 0, 0},
                    AlignmentCase{"NoCigar", "", 100, 0, 200, true, 0, 1, 4},
                    AlignmentCase{"MalformedClampedToLength", "20M", 100, 0, 200, true, 0, 10, 10},
                    AlignmentCase{"MalformedWindowPastBases", "20M", 100, 115, 120, true, 10, 10, 10}),
    [](const testing::TestParamInfo<AlignmentCase>& info) { return std::string(info.param.name); });

// --- AlignmentBlockIterator --------------------------------------------------------

struct BlockCase {
    const char* name;
    std::string cigar;
    int32_t start;
    // One bit per operation kind selects which blocks are returned; prevBit and nextBit use the
    // same bits.
    uint32_t ws, we, mask;
    std::string blocks;  // "M[ref)r[read)p<prev>n<next>" per block
};

class BlockIteratorTest : public testing::TestWithParam<BlockCase> {};

TEST_P(BlockIteratorTest, Blocks) {
    const BlockCase& c = GetParam();
    auto read = readOf(c.cigar, c.start);
    AlignmentBlockIterator it;
    AlignmentBlockIterator::init(*read, it, c.ws, c.we, c.mask);
    std::string blocks;
    char text[96];
    // The guard keeps an iterator that does not reach its end from hanging the test; such a run
    // fails on the comparison instead.
    for (int guard = 0; guard < 50 && AlignmentBlockIterator::next(*read, it); ++guard) {
        std::snprintf(text, sizeof text, "%s%c[%u,%u)r[%d,%d)p%un%u", blocks.empty() ? "" : " ", char(it.opChar),
                      it.refStart, it.refEnd, it.readStart, it.readEnd, it.prevBit, it.nextBit);
        blocks += text;
    }
    EXPECT_EQ(blocks, c.blocks);
    // A finished iterator must stay finished when asked again.
    EXPECT_FALSE(AlignmentBlockIterator::next(*read, it));
}

INSTANTIATE_TEST_SUITE_P(
    Read, BlockIteratorTest,
    testing::Values(
        BlockCase{"MatchesAndInsertion", "10M2I10M", 100, 105, 115, 7,
                  "M[105,110)r[5,10)p1n2 I[110,110)r[10,12)p1n1 M[110,115)r[12,17)p2n1"},
        BlockCase{"InsertionNotSelected", "10M2I10M", 100, 105, 115, 1,
                  "M[105,110)r[5,10)p1n2 M[110,115)r[12,17)p2n1"},
        BlockCase{"ClipsAtWindowEdges", "5S10M5S", 100, 100, 110, 17,
                  "S[100,100)r[0,5)p0n1 M[100,110)r[5,15)p16n16 S[110,110)r[15,20)p1n0"},
        BlockCase{"MatchEndingAtWindowStartLeftOut", "10M5D10M", 100, 110, 125, 7,
                  "D[110,115)r[10,10)p1n1 M[115,125)r[10,20)p4n0"},
        BlockCase{"HardClipsNeverReturned", "3H10M3H", 100, 0, 200, 0xFFFFFFFF, "M[100,110)r[0,10)p0n0"},
        BlockCase{"SkipIsOther", "5M10N5M", 100, 100, 120, 0x80000001,
                  "M[100,105)r[0,5)p0n2147483648 N[105,115)r[5,5)p1n1 M[115,120)r[5,10)p2147483648n0"}),
    [](const testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.name); });

// --- Clip helpers and CIGAR text ------------------------------------------------------

struct ClipCase {
    const char* name;
    std::string cigar;
    int32_t start;
    uint32_t softStart, softEnd;
    int32_t leadingSoft, trailingSoft, firstHard, lastHard;
};

class ClipHelperTest : public testing::TestWithParam<ClipCase> {};

TEST_P(ClipHelperTest, Lengths) {
    const ClipCase& c = GetParam();
    auto read = readOf(c.cigar, c.start);
    EXPECT_EQ(read->getSoftStart(), c.softStart);
    EXPECT_EQ(read->getSoftEnd(), c.softEnd);
    int32_t a, b;
    // Both helpers write both outputs, so a and b can be used again for the hard clips.
    getSoftClipLengths(*read, a, b);
    EXPECT_EQ(a, c.leadingSoft);
    EXPECT_EQ(b, c.trailingSoft);
    getHardClipLengths(*read, a, b);
    EXPECT_EQ(a, c.firstHard);
    EXPECT_EQ(b, c.lastHard);
    EXPECT_EQ(readCigarToString(*read), c.cigar);
}

// The soft start is the aligned start less the clip, held at zero: 5S10M at 3 would begin at -2.
// Soft clips are found inside hard clips. A CIGAR of a single clip is counted differently by the
// two helpers: 3S counts at both ends, giving 97 to 103 around position 100, while 5H counts as
// the first clip alone.
INSTANTIATE_TEST_SUITE_P(Read, ClipHelperTest,
                         testing::Values(ClipCase{"LeadingSoft", "5S10M", 100, 95, 110, 5, 0, 0, 0},
                                         ClipCase{"SoftStartNotBelowZero", "5S10M", 3, 0, 13, 5, 0, 0, 0},
                                         ClipCase{"HardOutsideSoft", "2H3S10M4S1H", 100, 97, 114, 3, 4, 2, 1},
                                         ClipCase{"SingleHard", "5H", 100, 100, 100, 0, 0, 5, 0},
                                         ClipCase{"OnlySoftCountsBothEnds", "3S", 100, 97, 103, 3, 3, 0, 0},
                                         ClipCase{"NoClips", "4M1I4M", 100, 100, 108, 0, 0, 0, 0}),
                         [](const testing::TestParamInfo<ClipCase>& info) { return std::string(info.param.name); });

TEST(ReadHelpersTest, ClippedQualityCounts) {
    BamRecord r = makeRecord([](RecordFields& f) {
        f.cigar = "3S5M2S";
        f.bases = someBases(10);
        // The first three values belong to the leading clip, the last two to the trailing one.
        // Those between are aligned bases and must not be counted.
        f.quals = {30, 10, 20, 1, 1, 1, 1, 1, 25, 5};
    });
    BAMRead read(r, nullptr, false);
    int32_t lead, trail;
    countClippedQualBases(read, lead, trail, 20);
    // A quality equal to the limit counts: 30 and 20 pass at the start, and 25 at the end.
    EXPECT_EQ(lead, 2);
    EXPECT_EQ(trail, 1);
    auto plain = readOf("", 100, 4);
    // Without a CIGAR there are no clips, so even a limit of 0 finds nothing.
    countClippedQualBases(*plain, lead, trail, 0);
    EXPECT_EQ(lead + trail, 0);
}

TEST(ReadHelpersTest, CigarText) {
    EXPECT_EQ(cigarToString(parseCigar("5S10M2I3D1=2X4N1P6H")), "5S10M2I3D1=2X4N1P6H");
    EXPECT_EQ(cigarToString({}), "");
    // Code 10 has no letter and prints as a question mark, while code 9 is B.
    const CigarOp odd[] = {makeCigarOp(3, 10), makeCigarOp(7, 9)};
    EXPECT_EQ(cigarOpsToString(2, odd), "3?7B");
}

// --- BAMRead --------------------------------------------------------------------

struct RoundTripCase {
    const char* name;
    std::vector<uint8_t> aux;       // the input record's aux data
    std::vector<uint8_t> expected;  // the aux data toBam must give
    // Passed to the constructor, which then adds default BI and BD tags where they are absent.
    bool addDefaults;
};

class BamReadRoundTripTest : public testing::TestWithParam<RoundTripCase> {};

RecordFields roundTripFields(const std::vector<uint8_t>& aux) {
    RecordFields f;
    f.name = "pair/1";
    f.flag = 0x63;
    f.tid = 1;
    f.pos = 1234;
    f.mapq = 37;
    // The query length is 3 + 10 + 2 + 5 + 5 = 25, the number of bases below. The reference length
    // is 10 + 5 + 1 + 5 = 21, which sets the expected end.
    f.cigar = "3S10M2I5M1D5M";
    f.bases = "ACGTNACGTTGCAAGTCCATGACGA";
    // The qualities run from 2 to 26 without a repeat, so a shifted or swapped value would be
    // noticed.
    for (size_t i = 0; i < f.bases.size(); ++i) f.quals.push_back(uint8_t(2 + i));
    f.mateTid = 1;
    f.matePos = 1400;
    f.insertSize = 210;
    f.aux = aux;
    return f;
}

TEST_P(BamReadRoundTripTest, SameBytesWithoutPg) {
    const RoundTripCase& c = GetParam();
    BamRecord source = makeRecord(roundTripFields(c.aux));
    BAMRead read(source, nullptr, c.addDefaults);
    EXPECT_EQ(std::string(read.getSeq(), size_t(read.length)), basesOf(source));
    BamRecord out;
    read.toBam(out);
    BamRecord expected = makeRecord(roundTripFields(c.expected));
    EXPECT_TRUE(sameBytes(out, expected)) << auxSummary(out) << " vs " << auxSummary(expected);
    // sameBytes does not look at end, so it is checked on its own.
    EXPECT_EQ(out.end, int32_t(read.end));
    EXPECT_EQ(read.end, 1234u + 21u);
    // Converting twice reuses the target and gives the same bytes.
    read.toBam(out);
    EXPECT_TRUE(sameBytes(out, expected));
    // Without a PG tag to drop the writer takes a view of the own record
    // instead: the same record, the data borrowed.
    BamRecord view;
    const bool viewed = read.viewBam(view);
    // A view shows the buffer as it is and cannot leave a tag out, so a record with PG has to go
    // through toBam.
    EXPECT_EQ(viewed, getAuxTag(source, "PG") == nullptr);
    if (viewed) {
        EXPECT_EQ(view.data, read.record.data);
        EXPECT_TRUE(sameBytes(view, expected));
        EXPECT_EQ(view.end, out.end);
    }
    // The data belongs to the read, so the view gives up the pointer before it goes out of scope.
    view.data = nullptr;
}

const std::vector<uint8_t> NM = auxInt("NM", 'C', 3);
const std::vector<uint8_t> RG = auxText("RG", "grp");
const std::vector<uint8_t> PG = auxText("PG", "bwa.1");
// BI and BD have one character per base of roundTripFields; other lengths are refused. Their
// letters differ from each other and from the default N, so a mix-up would be visible.
const std::vector<uint8_t> BI = auxText("BI", std::string(25, 'A'));
const std::vector<uint8_t> BD = auxText("BD", std::string(25, 'B'));

// PG is removed from the front, middle and end while the other tags keep their order. With
// defaults on, tags already there are kept as they are, and missing ones are appended behind the
// rest, BI before BD.
INSTANTIATE_TEST_SUITE_P(
    Read, BamReadRoundTripTest,
    testing::Values(RoundTripCase{"NoAux", {}, {}, false},
                    RoundTripCase{"NoPg", concat({NM, RG}), concat({NM, RG}), false},
                    RoundTripCase{"PgFirst", concat({PG, NM, RG}), concat({NM, RG}), false},
                    RoundTripCase{"PgMiddle", concat({NM, PG, RG}), concat({NM, RG}), false},
                    RoundTripCase{"PgLast", concat({NM, RG, PG}), concat({NM, RG}), false},
                    RoundTripCase{"IndelQualsKept", concat({BI, PG, BD}), concat({BI, BD}), true},
                    RoundTripCase{"DefaultsAppended", concat({PG, NM}),
                                  concat({NM, auxText("BI", std::string(25, 'N')), auxText("BD", std::string(25, 'N'))}),
                                  true}),
    [](const testing::TestParamInfo<RoundTripCase>& info) { return std::string(info.param.name); });

TEST(BamReadTest, ToBamTakesReadFieldsOverRecord) {
    BamRecord source = makeRecord(roundTripFields(concat({NM, PG})));
    BAMRead read(source, nullptr, false);
    // These fields are changed on the read after construction, so its own record still holds the
    // old values and toBam has to take the new ones.
    read.tid = 4;
    read.mateTid = 5;
    read.flag = 0x53;
    BamRecord out;
    read.toBam(out);
    EXPECT_EQ(out.tid, 4);
    EXPECT_EQ(out.mateTid, 5);
    EXPECT_EQ(out.flag, 0x53);
    EXPECT_EQ(out.pos, 1234);
    EXPECT_EQ(auxSummary(out), "NM:i:3");
}

TEST(BamReadTest, ViewTakesReadFieldsOverRecord) {
    // The source has no PG tag, which is the condition for getting a view.
    BamRecord source = makeRecord(roundTripFields(NM));
    BAMRead read(source, nullptr, false);
    read.tid = 4;
    read.mateTid = 5;
    read.flag = 0x53;
    BamRecord view;
    ASSERT_TRUE(read.viewBam(view));
    BamRecord out;
    read.toBam(out);
    EXPECT_TRUE(sameBytes(view, out));
    EXPECT_EQ(view.tid, 4);
    EXPECT_EQ(view.mateTid, 5);
    EXPECT_EQ(view.flag, 0x53);
    // The borrowed pointer is cleared before the view is used again.
    view.data = nullptr;
    // Reads of other kinds have no record of their own to show.
    EXPECT_FALSE(read.Read::viewBam(view));
}

TEST(BamReadTest, BaseToBamWritesFieldsWithoutAux) {
    BamRecord source = makeRecord(roundTripFields(concat({NM, PG, BI})));
    BAMRead read(source, nullptr, false);
    BamRecord out;
    // The qualified call runs the base class version, which writes the read's fields and no tags.
    read.Read::toBam(out);
    BamRecord expected = makeRecord(roundTripFields({}));
    EXPECT_TRUE(sameBytes(out, expected));
    EXPECT_EQ(out.end, int32_t(read.end));
}

TEST(BamReadTest, DefaultIndelQualsAtConstruction) {
    BamRecord source = makeRecord(roundTripFields({}));
    BAMRead read(source, nullptr, true);
    ASSERT_NE(read.getBaseInsertionQual(), nullptr);
    EXPECT_EQ(std::string(read.getBaseInsertionQual()), std::string(25, 'N'));
    EXPECT_EQ(std::string(read.getBaseDeletionQual()), std::string(25, 'N'));
    EXPECT_EQ(std::string(read.getSeq(), 25), basesOf(source));
    EXPECT_EQ(std::vector<uint8_t>(read.getQual(), read.getQual() + 25), qualsOf(source));
    // One buffer, sized once, with a few spare bytes for in-place transforms.
    EXPECT_GE(read.record.capacity, read.record.dataLength + read.length);
    // For this read of 25 bases the spare room lies between 25 and 57 bytes.
    EXPECT_LE(read.record.capacity, read.record.dataLength + read.length + 32);

    BAMRead plain(source, nullptr, false);
    EXPECT_EQ(plain.getBaseInsertionQual(), nullptr);
    EXPECT_EQ(plain.getBaseDeletionQual(), nullptr);
    // An offset of -1 marks that the record has no BI tag.
    EXPECT_EQ(plain.biOffset, -1);
}

struct BadIndelCase {
    const char* name;
    std::vector<uint8_t> aux;
    std::string message;
    bool insertion;
};

class BamReadBadIndelTest : public testing::TestWithParam<BadIndelCase> {};

TEST_P(BamReadBadIndelTest, Raises) {
    const BadIndelCase& c = GetParam();
    BamRecord source = makeRecord(roundTripFields(c.aux));
    // Adding defaults at construction looks at the tags that are present, so a wrong length is
    // raised at once.
    EXPECT_THROW_MSG(BAMRead(source, nullptr, true), RuntimeError, c.message);
    // Without defaults the read is made and the getter raises on every call;
    // the rest of the read stays usable.
    BAMRead read(source, nullptr, false);
    // The second round shows that the failure is not remembered as a usable value after the first.
    for (int i = 0; i < 2; ++i) {
        if (c.insertion) {
            EXPECT_THROW_MSG(read.getBaseInsertionQual(), RuntimeError, c.message);
        } else {
            EXPECT_THROW_MSG(read.getBaseDeletionQual(), RuntimeError, c.message);
        }
    }
    EXPECT_THROW_MSG(read.addDefaultIndelQuals(), RuntimeError, c.message);
    EXPECT_EQ(std::string(read.getSeq(), 25), basesOf(source));
}

// The read has 25 bases, so 24 or 26 characters do not fit. LongBD carries a correct BI, so the
// message must name BD. A BI tag of integer type gets the same message as one of the wrong length.
INSTANTIATE_TEST_SUITE_P(
    Read, BamReadBadIndelTest,
    testing::Values(BadIndelCase{"ShortBI", auxText("BI", std::string(24, 'A')),
                                 "Error: Read pair/1 has BI length not consistent with seq length\n", true},
                    BadIndelCase{"LongBD", concat({BI, auxText("BD", std::string(26, 'A'))}),
                                 "Error: Read pair/1 has BD length not consistent with seq length\n", false},
                    BadIndelCase{"IntegerBI", auxInt("BI", 'C', 7),
                                 "Error: Read pair/1 has BI length not consistent with seq length\n", true}),
    [](const testing::TestParamInfo<BadIndelCase>& info) { return std::string(info.param.name); });

TEST(BamReadTest, AddDefaultIndelQualsKeepsPresentTags) {
    BamRecord source = makeRecord(roundTripFields(concat({BI, NM, BD})));
    BAMRead read(source, nullptr, false);
    // getSeq is called before the snapshot, so anything it does to the buffer is already part of
    // the bytes compared.
    read.getSeq();
    const std::vector<uint8_t> before(read.record.data, read.record.data + read.record.dataLength);
    const uint8_t* buffer = read.record.data;
    read.addDefaultIndelQuals();
    EXPECT_EQ(std::vector<uint8_t>(read.record.data, read.record.data + read.record.dataLength), before);
    // With both tags present nothing is appended, so the buffer must not be reallocated either.
    EXPECT_EQ(read.record.data, buffer);
    EXPECT_EQ(std::string(read.getBaseDeletionQual()), std::string(25, 'B'));
}

TEST(BamReadTest, AddDefaultIndelQualsAppendsMissingAndReattaches) {
    BamRecord source = makeRecord(roundTripFields(concat({NM, BD})));
    BAMRead read(source, nullptr, false);
    // The sequence is fetched before the record grows, so the read has pointers in use that must
    // be set again afterwards.
    read.getSeq();
    read.addDefaultIndelQuals();
    EXPECT_EQ(std::string(read.getBaseInsertionQual()), std::string(25, 'N'));
    EXPECT_EQ(std::string(read.getBaseDeletionQual()), std::string(25, 'B'));
    // Name, bases, qualities and CIGAR are stored in the record's data, so each is read again
    // after the append to show that it still points at valid bytes.
    EXPECT_EQ(std::string(read.name), "pair/1");
    EXPECT_EQ(std::string(read.getSeq(), 25), basesOf(source));
    EXPECT_EQ(std::vector<uint8_t>(read.getQual(), read.getQual() + 25), qualsOf(source));
    EXPECT_EQ(readCigarToString(read), "3S10M2I5M1D5M");
    EXPECT_EQ(auxSummary(read.record), "NM:i:3 BD:Z:" + std::string(25, 'B') + " BI:Z:" + std::string(25, 'N'));
}

// --- Program bits and contig names ------------------------------------------------

struct MalformedCase {
    const char* name;
    int32_t tid, pos;
    uint16_t flag;
    std::string cigar;
    bool withGroup;
    bool malformed;
    const char* contig;
    const char* mateContig;
};

class ReadMalformedTest : public testing::TestWithParam<MalformedCase> {};

TEST_P(ReadMalformedTest, BitsAndNames) {
    const MalformedCase& c = GetParam();
    // The read gets a pointer to a read group of this header, so the header is declared before the
    // read and outlives it.
    FakeInputs inputs({sortedHeader("@SQ\tSN:chr1\tLN:1000\n@SQ\tSN:chr2\tLN:500\n@RG\tID:a\tSM:s1\n")});
    BAMHeader header(inputs.list, {});
    BamRecord r = makeRecord([&](RecordFields& f) {
        f.tid = c.tid;
        f.pos = c.pos;
        f.flag = c.flag;
        f.cigar = c.cigar;
        f.bases = someBases(10);
        f.mateTid = 1;
    });
    BAMRead read(r, c.withGroup ? &header.readGroups[0] : nullptr, false);
    EXPECT_EQ((read.flagBits & READ_BITS_MALFORMED) != 0, c.malformed);
    // The program bits sit above the 16 bits of the BAM flag.
    EXPECT_EQ(read.flagWord() >> 16, read.flagBits);
    if (c.contig) {
        EXPECT_STREQ(read.contigName(), c.contig);
    } else {
        EXPECT_EQ(read.contigName(), nullptr);
    }
    if (c.mateContig) {
        EXPECT_STREQ(read.mateContigName(), c.mateContig);
    } else {
        EXPECT_EQ(read.mateContigName(), nullptr);
    }
}

// chr2 is 500 long: a 10M read at 490 ends exactly at 500 and is accepted, while one at 491 ends
// at 501 and is malformed. Without a read group the read is malformed and neither contig name can
// be given. The unmapped read has tid -1 and so no contig name, but is not malformed. A tid of 5
// is outside the two contigs, so its name is null while the mate's name is still found.
INSTANTIATE_TEST_SUITE_P(
    Read, ReadMalformedTest,
    testing::Values(MalformedCase{"InsideContig", 0, 100, 0, "10M", true, false, "chr1", "chr2"},
                    MalformedCase{"EndAtContigEnd", 1, 490, 0, "10M", true, false, "chr2", "chr2"},
                    MalformedCase{"EndPastContig", 1, 491, 0, "10M", true, true, "chr2", "chr2"},
                    MalformedCase{"NoReadGroup", 0, 100, 0, "10M", false, true, nullptr, nullptr},
                    MalformedCase{"Unmapped", -1, -1, 0x4, "", true, false, nullptr, "chr2"},
                    MalformedCase{"TidOutsideTable", 5, 100, 0, "10M", true, true, nullptr, "chr2"}),
    [](const testing::TestParamInfo<MalformedCase>& info) { return std::string(info.param.name); });

TEST(ReadTest, CopySharesPointedToFields) {
    auto read = readOf("3S7M", 50);
    read->getSeq();
    // This copies the Read part alone. Its pointers still lead into the original's buffer, so the
    // copy is usable just as long as the original lives.
    Read copy = *read;
    EXPECT_EQ(copy.name, read->name);
    EXPECT_EQ(copy.getSeq(), read->getSeq());
    EXPECT_EQ(copy.cigar, read->cigar);
    // The clip does not count towards the end: 50 + 7 = 57.
    EXPECT_EQ(copy.end, 57u);
}

}  // namespace
