/*
 * Derives the depth and z-score thresholds by linear search, using a binomial tail built up in
 * log10 space so that tiny probabilities do not underflow.
 */
#include "algo/assembler/multik/AssemblyPruneParam.h"

#include <algorithm>
#include <cmath>

#include "base/math/Log10.h"

double log10BinomialLowerTail(int32_t trials, int32_t successes, double log10p) {
    if (std::isnan(log10p)) return log10p;
    // Below more successes than trials lies every outcome (and a huge prune
    // factor must not sum them one by one for every depth searched).
    if (successes > trials) return 0.0;
    double sum = log10BinomialPmf(trials, 0, log10p);
    const int32_t last = successes > 1 ? successes - 1 : 0;
    for (int32_t j = 1; j <= last; ++j) sum = tableLog10Add(sum, log10BinomialPmf(trials, j, log10p));
    return sum;
}

void AssemblyPruneParam::init(int32_t minKmerSize, int32_t pruneFactor, double fraction, double rate,
                              double readLength) {
    af = fraction;
    missingRate = rate;
    log10MissingRate = std::log10(rate);
    // Chance that a read both carries the allele and covers the k-mer. With fraction 0.2, read
    // length 150 and k 10 it is 0.2 * 140 / 150, about 0.187. A k above the read length gives NaN,
    // which skips the search.
    const double x = std::log10(fraction * (readLength - minKmerSize) / readLength);
    minDp = MIN_DP_DISABLED;
    if (!std::isnan(x)) {
        for (int32_t dp = 10; dp <= MIN_DP_SEARCH_LIMIT; dp += 5) {
            if (log10BinomialLowerTail(dp, pruneFactor, x) < log10MissingRate) {
                minDp = dp;
                break;
            }
        }
    }
    zScore = 3.0;
    if (0.5 * std::erfc(-2.1213203435596424) > 1 - rate) return;
    while (!(0.5 * std::erfc(zScore / -1.4142135623730951) > 1 - rate) && zScore < MAX_Z_SCORE) zScore += 0.2;
}
