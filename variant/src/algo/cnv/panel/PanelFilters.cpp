/*
 * Turns a table of coverage per target and sample into cleaned log2 ratios. Three entry points
 * change the same matrix in place: one scales columns to fractions, one drops targets with low
 * medians and divides the rest by their median, and one runs the filter chain ending in the log
 * step. The loops write to the row arrays directly, so each pass must mark the cached medians
 * stale before they are read again. Removals shrink the matrix, and later steps take their limits
 * from what remains.
 */
#include "algo/cnv/panel/PanelFilters.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "algo/cnv/matrix/Matrix.h"
#include "algo/cnv/matrix/OrderStatistics.h"
#include "base/Exception.h"

namespace {

const char* const NO_SAMPLES = "All samples are removed. Cannot perform CNV PoN creation. Exiting.";
const char* const NO_TARGETS = "All target probes are removed. Cannot perform CNV PoN creation. Exiting.";
// Values below this in absolute value count as zero.
constexpr double ZERO = 1e-10;
// A target median below the threshold by more than this share is removed.
constexpr double LOW_MEDIAN_SHARE = -1e-5;

// Uses a tolerance instead of == 0, so tiny remainders count as zero; the sign is ignored.
bool isZero(double value) {
    return std::fabs(value) < ZERO;
}

// Needed after loops that write through rowArrays, which bypass set(); without it the next median
// request would return values from before the change.
void markStale(TargetWeightMatrix& m) {
    m.rowMediansValid = m.columnMediansValid = false;
}

// Removes columns, `indices` ascending.
void removeColumns(TargetWeightMatrix& m, const std::vector<uint32_t>& indices) {
    // Goes from the last index to the first, so a removal does not shift the columns still to be
    // removed: for {1, 3}, column 3 goes first and 1 still names the same sample.
    for (size_t k = indices.size(); k-- > 0;) m.removeColumn(indices[k]);
}

// Step 1: samples with more zeros than the limit.
void removeZeroSamples(TargetWeightMatrix& m, double percentile, int debug) {
    // The limit is rounded up and is itself allowed: 5 percent of 130 targets is 6.5, giving 7, so
    // a sample with 7 zeros stays and one with 8 goes.
    const int limit = int(std::ceil(percentile * m.rows / 100));
    if (debug) fprintf(stderr, "Remove samples with too many zeros. Max # of zeros = %d.\n", limit);
    std::vector<uint32_t> removed;
    for (int32_t j = 0; j < m.cols; ++j) {
        int zeros = 0;
        for (int32_t i = 0; i < m.rows; ++i) zeros += isZero(m.rowArrays[size_t(i)][j]);
        if (zeros <= limit) continue;
        if (debug > 1) fprintf(stderr, "Remove sample #%d with # of zeros = %d.\n", j, zeros);
        removed.push_back(uint32_t(j));
    }
    // Printed before the removal, so that m.cols is still the original number of samples.
    fprintf(stderr, "Removed %d out of %d samples with too many zeros (>%d).\n", int(removed.size()), m.cols, limit);
    removeColumns(m, removed);
    if (m.cols == 0) throw RuntimeError(NO_SAMPLES);
}

// Step 2: targets with more zeros than the limit.
void removeZeroTargets(TargetWeightMatrix& m, double percentile, int debug) {
    // Uses the column count left by step 1, so zeros from samples already removed count neither in
    // the limit nor in the tally.
    const int limit = int(std::ceil(percentile * m.cols / 100));
    if (debug) fprintf(stderr, "Remove targets with too many zeros. Max # of zeros = %d.\n", limit);
    std::vector<uint32_t> removed;
    for (int32_t i = 0; i < m.rows; ++i) {
        int zeros = 0;
        for (int32_t j = 0; j < m.cols; ++j) zeros += isZero(m.rowArrays[size_t(i)][j]);
        if (zeros <= limit) continue;
        if (debug > 1) fprintf(stderr, "Remove target #%d with # of zeros = %d.\n", i, zeros);
        removed.push_back(uint32_t(i));
    }
    fprintf(stderr, "Removed %d out of %d targets with too many zeros (>%d).\n", int(removed.size()), m.rows, limit);
    m.removeRows(removed);
    if (m.rows == 0) throw RuntimeError(NO_TARGETS);
}

// Step 3: samples whose median lies outside the outer percentiles.
void removeExtremeSamples(TargetWeightMatrix& m, double percentile, int debug) {
    // Step 2 removed rows and left the column medians stale, so they are computed afresh here from
    // the remaining targets.
    const std::vector<double> medians = m.getColumnMedians();
    // The :: reaches the function, which the parameter of the same name hides.
    const double low = ::percentile(medians, percentile);
    const double high = ::percentile(medians, 100 - percentile);
    if (debug) fprintf(stderr, "Remove samples with extreme median (%g - %g).\n", low, high);
    std::vector<uint32_t> removed;
    for (int32_t j = 0; j < m.cols; ++j) {
        const double median = medians[size_t(j)];
        // Both comparisons are strict, so a sample whose median equals a bound stays.
        if (!(median < low || median > high)) continue;
        if (debug > 1)
            fprintf(stderr, "Remove sample #%d (%s) with median = %g.\n", j, m.sampleNames[size_t(j)], median);
        removed.push_back(uint32_t(j));
    }
    fprintf(stderr, "Removed %d out of %d samples with extreme medians (>%g or <%g).\n", int(removed.size()), m.cols,
            high, low);
    removeColumns(m, removed);
    if (m.cols == 0) throw RuntimeError(NO_SAMPLES);
}

// Step 4: zeros become their row's median of non-zero values; a row without
// any non-zero value (all-zero targets let through) is removed, as an
// imputed 0 would become -inf in the log2 step.
void imputeZeros(TargetWeightMatrix& m, int debug) {
    if (debug) fprintf(stderr, "Impute the elements of zero values with non-zero sample median.\n");
    int imputed = 0;
    std::vector<uint32_t> empty;
    std::vector<double> nonZero;
    for (int32_t i = 0; i < m.rows; ++i) {
        double* row = m.rowArrays[size_t(i)];
        nonZero.clear();
        for (int32_t j = 0; j < m.cols; ++j)
            if (!isZero(row[j])) nonZero.push_back(row[j]);
        // A row without zeros needs no change and is skipped before its median is computed.
        if (nonZero.size() == size_t(m.cols)) continue;
        if (nonZero.empty()) {
            fprintf(stderr, "Remove target #%d with no non-zero value.\n", i);
            empty.push_back(uint32_t(i));
            continue;
        }
        // Taken over the non-zero values only: the row 0 2 4 6 has the non-zero median 4 and
        // becomes 4 2 4 6. The buffer is refilled for each row, so it may be reordered.
        const double value = median(nonZero.data(), int64_t(nonZero.size()), true);
        for (int32_t j = 0; j < m.cols; ++j) {
            if (!isZero(row[j])) continue;
            if (debug > 1) fprintf(stderr, "Set element (%d, %d) %g -> %g.\n", i, j, row[j], value);
            row[j] = value;
            ++imputed;
        }
    }
    fprintf(stderr, "Imputed %d elements with row medians.\n", imputed);
    markStale(m);
    // Rows are removed after the loop, as removing them inside it would shift the indices still to
    // be visited.
    if (!empty.empty()) m.removeRows(empty);
}

// Step 5: values clamped to the outer percentiles of all values.
void truncateOutliers(TargetWeightMatrix& m, double percentile, int debug) {
    // The percentile search may reorder its input, so it works on a flat copy and the table keeps
    // its order. Both bounds are found before any value is clamped, so the clamping cannot
    // influence them.
    std::vector<double> all;
    all.reserve(size_t(m.rows) * size_t(m.cols));
    for (int32_t i = 0; i < m.rows; ++i) all.insert(all.end(), m.rowArrays[size_t(i)], m.rowArrays[size_t(i)] + m.cols);
    const double low = ::percentile(all.data(), int64_t(all.size()), true, percentile);
    const double high = ::percentile(all.data(), int64_t(all.size()), true, 100 - percentile);
    // Assigning an empty vector gives the copy's memory back before the next pass; clear() would
    // keep the capacity.
    all = std::vector<double>();
    if (debug) fprintf(stderr, "Truncate outlier elements (%g - %g).\n", low, high);
    int truncated = 0;
    for (int32_t i = 0; i < m.rows; ++i) {
        double* row = m.rowArrays[size_t(i)];
        for (int32_t j = 0; j < m.cols; ++j) {
            const double bound = row[j] > high ? high : row[j] < low ? low : row[j];
            if (bound == row[j]) continue;
            if (debug > 1) fprintf(stderr, "Truncate element (%d, %d) %g -> %g\n", i, j, row[j], bound);
            row[j] = bound;
            ++truncated;
        }
    }
    fprintf(stderr, "Truncated %d elements outside the bound [%g, %g].\n", truncated, low, high);
    markStale(m);
}

// Steps 6 and 7: log2 of the ratio to the column median, centred on the
// median of the column medians.
void logNormalize(TargetWeightMatrix& m, int debug) {
    // The medians are copied before the loop overwrites the values. A value twice its column
    // median becomes 1, one equal to it 0 and one at half of it -1. Values and medians must be
    // positive for a finite result, which is why zeros are imputed first.
    const std::vector<double> medians = m.getColumnMedians();
    for (int32_t i = 0; i < m.rows; ++i) {
        double* row = m.rowArrays[size_t(i)];
        for (int32_t j = 0; j < m.cols; ++j) row[j] = std::log2(row[j] / medians[size_t(j)]);
    }
    markStale(m);
    if (debug) fprintf(stderr, "Normalize by column median and apply log_2.\n");
    // These are the medians of the log values, recomputed because of the stale mark just above. A
    // single number is subtracted everywhere, so differences between samples are preserved.
    const double centre = median(m.getColumnMedians());
    if (debug) fprintf(stderr, "subtract all matrix values with median of colMedians %g.\n", centre);
    for (int32_t i = 0; i < m.rows; ++i) {
        double* row = m.rowArrays[size_t(i)];
        for (int32_t j = 0; j < m.cols; ++j) row[j] -= centre;
    }
    markStale(m);
}

}  // namespace

