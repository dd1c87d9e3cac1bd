/*
 * Computes the likelihood terms for each base quality once, on first use, and then hands every
 * caller the same read-only table.
 */
#include "algo/onco/tncall/TumorNormalTables.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "base/math/Log10.h"

namespace {

std::unique_ptr<TumorNormalTables> buildTables() {
    auto t = std::make_unique<TumorNormalTables>();
    const double log10Two = std::log10(2.0), log10Three = std::log10(3.0);
    for (int q = 0; q <= 256; ++q) {
        // At q = 0, e is 1 and c is 0, so log10(c) and log10(2c/3) are -infinity; at q = 10, e is
        // 0.1, c is 0.9 and e/3 about 0.0333.
        const double e = std::pow(10.0, -q / 10.0), c = 1 - e;
        double* row = t->qualLikelihoodTable[q];
        row[TN_LOG10_CORRECT] = std::log10(c);
        row[TN_LOG10_HALF_CORRECT] = tableLog10Add(std::log10(c) - log10Two, std::log10(e / 3) - log10Two);
        row[TN_LOG10_ERROR_THIRD] = -q / 10.0 - log10Three;
        row[TN_CORRECT] = c;
        row[TN_CORRECT_THIRD] = c / 3;
        row[TN_ERROR_THIRD] = e / 3;
        row[TN_LOG10_TWO_THIRDS_CORRECT] = std::log10(2 * c / 3);
    }
    return t;
}

}  // namespace

const TumorNormalTables& tumorNormalTables() {
    static const std::unique_ptr<TumorNormalTables> tables = buildTables();
    return *tables;
}
