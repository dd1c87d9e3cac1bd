// The random sources of the copy-number models: MTRandom, a Mersenne
// Twister with its own linear congruential seeding and one process-wide
// instance (the permutation tests), and a 48-bit linear congruential
// generator over a state its user owns (uniform numbers, fair bits and
// exponential deviates of the samplers). Both are deterministic from their
// seeds.
//
// No errors. Neither generator locks: the process-wide instance is used on
// the thread that runs a copy-number finish step; the deviate table is built
// once, safely from any thread.
#pragma once

#include <cstdint>

class MTRandom {
public:
    static constexpr int32_t STATE_WORDS = 624;

    explicit MTRandom(int32_t seed);
    virtual ~MTRandom();

    // Reseeds the state; -1 reuses the stored seed, any other value is
    // stored first.
    void seed(int32_t s);
    // The next double in the open interval (0, 1).
    double nextDouble();

private:
    void regenerate();

    uint32_t mag01[2];
    uint32_t state[STATE_WORDS];
    int32_t index;
    int32_t seedValue;
};

// The process-wide instance, seeded with 25 when first used.
MTRandom& processRandom();

// One draw of the 48-bit generator whose state (below 2^48) the caller owns:
// a double in [0, 1) from two steps, one bit (bit 47 after one step).
double nextUniform48(uint64_t& state);
int nextBit48(uint64_t& state);

// An exponential deviate with mean `scale` (non-negative for a non-negative
// scale), from the caller's 48-bit state.
double ExpDeviate(double scale, uint64_t& state);
