// TargetMetric: counts reads against the target and bait intervals of
// HsMetricAlgo. Per read: the read and PF counts, the aligned bases and
// their bait class (on, near within nearDistance, off), the bases excluded
// from coverage (duplicate, low mapping quality, low base quality, mate
// overlap, off target), and per target base the depth of high-quality
// bases. HsMetric (HsMetric.h) derives the summary and the tables.
//
// Every metric object of one algo refers to the same HsMetricSetup (owned by
// the HsMetricBuilder); depth arrays are keyed by the address of the target
// interval inside that setup's map. One thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "algo/metrics/common/ReadMetrics.h"
#include "readdata/reference/IntervalList.h"

class Read;

struct HsMetricOptions {
    int32_t nearDistance = 250;
    int32_t minMapQual = 20;
    int32_t minBaseQual = 20;
    bool clipOverlappingReads = true;
    int16_t coverageCap = 200;  // rows of the histograms minus one; at least 1
};

struct BaitSetInfo {
    std::string name;  // BAIT_SET
    int64_t baitTerritory = 0;
    int64_t targetTerritory = 0;
    int64_t genomeSize = 0;
    // GC fraction per target, in the order of the target map's lists.
    std::map<std::string, std::vector<double>> targetGc;
};

// The read-only data all metric objects of one algo share.
struct HsMetricSetup {
    HsMetricOptions options;
    BaitSetInfo baitSet;
    GenomeIntervalMap targets;  // merged, sorted, per contig
    GenomeIntervalMap baits;
    int64_t targetCount = 0;  // target intervals as loaded, before merging
    int64_t baitCount = 0;
};

// Replaces `out` by the intervals of the sorted, non-overlapping `list` that
// overlap [start, end) once widened by `widen` on both sides. `cursor` is the
// first index that may still overlap: moved forward past intervals ending
// (widened) before `start`, never back, so reads must come in ascending start
// order.
void findOverlaps(const std::vector<GenomeInterval>& list, uint32_t start, uint32_t end, int32_t& cursor, int32_t widen,
                  std::vector<const GenomeInterval*>& out);

// The aligned bases (match blocks from the mate's start on, deletions
// whole) of a read whose mapped mate on the same contig starts after it, or
// at the same position when the read is the second of the pair; 0 otherwise.
int64_t mateOverlapBases(const Read& read);

// The i64 counters; upper-case names in comments are the output columns.
struct TargetCounts {
    int64_t totalReads = 0;           // TOTAL_READS: neither secondary nor supplementary
    int64_t pfReads = 0;              // PF_READS
    int64_t pfBases = 0;              // stored bases of the PF reads
    int64_t pfUniqueReads = 0;        // PF_UNIQUE_READS
    int64_t selectedPairs = 0;        // first reads of mapped pairs near a bait
    int64_t selectedUniquePairs = 0;  // of these the non-duplicates
    int64_t pfUqReadsAligned = 0;     // PF_UQ_READS_ALIGNED
    int64_t pfBasesAligned = 0;       // PF_BASES_ALIGNED
    int64_t pfUqBasesAligned = 0;     // PF_UQ_BASES_ALIGNED
    int64_t onBaitBases = 0;          // ON_BAIT_BASES
    int64_t nearBaitBases = 0;        // NEAR_BAIT_BASES
    int64_t offBaitBases = 0;         // OFF_BAIT_BASES
    int64_t onTargetBases = 0;        // ON_TARGET_BASES
    int64_t onTargetFromPairBases = 0;
    // Bases excluded from coverage.
    double duplicateBases = 0, lowMapqBases = 0, lowBaseQualityBases = 0, overlapBases = 0, offTargetBases = 0;

    void add(const TargetCounts& other);
};

// What TargetMetric::finalize derives.
struct TargetSummary {
    double pctPfReads = 0, pctPfUqReads = 0, pctPfUqReadsAligned = 0;
    double pctSelectedBases = 0, pctOffBait = 0, onBaitVsSelected = 0;
    double meanBaitCoverage = 0, foldEnrichment = 0, meanTargetCoverage = 0;
    double zeroCvgTargetsPct = 0, fold80BasePenalty = 0;
    double pctExcDupe = 0, pctExcMapq = 0, pctExcBaseq = 0, pctExcOverlap = 0, pctExcOffTarget = 0;
    // PCT_TARGET_BASES_1X, 2X, 10X, 20X, 30X, 40X, 50X, 100X.
    double pctTargetBases[8] = {};
    double atDropout = 0, gcDropout = 0;
};

class TargetMetric : public ReadMetrics {
public:
    explicit TargetMetric(const HsMetricSetup& setup);
    ~TargetMetric() override;

    void handleRead(const BAMRead* read, const std::string& reference, uint32_t refStart) override;
    // The mate record is not used: the read's own mate fields are.
    void addWithMate(const BAMRead* read, const BAMRead* mate, const std::string& reference,
                     uint32_t refStart) override;
    // Adds another TargetMetric of the same algo (std::bad_cast otherwise).
    void merge(const ReadMetrics& other) override;
    // Back to the creation state; the coverage histogram is left alone.
    void reset() override;
    // The fractions, means, coverage statistics and GC dropouts; once, on
    // the merged object. With `debugDump` in the environment, prints each
    // covered target's depths to stderr.
    void finalize() override;
    int64_t memoryUsage() const override;

    // Counts one read on `contig` (its Read::contigName; a Read suffices,
    // no aux data is used).
    void countRead(const Read& read, const char* contig);

    const HsMetricSetup& setup;
    TargetCounts counts;
    TargetSummary summary;
    // High-quality depth per target base, for targets that got a base; the
    // array ends after the last base read (the rest is depth 0).
    std::unordered_map<const GenomeInterval*, std::vector<int32_t>> highQualityDepth;
    std::vector<uint64_t> baseQualityHistogram;  // coverageCap + 1; qualities above the cap in the last
    std::vector<uint64_t> coverageHistogram;     // coverageCap + 1; filled by finalize

private:
    void coverageStatistics();
    void gcDropout();
    void debugDump() const;

    // The contig of the last read and its interval lists (null when none).
    const char* contig_ = nullptr;
    const std::vector<GenomeInterval>* contigTargets_ = nullptr;
    const std::vector<GenomeInterval>* contigBaits_ = nullptr;
    int32_t targetCursor_ = 0, baitCursor_ = 0;
    std::vector<const GenomeInterval*> targetsHit_, nearBaits_;
};
