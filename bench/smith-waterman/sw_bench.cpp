// Cells per second of every Smith-Waterman engine on 150x400 and 320x340
// pairs (reference x alternate; the alternate a mutated copy of part of the
// reference, strategy 0, default scores), next to parasail's striped 16-bit
// traceback aligner on the same pairs, with each engine's ratio to base-ar.
// Usage: sw_bench [seconds per row] (default 1).
#include <parasail.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/assembler/sw/SWEngine.h"
#include "algo/assembler/sw/SWEngineFactory.h"

namespace {

struct Pair {
    std::string ref, alt;
};

// Builds 16 pairs of the exact lengths asked for. The alternate follows the reference from a
// random start of 0 to 19 and wraps at its end, so a 400-base alternate passes over a 150-base
// reference more than twice. refLen must be above 0 for the modulo.
std::vector<Pair> makePairs(int refLen, int altLen, std::mt19937& rng) {
    std::vector<Pair> pairs;
    for (int k = 0; k < 16; ++k) {
        Pair p;
        for (int i = 0; i < refLen; ++i) p.ref += "ACGT"[rng() % 4];
        for (size_t i = rng() % 20; int(p.alt.size()) < altLen; i = (i + 1) % p.ref.size()) {
            // Rolls 0 and 1 skip a reference base (a deletion), 2 to 4 put in a random base, which
            // one time in four is the same one, and the rest copy.
            unsigned roll = rng() % 100;
            if (roll < 2) continue;
            p.alt += roll < 5 ? "ACGT"[rng() % 4] : p.ref[i];
        }
        pairs.push_back(p);
    }
    return pairs;
}

// Cells per second of `run` over the pairs for about `seconds`.
double rate(const std::vector<Pair>& pairs, double seconds, const std::function<void(const Pair&)>& run) {
    using Clock = std::chrono::steady_clock;
    // Takes the first pair's size for all, so pairs must be non-empty and of equal lengths, as
    // makePairs leaves them.
    const double cells = double(pairs[0].ref.size()) * double(pairs[0].alt.size());
    long rounds = 0;
    auto start = Clock::now();
    double elapsed = 0;
    // At least one full round runs, even for 0 seconds, and dividing by the time really taken
    // makes up for the overrun. 1,000 rounds of 16 pairs at 150x400 in 1 s give 960 million cells
    // per second.
    do {
        for (const Pair& p : pairs) run(p);
        ++rounds;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < seconds);
    return cells * double(rounds) * double(pairs.size()) / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
    std::mt19937 rng(7);
    const SWParameters params(200, -150, -260, -11);
    // Must carry the same scores as params; the gap costs go to parasail as positive numbers, 260
    // and 11, in the call below.
    parasail_matrix_t* matrix = parasail_matrix_create("ACGTN", 200, -150);
    const char* names[] = {"orig", "base-ra", "base-ar", "sse2-ra", "sse2-ar", "sse4-ra", "sse4-ar"};
    std::printf("%-10s %-24s %14s %12s\n", "pair", "engine", "Mcells/s", "x base-ar");
    for (auto [m, n] : {std::pair{150, 400}, std::pair{320, 340}}) {
        std::vector<Pair> pairs = makePairs(m, n, rng);
        char label[32];
        std::snprintf(label, sizeof label, "%dx%d", m, n);
        double baseAr = 0;
        // Rows wait here until the engines have run, because the ratio needs base-ar, which is not
        // the first.
        std::vector<std::pair<std::string, double>> rows;
        for (const char* name : names) {
            // The fourth character is '4' in just the two sse4 names, which are left out on a
            // processor without SSE4.1.
            if (name[3] == '4' && !SMITHWATERMAN::processorHasSse41()) continue;
            std::unique_ptr<SMITHWATERMAN::SWEngine> engine = SMITHWATERMAN::newEngine(name);
            double r = rate(pairs, seconds, [&](const Pair& p) {
                std::vector<CigarOp> cigar;
                SWResult result(&cigar);
                engine->align(result, p.ref.data(), int32_t(p.ref.size()), p.alt.data(), int32_t(p.alt.size()), params,
                              SW_OVERHANG_CLIP);
            });
            if (std::string(name) == "base-ar") baseAr = r;
            rows.emplace_back(name, r);
        }
        double r = rate(pairs, seconds, [&](const Pair& p) {
            // parasail takes the alternate first, as the query, the reverse of engine->align. The
            // cigar is fetched so that the time includes the traceback, and both objects are freed
            // within the timed call.
            parasail_result_t* result = parasail_sw_trace_striped_16(p.alt.data(), int(p.alt.size()), p.ref.data(),
                                                                     int(p.ref.size()), 260, 11, matrix);
            parasail_cigar_t* cigar = parasail_result_get_cigar(result, p.alt.data(), int(p.alt.size()), p.ref.data(),
                                                                int(p.ref.size()), matrix);
            parasail_cigar_free(cigar);
            parasail_result_free(result);
        });
        rows.emplace_back("parasail sw_trace_striped_16", r);
        for (const auto& [name, value] : rows) {
            std::printf("%-10s %-24s %14.1f %12.2f\n", label, name.c_str(), value / 1e6, value / baseAr);
        }
    }
    parasail_matrix_free(matrix);
    return 0;
}
