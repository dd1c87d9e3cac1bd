// The pairs of a duplicate-marking window: paired reads at any distance,
// the flag-word mask on program bits.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "algo/dedup/MateFix.h"
#include "readdata/read/ReadFlagWord.h"
#include "readdata/read/SegmentTestReads.h"

namespace {

class DedupMatePairsTest : public testing::TestWithParam<segtest::PairCase> {};

TEST_P(DedupMatePairsTest, Pairs) {
    const segtest::PairCase& c = GetParam();
    // Adapts the function under test to the callback of extractPairs, with the case's mask carried
    // in by capture.
    auto extract = [&](std::vector<Read*>& reads, std::vector<Read*>& pairs) {
        removeMateOverlapsDedup(reads, pairs, c.mask);
    };
    // The first string lists the reads left in place, the second those moved out as pairs.
    EXPECT_EQ(segtest::extractPairs(c, extract), std::make_pair(c.kept, c.pairs));
}

// In the first case the two b reads carry 0x400, which is the mask, so they stay, while the a
// reads pair up although they start 4900 bases apart. In the second, the reads name each other's
// positions as mates, yet both must stay.
INSTANTIATE_TEST_SUITE_P(
    MateFix, DedupMatePairsTest,
    testing::Values(segtest::PairCase{"PairsAtAnyDistance", 0x400,
                                      {{"a", 100, "10M", 0x1, 5000}, {"b", 200, "10M", 0x401, 300},
                                       {"b", 300, "10M", 0x401, 200}, {"a", 5000, "10M", 0x1, 100}},
                                      "b@200 b@300", "a@100 a@5000"},
                    segtest::PairCase{"MaskOnProgramBits", READ_FLAG_MALFORMED,
                                      {{"a", 100, "10M", 0x1, 200}, {"a", 200, "10M", 0x1, 100}}, "a@100 a@200", ""}),
    [](const testing::TestParamInfo<segtest::PairCase>& info) { return std::string(info.param.name); });

}  // namespace
