// Rank sums: rankSumFromInts against a brute-force Mann-Whitney test, the
// value-count raw texts, and the annotator on each of its read sources.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "AnnotatorTestSite.h"
#include "algo/vcall/annotator/RankSumAnnotator.h"
#include "algo/vcall/annotator/RawData.h"

namespace {

using annotest::calledAs;
using annotest::Site;
using annotest::TestRead;

// Twice the Mann-Whitney U of `alt` against `ref`, counted pair by pair.
int64_t doubledU(const std::vector<int>& alt, const std::vector<int>& ref) {
    // Doubling keeps a tie, worth half a pair, an integer. ALT {60} against REF {20, 60, 60} gives
    // 2 + 1 + 1 = 4 of at most 6.
    int64_t u = 0;
    for (int a : alt)
        for (int r : ref) u += a > r ? 2 : a == r ? 1 : 0;
    return u;
}

// Values lie in 0 to range - 1. The engine's output is reduced directly because the standard fixes
// the sequence of mt19937 but not that of its distributions, so a seed gives the same samples with
// every library.
std::vector<int> draw(std::mt19937& rng, int n, int range) {
    std::vector<int> v;
    for (int i = 0; i < n; ++i) v.push_back(int(rng() % unsigned(range)));
    return v;
}

TEST(RankSumFromInts, ExactBranchMatchesEveryArrangement) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 40; ++trial) {
        // ALT has 1 to 9 values and REF 1 to 8, so at most 17 are pooled and 2^17 masks are tried.
        // The small value range, 2 to 7 distinct numbers, forces many ties.
        const std::vector<int> alt = draw(rng, 1 + trial % 9, 2 + trial % 6), ref = draw(rng, 1 + trial / 5, 2 + trial % 6);
        std::vector<int> pooled = alt;
        pooled.insert(pooled.end(), ref.begin(), ref.end());
        const int64_t observed = doubledU(alt, ref);
        // Every choice of |alt| pooled positions as the ALT sample.
        const size_t n = pooled.size(), m = alt.size();
        int64_t less = 0, equal = 0, all = 0;
        // Each mask with exactly m bits set is one way to label the pooled values; set bits go to
        // ALT and the rest to REF. Equal values at different positions count as separate
        // arrangements, which is what gives ties their proper weight.
        for (uint32_t mask = 0; mask < (1u << n); ++mask) {
            if (size_t(__builtin_popcount(mask)) != m) continue;
            std::vector<int> a, r;
            for (size_t k = 0; k < n; ++k) ((mask >> k) & 1 ? a : r).push_back(pooled[k]);
            const int64_t u = doubledU(a, r);
            ++all;
            less += u < observed;
            equal += u == observed;
        }
        // erfc turns z back into a lower-tail probability, to be compared with (less + equal / 2)
        // / all. For ALT {60} and REF {20, 60, 60}, one of four arrangements is lower and three
        // are equal, so the probability is 5 / 8 = 0.625 and z is about 0.32.
        const double z = rankSumFromInts(-1, alt, ref);
        // z is the normal quantile of half the mid-p value.
        EXPECT_NEAR(0.5 * std::erfc(-z / std::sqrt(2.0)), double(2 * less + equal) / double(2 * all), 1e-7)
            << "trial " << trial << " z " << z;
    }
}

TEST(RankSumFromInts, NormalBranchMatchesTieCorrectedFormula) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 40; ++trial) {
        // ALT starts at 10 values, one more than the largest ALT sample of the exact test, while
        // REF may be as small as 1. Values stay below 42, so they fit the 64 counters.
        const std::vector<int> alt = draw(rng, 10 + trial, 3 + trial % 40), ref = draw(rng, 1 + trial * 2, 3 + trial % 40);
        const double m = double(alt.size()), n = double(ref.size()), total = m + n;
        std::vector<int> counts(64, 0);
        for (int v : alt) ++counts[size_t(v)];
        for (int v : ref) ++counts[size_t(v)];
        double ties = 0;
        // A value seen t times contributes t^3 - t, so values that occur once add nothing.
        for (int t : counts) ties += double(t) * (double(t) * t - 1);
        // This is the variance of the doubled U, four times the usual one, hence the divisor 3 in
        // place of 12.
        const double variance = m * n * (total + 1) * (1 - ties / (total * total * total - total)) / 3;
        // On the doubled scale the mean is m * n, and the added 1 is a continuity correction of
        // half a unit of U.
        const double expected = (double(doubledU(alt, ref)) - m * n + 1) / std::sqrt(variance);
        EXPECT_NEAR(rankSumFromInts(-1, alt, ref), expected, 1e-12) << "trial " << trial;
    }
    // With all 15 values equal the tie term is 15^3 - 15, which cancels the variance completely;
    // the result must be 0 and not a division by zero. An empty sample gives NaN instead.
    EXPECT_EQ(rankSumFromInts(-1, std::vector<int>(12, 5), std::vector<int>(3, 5)), 0.0);
    EXPECT_TRUE(std::isnan(rankSumFromInts(-1, {}, {1, 2})));
}

