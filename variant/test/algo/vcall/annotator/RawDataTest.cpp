// Raw annotation data: one table of texts fed in and the text printed.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "algo/vcall/annotator/RawData.h"

namespace {

enum class Kind { Median, Sum, AlleleSum };

// One text given to accumulate, with the result it should return.
struct Feed {
    std::string text;
    bool accepted = true;
    // Indexed by printed allele; each entry names the text field to read, and -1 means none. The
    // default is a single allele fed by field 0.
    std::vector<int32_t> alleleMap = {0};
};

struct RawCase {
    std::string name;
    Kind kind;
    std::vector<Feed> feeds;
    std::optional<std::string> printed;  // none: print reports nothing
    // Number of values per allele. Only the AlleleSum kind uses it.
    int32_t dim = 1;
};

std::unique_ptr<Annotator::RawData> make(Kind kind, int32_t dim) {
    switch (kind) {
        case Kind::Median:
            return newMedianRawData("KEY");
        case Kind::Sum:
            return std::make_unique<SumRawData>("KEY");
        case Kind::AlleleSum:
            // Leaves the switch for the return below it, so the function returns an object on
            // every path.
            break;
    }
    return std::make_unique<ASSumRawData<double>>("KEY", dim);
}

class RawDataTest : public testing::TestWithParam<RawCase> {};

TEST_P(RawDataTest, MergesAndPrints) {
    const RawCase& c = GetParam();
    const auto data = make(c.kind, c.dim);
    // A rejected text does not end the case: later texts go into the same object, so the printed
    // result also shows what a rejection left behind.
    for (const Feed& f : c.feeds)
        EXPECT_EQ(data->accumulate(f.alleleMap, f.text.data(), f.text.size()), f.accepted) << "text " << f.text;
    // The markers prove that print leaves both arguments untouched when it returns false.
    std::string key = "unchanged", text = "unchanged";
    EXPECT_EQ(data->print(key, text), c.printed.has_value());
    EXPECT_EQ(key, c.printed ? "KEY" : "unchanged");
    EXPECT_EQ(text, c.printed.value_or("unchanged"));

    // After a reset the object must again report nothing, whatever it was fed before.
    data->reset();
    EXPECT_FALSE(data->print(key, text));
}

// Three alleles fed from two fields, the middle one from none: "5|7" and then "1|2" add up to 6, 0
// and 9.
const std::vector<int32_t> GAP_MAP = {0, -1, 1};

// A sum prints as an integer only while its texts consist of digits, so "-7" gives -7.000 and 12
// with 3.5 gives 15.500. The median takes the upper middle: of 1, 2, 3, 4 it is 3, and one
// fractional text makes the output fractional. An empty text counts as 0 for the median but adds
// nothing to a sum. For allele sums, a bad field keeps the values read before it, while a map of
// another size is refused whole and leaves 1 and 2 as they were.
INSTANTIATE_TEST_SUITE_P(
    Texts, RawDataTest,
    testing::Values(
        RawCase{"SumOfIntegers", Kind::Sum, {{"12"}, {"30"}}, "42"},
        RawCase{"SumWithAFraction", Kind::Sum, {{"12"}, {"3.5"}}, "15.500"},
        RawCase{"SumSeven", Kind::Sum, {{"7"}}, "7"}, RawCase{"SumMinusSignIsNoDigit", Kind::Sum, {{"-7"}}, "-7.000"},
        RawCase{"SumSevenPointZero", Kind::Sum, {{"7.0"}}, "7.000"},
        RawCase{"SumRejectsTrailingText", Kind::Sum, {{"5"}, {"12abc", false}}, "5"},
        RawCase{"SumOfNothingParsable", Kind::Sum, {{"12abc", false}}, std::nullopt},
        RawCase{"SumOfEmptyTexts", Kind::Sum, {{""}, {""}}, std::nullopt},
        RawCase{"SumPastThirtyTwoBits", Kind::Sum, {{"1500000000"}, {"1500000000"}}, "3000000000"},
        RawCase{"SumThreeBillion", Kind::Sum, {{"3000000000"}}, "3000000000"},
        RawCase{"SumLongFloatUncut", Kind::Sum, {{"123456789012345.5"}}, "123456789012345.500"},
        RawCase{"SumLeadingSpaceIsNoDigit", Kind::Sum, {{" 12"}}, "12.000"},
        RawCase{"SumTrailingSpaceRejected", Kind::Sum, {{"12 ", false}}, std::nullopt},
        RawCase{"SumExponent", Kind::Sum, {{"1e3"}}, "1000.000"},
        RawCase{"SumNoHexOrInfinity", Kind::Sum, {{"0x10", false}, {"inf", false}, {"1"}}, "1"},
        RawCase{"MedianOfThree", Kind::Median, {{"4"}, {"9"}, {"7"}}, "7"},
        RawCase{"MedianUpperMiddleOfTwo", Kind::Median, {{"4"}, {"9"}}, "9"},
        RawCase{"MedianUpperMiddleOfFour", Kind::Median, {{"1"}, {"2"}, {"3"}, {"4"}}, "3"},
        RawCase{"MedianFloatFormSticks", Kind::Median, {{"1.5"}, {"2"}, {"3"}}, "2.000"},
        RawCase{"MedianOfEmptyText", Kind::Median, {{""}}, "0"},
        RawCase{"MedianPastThirtyTwoBits", Kind::Median, {{"3000000000"}}, "3000000000"},
        RawCase{"AlleleSumPerAllele", Kind::AlleleSum, {{"100|3600|0", true, {0, 1, 2}}}, "100.000|3600.000|0.000"},
        RawCase{"AlleleSumThroughMap",
                Kind::AlleleSum,
                {{"5|7", true, GAP_MAP}, {"1|2", true, GAP_MAP}},
                "6.000|0.000|9.000"},
        RawCase{"AlleleSumTwoValuesForOne", Kind::AlleleSum, {{"5,6|7", false, {0, 1}}}, "5.000|0.000"},
        RawCase{"AlleleSumLongValueUncut", Kind::AlleleSum, {{"12345678901234.5"}}, "12345678901234.500"},
        RawCase{"AlleleSumTwoPerAllele", Kind::AlleleSum, {{"1,2|3,4", true, {1, 0}}}, "3.000,4.000|1.000,2.000", 2},
        RawCase{"AlleleSumEmptyPieceIsZero", Kind::AlleleSum, {{"5,", true, {0}}}, "5.000,0.000", 2},
        RawCase{"AlleleSumEmptyFieldHasNoPiece", Kind::AlleleSum, {{"|3", false, {0, 1}}}, "0.000|0.000"},
        RawCase{"AlleleSumTooFewFields", Kind::AlleleSum, {{"1|2", false, {0, 1, 2}}}, "1.000|2.000|0.000"},
        RawCase{"AlleleSumEmptyText", Kind::AlleleSum, {{"", false, {0}}}, std::nullopt},
        RawCase{"AlleleSumOtherMapSize",
                Kind::AlleleSum,
                {{"1|2", true, {0, 1}}, {"1|2|3", false, {0, 1, 2}}},
                "1.000|2.000"}),
    [](const testing::TestParamInfo<RawCase>& info) { return info.param.name; });

}  // namespace
