/*
 * Keeps one histogram of absolute insert sizes per pair orientation, filled by handleRead and
 * summed across instances by merge. finalize then decides which orientations hold enough pairs and
 * has computeStats derive their statistics. It must run before getTitles, getTextOutputs and
 * count, which read the inclusion flags, statistics and pair total it leaves. The histograms are
 * trimmed on the way, so the printed table lacks the far outliers that the range and median still
 * include.
 */
#include "algo/metrics/reads/InsertSizeMetricAlgo.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "algo/metrics/common/Histogram.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/read/BAMRead.h"

namespace {

// Both tables are indexed by Orientation, so their order must stay FR, TANDEM, RF.
const char* const ORIENTATION_NAMES[] = {"FR", "TANDEM", "RF"};
const char* const COUNT_COLUMNS[] = {"\tAll_Reads.fr_count", "\tAll_Reads.tandem_count", "\tAll_Reads.rf_count"};

constexpr double DEVIATIONS = 10.0;
constexpr double MINIMUM_FRACTION = 0.05;

}  // namespace

std::unique_ptr<ReadMetrics> InsertSizeMetricBuilder::create() const {
    return std::make_unique<InsertSizeMetric>();
}

void InsertSizeMetric::handleRead(const BAMRead* read, const std::string&, uint32_t) {
    // One comparison checks that the paired bit is set and the six others are clear. Leaving out
    // first-of-pair reads makes a pair count once, not twice.
    if (!read || (read->flag & (BAM_FPAIRED | BAM_FUNMAP | BAM_FMUNMAP | BAM_FREAD1 | BAM_FSECONDARY | BAM_FDUP |
                                BAM_FSUPPLEMENTARY)) != BAM_FPAIRED)
        return;
    // A damaged -2^31 counts as 2^31 - 1.
    const int size = int(std::min<int64_t>(std::abs(int64_t(read->insertSize)), INT32_MAX));
    if (size == 0) return;
    Orientation orientation;
    // Mates on the same strand are TANDEM. Otherwise the pair is FR when the forward mate starts
    // before the reverse one ends. For a forward read the signed insert size is added in unsigned
    // arithmetic, where a negative value wraps into a subtraction: start 1000 with size 300 gives
    // 1300, FR; with -300 it gives 700, RF.
    if (bool(read->flag & BAM_FREVERSE) == bool(read->flag & BAM_FMREVERSE))
        orientation = TANDEM;
    else if (read->flag & BAM_FREVERSE)
        orientation = read->mateStart < read->end ? FR : RF;
    else
        orientation = uint32_t(read->start + uint32_t(read->insertSize)) > read->start ? FR : RF;
    ++histograms_[orientation][size];
}

void InsertSizeMetric::merge(const ReadMetrics& other) {
    const auto& o = static_cast<const InsertSizeMetric&>(other);
    for (size_t i = 0; i < 3; ++i)
        for (const auto& [size, n] : o.histograms_[i]) histograms_[i][size] += n;
}

void InsertSizeMetric::reset() {
    for (Histogram& h : histograms_) h.clear();
}

int64_t InsertSizeMetric::memoryUsage() const {
    // About 48 bytes per map node.
    return int64_t(sizeof(*this) + 48 * (histograms_[0].size() + histograms_[1].size() + histograms_[2].size()));
}

void InsertSizeMetric::finalize() {
    allPairs_ = 0;
    for (size_t i = 0; i < 3; ++i) {
        // Totals are rebuilt from the histograms, so they are taken before computeStats trims
        // them; a second call would count the trimmed ones.
        totals_[i] = 0;
        for (const auto& [size, n] : histograms_[i]) totals_[i] += n;
        allPairs_ += totals_[i];
    }
    // The product is cut to a whole number and the test below is strict: of 1000 pairs the
    // threshold is 50, so 50 pairs are left out and 51 are in. Without pairs 0 > 0 fails, so no
    // orientation is included.
    const auto threshold = int64_t(double(allPairs_) * MINIMUM_FRACTION);
    for (size_t i = 0; i < 3; ++i) {
        included_[i] = totals_[i] > threshold;
        stats_[i] = InsertSizeStats();
        if (included_[i]) computeStats(histograms_[i], stats_[i]);
    }
}

