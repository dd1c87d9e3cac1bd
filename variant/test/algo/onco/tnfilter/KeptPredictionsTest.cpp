// The kept probability lists give back every list bit for bit, whatever its
// shape, and records are found again by POS.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "algo/onco/tnfilter/KeptPredictions.h"

namespace {

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// A list read into a buffer that held a longer one, as a reused buffer does.
std::vector<double> listOf(const KeptLists& kept, size_t record, size_t n) {
    std::vector<double> out(400, 7.0);
    kept.list(record, n, out);
    return out;
}

TEST(KeptLists, GivesBackEveryListBitForBit) {
    std::vector<double> many(300);
    for (size_t i = 0; i < many.size(); ++i) many[i] = i % 3 == 0 ? 1.0 : 1.0 / static_cast<double>(i + 1);
    const std::vector<double> longest(252, 0.25);
    // Each record holds three lists; every shape appears before and after
    // others, so a wrong skip over a list shows in the next one.
    const std::vector<std::vector<std::vector<double>>> records = {
        {{}, {0.0}, {1.0}},
        {{-0.0}, {0.5}, {std::numeric_limits<double>::quiet_NaN()}},
        {many, {1.0, 0.0}, {0.0, 0.0, 0.3}},
        {{std::numeric_limits<double>::infinity()}, longest, {1.0}},
        {{1e-300}, {}, many},
        {{0.0}, {1.0 - 1e-16}, {}},
    };
    KeptLists kept(3);
    for (const auto& lists : records) {
        std::vector<const std::vector<double>*> pointers;
        for (const auto& list : lists) pointers.push_back(&list);
        kept.append(pointers);
    }
    kept.append({nullptr, &many, nullptr});
    ASSERT_EQ(kept.records(), records.size() + 1);
    for (size_t r = 0; r < records.size(); ++r) {
        for (size_t n = 0; n < 3; ++n) {
            EXPECT_TRUE(sameBits(listOf(kept, r, n), records[r][n])) << "record " << r << " list " << n;
        }
    }
    EXPECT_TRUE(listOf(kept, records.size(), 0).empty());
    EXPECT_TRUE(sameBits(listOf(kept, records.size(), 1), many));
    EXPECT_TRUE(listOf(kept, records.size(), 2).empty());
    // -0.0 is kept as a value of its own, not as the shape of 0.
    EXPECT_TRUE(std::signbit(listOf(kept, 1, 0)[0]));

    kept.reset(1);
    EXPECT_EQ(kept.records(), 0u);
    const std::vector<double> one{0.75};
    kept.append({&one});
    EXPECT_TRUE(sameBits(listOf(kept, 0, 0), one));
}

TEST(KeptLists, KeepsManyRecordsInOrder) {
    // More records than one block holds, with lists of every length kind.
    KeptLists kept(2);
    std::vector<std::vector<double>> firsts;
    for (size_t r = 0; r < 10000; ++r) {
        std::vector<double> first(r % 4, static_cast<double>(r) / 7);
        const std::vector<double> second{r % 3 == 0 ? 1.0 : 0.5};
        kept.append({&first, &second});
        firsts.push_back(first);
    }
    ASSERT_EQ(kept.records(), 10000u);
    for (size_t r = 0; r < 10000; ++r) {
        ASSERT_TRUE(sameBits(listOf(kept, r, 0), firsts[r])) << "record " << r;
        ASSERT_EQ(listOf(kept, r, 1), std::vector<double>{r % 3 == 0 ? 1.0 : 0.5}) << "record " << r;
    }
}

TEST(KeptRecords, FindsTheFirstRecordOfAPosition) {
    KeptRecords records;
    for (int32_t pos : {5, 9, 9, 9, 12}) records.addKey(pos, static_cast<uint32_t>(100 + pos));
    EXPECT_EQ(records.firstAt(5), 0u);
    EXPECT_EQ(records.firstAt(9), 1u);
    EXPECT_EQ(records.firstAt(12), 4u);
    EXPECT_EQ(records.firstAt(10), KeptRecords::NONE);
    EXPECT_EQ(records.firstAt(13), KeptRecords::NONE);
    EXPECT_TRUE(records.matches(3, 9, 109));
    EXPECT_FALSE(records.matches(3, 9, 110));
    EXPECT_FALSE(records.matches(5, 12, 112));
}

}  // namespace
