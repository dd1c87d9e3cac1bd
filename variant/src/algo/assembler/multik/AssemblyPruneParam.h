#pragma once
// Depth thresholds of the multi-k-mer assembler: the allele fraction of a
// real haplotype, the accepted chance of losing its k-mers, and from them the
// depth at which the adaptive raise of k and of the prune factor starts and
// the normal quantile of the deep-coverage rule. Filled once by the caller's
// constructor, read-only afterwards.

#include <cstdint>

struct AssemblyPruneParam {
    // minDp value that no region depth reaches: the depth adaptation is off.
    static constexpr int32_t MIN_DP_DISABLED = INT32_MAX;
    // The minDp search gives up (MIN_DP_DISABLED) beyond this depth.
    static constexpr int32_t MIN_DP_SEARCH_LIMIT = 100000;
    // The z-score search stops here (0.5 erfc(-z / sqrt 2) is 1 in doubles long before).
    static constexpr double MAX_Z_SCORE = 40.0;

    double af = 0.2;
    double missingRate = 1e-9;
    double log10MissingRate = -9.0;
    double zScore = 3.0;
    int32_t minDp = 200;

    // True for a missing rate the thresholds can be computed for: (1e-15, 1).
    static bool validMissingRate(double rate) { return rate > 1e-15 && rate < 1.0; }

    // Sets af and the missing rate, then minDp (the first of 10, 15, 20, ...
    // at which fewer than pruneFactor of minDp reads covering a k-mer is
    // rarer than the missing rate) and zScore (the normal quantile of
    // 1 - missingRate, from 3.0 in steps of 0.2). The rate must pass
    // validMissingRate. Never fails; a k-mer size that leaves no read
    // coverage gives MIN_DP_DISABLED.
    void init(int32_t minKmerSize, int32_t pruneFactor, double af, double missingRate, double readLength);
};

// log10 of the probability of fewer than `successes` successes in `trials`
// trials with log10 success probability log10p (only the 0 term when
// successes < 2; 0 when successes > trials), summed with tableLog10Add.
double log10BinomialLowerTail(int32_t trials, int32_t successes, double log10p);
