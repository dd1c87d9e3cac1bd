/*
 * Runs the CRC-32 code under the table and the folding routine in turn and holds it against zlib's
 * crc32. The fixture forces the routine under test through a setting that outlives the test, so it
 * saves the earlier choice first and puts it back at the end. The last test stands outside the
 * fixture and sees the choice made automatically.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "readdata/Crc32.h"

namespace {

class Crc32RoutineTest : public ::testing::TestWithParam<Crc32Routine> {
protected:
    void SetUp() override {
        // Saved before the skip below, because TearDown runs after a skipped SetUp too.
        saved_ = crc32Routine();
        if (!crc32ForceRoutine(GetParam())) GTEST_SKIP() << "processor lacks PCLMULQDQ/SSE4.1";
    }
    void TearDown() override { crc32ForceRoutine(saved_); }
    Crc32Routine saved_ = Crc32Routine::Table;
};

TEST_P(Crc32RoutineTest, MatchesZlibForEveryLengthAndAlignment) {
    // 16 spare bytes let the longest input start at any offset up to 15: 15 + 4096 is below 4112.
    std::vector<unsigned char> data(4096 + 16);
    std::mt19937 rng(7);
    for (auto& b : data) b = static_cast<unsigned char>(rng());
    for (size_t align = 0; align < 16; ++align) {
        const unsigned char* p = data.data() + align;
        for (size_t n = 0; n <= 4096; ++n) {
            uint32_t want = static_cast<uint32_t>(crc32(0, p, static_cast<uInt>(n)));
            ASSERT_EQ(crc32Fast(0, p, n), want) << "length " << n << " alignment " << align;
        }
    }
}

TEST_P(Crc32RoutineTest, ContinuesFromEarlierCrc) {
    std::vector<unsigned char> data(70000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 131 + (i >> 8));
    uint32_t whole = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
    for (size_t split : {1ul, 15ul, 16ul, 63ul, 64ul, 1000ul, 65536ul}) {
        SCOPED_TRACE(split);
        uint32_t first = crc32Fast(0, data.data(), split);
        // The first result is the start value of the second call; split 65536 leaves a tail of
        // 4464 bytes.
        EXPECT_EQ(crc32Fast(first, data.data() + split, data.size() - split), whole);
    }
}

TEST_P(Crc32RoutineTest, KnownValueAndEmptyInput) {
    EXPECT_EQ(crc32Fast(0, "abc", 3), 0x352441C2u);
    EXPECT_EQ(crc32Fast(0, nullptr, 0), 0u);
    EXPECT_EQ(crc32Fast(0xDEADBEEF, "abc", 0), 0xDEADBEEFu);
}

INSTANTIATE_TEST_SUITE_P(Routines, Crc32RoutineTest, ::testing::Values(Crc32Routine::Table, Crc32Routine::Folding),
                         [](const ::testing::TestParamInfo<Crc32Routine>& info) {
                             return info.param == Crc32Routine::Table ? "Table" : "Folding";
                         });

TEST(Crc32, PicksFoldingWhereProcessorAllows) {
    // The automatic choice must agree with the processor test.
    EXPECT_EQ(crc32HaveFolding(), crc32Routine() == Crc32Routine::Folding);
}

}  // namespace
