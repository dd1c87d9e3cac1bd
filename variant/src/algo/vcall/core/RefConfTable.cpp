/*
 * Computes log10 likelihood rows into one contiguous block and indexes them through a table of 513
 * pointers. build sizes the block before it takes a pointer, because a later reallocation would
 * leave rows_ dangling.
 */
#include "algo/vcall/core/RefConfTable.h"

#include <cmath>

#include "base/math/Log10.h"

namespace {

// One row of ploidy n for the error exponent f (e = 10^f) and the mismatch
// share `log10Share` (log10 1/3 for a base, 0 for an indel).
void fillRow(double* row, int32_t n, double f, double log10Share) {
    const double e = tenToThe(f);
    row[0] = std::log10(1.0 - e);
    // Entry j is log10(((n - j)(1 - e) + j * e * share) / n); for n = 2, j = 1 that is half of (1
    // - e) + e * share. The two ends are set directly because log10 of a zero count would arise
    // there.
    for (int32_t j = 1; j < n; ++j)
        row[j] = tableLog10Add(log10OfInt(n - j) + row[0], f + log10Share + log10OfInt(j)) - log10OfInt(n);
    row[n] = f + log10Share;
}

}  // namespace

void RefConfTable::build(int32_t ploidy) {
    ploidy_ = ploidy;
    const size_t width = size_t(ploidy) + 1;
    const bool separateActivity = ploidy < 2;
    block_.assign(257 * width + (separateActivity ? 768 : 0), 0.0);
    rows_.assign(513, nullptr);
    const double log10Third = -std::log10(3.0);
    for (int32_t q = 0; q < 256; ++q) {
        double* row = block_.data() + size_t(q) * width;
        fillRow(row, ploidy, -q / 10.0, log10Third);
        rows_[size_t(q)] = row;
    }
    double* indel = block_.data() + 256 * width;
    fillRow(indel, ploidy, -4.5, 0.0);
    rows_[INDEL_ROW] = indel;
    for (int32_t q = 0; q < 256; ++q) {
        if (!separateActivity) {
            rows_[size_t(ACTIVITY_ROWS + q)] = rows_[size_t(q)];
            continue;
        }
        double* row = block_.data() + 257 * width + size_t(q) * 3;
        fillRow(row, 2, -q / 10.0, log10Third);
        rows_[size_t(ACTIVITY_ROWS + q)] = row;
    }
}