struct KVCase {
    std::string name;
    std::string text;
    // One entry per printed block, holding the index of the text field that feeds it; -1 leaves
    // the block empty.
    std::vector<int32_t> alleleMap;
    bool accepted;
    // No value means that print returns false, which differs from printing an empty string.
    std::optional<std::string> printed;
};

class ValueCountRawDataTest : public testing::TestWithParam<KVCase> {};

TEST_P(ValueCountRawDataTest, ReadsAndPrints) {
    const KVCase& c = GetParam();
    ASKVRawData<int, int> data("AS_RAW_MQRankSum");
    // The return value and the stored counts are checked separately, because a rejected text can
    // still leave the pairs that were read before the bad token.
    EXPECT_EQ(data.accumulate(c.alleleMap, c.text.data(), c.text.size()), c.accepted);
    std::string key, text;
    EXPECT_EQ(data.print(key, text), c.printed.has_value());
    if (c.printed) {
        EXPECT_EQ(key, "AS_RAW_MQRankSum");
        EXPECT_EQ(text, *c.printed);
    }
}

// Numbers are parsed with their base prefix: 0x3c and 074 are both 60, so their counts 1 and 2
// merge into "60,3". TrailingCharacters is rejected and prints one empty block, while EmptyMap
// asks for no field, accepts any text and prints nothing.
INSTANTIATE_TEST_SUITE_P(
    Texts, ValueCountRawDataTest,
    testing::Values(KVCase{"RoundTrip", "20,1,60,2|60,1", {0, 1}, true, "20,1,60,2|60,1"},
                    KVCase{"SkippedField", "20,1,60,2|60,1", {0, -1}, true, "20,1,60,2|"},
                    KVCase{"HexAndOctal", "0x3c,1,074,2", {0}, true, "60,3"},
                    KVCase{"OddTokenCount", "60,1,20", {0}, false, "60,1"},
                    KVCase{"OddCountAfterGoodField", "60,1|20", {0, 1}, false, "60,1|"},
                    KVCase{"TrailingCharacters", "60x,1", {0}, false, ""},
                    KVCase{"EmptyBlocks", "|", {0, 1}, true, "|"},
                    KVCase{"FieldMissing", "60,1", {0, 1}, false, "60,1|"},
                    KVCase{"EmptyMap", "garbage", {}, true, std::nullopt}),
    [](const testing::TestParamInfo<KVCase>& info) { return info.param.name; });

TestRead read(int32_t pos, int mapq, int qual = 30) {
    TestRead r;
    r.pos = pos;
    r.mapq = mapq;
    r.qual = qual;
    return r;
}

const std::vector<std::string> AS_KEYS = {"AS_MQRankSum", "AS_BaseQRankSum", "AS_ReadPosRankSum"};

// REF reads of mapping quality 60, 60, 20 and one ALT read of 60 over a
// site whose first ALT entry is dropped; the dropped column's read (row 4,
// best column dropped) and the undecided row 5 (a 0.2 margin) count nowhere.
std::unique_ptr<Site> droppedAltSite(bool gvcf) {
    auto site = std::make_unique<Site>("A", std::vector<std::string>{"", "G"},
                                       std::vector<SampleLikelihoods>{calledAs(3, 6)});
    // Columns are REF, the dropped entry and G, so rows 0 to 2 support REF and row 3 supports G.
    // The last two reads have mapping qualities 30 and 40, found nowhere else, so counting either
    // would show in the raw text.
    site->useReads({read(95, 60), read(96, 60), read(97, 20), read(98, 60), read(90, 30), read(91, 40)},
                   {{0, -9, -2}, {0, -9, -2}, {0, -9, -2}, {-2, -9, 0}, {-2, 0, -2}, {0, -9, -0.2}});
    site->annotate(AS_KEYS, {}, gvcf);
    return site;
}

