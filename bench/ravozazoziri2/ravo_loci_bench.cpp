// The per-locus summary of RAvozazoziri2's candidate-locus step with psi(n + 1)
// from the table and from digamma: nanoseconds per position over stretches of
// 1,000 positions of depth 100 with a few observations at every position.
// Usage: ravo_loci_bench [stretches]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "algo/onco/ravozazoziri2/RAvozazoziri2Loci.h"

namespace {

void fill(RaviLociTables& t, std::mt19937& rng) {
    const uint32_t n = 1000;
    t.reset(0, n);
    std::uniform_int_distribution<int> count(0, 6), code(0, 5), qual(10, 45);
    for (uint32_t i = 0; i < n; ++i) {
        t.tumor[i].depth = 100;
        const int k = count(rng);
        for (int j = 0; j < k; ++j) t.tumorObservations.emplace_back(i, observationWord(code(rng), qual(rng)));
    }
}

double nsPerPosition(bool tablePsi, int stretches) {
    std::mt19937 rng(7);
    RaviLociTables t;
    double total = 0, sink = 0;
    for (int s = 0; s < stretches; ++s) {
        fill(t, rng);
        const auto start = std::chrono::steady_clock::now();
        summarizeLoci(t, tablePsi);
        total += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        sink += t.tumor[0].readLogTerm;
    }
    if (sink == 12345.678) std::puts("");
    return total / (double(stretches) * 1000);
}

}  // namespace

int main(int argc, char** argv) {
    const int stretches = argc > 1 ? std::atoi(argv[1]) : 2000;
    std::printf("summary with the psi table:    %.1f ns per position\n", nsPerPosition(true, stretches));
    std::printf("summary with digamma each time: %.1f ns per position\n", nsPerPosition(false, stretches));
    return 0;
}
