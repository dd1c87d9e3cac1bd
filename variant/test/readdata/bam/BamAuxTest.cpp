/*
 * Tests the functions that find, edit, measure, print and compare the auxiliary tags at the end of
 * a BAM record. Most tests place raw tag bytes behind a small fixed record, run one operation and
 * compare a text summary, a return value or the record's lengths. Two kinds of pointer are in
 * play: getAuxTag returns the address of the type byte, which the value getters take, while
 * formatAuxTag and auxTagSize start at the two-letter name two bytes earlier. An edit may move the
 * data, so pointers obtained before it must not be used afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "readdata/bam/BamTestRecords.h"
#include "readdata/bam/BamAux.h"
#include "readdata/bam/BamRecord.h"

using namespace bamtest;

namespace {

// The bytes are stored as given, so damaged blocks can be built as well. The fixed name, bases and
// qualities are the values that expectConsistent looks for after an edit.
BamRecord recordWithAux(const std::vector<uint8_t>& aux) {
    return makeRecord([&](RecordFields& f) {
        f.cigar = "3M";
        f.bases = "ACG";
        f.quals = {20, 21, 22};
        f.aux = aux;
    });
}

// Ties the stored lengths to the computed ones: auxLength must equal the size derived from the
// record, and the aux data must end exactly at dataLength. An edit that moves bytes but forgets
// one of the counters fails here.
void expectConsistent(const BamRecord& r) {
    EXPECT_EQ(size_t(r.auxLength), bamAuxSize(r));
    EXPECT_EQ(size_t(r.dataLength), bamAuxOffset(r) + size_t(r.auxLength));
    EXPECT_LE(r.dataLength, r.capacity);
    // Everything before the aux data is untouched by aux edits.
    EXPECT_STREQ(bamName(r), "r1");
    EXPECT_EQ(basesOf(r), "ACG");
    EXPECT_EQ(qualsOf(r), (std::vector<uint8_t>{20, 21, 22}));
}

// --- Edits -----------------------------------------------------------------------

struct EditCase {
    const char* name;
    std::vector<uint8_t> start;
    // Runs the operation under test and returns its status, which is compared with result.
    std::function<int(BamRecord&)> edit;
    int result;
    // The tags expected afterwards, in storage order and separated by spaces. Integer types of any
    // width show as i.
    std::string after;
};

class AuxEditTest : public testing::TestWithParam<EditCase> {};

TEST_P(AuxEditTest, KeepsLengthsConsistent) {
    const EditCase& c = GetParam();
    BamRecord r = recordWithAux(c.start);
    // The checks below also run for refused edits, so a return of -1 must leave the tags and
    // lengths unchanged.
    EXPECT_EQ(c.edit(r), c.result);
    EXPECT_EQ(auxSummary(r), c.after);
    expectConsistent(r);
}

// Gives a first, a middle and a last tag to edit. They take 7, 4 and 7 bytes, so removing or
// resizing the first two forces the later ones to move.
const std::vector<uint8_t> THREE_TAGS = concat({auxText("RG", "grp"), auxInt("NM", 'C', 2), auxText("XS", "end")});

// The length of a Z value includes its terminating NUL, hence the extra 1.
int updateText(BamRecord& r, const char* name, const std::string& text) {
    return updateAuxTag(r, name, 'Z', text.size() + 1, text.c_str());
}

// For a missing tag the lookup gives null, and deleteAuxTag answers that with -1.
int deleteTag(BamRecord& r, const char* name) {
    return deleteAuxTag(r, getAuxTag(r, name));
}

// Updating keeps a tag at its place whether the value grows, shrinks or changes type, and a tag
// that does not exist yet goes to the end. Appending never looks for an existing tag of the same
// name, so a second RG can arise.
INSTANTIATE_TEST_SUITE_P(
    Edits, AuxEditTest,
    testing::Values(
        EditCase{"AppendToEmpty", {}, [](BamRecord& r) { return appendAuxTag(r, "RG", 'Z', 3, "ab"); }, 0, "RG:Z:ab"},
        EditCase{"AppendKeepsDuplicates", THREE_TAGS,
                 [](BamRecord& r) {
                     // The value is handed over as the four raw bytes of the integer, so its width
                     // must match both the type i and the length 4.
                     int32_t v = -7;
                     return appendAuxTag(r, "RG", 'i', 4, &v);
                 },
                 0, "RG:Z:grp NM:i:2 XS:Z:end RG:i:-7"},
        EditCase{"UpdateLonger", THREE_TAGS, [](BamRecord& r) { return updateText(r, "RG", "a-much-longer-group"); }, 0,
                 "RG:Z:a-much-longer-group NM:i:2 XS:Z:end"},
        EditCase{"UpdateShorter", THREE_TAGS, [](BamRecord& r) { return updateText(r, "RG", "g"); }, 0,
                 "RG:Z:g NM:i:2 XS:Z:end"},
        EditCase{"UpdateChangesType", THREE_TAGS,
                 [](BamRecord& r) {
                     // 70000 does not fit the one-byte value already stored, so the tag grows by
                     // three bytes and XS has to move back by as many.
                     int32_t v = 70000;
                     return updateAuxTag(r, "NM", 'i', 4, &v);
                 },
                 0, "RG:Z:grp NM:i:70000 XS:Z:end"},
        EditCase{"UpdateMissingAppends", THREE_TAGS, [](BamRecord& r) { return updateText(r, "PG", "prog"); }, 0,
                 "RG:Z:grp NM:i:2 XS:Z:end PG:Z:prog"},
        EditCase{"DeleteFirst", THREE_TAGS, [](BamRecord& r) { return deleteTag(r, "RG"); }, 0, "NM:i:2 XS:Z:end"},
        EditCase{"DeleteMiddle", THREE_TAGS, [](BamRecord& r) { return deleteTag(r, "NM"); }, 0, "RG:Z:grp XS:Z:end"},
        EditCase{"DeleteLast", THREE_TAGS, [](BamRecord& r) { return deleteTag(r, "XS"); }, 0, "RG:Z:grp NM:i:2"},
        EditCase{"DeleteMissing", THREE_TAGS, [](BamRecord& r) { return deleteTag(r, "ZZ"); }, -1,
                 "RG:Z:grp NM:i:2 XS:Z:end"},
        // A pointer into the middle of a value is no tag.
        EditCase{"DeleteInsideValue", THREE_TAGS, [](BamRecord& r) { return deleteAuxTag(r, getAuxTag(r, "RG") + 2); },
                 -1, "RG:Z:grp NM:i:2 XS:Z:end"},
        EditCase{"RemovePg", concat({auxText("PG", "p"), auxText("RG", "grp")}),
                 [](BamRecord& r) {
                     // The second call meets a record without PG and must leave it alone. The
                     // lambda returns a fixed 0, so the tag summary is what decides this case.
                     removePgTag(r);
                     removePgTag(r);
                     return 0;
                 },
                 0, "RG:Z:grp"}),
    [](const testing::TestParamInfo<EditCase>& info) { return info.param.name; });

// Shares its suite name with the parameterized tests without a clash, because those are registered
// with the prefix Edits/. In total the loop adds 200 tags with 20700 bytes, so the buffer has to
// grow repeatedly.
TEST(AuxEditTest, GrowthKeepsPowerOfTwoCapacity) {
    BamRecord r = recordWithAux({});
    for (int k = 0; k < 200; ++k) {
        // Gives a different name for each k, so each update appends: k = 25 makes Za, k = 26 makes
        // Ab and k = 199 makes Rh.
        char name[3] = {char('A' + k % 26), char('a' + k / 26), 0};
        ASSERT_EQ(updateText(r, name, std::string(size_t(k), 'x')), 0);
        // A power of two has a single bit set, so 64 & 63 is 0, while 96 & 95 would leave 64.
        ASSERT_EQ(r.capacity & (r.capacity - 1), 0);
    }
    // Za was written at k = 25 with 25 letters and must have survived all later growth.
    EXPECT_EQ(std::string(auxToString(getAuxTag(r, "Za"))), std::string(25, 'x'));
    expectConsistent(r);
}

// --- Damaged aux data ------------------------------------------------------------

struct DamageCase {
    const char* name;
    // One intact tag followed by bytes that do not form a complete tag.
    std::vector<uint8_t> aux;
    const char* intactTag;  // found before the damage
    const char* lostTag;    // behind or inside the damage
};

class AuxDamageTest : public testing::TestWithParam<DamageCase> {};

TEST_P(AuxDamageTest, StaysInsideTheRecord) {
    const DamageCase& c = GetParam();
    BamRecord r = recordWithAux(c.aux);
    std::vector<const uint8_t*> tags;
    // The walk reports the damage with -1 but still hands out the tags it met before it.
    EXPECT_EQ(listAuxTags(r, tags), -1);
    EXPECT_EQ(tags.size(), 1u);
    EXPECT_NE(getAuxTag(r, c.intactTag), nullptr);
    EXPECT_EQ(getAuxTag(r, c.lostTag), nullptr);
    // The update is refused instead of falling back to an append, since a tag written behind the
    // damage could not be reached by a later lookup.
    EXPECT_EQ(updateText(r, c.lostTag, "v"), -1);
    // The intact tag can still be removed; the damaged bytes stay as they are.
    const uint8_t* intact = getAuxTag(r, c.intactTag) - 2;
    // The size has to be taken before the deletion, because the bytes that follow then move into
    // this place. The end pointer keeps the measurement inside the record.
    const size_t intactSize = auxTagSize(intact, r.data + r.dataLength);
    const int32_t before = r.dataLength;
    EXPECT_EQ(deleteTag(r, c.intactTag), 0);
    EXPECT_EQ(r.dataLength, before - int32_t(intactSize));
    // For ShortInteger the block has 10 bytes and the RG tag 5, so the 5 damaged bytes remain.
    EXPECT_EQ(bamAuxSize(r), c.aux.size() - intactSize);
}

// The damage differs in where the walk must stop: text that reaches the end of the block without a
// NUL, an integer with two of its four bytes, an array whose count cannot fit the two bytes behind
// it, and a name with no type byte.
INSTANTIATE_TEST_SUITE_P(
    Blobs, AuxDamageTest,
    testing::Values(DamageCase{"TextWithoutNul", concat({auxInt("NM", 'C', 1), {'X', 'Z', 'Z', 'a', 'b'}}), "NM", "XZ"},
                    DamageCase{"ShortInteger", concat({auxText("RG", "g"), {'X', 'I', 'i', 1, 2}}), "RG", "XI"},
                    DamageCase{"ArrayCountTooLarge",
                               concat({auxInt("NM", 'C', 1), {'X', 'B', 'B', 'i', 0xFF, 0xFF, 0xFF, 0x7F, 1, 0}}), "NM",
                               "XB"},
                    DamageCase{"TrailingBytes", concat({auxText("RG", "g"), {'X', 'Y'}}), "RG", "XY"}),
    [](const testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

TEST(AuxDamageTest, CoreClaimingMoreThanTheData) {
    BamRecord r = recordWithAux(auxText("RG", "g"));
    // The start of the aux data is derived from the lengths in the core, so a wrong read length
    // puts it beyond the end of the data.
    r.readLength = 100;  // bases and qualities would run past dataLength
    EXPECT_EQ(bamAuxSize(r), 0u);
    EXPECT_EQ(getAuxTag(r, "RG"), nullptr);
    std::vector<const uint8_t*> tags;
    // The record counts as having no aux data, so the result is 0 and not the -1 given for a
    // broken tag.
    EXPECT_EQ(listAuxTags(r, tags), 0);
    EXPECT_TRUE(tags.empty());
}

// What a reader of the format accepts: known types and array subtypes only,
// every value inside the block; a few stray bytes after the last tag pass.
struct ReadableCase {
    const char* name;
    std::vector<uint8_t> aux;
    // This check is more lenient than listAuxTags about leftovers: RG followed by the two bytes X
    // and Y is readable here, while the same block makes the listing return -1.
    bool readable;
};

class AuxReadableTest : public testing::TestWithParam<ReadableCase> {};

TEST_P(AuxReadableTest, KnownTypesInsideTheBlock) {
    EXPECT_EQ(auxBlockReadable(recordWithAux(GetParam().aux)), GetParam().readable);
}

// Type letters are case-sensitive, so f passes and F does not, and A is valid as a tag type but
// not as an array element type. Empty text and an array of no elements are fine. In
// ArrayPastTheBlock three four-byte elements would need 12 bytes and 4 are there.
INSTANTIATE_TEST_SUITE_P(
    Blobs, AuxReadableTest,
    testing::Values(ReadableCase{"Empty", {}, true},
                    ReadableCase{"EveryType",
                                 concat({auxChar("XA", 'q'),
                                         auxInt("Xc", 'c', -1),
                                         auxInt("XS", 'S', 9),
                                         auxInt("XI", 'I', 7),
                                         auxFloat("Xf", 1.5f),
                                         {'X', 'd', 'd', 0, 0, 0, 0, 0, 0, 0xF8, 0x3F},
                                         auxText("XZ", ""),
                                         auxText("XH", "1F", 'H'),
                                         auxArray("XB", 's', {1, 2}),
                                         auxArray("XE", 'c', {})}),
                                 true},
                    ReadableCase{"TwoStrayBytes", concat({auxText("RG", "g"), {'X', 'Y'}}), true},
                    ReadableCase{"UnknownType", concat({auxText("RG", "g"), {'X', 'Q', 'Q', 'z', 'z'}}), false},
                    ReadableCase{"UpperCaseFloat", {'X', 'F', 'F', 0, 0, 0x80, 0x3F}, false},
                    ReadableCase{"CharacterArray", {'X', 'B', 'B', 'A', 1, 0, 0, 0, 'a'}, false},
                    ReadableCase{"ShortInteger", {'X', 'I', 'i', 1, 2}, false},
                    ReadableCase{"TextWithoutNul", {'X', 'Z', 'Z', 'a', 'b'}, false},
                    ReadableCase{"NegativeArrayCount", {'X', 'B', 'B', 'c', 0xFF, 0xFF, 0xFF, 0xFF}, false},
                    ReadableCase{"ArrayPastTheBlock", {'X', 'B', 'B', 'i', 3, 0, 0, 0, 1, 0, 0, 0}, false}),
    [](const testing::TestParamInfo<ReadableCase>& info) { return info.param.name; });

// --- Getters, text form, comparison -----------------------------------------------

struct ValueCase {
    const char* name;
    std::vector<uint8_t> tag;
    // Stays 0 for types that are not integers, so a caller cannot tell such a tag from a stored
    // zero by this value.
    int64_t asInt;
    std::string text;
};

class AuxValueTest : public testing::TestWithParam<ValueCase> {};

TEST_P(AuxValueTest, GettersAndText) {
    const ValueCase& c = GetParam();
    BamRecord r = recordWithAux(c.tag);
    // The tag's own first two bytes serve as the name to look up. The temporary string lives until
    // the call has returned.
    const uint8_t* v = getAuxTag(r, std::string(c.tag.begin(), c.tag.begin() + 2).c_str());
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(auxToInt(v), c.asInt);
    EXPECT_EQ(formatAuxTag(v - 2), c.text);
    // Too small for any text in the table. As with snprintf, the return value is the full length
    // while the buffer gets a cut, NUL-terminated text: "X1:i:-5" returns 7 and leaves "X1:i:".
    char small[6];
    int n = formatAuxTag(small, sizeof small, v - 2);
    EXPECT_EQ(n, int(c.text.size()));
    EXPECT_EQ(std::string(small), c.text.substr(0, 5));
}

std::vector<uint8_t> doubleTag() {
    std::vector<uint8_t> t{'X', 'D', 'd', 0, 0, 0, 0, 0, 0, 0, 0};
    double d = 2.5;
    // The value starts at offset 3, which need not be aligned for a double, so it is copied as
    // bytes.
    std::memcpy(t.data() + 3, &d, 8);
    return t;
}

// The text form does not keep the integer width, as all six types print as i. 4000000000 exceeds a
// signed 32-bit integer, so auxToInt has to return a wider type. Floating-point values print with
// six decimals, and an array prints a dash in place of its elements.
INSTANTIATE_TEST_SUITE_P(Types, AuxValueTest,
                         testing::Values(ValueCase{"Int8", auxInt("X1", 'c', -5), -5, "X1:i:-5"},
                                         ValueCase{"UInt8", auxInt("X2", 'C', 200), 200, "X2:i:200"},
                                         ValueCase{"Int16", auxInt("X3", 's', -300), -300, "X3:i:-300"},
                                         ValueCase{"UInt16", auxInt("X4", 'S', 65000), 65000, "X4:i:65000"},
                                         ValueCase{"Int32", auxInt("X5", 'i', -70000), -70000, "X5:i:-70000"},
                                         ValueCase{"UInt32", auxInt("X6", 'I', 4000000000LL), 4000000000LL,
                                                   "X6:i:4000000000"},
                                         ValueCase{"Char", auxChar("XT", 'U'), 0, "XT:A:U"},
                                         ValueCase{"Text", auxText("RG", "grp1"), 0, "RG:Z:grp1"},
                                         ValueCase{"Hex", auxText("XH", "1AE3", 'H'), 0, "XH:H:1AE3"},
                                         ValueCase{"Float", auxFloat("XF", 1.5f), 0, "XF:f:1.500000"},
                                         ValueCase{"Double", doubleTag(), 0, "XD:d:2.500000"},
                                         ValueCase{"Array", auxArray("XB", 's', {1, -2, 3}), 0, "XB:B:-"}),
                         [](const testing::TestParamInfo<ValueCase>& info) { return info.param.name; });

TEST(AuxValueTest, TypedGettersRejectOtherTypes) {
    // The d tag comes last so that the tag appended at the end of the test lies directly behind
    // it.
    BamRecord r = recordWithAux(concat({auxFloat("XF", 0.25f), auxChar("XA", 'q'), auxText("RG", "g"), doubleTag()}));
    const uint8_t* f = getAuxTag(r, "XF");
    const uint8_t* a = getAuxTag(r, "XA");
    const uint8_t* z = getAuxTag(r, "RG");
    const uint8_t* d = getAuxTag(r, "XD");
    // 0.25 has an exact binary form, so comparing for equality is sound.
    EXPECT_EQ(auxToFloat(f), 0.25f);
    EXPECT_EQ(auxToFloat(a), 0.0f);
    EXPECT_EQ(auxToDouble(d), 2.5);
    // The getters do not convert between f and d; a float read as a double gives 0.
    EXPECT_EQ(auxToDouble(f), 0.0);
    EXPECT_EQ(auxToChar(a), 'q');
    EXPECT_EQ(auxToChar(z), 0);
    EXPECT_STREQ(auxToString(z), "g");
    // A type that is not text gives null, which differs from the empty string of an empty Z tag.
    EXPECT_EQ(auxToString(a), nullptr);
    EXPECT_EQ(auxToInt(z), 0);
    EXPECT_EQ(auxToInt(nullptr), 0);
    // A tag behind a d tag is still found.
    ASSERT_EQ(appendAuxTag(r, "NM", 'C', 1, "\x04"), 0);
    EXPECT_EQ(auxToInt(getAuxTag(r, "NM")), 4);
}

struct CompareCase {
    const char* name;
    std::vector<uint8_t> a;  // empty: missing
    std::vector<uint8_t> b;
    // Values from -1 to 1 stand for the sign alone; anything beyond that range must be returned
    // exactly.
    int expected;
};

class CompareAuxValuesTest : public testing::TestWithParam<CompareCase> {};

TEST_P(CompareAuxValuesTest, Order) {
    const CompareCase& c = GetParam();
    // Skips the two name bytes, so the function sees the same kind of pointer that getAuxTag
    // returns. An empty vector stands for a missing tag and becomes null.
    const uint8_t* va = c.a.empty() ? nullptr : c.a.data() + 2;
    const uint8_t* vb = c.b.empty() ? nullptr : c.b.data() + 2;
    int r = compareAuxValues(va, vb);
    // Reduces both sides to -1, 0 or 1 before comparing, so the size of the difference does not
    // matter here.
    EXPECT_EQ((r > 0) - (r < 0), c.expected > 0 ? 1 : c.expected < 0 ? -1 : 0);
    if (c.expected < -1 || c.expected > 1) {
        EXPECT_EQ(r, c.expected);
    }
}

// A missing tag sorts before a present one. Integers compare by value across widths, and
// LargeUnsigned has operands 6000000000 apart, more than a 32-bit difference can hold. Characters
// give their code difference, so U against R is 3. Floats and arrays with different contents still
// compare as 0, so a result of 0 does not prove equal values.
INSTANTIATE_TEST_SUITE_P(
    Classes, CompareAuxValuesTest,
    testing::Values(CompareCase{"BothMissing", {}, {}, 0}, CompareCase{"OnlyA", auxText("RG", "a"), {}, 1},
                    CompareCase{"OnlyB", {}, auxText("RG", "a"), -1},
                    CompareCase{"IntAgainstText", auxInt("NM", 'i', 1), auxText("NM", "1"), -4},
                    CompareCase{"IntWidthsMix", auxInt("NM", 'C', 5), auxInt("NM", 's', 5), 0},
                    CompareCase{"IntValues", auxInt("NM", 'c', -3), auxInt("NM", 'I', 3), -1},
                    CompareCase{"LargeUnsigned", auxInt("NM", 'I', 4000000000LL), auxInt("NM", 'i', -2000000000), 1},
                    CompareCase{"Texts", auxText("RG", "abc"), auxText("RG", "abd"), -1},
                    CompareCase{"HexAndText", auxText("RG", "b", 'H'), auxText("RG", "a"), 1},
                    CompareCase{"Chars", auxChar("XT", 'U'), auxChar("XT", 'R'), 3},
                    CompareCase{"FloatsEqual", auxFloat("XF", 1.0f), auxFloat("XF", 2.0f), 0},
                    CompareCase{"ArraysEqual", auxArray("XB", 'i', {1}), auxArray("XB", 'i', {2}), 0}),
    [](const testing::TestParamInfo<CompareCase>& info) { return info.param.name; });

// --- Indel quality trimming -------------------------------------------------------

TEST(TrimIndelQualTagsTest, CutsOnlyIndelQualities) {
    std::vector<uint8_t> plain = concat({auxText("RG", "g"), auxInt("NM", 'C', 1)});
    // An arbitrary start value that shows whether the function writes to newLength.
    size_t newLength = 12345;
    // With neither BI nor BD present the input pointer itself comes back and newLength is not set,
    // so a caller must compare the pointers before relying on the length or freeing the result.
    EXPECT_EQ(trimIndelQualTags(plain.data(), plain.size(), newLength, 1, 1), plain.data());
    EXPECT_EQ(newLength, 12345u);

    std::vector<uint8_t> aux =
        concat({auxText("BI", "ABCDEFGH"), auxText("RG", "g"), auxText("BD", "abc"), auxInt("NM", 'C', 1)});
    // Cuts two characters from the front and one from the back of BI and BD. ABCDEFGH becomes
    // CDEFG, and abc, which has exactly three, becomes empty but keeps its tag.
    uint8_t* out = trimIndelQualTags(aux.data(), aux.size(), newLength, 2, 1);
    ASSERT_NE(out, aux.data());
    // The vector copies the result, so the buffer can be freed before the record is examined. A
    // pointer different from the input is a separate allocation that the caller must release with
    // free.
    BamRecord r = recordWithAux(std::vector<uint8_t>(out, out + newLength));
    free(out);
    EXPECT_EQ(auxSummary(r), "BI:Z:CDEFG RG:Z:g BD:Z: NM:i:1");
    // Both quality tags lose three bytes, which takes the block from 28 to 22.
    EXPECT_EQ(newLength, aux.size() - 3 - 3);
}

}  // namespace
