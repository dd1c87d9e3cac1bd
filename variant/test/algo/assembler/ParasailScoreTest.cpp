// Optimal scores against parasail's: global (strategy 1) against
// Needleman-Wunsch, local (strategy 4) against Smith-Waterman, with
// parasail's positive open and extend penalties for our negative scores.
#include <gtest/gtest.h>
#include <parasail.h>

#include <random>

#include "SWTestKit.h"
#include "algo/assembler/sw/SWEngineFactory.h"

using namespace swtest;

namespace {

TEST(SWParasail, OptimalScoresOfGlobalAndLocalAlignments) {
    const SWParameters& p = scorings()[0].params;
    // N is a letter of this alphabet, so N against N earns the match score; the scores below agree
    // only if the engines treat N the same way.
    parasail_matrix_t* matrix = parasail_matrix_create("ACGTN", p.matchScore, p.mismatchScore);
    auto orig = SMITHWATERMAN::newEngine("orig");
    auto fast = SMITHWATERMAN::newEngine(SMITHWATERMAN::processorHasSse41() ? "sse4-ar" : "sse2-ar");
    std::mt19937 rng(1000);
    for (int k = 0; k < 1000; ++k) {
        std::string ref, alt;
        int m = 1 + int(rng() % 300), n = 1 + int(rng() % 300);
        for (int i = 0; i < m; ++i) ref += "ACGTN"[rng() % 5];
        // Half the alternates are mutated copies, so long alignments occur.
        for (int i = 0; i < n; ++i) {
            // In even rounds about 92% of the positions both sequences have are equal: nine in ten
            // are copied, and a redrawn base still matches one time in five. Past the end of the
            // reference (i >= m) the bases are random.
            bool copy = k % 2 == 0 && i < m && rng() % 10 != 0;
            alt += copy ? ref[size_t(i)] : "ACGTN"[rng() % 5];
        }
        // Parasail charges the open penalty for the first base of a gap and the extend penalty for
        // each further one: a gap of 3 costs one open plus two extends.
        parasail_result_t* global = parasail_nw(alt.data(), n, ref.data(), m, -p.gapOpen, -p.gapExtend, matrix);
        parasail_result_t* local = parasail_sw(alt.data(), n, ref.data(), m, -p.gapOpen, -p.gapExtend, matrix);
        int globalScore = parasail_result_get_score(global), localScore = parasail_result_get_score(local);
        // The scores are already copied into ints, so a failing ASSERT below cannot leave the
        // results allocated.
        parasail_result_free(global);
        parasail_result_free(local);
        ASSERT_EQ(runEngine(*orig, ref, alt, 1, p).score, globalScore) << ref << " " << alt;
        ASSERT_EQ(runEngine(*orig, ref, alt, 4, p).score, localScore) << ref << " " << alt;
        ASSERT_EQ(runEngine(*fast, ref, alt, 1, p).score, globalScore) << ref << " " << alt;
        ASSERT_EQ(runEngine(*fast, ref, alt, 4, p).score, localScore) << ref << " " << alt;
    }
    parasail_matrix_free(matrix);
}

}  // namespace
