#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "base/ByteSize.h"

namespace {

struct Case {
    const char* name;
    const char* text;
    std::optional<int64_t> bytes;
    int64_t max = INT64_MAX;
    ByteSizeTail tail = ByteSizeTail::NOTHING;
};

const Case CASES[] = {
    {"Zero", "0", 0},
    {"Plain", "512", 512},
    {"BlankAndPlus", " +7", 7},
    {"KiloLower", "64k", 65536},
    {"KiloUpper", "64K", 65536},
    {"MegaLower", "2m", 2097152},
    {"MegaUpper", "2M", 2097152},
    {"GigaLower", "6g", 6442450944},
    {"GigaUpper", "6G", 6442450944},
    {"Negative", "-1", std::nullopt},
    {"Empty", "", std::nullopt},
    {"Null", nullptr, std::nullopt},
    {"SuffixAlone", "k", std::nullopt},
    {"OtherSuffix", "5x", std::nullopt},
    {"TrailingBlank", "5 ", std::nullopt},
    {"TextAfterSuffix", "5kb", std::nullopt},
    {"TextAfterSuffixIgnored", "5kb", 5120, INT64_MAX, ByteSizeTail::ANYTHING},
    {"OtherSuffixWhenIgnoring", "5x", std::nullopt, INT64_MAX, ByteSizeTail::ANYTHING},
    {"LargestPlain", "9223372036854775807", INT64_MAX},
    {"Beyond64Bits", "9223372036854775808", std::nullopt},
    {"LargestGiga", "8589934591G", 9223372035781033984},
    {"GigaOverflow", "8589934592G", std::nullopt},
    {"AtMax", "2147483647", INT32_MAX, INT32_MAX},
    {"AboveMax", "2147483648", std::nullopt, INT32_MAX},
    {"KiloAtMax", "2097151K", 2147482624, INT32_MAX},
    {"KiloAboveMax", "2097152K", std::nullopt, INT32_MAX},
    {"GigaAboveMax", "2G", std::nullopt, INT32_MAX},
};

class ByteSizeTest : public ::testing::TestWithParam<Case> {};

TEST_P(ByteSizeTest, Parses) {
    const Case& c = GetParam();
    EXPECT_EQ(parseByteSize(c.text, c.max, c.tail), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(Texts, ByteSizeTest, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