void columnFractions(TargetWeightMatrix& matrix) {
    for (int32_t j = 0; j < matrix.cols; ++j) {
        int64_t sum = 0;
        // The running sum is cut to a whole number after each addition: 2.7 and then 1.6 give 2
        // and then 3. The total is then held as a float, so changing either type changes the
        // resulting fractions.
        for (int32_t i = 0; i < matrix.rows; ++i) sum = int64_t(double(sum) + matrix.rowArrays[size_t(i)][j]);
        const float total = float(sum);
        for (int32_t i = 0; i < matrix.rows; ++i) {
            double& value = matrix.rowArrays[size_t(i)][j];
            // A column whose total is 0 becomes all zeros instead of dividing by zero.
            value = total == 0 ? 0 : value / total;
        }
    }
    markStale(matrix);
}

// Keeps four significant digits for values between the zero tolerance and 1, and three decimals
// for others. For 0.0123456 the loop reaches 1.23456 with scale 2, rounding gives 1.235, and
// dividing by 100 gives 0.01235. The lower bound also keeps 0 out of the loop, which would never
// end for it.
double roundForPanel(double value) {
    int scale = 0;
    if (value > ZERO && value < 1) {
        while (value < 1) {
            value *= 10;
            ++scale;
        }
    }
    value = std::round(value * 1000) / 1000;
    return scale ? value / std::pow(10.0, scale) : value;
}