void InsertSizeMetric::computeStats(Histogram& h, InsertSizeStats& s) {
    s = InsertSizeStats();
    // Pair count, range, median and MAD come from the full histogram, ahead of the trimming below.
    for (const auto& [size, n] : h) s.readPairs += n;
    if (h.empty()) return;
    s.minInsertSize = h.begin()->first;
    s.maxInsertSize = h.rbegin()->first;
    s.median = histogramMedian(h);
    s.medianAbsoluteDeviation = histogramMad(h, s.median);

    // The widths of the windows centred on the median that cover each level
    // of the pairs: the covered count only grows at the sizes' distances
    // from the median, so those distances are walked in order (not every
    // width up to the largest size).
    static const double LEVELS[] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9};
    // A fractional median is cut to a whole size, so distances are integers and can be grouped
    // exactly.
    const auto m = int64_t(s.median);
    std::vector<std::pair<int64_t, int64_t>> byDistance;  // distance from m, pairs
    for (const auto& [size, n] : h) byDistance.emplace_back(std::abs(int64_t(size) - m), n);
    std::sort(byDistance.begin(), byDistance.end());
    int64_t covered = 0;
    for (size_t i = 0; i < byDistance.size();) {
        const int64_t distance = byDistance[i].first;
        // Sizes equally far below and above the median enter together, as the window grows on both
        // sides. With 198, 200, 200 and 201 around 200, distance 0 covers 50 % (width 1), distance
        // 1 covers 75 % (width 3) and distance 2 covers all (width 5).
        for (; i < byDistance.size() && byDistance[i].first == distance; ++i) covered += byDistance[i].second;
        const double fraction = double(covered) / double(s.readPairs);
        const int64_t width = 2 * distance + 1;
        // A width is at least 1, so 0 marks a level not reached yet and the first, smallest width
        // is kept. One step may fill several levels.
        for (size_t l = 0; l < 9; ++l)
            if (s.widths[l] == 0 && fraction >= LEVELS[l]) s.widths[l] = width;
        // At 99 % the nine lower levels are filled as well, so the walk can stop.
        if (fraction >= 0.99) {
            s.widths[9] = width;
            break;
        }
    }

    // With median 200 and MAD 20 the cutoff is 400: size 400 stays, 401 goes. With MAD 0
    // everything above the median goes. This erases from the caller's map, not from a copy.
    const auto cutoff = int64_t(s.median + DEVIATIONS * s.medianAbsoluteDeviation);
    for (auto it = h.begin(); it != h.end();) it = it->first > cutoff ? h.erase(it) : std::next(it);
    double n = 0, sum = 0;
    for (const auto& [size, count] : h) {
        n += double(count);
        sum += double(size) * double(count);
    }
    s.mean = sum / n;
    double squares = 0;
    for (const auto& [size, count] : h) squares += (size - s.mean) * double(count) * (size - s.mean);
    // This is the sample deviation, dividing by n - 1; a single remaining pair gives 0 / 0, which
    // is not a number, and getTextOutputs passes it through printableRatio.
    s.standardDeviation = std::sqrt(squares / (n - 1));
}

void InsertSizeMetric::getTitles(std::vector<std::string>& titles) const {
    std::string histogramTitle = "insert_size";
    // Columns of left-out orientations are dropped here by the same test and in the same order as
    // in getTextOutputs, which keeps titles and values aligned.
    for (size_t i = 0; i < 3; ++i)
        if (included_[i]) histogramTitle += COUNT_COLUMNS[i];
    titles = {
        "MEDIAN_INSERT_SIZE\tMEDIAN_ABSOLUTE_DEVIATION\tMIN_INSERT_SIZE\tMAX_INSERT_SIZE\tMEAN_INSERT_SIZE\t"
        "STANDARD_DEVIATION\tREAD_PAIRS\tPAIR_ORIENTATION\tWIDTH_OF_10_PERCENT\tWIDTH_OF_20_PERCENT\tWIDTH_OF_30_"
        "PERCENT\tWIDTH_OF_40_PERCENT\tWIDTH_OF_50_PERCENT\tWIDTH_OF_60_PERCENT\tWIDTH_OF_70_PERCENT\tWIDTH_OF_80_"
        "PERCENT\tWIDTH_OF_90_PERCENT\tWIDTH_OF_99_PERCENT",
        histogramTitle};
}

void InsertSizeMetric::getTextOutputs(std::vector<std::vector<std::string>>& tables) const {
    std::vector<std::string> statsRows, histogramRows;
    char row[4096];
    // Joins the histograms by size. A new entry starts with three zeros, so a size seen in only
    // one orientation prints 0 for the others: 300 with 7 FR and no RF pairs gives 300, 7, 0 when
    // TANDEM is left out.
    std::map<int, std::array<int64_t, 3>> sizes;
    for (size_t i = 0; i < 3; ++i) {
        if (!included_[i]) continue;
        const InsertSizeStats& s = stats_[i];
        const auto& w = s.widths;
        snprintf(row, sizeof row,
                 "%lf\t%lf\t%d\t%d\t%lf\t%lf\t%ld\t%s\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld", s.median,
                 s.medianAbsoluteDeviation, s.minInsertSize, s.maxInsertSize, printableRatio(s.mean),
                 printableRatio(s.standardDeviation), s.readPairs, ORIENTATION_NAMES[i], w[0], w[1], w[2], w[3], w[4],
                 w[5], w[6], w[7], w[8], w[9]);
        statsRows.push_back(row);
        for (const auto& [size, n] : histograms_[i]) sizes[size][i] = n;
    }
    for (const auto& [size, counts] : sizes) {
        std::string line = std::to_string(size);
        for (size_t i = 0; i < 3; ++i) {
            if (!included_[i]) continue;
            snprintf(row, sizeof row, "\t%ld", counts[i]);
            line += row;
        }
        histogramRows.push_back(std::move(line));
    }
    // Statistics first, histogram second, matching the order of the titles.
    tables = {std::move(statsRows), std::move(histogramRows)};
}

InsertSizeMetricAlgo::InsertSizeMetricAlgo(const DriverContext* context, int argc, char** argv)
    : ReadMetricsAlgo(context, argc > 0 ? argv[0] : "InsertSizeMetricAlgo") {
    if (!setUp(argc, argv,
               "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
               "\t\t  --algo %s is_metrics\n\n"))
        return;
    addFactory(std::make_unique<InsertSizeMetricBuilder>());
}
