#include "algo/cnv/segment/RandomSources.h"

#include <cmath>
#include <vector>

namespace {

constexpr int32_t MIDDLE = 397;
constexpr uint32_t UPPER_MASK = 0x80000000u;
constexpr uint32_t LOWER_MASK = 0x7FFFFFFFu;
// Seeding: x <- 69069 x + 1 mod 2^32; the first values are thrown away.
constexpr uint32_t SEED_MULTIPLIER = 69069u;
constexpr int SEED_DISCARDED = 51;
// The extremes nextDouble gives instead of 0 and 1.
constexpr double SMALLEST = 1.1641532185403984e-10;
constexpr double LARGEST = 0.9999999998835847;

constexpr uint64_t LCG_MULTIPLIER = 0x5DEECE66DULL;
constexpr uint64_t LCG_INCREMENT = 0xB;
constexpr uint64_t LCG_MASK = (uint64_t(1) << 48) - 1;

uint64_t step48(uint64_t& state) {
    state = (LCG_MULTIPLIER * state + LCG_INCREMENT) & LCG_MASK;
    return state;
}

// q[k] = sum over i = 1..k+1 of (ln 2)^i / i!, while the sum is below 1 (the
// term that reaches 1 included), at most 19 terms.
std::vector<double> deviateTable() {
    constexpr int MAX_TERMS = 19;
    std::vector<double> q;
    const double ln2 = std::log(2.0);
    double term = 1.0;
    double sum = 0.0;
    for (int i = 1; i <= MAX_TERMS && sum < 1.0; ++i) {
        term *= ln2 / i;
        sum += term;
        q.push_back(sum);
    }
    return q;
}

// A uniform draw that is never exactly 0 (the doubling loop needs u > 0).
double positiveUniform48(uint64_t& state) {
    double u = 0.0;
    while (u == 0.0) u = nextUniform48(state);
    return u;
}

}  // namespace

MTRandom::MTRandom(int32_t s) : mag01{0, 0x9908B0DFu}, state{}, index(STATE_WORDS), seedValue(s) {
    seed(s);
}

MTRandom::~MTRandom() = default;

void MTRandom::seed(int32_t s) {
    if (s != -1) seedValue = s;
    uint32_t x = uint32_t(seedValue);
    for (int k = 0; k < SEED_DISCARDED; ++k) x = SEED_MULTIPLIER * x + 1;
    for (int32_t i = 0; i < STATE_WORDS; ++i) {
        x = SEED_MULTIPLIER * x + 1;
        state[i] = x;
    }
    index = STATE_WORDS;
}

void MTRandom::regenerate() {
    for (int32_t k = 0; k < STATE_WORDS; ++k) {
        const uint32_t y = (state[k] & UPPER_MASK) | (state[(k + 1) % STATE_WORDS] & LOWER_MASK);
        state[k] = state[(k + MIDDLE) % STATE_WORDS] ^ (y >> 1) ^ mag01[y & 1];
    }
    index = 0;
}

double MTRandom::nextDouble() {
    if (index >= STATE_WORDS) regenerate();
    uint32_t y = state[index++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    const double u = double(y) * (1.0 / 4294967296.0);
    if (u <= 0.0) return SMALLEST;
    if (u >= 1.0) return LARGEST;
    return u;
}

MTRandom& processRandom() {
    static MTRandom instance(25);
    return instance;
}

double nextUniform48(uint64_t& state) {
    const uint64_t x1 = step48(state);
    const uint64_t x2 = step48(state);
    return double(((x1 >> 22) << 27) + (x2 >> 21)) * 0x1.0p-53;
}

int nextBit48(uint64_t& state) {
    return int((step48(state) >> 47) & 1);
}

double ExpDeviate(double scale, uint64_t& state) {
    static const std::vector<double> q = deviateTable();
    double u = positiveUniform48(state);
    double a = 0.0;
    while (u < 0.5) {
        a += q[0];
        u += u;
    }
    u = u + u - 1.0;
    if (u <= q[0]) return (a + u) * scale;
    double umin = nextUniform48(state);
    for (size_t i = 1;; ++i) {
        const double v = nextUniform48(state);
        if (v < umin) umin = v;
        if (u <= q[i] || i + 1 == q.size()) break;
    }
    return (a + umin * q[0]) * scale;
}
