// tableLog10Add and tenToThe against std::log10 / std::pow doing the same sums,
// in one run. Usage: log10_bench [million pairs] (default 20).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "base/math/Log10.h"

namespace {

// Times four loops over the same pre-drawn inputs: two ways to add values held as log10, then two
// ways to raise ten to a power. secondsFor runs each loop once and returns its wall time, while
// the sums leave through captured references. A separate untimed pass finds the largest error of
// the table method. Unequal power sums end the run with status 1 before the timings are printed.
template <class F>
double secondsFor(F&& f) {
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Keeps the compiler from dropping a loop whose result is otherwise unused.
volatile double sink;

}  // namespace

int main(int argc, char** argv) {
    const long millions = argc > 1 ? atol(argv[1]) : 20;
    // A power of two, so i % SPAN reduces to a cheap bit mask and adds little to the timed work.
    constexpr size_t SPAN = 1 << 16;  // values re-read from the start (stay in cache)
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> likelihood(-12.0, 0.0);
    std::vector<double> a(SPAN), b(SPAN);
    for (size_t i = 0; i < SPAN; ++i) {
        a[i] = likelihood(rng);
        b[i] = likelihood(rng);
    }
    const size_t total = static_cast<size_t>(millions) * 1000000;

    double tableSum = 0, powSum = 0, maxError = 0;
    const double tableSec = secondsFor([&] {
        for (size_t i = 0; i < total; ++i) tableSum += tableLog10Add(a[i % SPAN], b[i % SPAN]);
    });
    const double powSec = secondsFor([&] {
        for (size_t i = 0; i < total; ++i)
            powSum += std::log10(std::pow(10.0, a[i % SPAN]) + std::pow(10.0, b[i % SPAN]));
    });
    for (size_t i = 0; i < SPAN; ++i) {
        // The direct formula serves as the reference value: for -1 and -1 it is log10(0.1 + 0.1),
        // about -0.699.
        const double exact = std::log10(std::pow(10.0, a[i]) + std::pow(10.0, b[i]));
        maxError = std::max(maxError, std::fabs(tableLog10Add(a[i], b[i]) - exact));
    }

    double tenSum = 0, stdSum = 0;
    const double tenSec = secondsFor([&] {
        for (size_t i = 0; i < total; ++i) tenSum += tenToThe(a[i % SPAN]);
    });
    const double stdSec = secondsFor([&] {
        for (size_t i = 0; i < total; ++i) stdSum += std::pow(10.0, a[i % SPAN]);
    });
    sink = tableSum + powSum + tenSum + stdSum;
    // Exact comparison is right here: both loops add results for the same inputs in the same
    // order, so bit-equal results give bit-equal sums.
    if (tenSum != stdSum) {
        printf("MISMATCH: tenToThe sum %.17g, std::pow sum %.17g\n", tenSum, stdSum);
        return 1;
    }

    printf("%ld million sums of two log10 values in [-12, 0]\n", millions);
    printf("tableLog10Add           %8.3f s  (%.2f ns each, largest error %.2e)\n", tableSec, tableSec * 1e9 / total,
           maxError);
    printf("log10(pow + pow)        %8.3f s  (%.2f ns each)\n", powSec, powSec * 1e9 / total);
    printf("ratio log10(pow + pow) / tableLog10Add = %.2f\n", powSec / tableSec);
    printf("tenToThe                %8.3f s  (%.2f ns each)\n", tenSec, tenSec * 1e9 / total);
    printf("std::pow(10, x)         %8.3f s  (%.2f ns each)\n", stdSec, stdSec * 1e9 / total);
    printf("ratio std::pow / tenToThe = %.2f (tenToThe is the library pow, so about 1)\n", stdSec / tenSec);
    return 0;
}
