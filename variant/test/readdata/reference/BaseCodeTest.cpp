/*
 * Checks the base tables by running strings through them: the complement cases through three
 * functions that must agree, the code cases through direct lookups. Each case points to its table,
 * so shared tables and tables built here at compile time go through the same test bodies. The
 * inputs mix known letters, lower case and bytes that are no base, which shows what a table does
 * with a byte it doesn't know.
 */
#include "readdata/reference/BaseCode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Every letter the tables know, in both cases, and bytes that are no base
// (a gap, a digit, a blank, a byte above 127).
const std::string IUPAC_UPPER = "=ACMGRSVTWYHKDBN";
const std::string IUPAC_LOWER = "acmgrsvtwyhkdbn";
const std::string OTHER = ".5 *\xe9";

// `out` is as long as `in`, since each byte gives exactly one byte, known or not.
struct ComplementCase {
    const char* name;
    const BaseTable* table;
    std::string in;
    std::string out;  // the reverse complement of `in`
};

// These three differ in what an unknown byte gives: itself, '-' or '='. Only the middle one knows
// lower-case letters; to the other two they are unknown bytes.
constexpr BaseTable ACGT_KEPT = makeComplementTable(BASE_CODE_LETTERS, LetterCase::UPPER, KEEP_BYTE);
constexpr BaseTable ACGTN_EITHER_DASH = makeComplementTable("ACGTN", LetterCase::EITHER, '-');
constexpr BaseTable IUPAC_UPPER_EQUALS = makeComplementTable(BASE_LETTERS, LetterCase::UPPER, '=');

// In KeptOthersStay the input ends in byte 0xe9, which comes out first and unchanged, while the
// leading ACGTN comes out last as NACGT.
const ComplementCase COMPLEMENT_CASES[] = {
    {"SharedEveryCode", &BASE_COMPLEMENTS, IUPAC_UPPER, "NVHMDRSABWYCKGT="},
    {"SharedLowerCaseGivesUpper", &BASE_COMPLEMENTS, IUPAC_LOWER, "NVHMDRSABWYCKGT"},
    {"SharedOthersGiveN", &BASE_COMPLEMENTS, OTHER, "NNNNN"},
    {"SharedEmpty", &BASE_COMPLEMENTS, "", ""},
    {"KeptOthersStay", &ACGT_KEPT, "ACGTNacgt" + OTHER, "\xe9* 5.tgcaNACGT"},
    {"KeptIupacStays", &ACGT_KEPT, "RYMK", "KMYR"},
    {"EitherCaseAcgtn", &ACGTN_EITHER_DASH, "aCgTnN", "NNACGT"},
    {"EitherCaseOthersGiveTheirByte", &ACGTN_EITHER_DASH, "RD=" + OTHER, "--------"},
    {"UpperOnlyLowerIsOther", &IUPAC_UPPER_EQUALS, "acgtRY", "RY===="},
};

class ReverseComplement : public testing::TestWithParam<ComplementCase> {};

TEST_P(ReverseComplement, ReadsBackwardsThroughTheTable) {
    const ComplementCase& c = GetParam();
    EXPECT_EQ(reverseComplemented(c.in, *c.table), c.out);
    std::string into(c.in.size(), '\0');
    reverseComplementInto(into.data(), c.in.data(), c.in.size(), *c.table);
    EXPECT_EQ(into, c.out);
    // Base by base: letter i gives output letter n - 1 - i.
    for (size_t i = 0; i < c.in.size(); ++i)
        EXPECT_EQ(baseComplement(c.in[i], *c.table), c.out[c.in.size() - 1 - i]) << i;
}

INSTANTIATE_TEST_SUITE_P(Tables, ReverseComplement, testing::ValuesIn(COMPLEMENT_CASES),
                         [](const testing::TestParamInfo<ComplementCase>& info) { return std::string(info.param.name); });

struct CodeCase {
    const char* name;
    const BaseTable* table;
    std::string in;
    std::vector<int> codes;
};

// A letter's code is its place in the string given, so N is 4 and D is 5; 78 is the code for all
// other bytes.
constexpr BaseTable ACGTND_EITHER = makeBaseCodeTable("ACGTND", LetterCase::EITHER, 78);

const CodeCase CODE_CASES[] = {
    {"BaseCodesEitherCase", &BASE_CODES, "ACGTacgt", {0, 1, 2, 3, 0, 1, 2, 3}},
    {"BaseCodesNoBase", &BASE_CODES, "NnRD=" + OTHER, {4, 4, 4, 4, 4, 4, 4, 4, 4, 4}},
    {"UpperCaseOnly", &BASE_CODES_UPPER_CASE, "ACGTacgtN", {0, 1, 2, 3, 4, 4, 4, 4, 4}},
    {"BamCodes", &BAM_BASE_CODES, "=ACMGRSVTWYHKDBN", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
    {"BamCodesLowerCase", &BAM_BASE_CODES, "acgtnry", {1, 2, 4, 8, 15, 5, 10}},
    {"BamCodesOthersAreN", &BAM_BASE_CODES, OTHER, {15, 15, 15, 15, 15}},
    // The code of each letter's complement: A T, C G, M K, = =, lower case too.
    {"BamComplementCodes", &BAM_COMPLEMENT_CODES, "ACGTMK=acgtn", {8, 4, 2, 1, 12, 3, 0, 8, 4, 2, 1, 15}},
    {"BamComplementCodesOthersAreN", &BAM_COMPLEMENT_CODES, OTHER, {15, 15, 15, 15, 15}},
    {"OwnLettersAndOther", &ACGTND_EITHER, "ACGTNDdnR\xe9", {0, 1, 2, 3, 4, 5, 5, 4, 78, 78}},
};

class BaseCodes : public testing::TestWithParam<CodeCase> {};

TEST_P(BaseCodes, CodeOfEveryByte) {
    const CodeCase& c = GetParam();
    std::vector<int> got;
    // Without the cast, 0xe9 would be a negative index where char is signed.
    for (const char letter : c.in) got.push_back((*c.table)[static_cast<unsigned char>(letter)]);
    EXPECT_EQ(got, c.codes);
}

INSTANTIATE_TEST_SUITE_P(Tables, BaseCodes, testing::ValuesIn(CODE_CASES),
                         [](const testing::TestParamInfo<CodeCase>& info) { return std::string(info.param.name); });

TEST(BaseCodes, CodeFunctions) {
    for (const char letter : std::string("ACGTacgtNx\xe9"))
        EXPECT_EQ(baseCode(letter), BASE_CODES[static_cast<unsigned char>(letter)]) << letter;
    // Codes 0 to 3 pair up as 3 - code, A with T and C with G; 4, no base, stays 4.
    const int complements[] = {3, 2, 1, 0, 4};
    for (int code = 0; code <= 4; ++code) EXPECT_EQ(complementBaseCode(code), complements[code]) << code;
}

}  // namespace
