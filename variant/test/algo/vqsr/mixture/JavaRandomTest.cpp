// The recalibration's 48-bit generator against an independent Python model,
// its fixed anchors and the number of state steps of every operation.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstring>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "MixtureOracle.h"
#include "algo/vqsr/mixture/GaussianMixtureModel.h"
#include "base/JavaUtilRandom.h"
#include "base/StringUtils.h"
#include "support/TestSupport.h"

namespace {

// Gives the raw bits as 16 hex digits, so that text comparison is exact, with no rounding and with
// 0.0 and -0.0 kept apart. For example, 1.0 becomes 3ff0000000000000.
std::string doubleBits(double value) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    char text[24];
    snprintf(text, sizeof text, "%016" PRIx64, bits);
    return text;
}

// Draw i of the oracle's fixed script, in its output form.
std::string mixedDraw(JavaUtil::Random& rng, int i) {
    std::string line;
    switch (i % 10) {
        case 0: {
            // The width runs through 1 to 32: i = 0 asks for 1 bit, i = 310 for 32, and i = 320
            // starts again at 1.
            const int bits = 1 + (i / 10) % 32;
            appendFormat(line, "next(%d) %d", bits, rng.next(bits));
            break;
        }
        case 1:
            line = "nextDouble " + doubleBits(rng.nextDouble());
            break;
        case 2:
            appendFormat(line, "nextBoolean %d", rng.nextBoolean() ? 1 : 0);
            break;
        case 3:
            appendFormat(line, "nextLong %" PRId64, rng.nextLong());
            break;
        case 4:
            appendFormat(line, "nextInt(10) %d", rng.nextInt(10));
            break;
        case 5:
            appendFormat(line, "nextInt(16) %d", rng.nextInt(16));
            break;
        case 6:
            // In Java's algorithm a bound just above 2^30 rejects nearly half of the 31-bit draws,
            // so this case exercises the retry loop.
            appendFormat(line, "nextInt(1073741825) %d", rng.nextInt((1 << 30) + 1));
            break;
        // Two Gaussians in a row: the first computes a pair and the second takes the cached one.
        // Each block of ten draws therefore ends with an empty cache.
        case 7:
        case 8:
            line = "nextGaussian " + doubleBits(rng.nextGaussian());
            break;
        default: {
            // i ends in 9 here, so the product ends in 1 and n is never 0; i = 9 gives 71271 %
            // 1000 = 271. The largest product, 9999 * 7919, still fits an int.
            const int n = (i * 7919) % 1000;
            appendFormat(line, "nextInt(%d) %d", n, rng.nextInt(n));
        }
    }
    return line;
}

TEST(JavaRandom, MatchesIndependentModelBitForBit) {
    const mixture_oracle::Result oracle = mixture_oracle::run("random");
    if (!oracle.available) FAIL() << "python3 is needed for the generator model";
    std::istringstream expected(oracle.output);
    // The last seed lies above 48 bits: masking must reduce it to the same state as seed 5.
    for (int64_t seed : {int64_t{0}, int64_t{1}, int64_t{-1}, int64_t{47382911}, (int64_t{1} << 48) + 5}) {
        JavaUtil::Random rng(seed);
        for (int i = 0; i < 10000; ++i) {
            std::string want;
            ASSERT_TRUE(std::getline(expected, want)) << "oracle output ends at seed " << seed << " draw " << i;
            const std::string got = std::to_string(seed) + " " + mixedDraw(rng, i);
            // Stops at the first difference, since once the states part the later draws would only
            // repeat the failure.
            ASSERT_EQ(got, want) << "seed " << seed << " draw " << i;
        }
    }
    std::string extra;
    EXPECT_FALSE(std::getline(expected, extra)) << "oracle has more draws: " << extra;
}

TEST(JavaRandom, Anchors) {
    JavaUtil::Random rng;
    rng.setSeed(0);
    // Seeding XORs the value with the generator's multiplier, so seed 0 leaves the multiplier
    // itself as the state.
    EXPECT_EQ(rng.seed, 0x5DEECE66D);
    EXPECT_EQ(rng.nextInt(10), 0);
    rng.setSeed(0);
    EXPECT_EQ(rng.nextDouble(), 0.730967787376657);
    // The run set-up: seed, then 801 discarded steps.
    rng.setSeed(47382911);
    for (int i = 0; i < 801; ++i) rng.next(32);
    EXPECT_EQ(rng.seed, 128003566711637);
}

