/*
 * Turns coverage into log2 ratios centred on each sample's median, fits every sample to the
 * panel's eigen-samples and keeps what the fit leaves over. The coefficients come first, since the
 * residuals are the centred values minus the reduced panel times those coefficients. The result
 * carries its own clone of the input, from which the text tables take their labels and the sample
 * check its contigs and names. That check walks the targets in order, cuts them into blocks by
 * contig and compares parts of each block with the block's overall median.
 */
#include "algo/cnv/panel/TangentNormalization.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "algo/TextOutputFile.h"
#include "algo/cnv/matrix/OrderStatistics.h"
#include "algo/cnv/panel/PanelDump.h"
#include "algo/cnv/panel/PanelOfNormals.h"
#include "base/Exception.h"
#include "base/Timer.h"

namespace {

// Ratios below this take the log2 floor.
constexpr double MIN_RATIO = 1e-9;
// Values at or below floor + 1 count as no coverage in the projection.
constexpr double NO_COVERAGE = LOG2_RATIO_FLOOR + 1;
// A partial median this far from its block's median flags the sample.
constexpr double SUSPICIOUS_SHIFT = 0.12;
// Blocks of this many rows or fewer are joined to the rows that follow.
constexpr int32_t MIN_BLOCK_ROWS = 4;

// "contig\tstart\tstop\tname" then every sample name.
std::string tableHeader(const TargetWeightMatrix& input) {
    std::string header = "contig\tstart\tstop\tname";
    // The loop ends at the shorter of the column count and the name list.
    for (int32_t j = 0; j < input.cols && size_t(j) < input.sampleNames.size(); ++j)
        header += std::string("\t") + input.sampleNames[size_t(j)];
    return header;
}

// contig, 1-based start, end and name of every row.
std::vector<std::string> rowLabels(const TargetWeightMatrix& input) {
    std::vector<std::string> labels;
    labels.reserve(input.targets.size());
    char position[64];
    for (const CnvTarget* t : input.targets) {
        // Starts are stored 0-based, so start 99 and end 200 print as 100 and 200. Two 32-bit
        // numbers, three tabs and the terminator need at most 24 bytes of the buffer.
        snprintf(position, sizeof position, "\t%u\t%u\t", t->start + 1, t->end);
        labels.push_back(t->contig + std::string(position) + t->name);
    }
    return labels;
}

// Tests the remaining candidates on rows [first, first + length) of the
// normalised values; flagged samples leave the candidates.
void examineBlock(const TangentNormalization& result, int32_t first, int32_t length, const char* contig,
                  std::vector<int32_t>& candidates, std::vector<std::string>& flagged) {
    const RowMajorMatrix& tn = *result.tangentNormalized;
    std::vector<double> values;
    values.reserve(size_t(length) * size_t(tn.cols));
    // Values go back from log2 to plain ratios, so the shift threshold is a difference of ratios.
    // All samples count towards the block median, including those flagged in earlier blocks.
    for (int32_t i = first; i < first + length; ++i)
        for (int32_t j = 0; j < tn.cols; ++j) values.push_back(std::pow(2.0, tn.at(i, j)));
    const double blockMedian = median(values.data(), int64_t(values.size()), true);
    // Four windows of q rows are tested. With length 10, q is 2 and the windows start at rows 0,
    // 2, 5 and 7, so rows 4 and 9 lie in none. The caller passes at least 4 rows, which keeps q at
    // 1 or more.
    const int32_t q = length / 4;
    const int32_t starts[] = {0, q, length / 2, 3 * length / 4};
    std::vector<double> column(static_cast<size_t>(length));
    std::vector<int32_t> remaining;
    for (int32_t sample : candidates) {
        for (int32_t i = 0; i < length; ++i) column[size_t(i)] = std::pow(2.0, tn.at(first + i, sample));
        bool suspicious = false;
        for (int32_t start : starts) {
            const double d = median(column.data() + start, q, false) - blockMedian;
            // Shifts count in both directions: against a block median of 1.0, partial medians of
            // 1.13 and 0.87 both flag the sample, while 1.11 does not.
            if (std::fabs(d) < SUSPICIOUS_SHIFT) continue;
            const char* name = result.input->sampleNames[size_t(sample)];
            fprintf(stderr, "Sample #%d %s is suspicious at contig %s with partial median %g larger than %g.\n", sample,
                    name, contig, d, SUSPICIOUS_SHIFT);
            flagged.emplace_back(name);
            suspicious = true;
            // One shifted window is enough; stopping here keeps the sample from being reported
            // twice within the block.
            break;
        }
        if (!suspicious) remaining.push_back(sample);
    }
    // Flagged samples are dropped for later blocks too, so each is reported at most once.
    candidates = std::move(remaining);
}

// betaHats = pinv x Q, Q being `pre` with the values of no coverage at 0;
// each element summed over the targets in order, as the matrix product
// sums, with the samples as the inner loop.
std::unique_ptr<RowMajorMatrix> coefficients(const TargetWeightMatrix& pre, const ColumnMajorMatrix& pinv) {
    if (pinv.cols != pre.rows) throw InvalidArgument(MATRIX_SHAPE_FAULT);
    const int32_t e = pinv.rows, s = pre.cols;
    auto beta = std::make_unique<RowMajorMatrix>(e, s);
    std::fill(beta->data, beta->data + size_t(e) * size_t(s), 0.0);
    std::vector<double> q(static_cast<size_t>(s));
    for (int32_t i = 0; i < pre.rows; ++i) {
        const double* row = pre.rowArrays[size_t(i)];
        // The values are already median-centred, so a floor value has moved by its sample's
        // median. The margin of 1 absorbs that: with a median of -0.5 the floor becomes about
        // -29.397, still below the limit of about -28.897, and counts as 0 in the fit.
        for (int32_t j = 0; j < s; ++j) q[size_t(j)] = row[j] <= NO_COVERAGE ? 0 : row[j];
        // The pseudo-inverse is column-major, so the e weights of target i lie side by side.
        const double* p = pinv.data + size_t(i) * size_t(e);  // column i
        for (int32_t l = 0; l < e; ++l) {
            double* out = beta->data + size_t(l) * size_t(s);
            const double weight = p[l];
            for (int32_t j = 0; j < s; ++j) out[j] += weight * q[size_t(j)];
        }
    }
    return beta;
}

// tangentNormalized = pre - reduced x beta; each projection summed over the
// eigen-samples in order before the subtraction, as product and difference
// give it.
std::unique_ptr<RowMajorMatrix> residuals(const TargetWeightMatrix& pre, const ColumnMajorMatrix& reduced,
                                          const RowMajorMatrix& beta) {
    if (reduced.cols != beta.rows || reduced.rows != pre.rows || beta.cols != pre.cols)
        throw InvalidArgument(MATRIX_SHAPE_FAULT);
    const int32_t t = pre.rows, e = reduced.cols, s = pre.cols;
    auto tn = std::make_unique<RowMajorMatrix>(t, s);
    std::vector<double> sum(static_cast<size_t>(s));
    for (int32_t i = 0; i < t; ++i) {
        std::fill(sum.begin(), sum.end(), 0.0);
        for (int32_t l = 0; l < e; ++l) {
            // Row i of a column-major matrix: neighbouring eigen-samples are t elements apart.
            const double weight = reduced.data[size_t(i) + size_t(l) * size_t(t)];
            const double* b = beta.data + size_t(l) * size_t(s);
            for (int32_t j = 0; j < s; ++j) sum[size_t(j)] += weight * b[j];
        }
        // The subtraction uses the centred values themselves, not the zeroed ones of the fit, so a
        // target without coverage stays strongly negative in the result.
        const double* row = pre.rowArrays[size_t(i)];
        double* out = tn->data + size_t(i) * size_t(s);
        for (int32_t j = 0; j < s; ++j) out[j] = row[j] - sum[size_t(j)];
    }
    return tn;
}

}  // namespace

