// The random sources: the generators' sequences against an independent
// rendering of their recurrences, and the exponential deviate's moments.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "algo/cnv/segment/RandomSources.h"

namespace {

// Pins both generators to literal values and the exponential deviate to its first two moments,
// always from fixed seeds so that a failure repeats. MTRandom remembers its seed and seed(-1)
// rewinds to it, while the Lcg48 functions advance a state word that the caller owns.
TEST(MTRandom, SeedTwentyFiveSequenceAndReseeding) {
    const double expected[] = {0.416118426248431, 0.694763653678820, 0.148800636641681, 0.897385046817362,
                               0.124392084078863};
    MTRandom own(25);
    MTRandom& shared = processRandom();
    for (int i = 0; i < 7; ++i) shared.nextDouble();  // wherever it stands, seed(-1) restarts it
    shared.seed(-1);
    for (double e : expected) {
        EXPECT_NEAR(own.nextDouble(), e, 1e-15);
        EXPECT_NEAR(shared.nextDouble(), e, 1e-15);
    }
    // A stored seed replaced, then reused.
    MTRandom other(7);
    // Had this call left the stored 7 in place, seed(-1) below would replay the sequence of 7 and
    // miss expected[0].
    other.seed(25);
    other.nextDouble();
    other.seed(-1);
    EXPECT_NEAR(other.nextDouble(), expected[0], 1e-15);
}

TEST(MTRandom, NeverZeroOrOneOverSeveralStateRegenerations) {
    MTRandom r(0);
    for (int i = 0; i < 5 * MTRandom::STATE_WORDS; ++i) {
        const double u = r.nextDouble();
        // The bounds are strict because a logarithm of a draw, as in a Box-Muller transform, is
        // infinite at 0.
        ASSERT_GT(u, 0.0);
        ASSERT_LT(u, 1.0);
    }
}

TEST(Lcg48, UniformsAndBitsFromTheModellersStartState) {
    const uint64_t START = 0x5DEECE647ULL;
    uint64_t state = START;
    EXPECT_DOUBLE_EQ(nextUniform48(state), 0.7275636800328681);
    EXPECT_DOUBLE_EQ(nextUniform48(state), 0.6832234717598454);
    EXPECT_DOUBLE_EQ(nextUniform48(state), 0.30871945533265976);
    state = START;
    std::vector<int> bits;
    for (int i = 0; i < 8; ++i) bits.push_back(nextBit48(state));
    EXPECT_EQ(bits, (std::vector<int>{1, 0, 1, 0, 0, 1, 0, 1}));
}

TEST(ExpDeviate, MeanAndVarianceOfScaleOne) {
    uint64_t state = 0x5DEECE647ULL;
    const int n = 100000;
    double sum = 0, squares = 0;
    for (int i = 0; i < n; ++i) {
        const double x = ExpDeviate(1.0, state);
        ASSERT_GE(x, 0.0);
        sum += x;
        squares += x * x;
    }
    const double mean = sum / n;
    const double variance = (squares - n * mean * mean) / (n - 1);
    EXPECT_NEAR(mean, 1.0, 0.01);
    // The standard errors at n = 100000 are about 0.0032 for the mean and 0.0089 for the variance,
    // so both tolerances exceed three of them.
    EXPECT_NEAR(variance, 1.0, 0.03);
    // The scale multiplies the same deviate.
    uint64_t a = 99, b = 99;
    EXPECT_DOUBLE_EQ(ExpDeviate(2.5, a), 2.5 * ExpDeviate(1.0, b));
}

}  // namespace