TEST(RankSumAnnotator, AlleleSpecificRawTextsAndValues) {
    // gvcf: one block per allele column.
    const auto gvcfSite = droppedAltSite(true);
    const Site& gvcf = *gvcfSite;
    // The REF block holds 20 once and 60 twice, the next block the single ALT value, and the last
    // one is empty. The base qualities below are all the default 30, hence 30,3 and 30,1.
    EXPECT_EQ(gvcf.info("AS_RAW_MQRankSum"), "20,1,60,2|60,1|");
    EXPECT_EQ(gvcf.info("AS_RAW_BaseQRankSum"), "30,3|30,1|");
    EXPECT_EQ(gvcf.info("AS_MQRankSum"), "<none>");
    EXPECT_EQ(annotest::headerIds(gvcf.header, "INFO"), "AS_RAW_BaseQRankSum AS_RAW_MQRankSum AS_RAW_ReadPosRankSum");

    const auto normalSite = droppedAltSite(false);
    const Site& normal = *normalSite;
    char expected[32];
    // The expected text comes from the tested function itself, so this checks which reads reach
    // which sample and how the value is printed; the arithmetic is covered by the tests above.
    snprintf(expected, sizeof expected, "%.3f", rankSumFromInts(-1, {60}, {20, 60, 60}));
    EXPECT_EQ(normal.info("AS_MQRankSum"), expected);
    EXPECT_EQ(normal.info("AS_RAW_MQRankSum"), "<none>");

    // Joint genotyping: the merged text turns into the same value.
    Site merged("A", {"G"}, {calledAs(1, 3)});
    // These are the REF and G blocks of the gvcf text above, so the value must equal the one
    // computed directly from reads.
    merged.record.setInfo("AS_RAW_MQRankSum", "%s", "20,1,60,2|60,1");
    merged.record.setInfo("AS_RAW_BaseQRankSum", "%s", "30,1|30,x");
    merged.annotate(AS_KEYS);
    EXPECT_EQ(merged.info("AS_MQRankSum"), expected);
    EXPECT_EQ(merged.info("AS_BaseQRankSum"), "<none>");    // its text does not parse
    EXPECT_EQ(merged.info("AS_ReadPosRankSum"), "nan");     // no text: one NaN per ALT
    // Raw texts are removed once they have been used, even the one that failed to parse.
    EXPECT_EQ(merged.info("AS_RAW_MQRankSum"), "<none>");
    EXPECT_EQ(merged.info("AS_RAW_BaseQRankSum"), "<none>");
}

TEST(RankSumAnnotator, SiteLevelTestsAndMeans) {
    // One informative REF read only: no z-score, but the end distance.
    Site lone("A", {"G"}, {calledAs(1, 3)});
    lone.useReads({read(97, 60)}, {{0, -1}});
    lone.annotate({"MQRankSum", "BaseQRankSum", "ReadPosEndDist", "NBQ"});
    EXPECT_EQ(lone.info("MQRankSum"), "<none>");
    EXPECT_EQ(lone.info("ReadPosEndDist"), "3.000");  // offset 3 of 10 bases
    EXPECT_EQ(lone.info("NBQ"), "<none>");

    // Pileup: a base of quality 5 drops the read from every list.
    Site pileup("A", {"G"}, {calledAs(1, 3)});
    TestRead alt = read(95, 30, 20), weak = read(96, 10, 5);
    // Pileup reads come without likelihood rows, so the base over the site decides the allele.
    // With G everywhere, the read supports ALT at whichever offset it covers the site.
    alt.bases = weak.bases = "GGGGGGGGGG";
    pileup.usePileup({read(94, 60), read(93, 50), alt, weak});
    pileup.annotate({"MQRankSum", "BaseQRankSum", "ClippingRankSum", "NBQ"});
    char expected[32];
    snprintf(expected, sizeof expected, "%.3f", rankSumFromInts(-1, {30}, {50, 60}));
    EXPECT_EQ(pileup.info("MQRankSum"), expected);
    // NBQ reflects the strong ALT read alone: the REF reads have quality 30 and the weak read 5,
    // so including any of them would move the mean off 20.
    EXPECT_EQ(pileup.info("NBQ"), "20.000");
    EXPECT_EQ(pileup.info("ClippingRankSum"), "<none>");

    // A non-variant merged record loses carried-over values.
    Site refOnly("A", {}, {calledAs(0, 1)});
    refOnly.record.setInfo("MQRankSum", "%s", "1.0");
    refOnly.record.setInfo("AS_RAW_MQRankSum", "%s", "1,1");
    // Only MQRankSum is requested, yet the raw text must go as well, leaving the INFO values
    // empty.
    refOnly.annotate({"MQRankSum"});
    EXPECT_TRUE(refOnly.record.info.empty());
}

}  // namespace
