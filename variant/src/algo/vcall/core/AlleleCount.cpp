/*
 * Steps through genotypes by moving copies between neighbouring counts, and rebuilds an index from
 * counts with binomial sums. The walk keeps counts and index in step, while code that edits counts
 * by hand has to call recalc before it reads index or ploidy.
 */
#include "algo/vcall/core/AlleleCount.h"

#include <algorithm>

AlleleCount::AlleleCount(int alts, int ploidy) {
    reset(alts, ploidy);
}

void AlleleCount::reset(int ploidy) {
    std::fill(counts.begin(), counts.end(), 0);
    counts[0] = ploidy;
    this->ploidy = ploidy;
    index = ploidy == 0 ? -1 : 0;
}

void AlleleCount::reset(int alts, int ploidy) {
    counts.assign(static_cast<size_t>(alts) + 1, 0);
    reset(ploidy);
}

void AlleleCount::advance() {
    const int last = alts();
    if (last == 0) {
        counts[0] = 0;
        index = -1;
        return;
    }
    if (counts[0] > 0) {
        --counts[0];
        ++counts[1];
    } else {
        // Carry: the lowest ALT allele with copies passes one to the next allele and its remaining
        // copies return to REF. With two ALT alleles, {0,2,0} (1/1) becomes {1,0,1} (0/2).
        int j = 1;
        while (j < last && counts[j] == 0) ++j;
        if (j == last) {
            counts[last] = 0;
            index = -1;
            return;
        }
        counts[0] = counts[j] - 1;
        counts[j] = 0;
        ++counts[j + 1];
    }
    ++index;
}

void AlleleCount::recalc() {
    int32_t total = 0;
    for (int32_t c : counts) total += c;
    ploidy = total;
    if (total == 0) return;
    const int last = alts();
    // Starts at the last genotype's index and subtracts. For {0,1,1} (1/2): 5, minus C(2,2) = 1,
    // gives 4.
    int64_t value = genotypeCount(last, total) - 1;
    // s is the sum of counts[0 .. j-1].
    int32_t s = total - counts[last];
    for (int j = last; j >= 1 && s > 0; --j) {
        value -= binomialCoefficient(j + s - 1, j);
        s -= counts[j - 1];
    }
    index = static_cast<int32_t>(value);
}

int64_t binomialCoefficient(int n, int k) {
    if (k < 0 || k > n) return 0;
    k = std::min(k, n - k);
    // C(n, t + 1) = C(n, t) * (n - t) / (t + 1) divides exactly at every step;
    // the 128-bit product keeps every result that fits 64 bits exact.
    unsigned __int128 value = 1;
    for (int t = 0; t < k; ++t) value = value * static_cast<unsigned>(n - t) / static_cast<unsigned>(t + 1);
    return static_cast<int64_t>(value);
}

int64_t genotypeCount(int alts, int ploidy) {
    return binomialCoefficient(alts + ploidy, ploidy);
}
