/*
 * Checks how command-line texts are turned into typed fields. A field is bound under an option
 * name, find returns its binding, and assign parses a text into the field or returns a fault
 * message. An empty message means the value was taken; otherwise the field keeps its old value.
 * The first part runs a table of single assignments on fresh fields, the rest covers the settings
 * chained after bind, the specs list and repeated options.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/OptionBinding.h"

namespace {

// One field of each form, bound once; `value` reads the field of a binding back as text.
struct BindingFields {
    // The fields start with recognisable values, so a refused text that still changed its field
    // would show.
    int32_t qual = 7;
    int64_t count = 7;
    uint8_t small = 7;
    double fraction = 0.5;
    double any = 0.5;
    bool flag = false;
    int mode = 0;
    std::vector<std::string> names;
    std::string text = "keep";
    // Two defaults, so that replacing the list and extending it give different results.
    std::vector<int32_t> sizes{10, 25};

    // The bindings write to the fields above long after bind has returned, so they depend on this
    // very object staying in place.
    OptionBindings bindings;

    BindingFields() {
        bindings.bind("qual", qual, Range{0, 255});
        // No range is given here, so the limits of the type apply: 64 bits for count, and 0 to 255
        // for small.
        bindings.bind("count", count);
        bindings.bind("small", small);
        bindings.bind("fraction", fraction, RealRange{0, 1});
        bindings.bind("any", any);
        bindings.bind("flag", flag);
        bindings.bind("mode", mode, Choices<int>{{"least", 1}, {"most", 2}});
        bindings.bind("names", names);
        bindings.bind("text", text);
        bindings.bindExtensible("sizes", sizes, Range{1, 99});
    }

    // std::to_string writes doubles with six decimals, which is why the cases expect texts such as
    // "1.000000".
    std::string value(const std::string& option) const {
        if (option == "qual") return std::to_string(qual);
        if (option == "count") return std::to_string(count);
        if (option == "small") return std::to_string(small);
        if (option == "fraction") return std::to_string(fraction);
        if (option == "any") return std::to_string(any);
        if (option == "flag") return flag ? "true" : "false";
        if (option == "mode") return std::to_string(mode);
        if (option == "text") return text;
        // The brackets make empty items visible: "a,,b" reads back as [a][][b], and an empty list
        // as an empty text.
        std::string joined;
        if (option == "sizes") {
            for (int32_t size : sizes) joined += "[" + std::to_string(size) + "]";
            return joined;
        }
        // Reached for names, and for any option name not handled above.
        for (const std::string& name : names) joined += "[" + name + "]";
        return joined;
    }
};

// One text given to one option, with the state of the field and the message expected afterwards.
struct BindingCase {
    const char* name;
    const char* option;
    const char* text;    // null: given without a value
    std::string stored;  // the field afterwards (its old value when refused)
    std::string fault;   // "" when taken
};

class OptionBindingValue : public testing::TestWithParam<BindingCase> {};

TEST_P(OptionBindingValue, TakesOrRefusesWithOneText) {
    const BindingCase& c = GetParam();
    // Each case binds its own set of fields, so no assignment carries over to the next.
    BindingFields fields;
    const OptionBinding* binding = fields.bindings.find(c.option);
    // An ASSERT, as the binding is dereferenced on the next line.
    ASSERT_NE(binding, nullptr);
    // "Probe" is the name of the owner, which heads each fault message.
    EXPECT_EQ(binding->assign("Probe", c.text), c.fault);
    EXPECT_EQ(fields.value(c.option), c.stored);
}

// Numbers are read as decimal only: "017" is 17 and "010" is 10, while "0x10" is refused, also for
// real numbers, where strtod would accept it. The whole text has to be a number, so "12abc" and "
// 5" fail, and "1e400" fails because it overflows to infinity. A missing value is reported like an
// empty one, but sets a flag to true. An extensible list is replaced by "30,040" and extended by
// "+30"; one bad item refuses the whole text, so "30,100" does not leave the 30 behind.
INSTANTIATE_TEST_SUITE_P(
    Forms, OptionBindingValue,
    testing::Values(BindingCase{"WholeInRange", "qual", "255", "255", ""},
                    BindingCase{"WholeWithSign", "qual", "+3", "3", ""},
                    BindingCase{"WholeIsDecimalNotOctal", "qual", "017", "17", ""},
                    BindingCase{"WholeHexIsNoNumber", "qual", "0x10", "7",
                                "Error: Probe: invalid qual value \"0x10\", a whole number from 0 to 255 expected"},
                    BindingCase{"WholeAboveRange", "qual", "256", "7",
                                "Error: Probe: invalid qual value \"256\", a whole number from 0 to 255 expected"},
                    BindingCase{"WholeTrailingText", "qual", "12abc", "7",
                                "Error: Probe: invalid qual value \"12abc\", a whole number from 0 to 255 expected"},
                    BindingCase{"WholeEmpty", "qual", "", "7",
                                "Error: Probe: invalid qual value \"\", a whole number from 0 to 255 expected"},
                    BindingCase{"WholeLeadingBlank", "qual", " 5", "7",
                                "Error: Probe: invalid qual value \" 5\", a whole number from 0 to 255 expected"},
                    BindingCase{"WholeFloatText", "qual", "1e2", "7",
                                "Error: Probe: invalid qual value \"1e2\", a whole number from 0 to 255 expected"},
                    BindingCase{"WholeMissingValue", "qual", nullptr, "7",
                                "Error: Probe: invalid qual value \"\", a whole number from 0 to 255 expected"},
                    BindingCase{"Whole64Bits", "count", "-9223372036854775808", "-9223372036854775808", ""},
                    BindingCase{"WholeBeyond64Bits", "count", "9223372036854775808", "7",
                                "Error: Probe: invalid count value \"9223372036854775808\", a whole number from "
                                "-9223372036854775808 to 9223372036854775807 expected"},
                    BindingCase{"WholeTypeRangeByDefault", "small", "256", "7",
                                "Error: Probe: invalid small value \"256\", a whole number from 0 to 255 expected"},
                    BindingCase{"RealInRange", "fraction", "1", "1.000000", ""},
                    BindingCase{"RealBelowRange", "fraction", "-0.01", "0.500000",
                                "Error: Probe: invalid fraction value \"-0.01\", a number from 0 to 1 expected"},
                    BindingCase{"RealNaN", "any", "nan", "0.500000",
                                "Error: Probe: invalid any value \"nan\", a finite number expected"},
                    BindingCase{"RealInfinity", "any", "inf", "0.500000",
                                "Error: Probe: invalid any value \"inf\", a finite number expected"},
                    BindingCase{"RealOverflow", "any", "1e400", "0.500000",
                                "Error: Probe: invalid any value \"1e400\", a finite number expected"},
                    BindingCase{"RealTrailingText", "any", "2.5x", "0.500000",
                                "Error: Probe: invalid any value \"2.5x\", a finite number expected"},
                    BindingCase{"RealIsDecimalNotOctal", "any", "010", "10.000000", ""},
                    BindingCase{"RealHexIsNoNumber", "any", "0x10", "0.500000",
                                "Error: Probe: invalid any value \"0x10\", a finite number expected"},
                    BindingCase{"RealHexExponent", "any", "0x1p3", "0.500000",
                                "Error: Probe: invalid any value \"0x1p3\", a finite number expected"},
                    BindingCase{"RealExponent", "any", "-2.5e3", "-2500.000000", ""},
                    BindingCase{"FlagWithoutValue", "flag", nullptr, "true", ""},
                    BindingCase{"FlagWord", "flag", "TRUE", "true", ""},
                    BindingCase{"FlagOtherWord", "flag", "yes", "false",
                                "Error: Probe: invalid flag value \"yes\", true or false expected"},
                    BindingCase{"ChoiceWord", "mode", "most", "2", ""},
                    BindingCase{"ChoiceOutsideSet", "mode", "Most", "0",
                                "Error: Probe: invalid mode value \"Most\", one of least, most expected"},
                    BindingCase{"ListItems", "names", "a,,b", "[a][][b]", ""},
                    BindingCase{"ListEmptyAddsNothing", "names", "", "", ""},
                    BindingCase{"Text", "text", "12abc", "12abc", ""},
                    BindingCase{"ExtensibleReplaced", "sizes", "30,040", "[30][40]", ""},
                    BindingCase{"ExtensibleExtended", "sizes", "+30", "[10][25][30]", ""},
                    BindingCase{"ExtensibleEmptyItem", "sizes", "+30,,7", "[10][25]",
                                "Error: Probe: invalid sizes value \"+30,,7\", whole numbers from 1 to 99 "
                                "separated by ',' expected"},
                    BindingCase{"ExtensibleNothingAfterPlus", "sizes", "+", "[10][25]",
                                "Error: Probe: invalid sizes value \"+\", whole numbers from 1 to 99 "
                                "separated by ',' expected"},
                    BindingCase{"ExtensibleEmpty", "sizes", "", "[10][25]",
                                "Error: Probe: invalid sizes value \"\", whole numbers from 1 to 99 "
                                "separated by ',' expected"},
                    BindingCase{"ExtensibleOutOfRange", "sizes", "30,100", "[10][25]",
                                "Error: Probe: invalid sizes value \"30,100\", whole numbers from 1 to 99 "
                                "separated by ',' expected"},
                    BindingCase{"ExtensibleHexIsNoNumber", "sizes", "0x10", "[10][25]",
                                "Error: Probe: invalid sizes value \"0x10\", whole numbers from 1 to 99 "
                                "separated by ',' expected"}),
    [](const testing::TestParamInfo<BindingCase>& info) { return std::string(info.param.name); });

TEST(OptionBinding, OwnFaultTextGivenFlagAndCaseFreeWords) {
    int32_t chunk = 5;
    int policy = 0;
    bool chunkGiven = false;
    OptionBindings bindings;
    // given names a flag to be set once a value is taken, and faultText replaces the standard
    // message. Its outOfRange field tells a valid number outside the range, such as 11, from a
    // text that is no number, such as "x".
    bindings.bind("chunk", chunk, Range{1, 10}).given(chunkGiven).faultText([](const OptionFault& f) {
        return f.owner + ": " + f.option + (f.outOfRange ? " out of range: " : " not a number: ") + f.value;
    });
    // Without ignoreCase the words of a choice have to match exactly, as the refused "Most" in the
    // table above shows.
    bindings.bind("policy", policy, Choices<int>{{"first", 0}, {"last", 1}}).ignoreCase();

    EXPECT_EQ(bindings.find("chunk")->assign("P", "11"), "P: chunk out of range: 11");
    EXPECT_EQ(bindings.find("chunk")->assign("P", "x"), "P: chunk not a number: x");
    // Two refused values must not count as given.
    EXPECT_FALSE(chunkGiven);
    EXPECT_EQ(bindings.find("chunk")->assign("P", "10"), "");
    EXPECT_TRUE(chunkGiven);
    EXPECT_EQ(chunk, 10);
    EXPECT_EQ(bindings.find("policy")->assign("P", "LAST"), "");
    EXPECT_EQ(policy, 1);

    // The specs come in the order of the bind calls, so index 0 is chunk and index 1 is policy.
    const std::vector<OptionSpec> specs = bindings.specs();
    ASSERT_EQ(specs.size(), 2u);
    EXPECT_EQ(specs[0].kind, OptionKind::WHOLE);
    EXPECT_EQ(specs[0].range.high, 10);
    EXPECT_EQ(specs[1].words, (std::vector<std::string>{"first", "last"}));
    // An unknown option gives a null pointer, which callers have to check before they use the
    // binding.
    EXPECT_EQ(bindings.find("nothing"), nullptr);
}

// Two fields receive the same texts, one with keepFirst and one without, so that the difference is
// due to that setting alone.
TEST(OptionBinding, KeepFirstIgnoresLaterOccurrences) {
    int32_t first = 0;
    int32_t last = 0;
    OptionBindings bindings;
    bindings.bind("first", first, Range{0, 10}).keepFirst();
    bindings.bind("last", last, Range{0, 10});
    // A refused value is no value: the next one is still read.
    EXPECT_NE(bindings.find("first")->assign("P", "11"), "");
    // After "3" has been taken, the first field ignores what follows without checking it: even "x"
    // gives no fault. The other field takes "3" and "4", refuses "x" and so ends at 4.
    for (const char* value : {"3", "4", "x"}) {
        EXPECT_EQ(bindings.find("first")->assign("P", value), "") << value;
        // The std::string makes this a comparison of texts; two char pointers would be compared by
        // address.
        EXPECT_EQ(bindings.find("last")->assign("P", value).empty(), value != std::string("x")) << value;
    }
    EXPECT_EQ(first, 3);
    EXPECT_EQ(last, 4);
}

}  // namespace
