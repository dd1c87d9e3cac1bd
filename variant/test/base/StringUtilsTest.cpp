/*
 * Checks the string helpers: splitting and joining text, parsing booleans and numbers, and Base64.
 * The tests share no state. Most walk a table of rows, preset the output to a known value, call
 * the helper, then compare both the return code and the output, so a row also shows whether a
 * failed call touches its output. Similar helpers differ on purpose in how they treat empty
 * pieces, duplicate keys and bad numbers, and the rows pin those differences down. Base64 is
 * compared with the openssl command line tool instead of stored results.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/StringUtils.h"
#include "support/TestSupport.h"

namespace {

using Strings = std::vector<std::string>;

// Both splitters drop one empty piece at the very end but keep leading and inner ones: "a,,b,"
// gives a, an empty piece and b, while "," gives a single empty piece. Empty text gives no pieces,
// and an empty separator leaves the text whole.
TEST(Split, ToStringsAndInPlaceAgree) {
    struct Case {
        const char* text;
        const char* separator;
        Strings pieces;
    };
    const Case cases[] = {
        {"a,,b,", ",", {"a", "", "b"}}, {"", ",", {}},         {",", ",", {""}},
        {",a", ",", {"", "a"}},         {"abc", ",", {"abc"}}, {"k1::k2::::k3", "::", {"k1", "k2", "", "k3"}},
        {"a:b", "::", {"a:b"}},         {"a,b", "", {"a,b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " at " + c.separator);
        // The entry already present must survive, because splitToStrings appends to the vector and
        // does not clear it.
        Strings copies = {"kept"};
        splitToStrings(c.text, c.separator, copies);
        Strings expected = c.pieces;
        expected.insert(expected.begin(), "kept");
        EXPECT_EQ(copies, expected);

        // splitInPlace needs a writable copy, as its pieces are null-terminated inside this
        // buffer. The pointers stay valid only as long as the buffer does.
        std::string writable = c.text;
        std::vector<char*> pointers;
        splitInPlace(writable.data(), c.separator, pointers);
        EXPECT_EQ(Strings(pointers.begin(), pointers.end()), c.pieces);
        for (char* p : pointers) {
            EXPECT_GE(p, writable.data());
            // The end itself is allowed, since an empty piece may point at the terminating null.
            EXPECT_LE(p, writable.data() + writable.size());
        }
    }
}

// Unlike the splitters above, splitByChar keeps a trailing empty piece, so "a,b," gives three
// pieces and empty text gives one empty piece.
TEST(Split, ByCharKeepsEveryPiece) {
    struct Case {
        std::string text;
        char separator;
        Strings pieces;
    };
    const Case cases[] = {
        {"a,b,", ',', {"a", "b", ""}},        {"", ',', {""}},       {",a", ',', {"", "a"}},
        {"a b  c", ' ', {"a", "b", "", "c"}}, {"abc", ';', {"abc"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(splitByChar(c.text, c.separator), c.pieces);
    }
}

TEST(Split, PairAtFirstSeparator) {
    std::string key = "old", value = "old";
    splitPair("SM:x:y", ":", key, value);
    EXPECT_EQ(key, "SM");
    EXPECT_EQ(value, "x:y");
    // Without a separator the whole text becomes the key, and the value left over from the
    // previous call must be cleared.
    splitPair("alone", ":", key, value);
    EXPECT_EQ(key, "alone");
    EXPECT_EQ(value, "");
    splitPair("k=>v", "=>", key, value);
    EXPECT_EQ(key, "k");
    EXPECT_EQ(value, "v");
}

TEST(Split, KeyValueMapsAndLists) {
    using Map = std::map<std::string, std::string>;
    Map values = {{"z", "kept"}};
    // New pairs are merged into the existing map, so z stays. For a repeated key the last value
    // wins: x is 1 first, then 3.
    splitKeyValues("x=1,y,x=3", ",", "=", values);
    EXPECT_EQ(values, (Map{{"x", "3"}, {"y", ""}, {"z", "kept"}}));

    Map header;
    // The doubled tab makes an empty piece, which is stored as an empty key with an empty value.
    // Only the first colon splits, so SM keeps "s:1".
    splitKeyValues("ID:rg1\tSM:s:1\t\tPL:ILLUMINA", "\t", ":", header);
    EXPECT_EQ(header, (Map{{"", ""}, {"ID", "rg1"}, {"PL", "ILLUMINA"}, {"SM", "s:1"}}));

    std::vector<std::pair<std::string, std::string>> list;
    // The list form keeps text order and both x entries, which a map cannot.
    splitKeyValueList("x=1;y;x=3", ";", "=", list);
    EXPECT_EQ(list, (std::vector<std::pair<std::string, std::string>>{{"x", "1"}, {"y", ""}, {"x", "3"}}));

    struct Case {
        std::string text;
        Map values;
    };
    // Here the first value of a repeated key wins, so x stays 1, the opposite of splitKeyValues. A
    // trailing '&' adds nothing, but an empty piece in the middle still adds an empty key.
    const Case byChar[] = {
        {"x=1&y&x=3", {{"x", "1"}, {"y", ""}}},
        {"", {}},
        {"a=1&", {{"a", "1"}}},
        {"a=1&&b=c=d", {{"a", "1"}, {"", ""}, {"b", "c=d"}}},
    };
    for (const Case& c : byChar) {
        SCOPED_TRACE(c.text);
        Map got;
        splitKeyValuesByChar(c.text, got, '&', '=');
        EXPECT_EQ(got, c.values);
    }
}

// A separator is added only once the result holds some text, so leading empty strings vanish while
// later ones count: two empties, "c" and an empty give "c:". Joining therefore does not always
// undo a split.
TEST(Join, SeparatorOnlyAfterNonEmptyText) {
    EXPECT_EQ(joinStrings({"", "b"}, ','), "b");
    EXPECT_EQ(joinStrings({"a", "", "c"}, ','), "a,,c");
    EXPECT_EQ(joinStrings({"", "", "c", ""}, ':'), "c:");
    EXPECT_EQ(joinStrings({}, ','), "");
}

// Result codes shared by the parsers below, except parseWholeInt. BAD means no usable value was
// found; CLAMPED means the number did not fit the range or the type.
constexpr int OK = 0, BAD = 22, CLAMPED = 34;

TEST(ParseBool, WholeWordAnyCase) {
    struct Case {
        const char* text;
        int code;
        bool value;
    };
    const Case cases[] = {{"TRUE", OK, true}, {"false", OK, false}, {"FaLsE", OK, false},
                          {"yes", BAD, true}, {"", BAD, true},      {"true ", BAD, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starting from true shows that rejected text leaves the output alone.
        bool out = true;
        EXPECT_EQ(parseBool(c.text, out), c.code);
        EXPECT_EQ(out, c.value);
    }
}

TEST(ParseInt, CodesClampingAndBases) {
    struct Case {
        const char* text;
        int32_t low, high;
        int code;
        int32_t value;  // 777 = unchanged
    };
    constexpr int32_t MIN = INT32_MIN, MAX = INT32_MAX;
    // The prefix picks the base: 0x is hexadecimal and a leading 0 is octal, so "017" is 1*8 + 7 =
    // 15. Leading spaces and trailing junk are accepted, but text with no leading number is BAD.
    const Case cases[] = {
        {"0x1F", MIN, MAX, OK, 31},
        {"0X1f", MIN, MAX, OK, 31},
        {"017", MIN, MAX, OK, 15},
        {"09", MIN, MAX, OK, 0},  // base 8: reading stops at the 9
        {"12abc", MIN, MAX, OK, 12},
        {"  -0x10", MIN, MAX, OK, -16},
        {"abc", MIN, MAX, BAD, 777},
        {"", MIN, MAX, BAD, 777},
        {"+-5", MIN, MAX, BAD, 777},
        {"99999999999", 0, 100, CLAMPED, 100},
        {"-5", 0, 100, CLAMPED, 0},
        {"101", 0, 100, CLAMPED, 100},
        {"100", 0, 100, OK, 100},
        {"99999999999999999999", 0, 100, CLAMPED, 100},
        {"-99999999999999999999", 0, 100, CLAMPED, 0},
        {"3000000000", MIN, MAX, CLAMPED, MAX},  // clamped, not truncated
        {"-3000000000", MIN, MAX, CLAMPED, MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int32_t out = 777;
        EXPECT_EQ(parseIntInRange(c.text, out, c.low, c.high), c.code);
        EXPECT_EQ(out, c.value);
        // parseInt takes no bounds, so only the full-range rows apply to it, and they must give
        // identical results.
        if (c.low == MIN && c.high == MAX) {
            int32_t plain = 777;
            EXPECT_EQ(parseInt(c.text, plain), c.code);
            EXPECT_EQ(plain, c.value);
        }
    }
}

// The strict parser: always base 10, so "010" is 10, with no spaces, no trailing characters and no
// clamping. One past INT32_MAX is refused outright.
TEST(ParseWholeInt, DecimalWholeTextOnly) {
    const struct {
        const char* text;
        bool ok;
        int32_t value;
    } cases[] = {{"0", true, 0},           {"42", true, 42},           {"-7", true, -7},
                 {"+7", true, 7},          {"010", true, 10},          {"2147483647", true, INT32_MAX},
                 {"-2147483648", true, INT32_MIN}, {"2147483648", false, 0}, {"", false, 0},
                 {" 5", false, 0},         {"5 ", false, 0},           {"3x", false, 0},
                 {"0x10", false, 0},       {"-", false, 0}};
    for (const auto& c : cases) {
        int32_t out = -99;
        EXPECT_EQ(parseWholeInt(c.text, out), c.ok) << c.text;
        // A refused text must leave -99 in place; the 0 in those rows is not compared.
        EXPECT_EQ(out, c.ok ? c.value : -99) << c.text;
    }
}

TEST(ParseUInt, CodesAndClamping) {
    struct Case {
        const char* text;
        uint32_t low, high;
        int code;
        uint32_t value;
    };
    // A negative number goes to the upper bound, not to 0, and reports CLAMPED. A value below the
    // range rises to the lower bound: 5 in 10..20 becomes 10.
    const Case cases[] = {
        {"-1", 0, UINT32_MAX, CLAMPED, UINT32_MAX},
        {"4294967295", 0, UINT32_MAX, OK, UINT32_MAX},
        {"4294967296", 0, UINT32_MAX, CLAMPED, UINT32_MAX},
        {"99999999999999999999", 0, UINT32_MAX, CLAMPED, UINT32_MAX},
        {"0x10", 0, UINT32_MAX, OK, 16},
        {"010", 0, UINT32_MAX, OK, 8},
        {"5", 10, 20, CLAMPED, 10},
        {"x", 0, UINT32_MAX, BAD, 777},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t out = 777;
        EXPECT_EQ(parseUIntInRange(c.text, out, c.low, c.high), c.code);
        EXPECT_EQ(out, c.value);
    }
    uint32_t out = 0;
    EXPECT_EQ(parseUInt("-1", out), CLAMPED);
    EXPECT_EQ(out, UINT32_MAX);
}

TEST(ParseLong, CodesAndClamping) {
    struct Case {
        const char* text;
        int64_t low, high;
        int code;
        int64_t value;
    };
    constexpr int64_t MIN = INT64_MIN, MAX = INT64_MAX;
    const Case cases[] = {
        {"9223372036854775807", MIN, MAX, OK, MAX},
        {"9223372036854775808", MIN, MAX, CLAMPED, MAX},
        {"-9223372036854775809", MIN, MAX, CLAMPED, MIN},
        {"0x7fffffffffffffff", MIN, MAX, OK, MAX},
        {"-0777", MIN, MAX, OK, -511},
        {"11", 0, 10, CLAMPED, 10},
        {"-1", 0, 10, CLAMPED, 0},
        {"abc", MIN, MAX, BAD, 0},  // output set to 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Unlike the 32-bit parsers, this one writes its output on BAD too, so the 0 expected for
        // "abc" must replace this 777.
        int64_t out = 777;
        EXPECT_EQ(parseLongInRange(c.text, out, c.low, c.high), c.code);
        EXPECT_EQ(out, c.value);
        if (c.low == MIN && c.high == MAX) {
            int64_t plain = 777;
            EXPECT_EQ(parseLong(c.text, plain), c.code);
            EXPECT_EQ(plain, c.value);
        }
    }
}

TEST(ParseDouble, CodesClampingAndNaN) {
    constexpr double INF = std::numeric_limits<double>::infinity();
    struct Case {
        const char* text;
        double low, high;
        int code;
        double value;
    };
    // "1e-400" is too small for a double and reports CLAMPED even where its result, 0, lies inside
    // the range; with bounds 1..2 it becomes 1. NaN needs its own rejection because it compares
    // false with both bounds.
    const Case cases[] = {
        {"2.5", -DBL_MAX, DBL_MAX, OK, 2.5},
        {"1e400", -DBL_MAX, DBL_MAX, CLAMPED, DBL_MAX},
        {"-1e400", -DBL_MAX, DBL_MAX, CLAMPED, -DBL_MAX},
        {"inf", -DBL_MAX, DBL_MAX, CLAMPED, DBL_MAX},
        {"-inf", -DBL_MAX, DBL_MAX, CLAMPED, -DBL_MAX},
        {"1e-400", -DBL_MAX, DBL_MAX, CLAMPED, 0},
        {"x", -DBL_MAX, DBL_MAX, BAD, 0},
        {"nan", -DBL_MAX, DBL_MAX, BAD, 0},
        {"-NaN", -DBL_MAX, DBL_MAX, BAD, 0},
        {"nan", 0, 1, BAD, 0},
        {"1e400", 0, INF, CLAMPED, INF},
        {"1e-400", 1, 2, CLAMPED, 1},
        {"2.5", 0, 1, CLAMPED, 1},
        {"-0.5", 0, 1, CLAMPED, 0},
        {"0.75xyz", 0, 1, OK, 0.75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        double out = 777;
        EXPECT_EQ(parseDoubleInRange(c.text, out, c.low, c.high), c.code);
        EXPECT_EQ(out, c.value);
        if (c.low == -DBL_MAX && c.high == DBL_MAX) {
            double plain = 777;
            EXPECT_EQ(parseDouble(c.text, plain), c.code);
            EXPECT_EQ(plain, c.value);
        }
    }
}

// Encodes like `openssl base64` (with -A: one line) and decodes its output.
TEST(Base64, MatchesOpensslBothWays) {
    if (!testkit::haveTool("openssl")) FAIL() << "openssl not installed";
    testkit::TempDir dir;
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string noisy(1000, '\0');
    for (char& ch : noisy) ch = static_cast<char>(random());
    std::string allBytes;
    for (int i = 0; i < 256; ++i) allBytes += static_cast<char>(i);
    // Lengths 0 to 3 cover every padding case. 48 bytes encode to exactly one 64-character openssl
    // line, and 49 bytes spill onto a second.
    const std::string inputs[] = {"", "a", "ab", "abc", std::string(48, 'x'), std::string(49, 'y'), allBytes, noisy};
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input.size());
        const std::string path = dir.file("in.bin");
        testkit::writeFile(path, input);
        const auto lines = testkit::runCommand("openssl base64 -in '" + path + "'");
        const auto single = testkit::runCommand("openssl base64 -A -in '" + path + "'");
        ASSERT_EQ(lines.status, 0);
        ASSERT_EQ(single.status, 0);

        EXPECT_EQ(base64Encode(input.data(), static_cast<uint32_t>(input.size()), false), lines.output);
        EXPECT_EQ(base64Encode(input.data(), static_cast<uint32_t>(input.size()), true), single.output);

        for (const std::string& text : {lines.output, single.output}) {
            std::vector<uint8_t> decoded;
            const int n = base64Decode(text, decoded);
            // The buffer is sized to the text, not to the data: "abc" encodes to 4 characters, so
            // decoded has 4 entries but only the first 3, the returned count, are real.
            EXPECT_EQ(decoded.size(), text.size());
            // Must stop the test on a mismatch, because the next line uses n as an iterator
            // offset.
            ASSERT_EQ(n, static_cast<int>(input.size()));
            EXPECT_EQ(std::string(decoded.begin(), decoded.begin() + n), input);
        }
    }
}

TEST(Base64, UndecodableTextGivesNoBytes) {
    std::vector<uint8_t> decoded;
    // Failure shows only in the return value, zero or negative. The buffer still grows to the text
    // length, so its size says nothing about success.
    EXPECT_LE(base64Decode("!!!!", decoded), 0);
    EXPECT_EQ(decoded.size(), 4u);
    EXPECT_LE(base64Decode("", decoded), 0);
}

}  // namespace
