// Circular binary segmentation of one sample's ordered per-probe values
// (log2 copy ratios of capture targets): `Segments` cuts each contig into
// runs of constant level by a recursive search for the arc whose mean
// differs most from the rest, a permutation test of its significance with
// early stopping (the boundary table), and an optional undo step ("prune"
// or "sdundo"); then it calls gains, losses and neutral segments and writes
// or reads the CNV segment file (CnvSegmentTable.cpp).
//
// Errors are exceptions: InvalidArgument for a parameter set whose boundary
// table cannot be built and a segment file that cannot be opened,
// RuntimeError for ill-formed segment files and files that cannot be
// written. The permutation tests draw from processRandom() and read a
// process-wide boundary table: one segmentation at a time, on the thread
// that runs the calling algo's finish step.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algo/cnv/matrix/Matrix.h"

// Below this the statistic of a perfect fit is (n - 2) B (statisticOf).
inline constexpr double SEGMENT_PERFECT_FIT = 0.0001;

class Segments;
class TextOutputFile;
struct AcnvSegment;

// The tuning of a segmentation; the defaults are the CNV option defaults.
struct SegmentParameters {
    int32_t minWidth = 2;  // shortest arc; a shorter segment than 2 x minWidth is final
    double alpha = 0.01;   // significance level of a split
    int32_t nperm = 10000;
    std::string pMethod = "hybrid";
    int32_t kmax = 25;   // longest short arc of the hybrid statistic
    int32_t nmin = 200;  // the hybrid test only for segments longer than this
    double eta = 0.05;   // error of the early-stopping boundary
    double trim = 0.025;
    double undoPrune = 0.05;
    int32_t undoSD = 3;
    std::string undoSplits;  // "", "prune" or "sdundo"
    int32_t outlierScale = 4;
    int32_t smoothScale = 2;
    int32_t smoothRegion = 10;
};

// One segment of probes [start, end) of its owner.
struct CnvSegment {
    // Over [start, end) of `owner`, with `values` (count of them) or, when
    // null, the owner's working-copy values.
    CnvSegment(const std::string& contig, int32_t start, int32_t end, Segments* owner, const double* values);
    // A sub-range of `other` with its parameters, totalSS -1.
    CnvSegment(const CnvSegment& other, int32_t start, int32_t end);
    CnvSegment(const CnvSegment& other) = default;
    // An empty record (the segment-file reader fills it).
    explicit CnvSegment(Segments* owner);

    std::string contig;
    Segments* owner = nullptr;
    int32_t start = 0;
    int32_t end = 0;
    int32_t count = 0;
    double statistic = -1.0;
    double totalSS = 0;
    std::vector<double> values;
    double mean = 0;  // 2^(mean of the working values): the linear copy ratio
    double segmentSum = 0;
    double segmentMedian = 0;
    SegmentParameters params;
    bool hybrid = false;
    double delta = 0;
    int32_t gridSize = 100;
    double tolerance = 1e-6;
    int32_t call = 0;  // +1 gain, -1 loss, 0 neutral
};

class Segments {
public:
    // `targets` (copied pointers, not owned) and `values` (probeCount of
    // them, read by the neutral calls; the caller keeps them alive).
    Segments(const std::vector<CnvTarget*>& targets, const double* values);
    virtual ~Segments();
    Segments(const Segments&) = delete;
    Segments& operator=(const Segments&) = delete;

    // undoSD arrives as a double and is truncated.
    void setParameters(int32_t minWidth, int32_t nperm, int32_t kmax, int32_t nmin, const std::string& undoSplits,
                       double alpha, double eta, double trim, double undoPrune, double undoSD);
    // Log transform (when asked), contig runs, outlier smoothing (when
    // asked), the trimmed standard deviation and the boundary table.
    void prepare(bool smooth, bool logTransform);
    // Searches every contig, applies the undo step, sets the means.
    void segment();

    // Calls every segment gain, loss or neutral (CnvSegmentTable.cpp).
    void callNeutral(double outlierCutoff, double neutralThreshold);
    // The CnvSegmentTable at `path`, contigs in `contigNames` order; written
    // and finished, not yet moved into place. RuntimeError when the file
    // cannot be opened or closed.
    std::unique_ptr<TextOutputFile> write(const std::string& path, const std::string& sample,
                                          const std::vector<std::string>& contigNames) const;
    // Joins neighbouring neutral segments of one contig.
    void mergeNeutralSegments();
    // Replaces the segments by one per joint segment, over its site range
    // (an empty segment for one without sites); tncnv/AcnvSegment.cpp.
    void replaceSegments(const std::vector<AcnvSegment>& jointSegments);

