/*
 * Compares each CRC-32 routine with zlib's crc32 over many lengths, alignments and continuation
 * points. The fixture selects one routine through crc32ForceRoutine before a test body runs, so
 * crc32Fast there uses the routine under test, and puts the earlier selection back afterwards. The
 * last test relies on that restoring, because it expects the selection to be the default one for
 * this processor.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <ostream>
#include <random>
#include <vector>

#include "readdata/io/Crc32.h"

namespace {

struct RoutineCase {
    Crc32Routine routine;
    const char* name;
    const char* needs;  // what the processor lacks when the case is skipped
};

const RoutineCase ROUTINE_CASES[] = {
    {Crc32Routine::Table, "Table", ""},
    {Crc32Routine::Folding, "Folding", "PCLMULQDQ/SSSE3/SSE4.1"},
    {Crc32Routine::Folding256, "Folding256", "AVX2/VPCLMULQDQ (or OS support for YMM state)"},
    {Crc32Routine::Folding512, "Folding512", "AVX-512F/VPCLMULQDQ (or OS support for ZMM state)"},
};

void PrintTo(const RoutineCase& c, std::ostream* os) { *os << c.name; }

std::vector<unsigned char> randomBytes(size_t n, unsigned seed) {
    std::vector<unsigned char> data(n);
    std::mt19937 rng(seed);
    // Only the low 8 bits of each draw are kept. The output of mt19937 is fixed by the standard,
    // so a seed gives the same bytes on each platform.
    for (auto& b : data) b = static_cast<unsigned char>(rng());
    return data;
}

uint32_t zlibCrc(uint32_t crc, const unsigned char* p, size_t n) {
    return static_cast<uint32_t>(crc32(crc, p, static_cast<uInt>(n)));
}

class Crc32RoutineTest : public ::testing::TestWithParam<RoutineCase> {
protected:
    void SetUp() override {
        // Read before the force attempt, since gtest runs TearDown after a skip too; otherwise a
        // skipped case would leave Table selected.
        saved_ = crc32Routine();
        if (!crc32ForceRoutine(GetParam().routine))
            GTEST_SKIP() << GetParam().name << " not run: processor lacks " << GetParam().needs;
    }
    void TearDown() override { crc32ForceRoutine(saved_); }
    Crc32Routine saved_ = Crc32Routine::Table;
};

TEST_P(Crc32RoutineTest, MatchesZlibForEveryLengthAndAlignment) {
    // The furthest read ends at 15 + 4096 = 4111, inside the 4112 bytes.
    std::vector<unsigned char> data = randomBytes(4096 + 16, 7);
    for (size_t align = 0; align < 16; ++align) {
        const unsigned char* p = data.data() + align;
        for (size_t n = 0; n <= 4096; ++n)
            ASSERT_EQ(crc32Fast(0, p, n), zlibCrc(0, p, n)) << "length " << n << " alignment " << align;
    }
}

TEST_P(Crc32RoutineTest, MatchesZlibOnLargeBuffers) {
    // Many folding steps, and lengths either side of the 64-, 128- and
    // 256-byte steps at the end of a BGZF-sized block and of 1 MiB.
    const size_t mib = 1 << 20;
    std::vector<unsigned char> data = randomBytes(mib + 3, 11);
    for (size_t n : {size_t{65280}, size_t{65535}, size_t{65536}, size_t{65537}, size_t{65536 + 127},
                     size_t{65536 + 128}, size_t{65536 + 255}, mib - 256, mib - 63, mib - 1, mib}) {
        for (size_t align : {0, 3}) {
            SCOPED_TRACE(testing::Message() << "length " << n << " alignment " << align);
            const unsigned char* p = data.data() + align;
            EXPECT_EQ(crc32Fast(0, p, n), zlibCrc(0, p, n));
        }
    }
}

TEST_P(Crc32RoutineTest, ContinuesFromEarlierCrc) {
    // crc(a || b) from crc(a): the continuation enters the routine with a
    // non-zero CRC, short (under one folding step) and long.
    std::vector<unsigned char> data = randomBytes(70000, 3);
    uint32_t whole = zlibCrc(0, data.data(), data.size());
    // The late splits make the second part short: 69744 leaves 256 bytes and 69999 leaves 1.
    for (size_t split : {1ul, 15ul, 16ul, 63ul, 64ul, 255ul, 256ul, 1000ul, 65536ul, 69744ul, 69999ul}) {
        SCOPED_TRACE(split);
        uint32_t first = crc32Fast(0, data.data(), split);
        EXPECT_EQ(crc32Fast(first, data.data() + split, data.size() - split), whole);
    }
    // In pieces of every size around the folding steps.
    uint32_t crc = 0;
    size_t at = 0;
    // Sizes grow from 1: 373 pieces cover 69751 bytes and the 374th is cut to the 249 that remain.
    for (size_t piece = 1; at < data.size(); piece = piece % 600 + 1) {
        size_t n = std::min(piece, data.size() - at);
        crc = crc32Fast(crc, data.data() + at, n);
        at += n;
    }
    EXPECT_EQ(crc, whole);
}

TEST_P(Crc32RoutineTest, KnownValueAndEmptyInput) {
    EXPECT_EQ(crc32Fast(0, "abc", 3), 0x352441C2u);
    // With length 0 the pointer may be null, so a routine must not load from it; the next check
    // wants the CRC handed back unchanged.
    EXPECT_EQ(crc32Fast(0, nullptr, 0), 0u);
    EXPECT_EQ(crc32Fast(0xDEADBEEF, "abc", 0), 0xDEADBEEFu);
}

INSTANTIATE_TEST_SUITE_P(Routines, Crc32RoutineTest, ::testing::ValuesIn(ROUTINE_CASES),
                         [](const ::testing::TestParamInfo<RoutineCase>& info) { return info.param.name; });

TEST(Crc32, PicksWidestRoutineTheProcessorHas) {
    Crc32Routine want = Crc32Routine::Table;
    // The list runs from narrow to wide, so the last supported entry wins.
    for (Crc32Routine r : {Crc32Routine::Folding, Crc32Routine::Folding256, Crc32Routine::Folding512})
        if (crc32Supported(r)) want = r;
    EXPECT_EQ(crc32Routine(), want);
}

}  // namespace