std::vector<double> columnMeans(const TargetWeightMatrix& matrix) {
    std::vector<double> sums(size_t(matrix.cols), 0.0);
    for (int32_t i = 0; i < matrix.rows; ++i) {
        const double* row = matrix.rowArrays[size_t(i)];
        for (int32_t j = 0; j < matrix.cols; ++j) sums[size_t(j)] += row[j];
    }
    for (double& sum : sums) sum /= matrix.rows;
    return sums;
}

std::unique_ptr<TangentNormalization> tangentNormalize(const TargetWeightMatrix& matrix, const PanelOfNormals& panel) {
    ScopedTimer timer("CNV panel tangent products");
    auto result = std::make_unique<TangentNormalization>();
    // All changes go to this clone; the caller's matrix keeps its values.
    result->preTangent.reset(matrix.clone());
    TargetWeightMatrix& pre = *result->preTangent;
    const std::vector<double> means = columnMeans(pre);
    for (int32_t i = 0; i < pre.rows; ++i) {
        double* row = pre.rowArrays[size_t(i)];
        for (int32_t j = 0; j < pre.cols; ++j) {
            const double ratio = row[j] / means[size_t(j)];
            // With a column mean of 50, a value of 100 gives 1 and a value of 0 gives the floor,
            // which avoids the infinite logarithm of zero. The floor equals log2 of the smallest
            // ratio let through, so there is no jump at the limit.
            row[j] = ratio < MIN_RATIO ? LOG2_RATIO_FLOOR : std::log2(ratio);
        }
    }
    // The values were written directly through the row arrays, so medians cached before that no
    // longer apply. The flags must be cleared before the column medians are requested.
    pre.rowMediansValid = pre.columnMediansValid = false;
    const std::vector<double> medians = pre.getColumnMedians();
    for (int32_t i = 0; i < pre.rows; ++i) {
        double* row = pre.rowArrays[size_t(i)];
        for (int32_t j = 0; j < pre.cols; ++j) row[j] -= medians[size_t(j)];
    }
    // Centring changed the values again, so the medians just computed are stale for later users of
    // preTangent.
    pre.rowMediansValid = pre.columnMediansValid = false;

    result->betaHats = coefficients(pre, *panel.reducedPonPinv);
    result->tangentNormalized = residuals(pre, *panel.reducedPon, *result->betaHats);
    result->input.reset(matrix.clone());
    return result;
}