    int32_t probeCount = 0;
    std::vector<CnvTarget*> targets;
    const double* sourceValues = nullptr;
    std::vector<double> values;  // the working copy
    std::string sampleName = "CNV";
    SegmentParameters params;
    double trimmedSD = 0;
    std::vector<std::unique_ptr<CnvSegment>> segments;
    std::vector<std::pair<std::string, int32_t>> contigRuns;  // (contig, probe count)

private:
    void smoothOutliers();
    std::vector<std::unique_ptr<CnvSegment>> search(std::unique_ptr<CnvSegment> segment);
    void undo(std::vector<std::unique_ptr<CnvSegment>>& list);
    void prune(std::vector<std::unique_ptr<CnvSegment>>& list);
    void sdUndo(std::vector<std::unique_ptr<CnvSegment>>& list);
};

// Reads a CnvSegmentTable of `sampleName` over `targets` and `values` (see
// Segments). InvalidArgument "Failed to open file segment file."; RuntimeError
// "CNV result file  is ill-formed.", "Sample name of the CNV result file
// does not match." and "Interval list contig/start/end locus does not match
// those in the CNV result file." (also for a Num_Probes below 1 or past the
// target list).
std::unique_ptr<Segments> readCnvSegmentTable(const std::string& sampleName, const std::string& path,
                                              const std::vector<CnvTarget*>& targets, const double* values);

// The process-wide copy-number debug level of the segmentation and the
// calls (the CNV option `debug`); main thread.
void setSegmentationDebugLevel(int level);
int segmentationDebugLevel();

// The search's statistics, exposed for the tests (SegmentStatistics.cpp).
namespace cbs {

// The trimmed standard deviation of neighbouring differences.
double trimmedStdDev(const double* values, int32_t count, double trim);

// The best arc of centred values x[0, n) (sum 0) with their total sum of
// squares: the statistic and the arc [i, j) of x. Arcs shorter than
// minWidth or longer than n - minWidth are not eligible (the first
// candidate, between the extreme partial sums, is taken whatever its
// length). Block pairs whose bound is below `floorB` (in the between-group
// sum of squares) are skipped: the result is exact when the best B reaches
// it. `partialSums` is scratch space of n + 1 values.
struct Arc {
    double statistic = 0;
    double between = 0;  // B
    int32_t i = 0;
    int32_t j = 0;
};
Arc maxArcStatistic(const double* x, int32_t n, double totalSS, int32_t minWidth, double floorB,
                    std::vector<double>& partialSums);
// The same statistic over the arcs whose length or whose complement's
// lies in [minWidth, kmax] (the hybrid statistic), by an exact scan of
// every length. The scan ends once a length's best B reaches `enough`
// (infinity: never), returning the statistic of the best B so far.
double hybridStatistic(const double* x, int32_t n, double totalSS, int32_t minWidth, int32_t kmax,
                       std::vector<double>& partialSums, double enough = HUGE_VAL);
// The statistic of a between-group sum of squares B.
double statisticOf(double between, double totalSS, int32_t n);
// The two-sample permutation test of values[0, k1) against
// values[k1, k1 + k2): its p-value, drawing from processRandom().
double twoSampleTest(const double* values, int32_t k1, int32_t k2, int32_t nperm, std::vector<double>& scratch);
// The hybrid test's tail probability for the statistic T of n values.
double hybridTailProbability(double statistic, int32_t n, double delta, int32_t gridSize, double tolerance);

// The early-stopping boundary: rows r = 1..m, m = floor(nperm x alpha) + 1,
// row r at index r(r - 1)/2.
struct BoundaryTable {
    int32_t nperm = 0;
    double alpha = 0;
    double eta = 0;
    std::vector<int32_t> entries;
};
// The process-wide table for (nperm, alpha, eta), rebuilt when they
// change. InvalidArgument when nperm x alpha is negative or too large.
const BoundaryTable& boundaryTable(int32_t nperm, double alpha, double eta);
// Row r's entries for error eta (r successes among nperm), and the row's
// exceedance probability.
std::vector<int32_t> boundaryRow(int32_t nperm, int32_t r, double eta);
double rowExceedance(const std::vector<int32_t>& row, int32_t nperm);

}  // namespace cbs
