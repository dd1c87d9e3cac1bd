/*
 * Computes Fisher's exact test on a 2x2 table stored row by row. The observed table's probability
 * is the yardstick: two walks, one in each direction, visit the other tables with the same row and
 * column sums and add up those no more probable. The results are then combined for a one-sided or
 * two-sided test.
 */
#include "algo/vcall/annotator/FisherExactTest.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/math/Log10.h"

namespace {

// Works with log10 factorials because the factorials themselves would overflow. Table 3,1,1,3
// gives 16/70, about 0.229.
double tableProbability(const int32_t t[4]) {
    const double log10p = log10OfFactorial(t[0] + t[1]) + log10OfFactorial(t[2] + t[3]) +
                          log10OfFactorial(t[0] + t[2]) + log10OfFactorial(t[1] + t[3]) - log10OfFactorial(t[0]) -
                          log10OfFactorial(t[1]) - log10OfFactorial(t[2]) - log10OfFactorial(t[3]) -
                          log10OfFactorial(t[0] + t[1] + t[2] + t[3]);
    return std::exp(log10p * std::numbers::ln10);
}

// Sum of the probabilities not above `limit` of the tables reached from `t`
// by repeated steps of `step` (the observed table itself excluded); `all`
// tells whether every visited table was not above the limit.
double walk(const int32_t t[4], const int32_t step[4], double limit, bool& all) {
    int32_t cur[4] = {t[0], t[1], t[2], t[3]};
    double sum = 0;
    all = true;
    for (;;) {
        for (int k = 0; k < 4; ++k) cur[k] += step[k];
        // Each step lowers two cells, so the walk must end.
        if (cur[0] < 0 || cur[1] < 0 || cur[2] < 0 || cur[3] < 0) return sum;
        const double p = tableProbability(cur);
        if (p <= limit)
            sum += p;
        else
            all = false;
    }
}

}  // namespace

FisherResult fisherExactTest(int32_t cap, int32_t table[4], bool oneSided) {
    const int64_t n = int64_t(table[0]) + table[1] + table[2] + table[3];
    if (n > 2 * int64_t(cap)) {
        const double scale = double(cap) / double(n);
        // Changes the caller's array and rounds down: cap 200 with 1000 reads scales 500 to 100.
        for (int k = 0; k < 4; ++k) table[k] = static_cast<int32_t>(double(table[k]) * scale);
    }
    const double p0 = tableProbability(table);
    // The small margin keeps equally probable tables from being lost to rounding.
    const double limit = p0 + 1e-10 * p0;
    static const int32_t LEFT[4] = {-1, 1, 1, -1}, RIGHT[4] = {1, -1, -1, 1};
    bool leftAll, rightAll;
    const double s1 = walk(table, LEFT, limit, leftAll);
    // A more probable table on one side means that the observed one lies in the opposite tail, so
    // a one-sided test adds that tail.
    const double s2 = walk(table, RIGHT, limit, rightAll);
    double p;
    if (!oneSided)
        p = p0 + s1 + s2;
    else if (!leftAll)
        p = p0 + s2;
    else if (!rightAll)
        p = p0 + s1;
    else
        p = p0 + std::min(s1, s2);
    return {std::min(1.0, p), p};
}
