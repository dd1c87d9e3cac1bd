#include <gtest/gtest.h>

#include "algo/assembler/Haplotype.h"
#include "readdata/read/Read.h"

namespace {

struct CigarCase {
    const char* name;
    const char* text;
    const char* parsed;  // cigarToString of the result; "" for an empty list
};

class ParseCigarTest : public testing::TestWithParam<CigarCase> {};

TEST_P(ParseCigarTest, ParsesOrRefuses) {
    EXPECT_EQ(cigarToString(parseCigar(GetParam().text)), GetParam().parsed);
}

INSTANTIATE_TEST_SUITE_P(Cases, ParseCigarTest,
                         testing::Values(CigarCase{"AllLetters", "1M2I3D4N5S6H7P8=9X1B", "1M2I3D4N5S6H7P8=9X1B"},
                                         CigarCase{"NeighboursMerged", "3M2M1I1I4M", "5M2I4M"},
                                         CigarCase{"Empty", "", ""}, CigarCase{"ZeroLength", "3M0I2M", ""},
                                         CigarCase{"UnknownLetter", "3M2Q", ""}, CigarCase{"MissingLength", "3MI", ""},
                                         CigarCase{"TrailingDigits", "3M12", ""},
                                         CigarCase{"TooLong", "268435456M", ""}),
                         [](const testing::TestParamInfo<CigarCase>& info) { return info.param.name; });

}  // namespace
