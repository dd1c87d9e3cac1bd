// JavaUtil::Random: the seeded generator of the variant recalibration and of
// the contamination segmentation. A 48-bit linear congruential generator (multiplier 0x5DEECE66D, addend 0xB)
// with doubles from 53 bits of two steps and polar-method Gaussians with one
// cached value; the sequence is fixed, so every random start, random score
// and marginalisation draw is reproducible from the run seed. Header-only and
// allocation-free; a generator is a value used by one thread at a time.
#pragma once

#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace JavaUtil {

struct Random {
    static constexpr uint64_t MULTIPLIER = 0x5DEECE66DULL;
    static constexpr uint64_t ADDEND = 0xBULL;
    static constexpr uint64_t MASK = (1ULL << 48) - 1;
    static constexpr double DOUBLE_UNIT = 1.1102230246251565e-16;  // 2^-53

    int64_t seed = 0;  // the 48-bit state, always in [0, 2^48)
    bool gaussianCached = false;
    double cachedGaussian = 0.0;

    explicit Random(int64_t s = 0) { setSeed(s); }

    // Scrambles `s` into the state and drops the cached Gaussian; no step.
    void setSeed(int64_t s) {
        seed = static_cast<int64_t>((static_cast<uint64_t>(s) ^ MULTIPLIER) & MASK);
        gaussianCached = false;
    }

    // One step; the top `bits` (1 to 32) bits of the new state, signed when 32.
    int32_t next(int bits) {
        const uint64_t state = (static_cast<uint64_t>(seed) * MULTIPLIER + ADDEND) & MASK;
        seed = static_cast<int64_t>(state);
        return static_cast<int32_t>(static_cast<uint32_t>(state >> (48 - bits)));
    }

    // Two steps; uniform in [0, 1).
    double nextDouble() {
        const int64_t high = static_cast<int64_t>(next(26)) << 27;
        return static_cast<double>(high + next(27)) * DOUBLE_UNIT;
    }

    // One step; bit 47 of the new state.
    bool nextBoolean() { return next(1) != 0; }

    // Two steps; the second 32-bit value is sign-extended before the sum.
    int64_t nextLong() {
        const uint64_t high = static_cast<uint64_t>(static_cast<int64_t>(next(32))) << 32;
        const uint64_t low = static_cast<uint64_t>(static_cast<int64_t>(next(32)));
        return static_cast<int64_t>(high + low);
    }

    // Uniform in [0, n), 0 for n = 0; one step, more when a draw of a bound
    // that is not a power of two falls in the incomplete last block. Throws
    // std::invalid_argument for a negative bound.
    int32_t nextInt(int32_t n) {
        if (n < 0) throw std::invalid_argument("JavaUtil::Random::nextInt: the bound must not be negative");
        if ((n & -n) == n) return static_cast<int32_t>((static_cast<int64_t>(n) * next(31)) >> 31);
        int32_t bits = 0;
        int32_t val = 0;
        do {
            bits = next(31);
            val = bits % n;
        } while (static_cast<int64_t>(bits) - val + (n - 1) > INT32_MAX);
        return val;
    }

    // Standard normal draw: the cached value without a step, else one or
    // more polar attempts of two nextDouble each, caching the second value.
    double nextGaussian() {
        if (gaussianCached) {
            gaussianCached = false;
            return cachedGaussian;
        }
        double x1 = 0.0;
        double x2 = 0.0;
        double s = 0.0;
        do {
            x1 = 2 * nextDouble() - 1;
            x2 = 2 * nextDouble() - 1;
            s = x1 * x1 + x2 * x2;
        } while (s >= 1 || s == 0);
        const double multiplier = std::sqrt(std::log(s) * (-2.0) / s);
        cachedGaussian = x2 * multiplier;
        gaussianCached = true;
        return x1 * multiplier;
    }
};

}  // namespace JavaUtil