// Returns one factor per remaining target, in the order of the remaining rows. Rounding comes
// first, so the threshold and the factors both rest on the rounded values.
std::vector<double> normalizeTargetsByMedian(TargetWeightMatrix& matrix, double minMedianPercentile, int debug) {
    for (int32_t i = 0; i < matrix.rows; ++i) {
        double* row = matrix.rowArrays[size_t(i)];
        for (int32_t j = 0; j < matrix.cols; ++j) row[j] = roundForPanel(row[j]);
    }
    markStale(matrix);
    const std::vector<double> medians = matrix.getRowMedians();
    const double threshold = percentile(medians, minMedianPercentile);
    if (debug) {
        fprintf(stderr, "Column medians: ");
        for (double m : matrix.getColumnMedians()) fprintf(stderr, "%g, ", m);
        fprintf(stderr, "\nRemoving targets with low medians (threshold = %g).\n", threshold);
    }
    std::vector<uint32_t> removed;
    for (int32_t i = 0; i < matrix.rows; ++i) {
        // The distance is relative to the threshold, so rounding noise does not cost a target: at
        // threshold 0.5, a median of 0.499996 gives -8e-6 and stays, while 0.49999 gives -2e-5 and
        // goes.
        if ((medians[size_t(i)] - threshold) / threshold >= LOW_MEDIAN_SHARE) continue;
        if (debug > 1) fprintf(stderr, "Remove target #%d with median = %g.\n", i, medians[size_t(i)]);
        removed.push_back(uint32_t(i));
    }
    fprintf(stderr, "Removed %lu out of %lu targets with low medians below threshold %g.\n",
            static_cast<unsigned long>(removed.size()), static_cast<unsigned long>(matrix.rows), threshold);
    matrix.removeRows(removed);
    if (matrix.rows == 0) throw RuntimeError(NO_TARGETS);
    // removeRows carries the row medians along, so this returns the surviving entries without
    // computing them again. It must come before the division, after which the medians would
    // describe the scaled rows.
    std::vector<double> factors = matrix.getRowMedians();
    for (int32_t i = 0; i < matrix.rows; ++i) {
        double* row = matrix.rowArrays[size_t(i)];
        const double factor = factors[size_t(i)];
        for (int32_t j = 0; j < matrix.cols; ++j) row[j] = factor == 0 ? 0 : row[j] / factor;
    }
    markStale(matrix);
    return factors;
}

// The order matters: samples are judged before targets so that poor samples do not count against a
// target, and imputation has to precede the logarithm. Each step reads the table as the previous
// one left it, and an exception from a filter leaves the matrix partly reduced.
void filterAndLogNormalize(TargetWeightMatrix& matrix, const PanelFilterOptions& options, int debug) {
    removeZeroSamples(matrix, options.maxZeroSamplePercentile, debug);
    removeZeroTargets(matrix, options.maxZeroTargetPercentile, debug);
    removeExtremeSamples(matrix, options.outlierMedianSamplePercentile, debug);
    imputeZeros(matrix, debug);
    truncateOutliers(matrix, options.truncatePercentile, debug);
    logNormalize(matrix, debug);
}