// Steps an operation takes: how far a plain stepping copy must go to reach
// the state the operation left.
int stepsOf(const std::function<void(JavaUtil::Random&)>& operation, int64_t seed) {
    JavaUtil::Random rng(seed);
    // The copy must be made before the operation runs. Only `seed` is compared, so a change to the
    // cached Gaussian alone counts as 0 steps. The result is -1 if the state is not reached within
    // 999 steps.
    JavaUtil::Random reference = rng;
    operation(rng);
    for (int steps = 0; steps < 1000; ++steps) {
        if (reference.seed == rng.seed) return steps;
        reference.next(32);
    }
    return -1;
}

TEST(JavaRandom, StepsPerOperation) {
    struct Case {
        const char* name;
        std::function<void(JavaUtil::Random&)> operation;
        int steps;
    };
    // The setSeed row has an empty body because stepsOf has already seeded both generators; it
    // pins the count of 0. The nextInt(0) row shows that a zero bound returns 0 yet still uses up
    // a step.
    const Case cases[] = {
        {"setSeed", [](JavaUtil::Random&) {}, 0},
        {"next", [](JavaUtil::Random& r) { r.next(17); }, 1},
        {"nextDouble", [](JavaUtil::Random& r) { r.nextDouble(); }, 2},
        {"nextBoolean", [](JavaUtil::Random& r) { r.nextBoolean(); }, 1},
        {"nextLong", [](JavaUtil::Random& r) { r.nextLong(); }, 2},
        {"nextInt(1)", [](JavaUtil::Random& r) { EXPECT_EQ(r.nextInt(1), 0); }, 1},
        {"nextInt(0)", [](JavaUtil::Random& r) { EXPECT_EQ(r.nextInt(0), 0); }, 1},
        {"nextInt(64)", [](JavaUtil::Random& r) { r.nextInt(64); }, 1},
        // Both Gaussians of one accepted polar attempt (seed 5 accepts the first).
        {"nextGaussian x2", [](JavaUtil::Random& r) { r.nextGaussian(), r.nextGaussian(); }, 4},
    };
    for (const Case& c : cases) EXPECT_EQ(stepsOf(c.operation, 5), c.steps) << c.name;

    JavaUtil::Random rng(5);
    JavaUtil::Random copy = rng;
    const int64_t value = rng.nextLong();
    // Skips the draw that forms the high half. Java adds the second draw as a signed number, so a
    // negative one borrows from the high half but leaves the low 32 bits as drawn.
    copy.next(32);
    EXPECT_EQ(static_cast<int32_t>(value), copy.next(32)) << "low half of nextLong is the second draw";

    // The cached Gaussian costs no step; setSeed drops it.
    rng.setSeed(5);
    rng.nextGaussian();
    const int64_t afterFirst = rng.seed;
    rng.nextGaussian();
    EXPECT_EQ(rng.seed, afterFirst);
    // The first two calls used up a pair. This third one starts a new pair and leaves its partner
    // cached, so setSeed has something to drop.
    rng.nextGaussian();
    rng.setSeed(5);
    EXPECT_FALSE(rng.gaussianCached);
}

TEST(JavaRandom, NegativeBoundIsRefused) {
    JavaUtil::Random rng(3);
    const int64_t before = rng.seed;
    EXPECT_THROW_MSG(rng.nextInt(-1), std::invalid_argument,
                     "JavaUtil::Random::nextInt: the bound must not be negative");
    // The bound is checked before any draw, so a refused call leaves the sequence where it was.
    EXPECT_EQ(rng.seed, before);
}

TEST(JavaRandom, ChunkSeedsMatchModel) {
    const mixture_oracle::Result oracle = mixture_oracle::run("chunkseeds");
    if (!oracle.available) FAIL() << "python3 is needed for the seed model";
    // The text is compared as a whole, so the oracle must print its nine lines in this order, with
    // n running fastest.
    std::string ours;
    for (int32_t d : {0, 1, -1})
        for (int32_t n : {0, 1, 2})
            appendFormat(ours, "%d %d %" PRId64 "\n", d, n, GaussianMixtureModel::chunkSeed(d, n));
    EXPECT_EQ(ours, oracle.output);
}

}  // namespace
