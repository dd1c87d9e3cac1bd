// The filters of panel-of-normals creation, on a targets x samples
// TargetWeightMatrix changed in place: per-sample fractions, rounding and
// the per-target median normalisation, then the zero, extreme-median and
// truncation filters with imputation and the log2 normalisation. Removals
// are reported on stderr ("Removed ..." always, the rest by `debug` level).
//
// Errors are exceptions: RuntimeError when a filter leaves no sample or no
// target. Main thread.
#pragma once

#include <vector>

class TargetWeightMatrix;

// The thresholds of filterAndLogNormalize, in percent.
struct PanelFilterOptions {
    double maxZeroSamplePercentile = 2;
    double maxZeroTargetPercentile = 5;
    double outlierMedianSamplePercentile = 2.5;
    double truncatePercentile = 0.1;
};

// Every column divided by its total (summed in 64 bits, held as a float); a
// column whose total is 0 becomes all 0.
void columnFractions(TargetWeightMatrix& matrix);
// `value` to four significant digits below 1 (above 1e-10), else to three
// decimals, rounding half away from zero.
double roundForPanel(double value);
// Rounds every value, removes the targets whose median lies below the
// `minMedianPercentile` percentile of the target medians, divides every row
// by its median and returns the kept medians (the target factors).
std::vector<double> normalizeTargetsByMedian(TargetWeightMatrix& matrix, double minMedianPercentile, int debug);
// The seven steps: samples, then targets with too many zeros; samples with
// extreme medians; zeros imputed with their row's non-zero median (a row
// without any is removed); truncation; log2 of the ratio to the column
// median; centring on the median of the column medians.
void filterAndLogNormalize(TargetWeightMatrix& matrix, const PanelFilterOptions& options, int debug);