std::vector<std::unique_ptr<TextOutputFile>> writeTangentNormalized(const TangentNormalization& result,
                                                                    const std::string& prefix, int debug) {
    const std::string header = tableHeader(*result.input);
    const std::vector<std::string> labels = rowLabels(*result.input);
    std::vector<std::unique_ptr<TextOutputFile>> files;
    files.push_back(writeMatrixText(*result.tangentNormalized, prefix + ".tn.tsv", header, labels));
    if (debug) {
        // The rows here are eigen-samples, not targets, so the target labels and the header do not
        // apply.
        files.push_back(writeMatrixText(*result.betaHats, prefix + ".betaHats.txt", "", {}));
        files.push_back(writeMatrixText(*result.preTangent, prefix + ".preTangent.txt", header, labels));
    }
    return files;
}

std::vector<std::string> findSuspiciousSamples(const TangentNormalization& result) {
    const RowMajorMatrix& tn = *result.tangentNormalized;
    const TargetWeightMatrix& input = *result.input;
    // examineBlock looks up names by column index, so the two counts must agree before any block
    // is tested.
    if (size_t(tn.cols) != input.sampleNames.size())
        throw InvalidArgument(
            "The number of targets in the input tangent normalization result does not match the number of samples");
    std::vector<int32_t> candidates;
    for (int32_t j = 0; j < tn.cols; ++j) candidates.push_back(j);
    std::vector<std::string> flagged;
    const int32_t rows = std::min<int32_t>(tn.rows, int32_t(input.targets.size()));
    int32_t first = 0;
    // The walk stops early once every sample is flagged. With fewer than two rows nothing is
    // tested.
    for (int32_t i = 1; i < rows && !candidates.empty(); ++i) {
        const char* contig = input.targets[size_t(first)]->contig;
        int32_t end;  // the block is rows [first, end)
        if (i == rows - 1) {
            end = rows;
        } else if (std::strcmp(input.targets[size_t(i)]->contig, contig) != 0) {
            end = i;
        } else {
            continue;
        }
        // A short block keeps its first row and grows over the contig change. With three rows of
        // one contig followed by another contig, row 3 gives length 3 and is passed over; row 4
        // then closes rows 0 to 3 under the first contig's name, and the next block starts at row
        // 4. Fewer than four rows left over at the end are not tested.
        if (end - first < MIN_BLOCK_ROWS) continue;  // stays open
        examineBlock(result, first, end - first, contig, candidates, flagged);
        first = i;
    }
    return flagged;
}
