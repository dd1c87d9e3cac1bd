// The filters' values on hand-built records: the threshold filters' rules,
// edge values, missing annotations and the records they refuse, and the
// branches of the model, evidence and read filters that give fixed values.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FilterTestRecord.h"
#include "algo/onco/filter/RecordValues.h"
#include "algo/onco/filter/TNFilterRegistry.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "support/TestSupport.h"

namespace {

// Runs filters on small hand-built records and compares their predictions with exact values, then
// tests the functions that read numbers from those records. A table row gives a filter key, option
// texts and field texts; the test makes the record, builds the filter and calls predict on it and
// on its clone. An empty expected list means that the filter gives no prediction, which is not the
// same as a list of zeros. The later tests cover records that are refused, the fallback lists for
// missing fields, and agreement of the readers with parseDoubleInRange and parseIntInRange.
struct PredictCase {
    const char* name;
    const char* key;
    // Option names with their values as text; an empty list leaves the filter at its defaults,
    // which many expected values depend on, such as 20 for min_median_base_qual.
    TNFilterOptionValues options;
    // Its length against that of an ALT decides for map_qual whether the allele is a long
    // insertion.
    std::string ref;
    std::vector<std::string> alts;
    // INFO fields as raw VCF text. Some lists start with a value for REF, others hold ALT values
    // only: MBQ "30,19,25" belongs to REF and two ALTs, and TLOD "3,2" to two ALTs.
    FieldTexts info;
    // FORMAT fields of the tumor sample. A field is looked up where it belongs: low_allele_frac
    // gives no prediction when AF stands in INFO instead of here.
    FieldTexts tumor;
    // One value per ALT, REF not counted, or empty when the filter has nothing to judge by. The
    // fixed 0.0 and 1.0 can be compared exactly.
    std::vector<double> expected;
    // FORMAT fields of the normal sample. It comes last and has a default so that rows which need
    // no normal can leave it out.
    FieldTexts normal = {};
};

// Shared by both tables below, which is why their instantiations carry different prefixes.
class FilterPredict : public testing::TestWithParam<PredictCase> {};

// Every row gets the same sequence text and offset, so differences between the results come from
// the record and the options alone.
TEST_P(FilterPredict, GivesOneProbabilityPerAllele) {
    const PredictCase& c = GetParam();
    const FilterTestRecord made("chr1", 99, c.ref, c.alts, c.info, c.tumor, c.normal);
    const std::unique_ptr<TNFilter> filter = buildTestFilter(c.key, c.options);
    EXPECT_EQ(filter->predict(made.record(), "ACGT", 95), c.expected);
    // The clone must carry the option values along. With min_median_base_qual at 30.5 an MBQ of 30
    // fails; a clone that fell back to the default of 20 would let it pass.
    EXPECT_EQ(filter->clone()->predict(made.record(), "ACGT", 95), c.expected);
}

const std::string L6 = "AGGGGGG";  // six bases longer than "A"
// Exactly as many inserted bases as the default long_indel_length, to test the boundary; as REF
// with ALT "A" it makes a deletion of the same size.
const std::string L5 = "AGGGGG";

// With REF 60 and ALT 10 in MMQ, insertions of five or more bases are judged by the 60 and pass,
// while the deletion and the substitution are judged by the 10 and fail the default of 30. Raising
// long_indel_length to 7 puts the six-base insertion back on its own 10. fragment compares the
// distance without sign, so 300,100 and 100,300 are both 200 apart and exceed 150. multiallelic
// counts ALTs with TLOD above 5 / ln 10: 3 and 10 make two, over the default of one, and all three
// ALTs fail together.
INSTANTIATE_TEST_SUITE_P(
    Cases, FilterPredict,
    testing::Values(
        PredictCase{"BaseQualPerAlt", "base_qual", {}, "A", {"C", "G"}, {{"MBQ", "30,19,25"}}, {}, {1.0, 0.0}},
        PredictCase{"BaseQualRefOnly", "base_qual", {}, "A", {"C"}, {{"MBQ", "30"}}, {}, {}},
        PredictCase{"BaseQualLoneDotIsMissing", "base_qual", {}, "A", {"C"}, {{"MBQ", "."}}, {}, {}},
        PredictCase{"BaseQualGivenThreshold",
                    "base_qual",
                    {{"min_median_base_qual", "30.5"}},
                    "A",
                    {"C"},
                    {{"MBQ", "40,30"}},
                    {},
                    {1.0}},
        PredictCase{"FragmentTooFar",
                    "fragment",
                    {{"max_mfrl_diff", "150"}},
                    "A",
                    {"C", "G"},
                    {{"MFRL", "300,100"}},
                    {},
                    {1.0, 1.0}},
        PredictCase{"FragmentClose",
                    "fragment",
                    {{"max_mfrl_diff", "150"}},
                    "A",
                    {"C", "G"},
                    {{"MFRL", "300,200"}},
                    {},
                    {0.0, 0.0}},
        PredictCase{"FragmentEitherOrder",
                    "fragment",
                    {{"max_mfrl_diff", "150"}},
                    "A",
                    {"C"},
                    {{"MFRL", "100,300"}},
                    {},
                    {1.0}},
        PredictCase{"FragmentMissing", "fragment", {}, "A", {"C"}, {}, {}, {}},
        PredictCase{"MapQualLongInsertionUsesRef", "map_qual", {}, "A", {L6}, {{"MMQ", "60,10"}}, {}, {0.0}},
        PredictCase{"MapQualInsertionOfExactlyTheLength", "map_qual", {}, "A", {L5}, {{"MMQ", "60,10"}}, {}, {0.0}},
        PredictCase{"MapQualDeletionUsesItsOwn", "map_qual", {}, L5, {"A"}, {{"MMQ", "60,10"}}, {}, {1.0}},
        PredictCase{"MapQualSubstitution", "map_qual", {}, "A", {"C"}, {{"MMQ", "60,10"}}, {}, {1.0}},
        PredictCase{
            "MapQualSymbolicAltPasses", "map_qual", {}, "A", {"C", "<NON_REF>"}, {{"MMQ", "60,20,20"}}, {}, {1.0, 0.0}},
        PredictCase{"MapQualLongerThreshold",
                    "map_qual",
                    {{"long_indel_length", "7"}},
                    "A",
                    {L6},
                    {{"MMQ", "60,10"}},
                    {},
                    {1.0}},
        PredictCase{"AlleleFractionBelow",
                    "low_allele_frac",
                    {{"min_tumor_af", "0.1"}},
                    "A",
                    {"C", "G"},
                    {},
                    {{"AF", "0.05,0.2"}},
                    {1.0, 0.0}},
        PredictCase{"AlleleFractionDefaultNeverFails", "low_allele_frac", {}, "A", {"C"}, {}, {{"AF", "0"}}, {0.0}},
        PredictCase{"AlleleFractionMissing", "low_allele_frac", {}, "A", {"C"}, {{"AF", "0.01"}}, {}, {}},
        PredictCase{"PositionZeroFails", "position", {}, "A", {"C"}, {{"MPOS", "0"}}, {}, {1.0}},
        PredictCase{"PositionMinusOneNeverFails", "position", {}, "A", {"C"}, {{"MPOS", "-1"}}, {}, {0.0}},
        PredictCase{"PositionOnePasses", "position", {}, "A", {"C"}, {{"MPOS", "1"}}, {}, {0.0}},
        PredictCase{"MultiallelicTwoStrongAlts",
                    "multiallelic",
                    {},
                    "A",
                    {"C", "G", "T"},
                    {{"TLOD", "3,2,10"}},
                    {},
                    {1.0, 1.0, 1.0}},
        PredictCase{"MultiallelicOneStrongAlt", "multiallelic", {}, "A", {"C", "G"}, {{"TLOD", "3,2"}}, {}, {0.0, 0.0}},
        // 5 / ln 10 itself is not above the threshold.
        PredictCase{"MultiallelicAtTheThreshold",
                    "multiallelic",
                    {},
                    "A",
                    {"C", "G"},
                    {{"TLOD", "2.171472409516259,3"}},
                    {},
                    {0.0, 0.0}},
        PredictCase{"ClusteredEventsTooMany", "clustered_events", {}, "A", {"C", "G"}, {{"ECNT", "3"}}, {}, {1.0, 1.0}},
        PredictCase{"ClusteredEventsAtTheMaximum", "clustered_events", {}, "A", {"C"}, {{"ECNT", "2"}}, {}, {0.0}}),
    [](const testing::TestParamInfo<PredictCase>& info) { return std::string(info.param.name); });

// The model, evidence and read filters (with the shared test model).
const FieldTexts GERMLINE_INFO = {{"TLOD", "20"}, {"NLOD", "2"}};
// A balanced call with 20 REF and 20 ALT reads. The cases that use it expect no prediction, so the
// reason has to lie in POPAF, which is missing or extreme, and not in poor tumor evidence.
const FieldTexts GERMLINE_TUMOR = {{"AD", "20,20"}, {"AF", "0.5"}};

// POPAF is a negative log10 frequency, so 0 means that the whole population has the allele and
// germline gives 1.0, while 12 means 1e-12 and gives no prediction. In normal_artifact the tumor
// fraction is 0.5: a normal with 1 ALT read in 51 gives 0.0, and one with 3 in 33 gives 1.0. For
// n_ratio, 3 N bases to 4 ALT reads make 0.75, above 0.5, and 1 to 4 makes 0.25, below it. Without
// ALT reads there is no ratio and no prediction.
INSTANTIATE_TEST_SUITE_P(
    ModelCases, FilterPredict,
    testing::Values(
        PredictCase{"WeakEvidenceWithoutTlod", "weak_evidence", {}, "A", {"C"}, {}, {{"AD", "30,5"}}, {}, {}},
        PredictCase{"WeakEvidenceWithoutAd", "weak_evidence", {}, "A", {"C"}, {{"TLOD", "6"}}, {}, {}, {}},
        PredictCase{
            "ContaminationWithoutTable", "contamination", {}, "A", {"C"}, {{"POPAF", "0.3"}}, {{"AD", "97,3"}}, {}, {}},
        PredictCase{"GermlineRarePopulationAllele",
                    "germline",
                    {},
                    "A",
                    {"C"},
                    {{"TLOD", "20"}, {"POPAF", "12"}},
                    GERMLINE_TUMOR,
                    {},
                    {}},
        PredictCase{"GermlineFixedPopulationAllele",
                    "germline",
                    {},
                    "A",
                    {"C", "G"},
                    {{"TLOD", "20,3"}, {"POPAF", "0,0"}},
                    {{"AD", "20,20,1"}, {"AF", "0.5,0.02"}},
                    {1.0, 1.0},
                    {}},
        PredictCase{"GermlineWithoutPopaf", "germline", {}, "A", {"C"}, GERMLINE_INFO, GERMLINE_TUMOR, {}, {}},
        PredictCase{"GermlineAllZeroDepth",
                    "germline",
                    {},
                    "A",
                    {"C"},
                    {{"TLOD", "1"}, {"POPAF", "2"}},
                    {{"AD", "0,0"}, {"AF", "0"}},
                    {},
                    {}},
        PredictCase{"NormalFarBelowTumor",
                    "normal_artifact",
                    {},
                    "A",
                    {"C", "G"},
                    {{"TLOD", "9,2"}, {"NALOD", "-1,-1"}},
                    {{"AD", "20,20,0"}},
                    {0.0, 0.0},
                    {{"AD", "50,1,0"}}},
        PredictCase{"NormalErrorsUnlikely",
                    "normal_artifact",
                    {},
                    "A",
                    {"C"},
                    {{"TLOD", "9"}, {"NALOD", "-1"}},
                    {{"AD", "20,20"}},
                    {1.0},
                    {{"AD", "30,3"}}},
        PredictCase{"NormalWithoutNalod",
                    "normal_artifact",
                    {},
                    "A",
                    {"C"},
                    {{"TLOD", "9"}},
                    {{"AD", "20,20"}},
                    {},
                    {{"AD", "30,3"}}},
        PredictCase{"PonFlag", "panel_of_normals", {}, "A", {"C", "G"}, {{"PON", ""}}, {}, {1.0, 1.0}, {}},
        PredictCase{"NoPon", "panel_of_normals", {}, "A", {"C"}, {{"TLOD", "5"}}, {}, {}, {}},
        PredictCase{"DuplicateBelowAndAtTheCount",
                    "duplicate",
                    {{"unique_alt_reads", "3"}},
                    "A",
                    {"C", "G"},
                    {{"AS_UNIQ_ALT_READ_COUNT", "2,3"}},
                    {},
                    {1.0, 0.0},
                    {}},
        PredictCase{"DuplicateDefaultNeverFails",
                    "duplicate",
                    {},
                    "A",
                    {"C"},
                    {{"AS_UNIQ_ALT_READ_COUNT", "0"}},
                    {},
                    {0.0},
                    {}},
        PredictCase{"SlippageTwoUnits",
                    "slippage",
                    {},
                    "AA",
                    {"A"},
                    {{"RU", "A"}, {"RPA", "10,12"}},
                    {{"AD", "30,5"}},
                    {0.0},
                    {}},
        PredictCase{"SlippageShortRepeat",
                    "slippage",
                    {},
                    "ACAC",
                    {"AC"},
                    {{"RU", "AC"}, {"RPA", "3,4"}},
                    {{"AD", "30,5"}},
                    {0.0},
                    {}},
        PredictCase{"SlippageOneAdValue",
                    "slippage",
                    {},
                    "AA",
                    {"A"},
                    {{"RU", "A"}, {"RPA", "10,11"}},
                    {{"AD", "30"}},
                    {0.0},
                    {}},
        PredictCase{"SlippageWithoutRu", "slippage", {}, "AA", {"A"}, {{"RPA", "10,11"}}, {{"AD", "30,5"}}, {}, {}},
        PredictCase{"SlippageRateZero",
                    "slippage",
                    {{"slippage_rate", "0"}},
                    "AA",
                    {"A"},
                    {{"RU", "A"}, {"RPA", "10,11"}},
                    {{"AD", "30,5"}},
                    {0.0},
                    {}},
        PredictCase{"NRatioWithoutOption", "n_ratio", {}, "A", {"C"}, {{"NCount", "30"}}, {{"AD", "10,4"}}, {}, {}},
        PredictCase{"NRatioAtOneIsInactive",
                    "n_ratio",
                    {{"max_n_ratio", "1"}},
                    "A",
                    {"C"},
                    {{"NCount", "30"}},
                    {{"AD", "10,4"}},
                    {},
                    {}},
        PredictCase{"NRatioAbove",
                    "n_ratio",
                    {{"max_n_ratio", "0.5"}},
                    "A",
                    {"C"},
                    {{"NCount", "3"}},
                    {{"AD", "10,4"}},
                    {1.0},
                    {}},
        PredictCase{"NRatioBelow",
                    "n_ratio",
                    {{"max_n_ratio", "0.5"}},
                    "A",
                    {"C"},
                    {{"NCount", "1"}},
                    {{"AD", "10,4"}},
                    {0.0},
                    {}},
        PredictCase{"NRatioNoAltReads",
                    "n_ratio",
                    {{"max_n_ratio", "0.5"}},
                    "A",
                    {"C"},
                    {{"NCount", "3"}},
                    {{"AD", "10,0"}},
                    {},
                    {}},
        // The normal's REF reads are no part of the tumor's ratio.
        PredictCase{"NRatioIgnoresTheNormal",
                    "n_ratio",
                    {{"max_n_ratio", "0.5"}},
                    "A",
                    {"C"},
                    {{"NCount", "3"}},
                    {{"AD", "10,4"}},
                    {1.0},
                    {{"AD", "3,0"}}}),
    [](const testing::TestParamInfo<PredictCase>& info) { return std::string(info.param.name); });

// Two kinds of refusal with different exception types: a list whose length does not fit the
// alleles is an InvalidArgument, and a value that is no number is a RuntimeError. Both messages
// end with the chromosome and position, so that the user can find the record.
TEST(ThresholdFilterPredict, RefusesRecordsThatDoNotFitTheirRules) {
    // MFRL must hold a REF and an ALT value, and one alone is refused. base_qual is more lenient:
    // the table above has an MBQ with the REF value only, and that gives an empty prediction.
    const FilterTestRecord singleFragment("chr1", 99, "A", {"C"}, {{"MFRL", "300"}});
    EXPECT_THROW_MSG(buildTestFilter("fragment", {})->predict(singleFragment.record(), "", 0), InvalidArgument,
                     "Invalid VCF format with inconsistent number of fields at chr1:99");
    // Three values where REF and a single ALT call for two; surplus values are refused and not
    // dropped.
    const FilterTestRecord longMapQual("chr1", 99, "A", {"C"}, {{"MMQ", "60,20,20"}});
    EXPECT_THROW_MSG(buildTestFilter("map_qual", {})->predict(longMapQual.record(), "", 0), InvalidArgument,
                     "Invalid VCF format with inconsistent number of fields at chr1:99");
    // The first value reads well. The message quotes the element that failed, x, and not the whole
    // text "30,x".
    const FilterTestRecord badBaseQual("chr2", 7, "A", {"C"}, {{"MBQ", "30,x"}});
    EXPECT_THROW_MSG(buildTestFilter("base_qual", {})->predict(badBaseQual.record(), "", 0), RuntimeError,
                     "TNfilter: invalid MBQ value x at chr2:7");
    // A FORMAT value is refused with the same wording as an INFO value.
    const FilterTestRecord badFraction("chr2", 7, "A", {"C"}, {}, {{"AF", "abc"}});
    EXPECT_THROW_MSG(buildTestFilter("low_allele_frac", {})->predict(badFraction.record(), "", 0), RuntimeError,
                     "TNfilter: invalid AF value abc at chr2:7");
}

// The last argument of each reader is the list to return when the field has no value. A value that
// is present but unreadable is never replaced by that list; it throws.
TEST(RecordValues, ReadNumbersOrGiveTheCallersList) {
    const FilterTestRecord made("chr1", 5, "A", {"C"}, {{"DP", "12,16"}, {"FLAG", ""}, {"X", "1e400"}},
                                {{"AD", "7,5"}, {"AF", "."}});
    const VCFRecord& record = made.record();
    // The readers return as many numbers as the text holds and do not compare the count with the
    // alleles: this record has one ALT and DP still gives two.
    EXPECT_EQ(infoInts(record, "DP", {}), (std::vector<int>{12, 16}));
    EXPECT_EQ(infoDoubles(record, "FLAG", {-1.0}), std::vector<double>{-1.0});
    // Each fallback differs from the others, so a result can only come from the list passed in the
    // same call.
    EXPECT_EQ(infoDoubles(record, "ABSENT", {2.0}), std::vector<double>{2.0});
    EXPECT_EQ(formatInts(record, "tumor", "AD", {}), (std::vector<int>{7, 5}));
    // A lone dot is the VCF sign for a missing value, so it counts as absent and not as text that
    // fails to parse.
    EXPECT_EQ(formatDoubles(record, "tumor", "AF", {0.5}), std::vector<double>{0.5});
    // The record was made without normal fields, so this asks for a sample's value that is not
    // there and gets the fallback, not an exception.
    EXPECT_EQ(formatInts(record, "normal", "AD", {3}), std::vector<int>{3});
    // 1e400 is beyond the largest double, about 1.8e308. It is refused with its text in the
    // message and does not turn into infinity.
    EXPECT_THROW_MSG(infoDoubles(record, "X", {}), RuntimeError, "TNfilter: invalid X value 1e400 at chr1:5");
}

// Every text reads as the general parsers read it: plain decimals, and the
// forms only they take (signs, bases, prefixes, the ends of the types).
TEST(RecordValues, NumbersAreTheGeneralParsersValues) {
    // No expected numbers stand next to the texts, because the parsers called in the loop supply
    // them. The list holds forms on which a separate quick reader could easily differ: a leading
    // zero, hexadecimal, signs and blanks, a bare point, trailing letters, exponents, 2147483647
    // as the largest 32-bit int, values near or under the smallest double, and more digits than a
    // double can keep.
    const char* const texts[] = {"0",
                                 "-0",
                                 "7",
                                 "-12",
                                 "123456789",
                                 "1234567890",
                                 "2147483647",
                                 "010",
                                 "0x1A",
                                 "+5",
                                 " 5",
                                 "5x",
                                 "-",
                                 "0.031",
                                 "-1.08",
                                 ".5",
                                 "-.25",
                                 "1.",
                                 "1e-5",
                                 "2.5E+3",
                                 "0.0",
                                 "-0.0",
                                 "1e-310",
                                 "4.9e-324",
                                 "1e-400",
                                 "1e308",
                                 "inf",
                                 "nan",
                                 "0x1p3",
                                 "12abc",
                                 "0.1000000000000000055511151231257827"};
    for (const char* text : texts) {
        // Quotes around the text make the leading blank of " 5" visible in a failure message.
        SCOPED_TRACE(std::string("text \"") + text + "\"");
        // The text is the sole value of the field, so the lists read below must have exactly one
        // element.
        const FilterTestRecord made("chr1", 5, "A", {"C"}, {{"V", text}});
        double expectedDouble = 0;
        // A result of 0 means that the parser accepted the text. The range from -DBL_MAX to
        // DBL_MAX covers the finite doubles, so infinity lies outside it.
        if (parseDoubleInRange(text, expectedDouble, -DBL_MAX, DBL_MAX) == 0) {
            const std::vector<double> read = infoDoubles(made.record(), "V", {});
            // Fatal, because read[0] is used in the next two checks and an empty list has no such
            // element.
            ASSERT_EQ(read.size(), 1u);
            // Needed beside the comparison of the values, because -0.0 == 0.0 holds and a lost
            // sign on "-0" or "-0.0" would go unnoticed.
            EXPECT_EQ(std::signbit(read[0]), std::signbit(expectedDouble));
            // Exact equality is meant here: the reader must arrive at the same double as the
            // parser, with no allowance for a difference in the last bit.
            EXPECT_EQ(read[0], expectedDouble);
        } else {
            // Refusal has to agree too; a reader that took more forms than the parser would fail
            // here. Only the type is checked, since the message has its own test above.
            EXPECT_THROW(infoDoubles(made.record(), "V", {}), RuntimeError);
        }
        // The int check runs on the same record whatever the double check found, because a text
        // may be a good double and no int, or fit both.
        int32_t expectedInt = 0;
        // The bounds are the full range of int32_t, so a refusal is due to the form of the text or
        // to a number that does not fit the type.
        if (parseIntInRange(text, expectedInt, INT32_MIN, INT32_MAX) == 0) {
            EXPECT_EQ(infoInts(made.record(), "V", {}), std::vector<int>{expectedInt});
        } else {
            EXPECT_THROW(infoInts(made.record(), "V", {}), RuntimeError);
        }
    }
}

}  // namespace
