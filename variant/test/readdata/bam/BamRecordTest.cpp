/*
 * Checks BAM records and binary headers against hand-worked results, from CIGAR extents and base
 * coding to copying, byte swapping and template lengths. The table-driven tests pair a struct of
 * inputs and expected values with a parameterized fixture, and the name field of the struct
 * becomes part of the test name. Where a full record is needed, makeRecord usually builds it, and
 * cigarText, basesOf, qualsOf and auxSummary turn it back into values that are easy to compare.
 * The header tests hold raw pointers, which releaseRawHeader has to give back.
 */
#include <gtest/gtest.h>

#include "readdata/bam/BamTestRecords.h"
#include "base/Exception.h"
#include "readdata/bam/BamAux.h"
#include "readdata/bam/BamRawHeader.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/bam/BamRecordOrder.h"
#include "support/TestSupport.h"

using namespace bamtest;

namespace {

// --- Alignment end and lengths ------------------------------------------------

struct ExtentCase {
    const char* name;
    const char* cigar;
    int64_t end;  // from pos 100
    int64_t query;
    // Sum of the M, D and N lengths in these cases. It can exceed end - pos: for 5M2B5M it is 10,
    // while the end moves by 8.
    int64_t reference;
};

class CigarExtentTest : public testing::TestWithParam<ExtentCase> {};

// A back step is measured in read bases, not in reference positions. For 5M3D2I4B5M the walk
// stands at 108 after 3D; 4B then takes back 2I and two of the M bases, crossing the deletion on
// the way, which leads to 103, and the last 5M ends at 108.
TEST_P(CigarExtentTest, EndAndLengths) {
    const ExtentCase& c = GetParam();
    std::vector<CigarOp> ops = parseCigar(c.cigar);
    BamRecord r;
    r.pos = 100;
    r.cigarCount = uint16_t(ops.size());
    EXPECT_EQ(bamRecordEnd(r, ops.data()), c.end);
    EXPECT_EQ(queryLength(r, ops.data()), c.query);
    EXPECT_EQ(referenceLength(r, ops.data()), c.reference);
}

INSTANTIATE_TEST_SUITE_P(Cigars, CigarExtentTest,
                         testing::Values(ExtentCase{"Empty", "", 100, 0, 0},
                                         ExtentCase{"Plain", "3S10M2D4M1I2M5H", 118, 20, 18},
                                         ExtentCase{"BackInside", "5M2B5M", 108, 10, 10},
                                         ExtentCase{"BackTrailing", "10M2B", 110, 10, 10},
                                         ExtentCase{"BackLeading", "2B8M", 108, 8, 8},
                                         // The walk back passes an insertion and a deletion before it stops.
                                         ExtentCase{"BackOverIndel", "5M3D2I4B5M", 108, 12, 13},
                                         // A back step longer than the read so far restarts at pos.
                                         ExtentCase{"BackPastStart", "3M5B4M", 104, 7, 7},
                                         ExtentCase{"SkipCountsReference", "4M100N4M", 208, 8, 108}),
                         [](const testing::TestParamInfo<ExtentCase>& info) { return info.param.name; });

// --- Removal of back operations ------------------------------------------------

struct BackOpsCase {
    const char* name;
    const char* cigar;
    std::string bases;
    std::vector<uint8_t> quals;  // empty: absent
    uint16_t flag;
    // 0 when the record was rewritten or needed no change, -1 when its back operations cannot be
    // resolved. The -1 cases keep CIGAR, bases and qualities but come out unmapped.
    int result;
    const char* newCigar;
    std::string newBases;
    std::vector<uint8_t> newQuals;
    bool unmappedAfter;
};

class RemoveBackOpsTest : public testing::TestWithParam<BackOpsCase> {};

// In 5M2B5M the sixth and seventh bases cover the same reference as the fourth and fifth, so ten
// stored bases shrink to eight and the CIGAR becomes 8M. In the case Disagree, T with 13 against G
// with 20 gives G with 7, and A with 14 against C with 5 gives A with 9.
TEST_P(RemoveBackOpsTest, RewritesRecord) {
    const BackOpsCase& c = GetParam();
    RecordFields f;
    f.cigar = c.cigar;
    f.bases = c.bases;
    f.quals = c.quals;
    f.flag = c.flag;
    f.aux = concat({auxText("RG", "grp"), auxInt("NM", 'C', 2)});
    BamRecord r = makeRecord(f);
    EXPECT_EQ(removeBackOps(r), c.result);
    EXPECT_EQ(cigarText(r), c.newCigar);
    EXPECT_EQ(basesOf(r), c.newBases);
    EXPECT_EQ(qualsOf(r), c.newQuals);
    EXPECT_EQ(bool(r.flag & BAM_FUNMAP), c.unmappedAfter);
    // The aux data follows the shorter read and stays whole.
    EXPECT_EQ(auxSummary(r), "RG:Z:grp NM:i:2");
    EXPECT_EQ(size_t(r.dataLength), bamAuxOffset(r) + size_t(r.auxLength));
}

const std::vector<uint8_t> Q10 = {10, 11, 12, 13, 14, 20, 5, 30, 31, 32};

// In OverInsertion, 2B takes back the inserted T and the last base of 3M; the remaining 2M joins
// 5M to 7M. TooLong steps back 6 over a run of 5, and QueryMismatch asks for 14 bases where the
// record has 10.
INSTANTIATE_TEST_SUITE_P(
    Cigars, RemoveBackOpsTest,
    testing::Values(
        // Re-covered bases agree: the higher quality is kept.
        BackOpsCase{
            "Agree", "5M2B5M", "ACGTATAGGC", Q10, 0, 0, "8M", "ACGTAGGC", {10, 11, 12, 20, 14, 30, 31, 32}, false},
        // They differ: the better base wins with the quality difference.
        BackOpsCase{
            "Disagree", "5M2B5M", "ACGTAGCGGC", Q10, 0, 0, "8M", "ACGGAGGC", {10, 11, 12, 7, 9, 30, 31, 32}, false},
        // The back step cuts through the insertion, which is dropped.
        BackOpsCase{"OverInsertion",
                    "3M1I2B5M",
                    "ACGTGTCCA",
                    {10, 11, 12, 13, 20, 21, 22, 23, 24},
                    0,
                    0,
                    "7M",
                    "ACGTCCA",
                    {10, 11, 20, 21, 22, 23, 24},
                    false},
        BackOpsCase{"NoQualities",
                    "5M2B5M",
                    "ACGTATAGGC",
                    {},
                    0,
                    0,
                    "8M",
                    "ACGTAGGC",
                    {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                    false},
        BackOpsCase{"Trailing", "4M2B", "ACGT", {1, 2, 3, 4}, 0, 0, "4M", "ACGT", {1, 2, 3, 4}, false},
        BackOpsCase{
            "NoBackOp", "2S4M", "ACGTAC", {1, 2, 3, 4, 5, 6}, 0, 0, "2S4M", "ACGTAC", {1, 2, 3, 4, 5, 6}, false},
        BackOpsCase{"Leading",
                    "2B8M",
                    "ACGTACGT",
                    {1, 2, 3, 4, 5, 6, 7, 8},
                    0,
                    -1,
                    "2B8M",
                    "ACGTACGT",
                    {1, 2, 3, 4, 5, 6, 7, 8},
                    true},
        BackOpsCase{"TooLong", "5M6B5M", "ACGTAACGTA", Q10, 0, -1, "5M6B5M", "ACGTAACGTA", Q10, true},
        // The bases do not match the CIGAR: nothing is moved.
        BackOpsCase{"QueryMismatch", "5M2B9M", "ACGTAACGTA", Q10, 0, -1, "5M2B9M", "ACGTAACGTA", Q10, true},
        BackOpsCase{"Unmapped", "5M2B5M", "ACGTATAGGC", Q10, BAM_FUNMAP, 0, "5M2B5M", "ACGTATAGGC", Q10, true}),
    [](const testing::TestParamInfo<BackOpsCase>& info) { return info.param.name; });

// --- Base codes ------------------------------------------------------------------

struct SeqCase {
    const char* name;
    std::string text;
    bool reverse;
    // Given to both the encoder and the decoder. It takes effect only together with BAM_FREVERSE:
    // AllCodes has the switch without the flag, ReverseSwitchOff the flag without the switch, and
    // neither text is turned round.
    bool rc;
    std::string stored;   // forward letters of the stored codes
    std::string decoded;  // decodeBamSeq with the same switch
};

class SeqCodingTest : public testing::TestWithParam<SeqCase> {};

// With flag and switch set, the text is stored as its reverse complement and decoding undoes this:
// aacg is stored as CGTT and comes back as AACG, with the lower case lost.
TEST_P(SeqCodingTest, EncodeAndDecode) {
    const SeqCase& c = GetParam();
    BamRecord r = makeRecord([&](RecordFields& f) {
        f.flag = uint16_t(c.reverse ? BAM_FREVERSE : 0);
        // The Ns give the record its readLength and the room for the packed bases, which
        // encodeBamSeq then overwrites in place.
        f.bases = std::string(c.text.size(), 'N');
    });
    encodeBamSeq(r, c.text.c_str(), c.rc);
    EXPECT_EQ(basesOf(r), c.stored);
    std::string out(c.text.size(), '?');
    decodeBamSeq(r, out.data(), c.rc);
    EXPECT_EQ(out, c.decoded);
}

INSTANTIATE_TEST_SUITE_P(Texts, SeqCodingTest,
                         testing::Values(SeqCase{"AllCodes", "=ACMGRSVTWYHKDBN", false, true, "=ACMGRSVTWYHKDBN",
                                                 "=ACMGRSVTWYHKDBN"},
                                         // Soft-masked bases keep their letter; letters outside the alphabet become N.
                                         SeqCase{"LowerCase", "acgtn", false, false, "ACGTN", "ACGTN"},
                                         SeqCase{"Unknown", "AXZ.*", false, false, "ANNNN", "ANNNN"},
                                         SeqCase{"ReverseComplement", "AACC", true, true, "GGTT", "AACC"},
                                         SeqCase{"ReverseLowerCase", "aacg", true, true, "CGTT", "AACG"},
                                         SeqCase{"ReverseSwitchOff", "AACC", true, false, "AACC", "AACC"},
                                         SeqCase{"OddLength", "ACGTA", false, false, "ACGTA", "ACGTA"},
                                         SeqCase{"Ambiguity", "RYKM", true, true, "KMRY", "RYKM"}),
                         [](const testing::TestParamInfo<SeqCase>& info) { return info.param.name; });

// --- Whole record ----------------------------------------------------------------

TEST(BamRecordTest, SetBamRecordLaysOutData) {
    std::vector<CigarOp> cigar = parseCigar("2S3M");
    std::vector<uint8_t> aux = auxText("RG", "g1");
    uint8_t quals[5] = {30, 31, 32, 33, 34};
    BamRecord r;
    ASSERT_EQ(setBamRecord(r, "read1", 5, 0x63, 1, 1000, 1003, 42, 2, cigar.data(), 1, 1200, 250, 5, "ACGTN", quals,
                           int32_t(aux.size()), aux.data()),
              0);
    EXPECT_STREQ(bamName(r), "read1");
    EXPECT_EQ(r.nameLength, 6);
    // Name with its NUL 6, two CIGAR operations of 4 bytes each, five bases packed two to a byte
    // and rounded up to 3, five qualities, then the aux bytes.
    EXPECT_EQ(r.dataLength, 6 + 8 + 3 + 5 + int32_t(aux.size()));
    EXPECT_GE(r.capacity, r.dataLength);
    EXPECT_EQ(r.capacity & (r.capacity - 1), 0) << "capacity is a power of two";
    EXPECT_EQ(r.bin, bamRegionToBin(1000, 1003));
    // In the BAM binning scheme 4681 is the first of the smallest bins, each 16384 bases wide;
    // 1000 >> 14 is 0, so the region lies in that first one.
    EXPECT_EQ(r.bin, 4681 + (1000 >> 14));
    EXPECT_EQ(cigarText(r), "2S3M");
    EXPECT_EQ(basesOf(r), "ACGTN");
    EXPECT_EQ(qualsOf(r), std::vector<uint8_t>(quals, quals + 5));
    EXPECT_EQ(auxSummary(r), "RG:Z:g1");
    // The cached end stays unset although an end was passed in; that argument shows up in the bin.
    EXPECT_EQ(r.end, 0);
    EXPECT_EQ(r.mapq, 42);
    EXPECT_EQ(r.flag, 0x63);
    EXPECT_EQ(r.insertSize, 250);
}

// The stored length counts the NUL, so 254 letters give 255, the largest value that the one-byte
// name length of the BAM format can hold.
TEST(BamRecordTest, ReadNameLengthLimit) {
    std::string longest(254, 'n');
    BamRecord r = makeRecord([&](RecordFields& f) {
        f.name = longest;
        f.bases = "AC";
    });
    EXPECT_EQ(r.nameLength, 255);
    EXPECT_EQ(bamName(r), longest);
    std::string tooLong(255, 'n');
    BamRecord s;
    // The message quotes just the first 40 letters of the name. The length has to be checked
    // before a buffer is attached to the record, as the null data pointer below confirms.
    EXPECT_THROW_MSG(
        (void)setBamRecord(s, tooLong.c_str(), tooLong.size(), 0, 0, 0, 1, 0, 0, nullptr, -1, -1, 0, 0, "", nullptr, 0,
                           nullptr),
        RuntimeError,
        "Error: Read name " + std::string(40, 'n') + "... is too long: 255 characters, at most 254 are allowed\n");
    EXPECT_EQ(s.data, nullptr) << "record untouched";
}

// The two ways to clone a record differ. The duplicate gets a buffer of exactly dataLength bytes
// and a cleared end, while the copy takes the cached end along and keeps a buffer that is large
// enough or gets one of a power-of-two size.
TEST(BamRecordTest, DuplicateAndCopy) {
    BamRecord src = makeRecord([&](RecordFields& f) {
        f.cigar = "4M";
        f.bases = "ACGT";
        f.quals = {1, 2, 3, 4};
        f.aux = auxText("XA", "v");
    });
    src.end = 104;
    std::unique_ptr<BamRecord> dup = duplicateBamRecord(src);
    ASSERT_TRUE(dup);
    EXPECT_EQ(dup->capacity, src.dataLength);
    EXPECT_EQ(dup->end, 0);
    EXPECT_EQ(compareBamRecords(*dup, src, false, 0), 0);
    EXPECT_EQ(std::vector<uint8_t>(dup->data, dup->data + dup->dataLength),
              std::vector<uint8_t>(src.data, src.data + src.dataLength));

    BamRecord big = makeRecord([&](RecordFields& f) { f.bases = std::string(300, 'A'); });
    const int32_t bigCapacity = big.capacity;
    ASSERT_EQ(copyBamRecord(big, src), 0);
    EXPECT_EQ(big.capacity, bigCapacity) << "a large enough buffer is kept";
    EXPECT_EQ(big.end, 104);
    EXPECT_EQ(basesOf(big), "ACGT");
    EXPECT_EQ(auxSummary(big), "XA:Z:v");

    BamRecord small;
    ASSERT_EQ(copyBamRecord(small, src), 0);
    // src holds 18 bytes: 3 for the name, 4 for one operation, 2 for the packed bases, 4 qualities
    // and 5 of aux data. An empty target therefore gets a capacity of 32.
    EXPECT_EQ(uint32_t(small.capacity), roundUpPowerOfTwo(uint32_t(src.dataLength)));
}

// The tags cover two-byte and four-byte integers, text and an array. ZB stands last, so a
// front-to-back search for XI or RG in the swapped data does not have to cross the array, whose
// element count is a multi-byte number too.
TEST(BamRecordTest, SwapEndianTwiceRestores) {
    BamRecord r = makeRecord([&](RecordFields& f) {
        f.cigar = "3M1I";
        f.bases = "ACGT";
        f.aux = concat(
            {auxInt("NM", 's', 3), auxInt("XI", 'i', 0x01020304), auxText("RG", "g"), auxArray("ZB", 'S', {1, 2, 3})});
    });
    std::vector<uint8_t> before(r.data, r.data + r.dataLength);
    swapBamEndian(r, r.dataLength, r.data, false);
    EXPECT_EQ(cigarOpAt(bamCigar(r), 0), __builtin_bswap32(makeCigarOp(3, CIGAR_MATCH)));
    EXPECT_EQ(auxToInt(getAuxTag(r, "XI")), 0x04030201);
    EXPECT_STREQ(auxToString(getAuxTag(r, "RG")), "g");
    swapBamEndian(r, r.dataLength, r.data, true);
    EXPECT_EQ(std::vector<uint8_t>(r.data, r.data + r.dataLength), before);
}

// --- Mates ---------------------------------------------------------------------

TEST(BamRecordTest, SyncMateFlags) {
    uint16_t a = BAM_FUNMAP | BAM_FMREVERSE, b = BAM_FREVERSE | BAM_FMUNMAP;
    syncMateFlags(a, b);
    EXPECT_EQ(a, BAM_FUNMAP | BAM_FMREVERSE);
    EXPECT_EQ(b, BAM_FREVERSE | BAM_FMUNMAP);
    // b is mapped, so a has to lose BAM_FMUNMAP; a is reversed, so b keeps BAM_FMREVERSE. The pair
    // above was consistent already and stays as it was.
    a = BAM_FREVERSE | BAM_FMUNMAP;
    b = BAM_FMREVERSE;
    syncMateFlags(a, b);
    EXPECT_EQ(a, BAM_FREVERSE);
    EXPECT_EQ(b, BAM_FMREVERSE);
}

struct TemplateCase {
    const char* name;
    int32_t tidA;
    uint16_t flagA;
    int64_t startA, endA;
    int32_t tidB;
    uint16_t flagB;
    int64_t startB, endB;
    int64_t expected;
};

class TemplateLengthTest : public testing::TestWithParam<TemplateCase> {};

// The five-prime end is the start of a forward read and end - 1 of a reverse one. The result is B
// minus A, moved one further from zero so that both end bases count: FacingPair gives 299 - 100 +
// 1 = 200, ReverseA 100 - 199 - 1 = -100. Equal ends, different contigs and an unmapped read give
// 0.
TEST_P(TemplateLengthTest, FromFivePrimeEnds) {
    const TemplateCase& c = GetParam();
    EXPECT_EQ(calcTemplateLength(c.tidA, c.flagA, c.startA, c.endA, c.tidB, c.flagB, c.startB, c.endB), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Pairs, TemplateLengthTest,
                         testing::Values(TemplateCase{"ForwardPair", 0, 0, 100, 150, 0, 0, 300, 350, 201},
                                         TemplateCase{"Swapped", 0, 0, 300, 350, 0, 0, 100, 150, -201},
                                         TemplateCase{"ReverseA", 0, BAM_FREVERSE, 150, 200, 0, 0, 100, 150, -100},
                                         TemplateCase{"FacingPair", 0, 0, 100, 150, 0, BAM_FREVERSE, 250, 300, 200},
                                         TemplateCase{"SameFivePrime", 0, 0, 100, 150, 0, 0, 100, 120, 0},
                                         TemplateCase{"OtherContig", 0, 0, 100, 150, 1, 0, 300, 350, 0},
                                         TemplateCase{"UnmappedB", 0, 0, 100, 150, 0, BAM_FUNMAP, 300, 350, 0}),
                         [](const testing::TestParamInfo<TemplateCase>& info) { return info.param.name; });

// From 150, 30M2D20M ends at 202 because the deletion counts, so the five-prime base of a is 201
// and the lengths are -102 and 102. The 50 read bases alone would lead to 199.
TEST(BamRecordTest, PairTemplateLengthUsesCigarEnds) {
    BamRecord a = makeRecord([&](RecordFields& f) {
        f.flag = BAM_FREVERSE;
        f.pos = 150;
        f.cigar = "30M2D20M";
        f.bases = std::string(50, 'A');
    });
    BamRecord b = makeRecord([&](RecordFields& f) {
        f.pos = 100;
        f.cigar = "50M";
        f.bases = std::string(50, 'A');
    });
    a.end = 9999;  // the cached end is not used
    EXPECT_EQ(calcPairTemplateLength(a, b), 100 - 201 - 1);
    EXPECT_EQ(calcPairTemplateLength(b, a), 201 - 100 + 1);
}

// --- Binary header ---------------------------------------------------------------

BamRawHeader* makeRawHeader(std::vector<std::pair<std::string, uint32_t>> targets, const std::string& text) {
    auto* h = new BamRawHeader;
    h->targetCount = int32_t(targets.size());
    // The extra slot keeps the allocation non-empty when there are no targets. These buffers come
    // from calloc and strdup but the struct from new, so releaseRawHeader needs two separate
    // steps.
    h->targetNames = static_cast<char**>(calloc(targets.size() + 1, sizeof(char*)));
    h->targetLengths = static_cast<uint32_t*>(calloc(targets.size() + 1, sizeof(uint32_t)));
    for (size_t i = 0; i < targets.size(); ++i) {
        h->targetNames[i] = strdup(targets[i].first.c_str());
        h->targetLengths[i] = targets[i].second;
    }
    h->text = strdup(text.c_str());
    h->textLength = int32_t(text.size());
    return h;
}

// The buffers go first, since deleting h loses the pointers to them. h itself must come from new.
void releaseRawHeader(BamRawHeader* h) {
    freeBamRawHeader(h);
    delete h;
}

TEST(BamRawHeaderTest, DuplicateCompareFree) {
    BamRawHeader* a = makeRawHeader({{"chr1", 1000}, {"chr2", 500}}, "@HD\tVN:1.5\n");
    BamRawHeader* copy = duplicateBamRawHeader(a);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->targetNames, a->targetNames);
    EXPECT_STREQ(copy->targetNames[1], "chr2");
    EXPECT_EQ(copy->textLength, a->textLength);
    EXPECT_STREQ(copy->text, a->text);
    EXPECT_EQ(compareBamRawHeaders(a, copy), 0);
    EXPECT_EQ(duplicateBamRawHeader(nullptr), nullptr);

    // The target list decides these results. longer differs in the length of chr1, 1001 against
    // 1000; renamed sorts higher because chrX comes after chr2, even though its text is empty;
    // fewer has one target against two.
    BamRawHeader* longer = makeRawHeader({{"chr1", 1001}, {"chr2", 500}}, "different text");
    BamRawHeader* renamed = makeRawHeader({{"chr1", 1000}, {"chrX", 500}}, "");
    BamRawHeader* fewer = makeRawHeader({{"chr1", 1000}}, "");
    BamRawHeader none;
    EXPECT_LT(compareBamRawHeaders(a, longer), 0);
    EXPECT_LT(compareBamRawHeaders(a, renamed), 0);
    EXPECT_GT(compareBamRawHeaders(a, fewer), 0);
    EXPECT_GT(compareBamRawHeaders(a, &none), 0);
    EXPECT_LT(compareBamRawHeaders(&none, a), 0);
    EXPECT_EQ(compareBamRawHeaders(&none, &none), 0);
    for (BamRawHeader* h : {a, copy, longer, renamed, fewer}) releaseRawHeader(h);
    freeBamRawHeader(nullptr);
}

}  // namespace
