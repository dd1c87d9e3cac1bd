// WgsMetricsAlgo: whole-genome coverage. Per window each engine screens the
// reads (mapping quality, duplicates, pairing), counts per reference
// position the bases of good quality over it, folds overlapping mates
// (reads sharing a name) into one, caps the depth, and counts the bases each
// screen removed, the positions reaching each depth threshold and three
// histograms. The merge thread adds the shards' counts in genomic order;
// finish derives the mean, SD, median and MAD of the depth, the excluded
// and covered fractions and a sampled het SNP sensitivity, and writes the
// summary row and the histogram table. Traversal mode only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"

class MetricsTextFile;
class Read;

struct WgsMetricsOptions {
    int minMapQual = 20;
    int minBaseQual = 20;
    int coverageCap = 250;
    bool includeUnpaired = false;
    bool baseQualHistogram = false;
    int sampleSize = 10000;
};

// The accumulator of an engine, of a Result and of the algo (merged totals).
// Count fields are filled while counting and added by merge; finalize turns
// them into the summary values once, on the merged totals.
struct WgsMetricsStats {
    enum Excluded { MAPQ, DUPE, UNPAIRED, BASEQ, OVERLAP, CAPPED, EXCLUDED_COUNT };
    static constexpr std::array<int, 14> THRESHOLDS = {1, 5, 10, 15, 20, 25, 30, 40, 50, 60, 70, 80, 90, 100};

    int64_t territory = 0;  // positions walked whose reference base is not '.', 'N' or 'n'
    double meanCoverage = 0, sdCoverage = 0, medianCoverage = 0, madCoverage = 0;
    std::array<double, EXCLUDED_COUNT> excluded{};  // counts, then fractions of all bases
    double pctExcludedTotal = 0;
    std::array<double, THRESHOLDS.size()> covered{};  // positions at or above each threshold, then fractions
    double hetSnpSensitivity = 0, hetSnpQ = 0;
    std::vector<int64_t> baseQualityHistogram;       // pass-1 bases by quality
    std::vector<int64_t> unfilteredDepthHistogram;   // positions by capped pass-1 depth
    std::vector<int64_t> highQualityDepthHistogram;  // positions by capped high-quality depth

    // Adds the count fields and histograms of `other` (histograms lengthened
    // with zeros as needed); derived fields are left alone.
    void merge(const WgsMetricsStats& other);
    // Derives the summary values in place. With territory 0 only the
    // excluded counts become fractions (when any base was seen).
    void finalize(const WgsMetricsOptions& options);
    // The summary row: territory, then every other value "%.5g", each
    // followed by a tab.
    std::string summaryRow() const;
    int64_t memoryUsage() const;
};

// The chance that a heterozygous site at a depth drawn from `depths` (index
// = depth, at most 1001 entries used) with binomial(1/2) alternate reads has
// alternate qualities drawn from `qualities` (index = quality) summing to at
// least 10 * (threshold + depth * log10 2), estimated from `sampleSize`
// sampled quality sums per depth. Both distributions are fractions. The same
// generator stream on every call, so the same inputs give the same result.
double theoreticalHetSensitivity(const std::vector<double>& qualities, const std::vector<double>& depths,
                                 int sampleSize, double threshold);

// The 48-bit linear congruential generator of the drand48 family, with the
// 53-bit doubles made of two steps.
struct Lcg48 {
    uint64_t state = 25214903902ULL;  // the seed 51 mixed with the multiplier
    uint64_t step();
    double uniform();
};
// One quality index drawn by rejection from `ratios` (each quality's share
// over the largest share): up to 600 attempts, then 0.
int drawQuality(const std::vector<double>& ratios, Lcg48& random);

class WgsMetricsAlgo : public Algo {
public:
    class Engine;
    class Result;

    WgsMetricsAlgo(const DriverContext* context, int argc, char** argv);
    ~WgsMetricsAlgo() override;

    // Finalizes the merged totals and writes the tables; throws RuntimeError
    // when a write or the close fails (the file is removed then).
    void finish() override;
    // Takes a WgsMetricsAlgo::Result; merge thread.
    void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
    std::unique_ptr<Algo::Engine> createEngine(const DriverContext* context) override;
    std::vector<AlgoOutputFile> outputFiles() const override;

    const WgsMetricsOptions& options() const { return options_; }
    const WgsMetricsStats& stats() const { return stats_; }

private:
    WgsMetricsOptions options_;
    WgsMetricsStats stats_;
    std::string output_;
    std::unique_ptr<MetricsTextFile> file_;
};

// The counting of one window over reads already fetched, with the per-window
// arrays kept between windows. One thread at a time.
class WgsWindowCounter {
public:
    explicit WgsWindowCounter(const WgsMetricsOptions& options) : options_(options) {}
    // Counts into `stats` the window whose bases `reference` holds from
    // `windowStart` on; reads starting below `threshold` (counted in an
    // earlier window) add no exclusions. `reads` overlap the window and
    // exclude unmapped and secondary ones; QC-failed reads add only to the
    // MAPQ, DUPE and UNPAIRED exclusions.
    void count(const std::vector<Read*>& reads, const std::string& reference, uint32_t windowStart,
               uint32_t threshold, WgsMetricsStats& stats);

private:
    const WgsMetricsOptions& options_;
    std::vector<int32_t> unfiltered_, highQuality_, local_;
    std::vector<uint8_t> skip_;  // per window position: reference base skipped
};

class WgsMetricsAlgo::Engine : public Algo::Engine {
public:
    Engine(const DriverContext* context, WgsMetricsAlgo* algo);
    // Clears the statistics for the shard.
    void begin() override;
    // Counts the window [start, end) (clipped to the contig's end).
    void exec(uint32_t start, uint32_t end) override;
    std::unique_ptr<Algo::Result> result() override;

private:
    WgsWindowCounter counter_;
    WgsMetricsStats stats_;
    std::string reference_;
};

class WgsMetricsAlgo::Result : public Algo::Result {
public:
    explicit Result(const WgsMetricsStats& stats) : stats(stats) {}
    // The base amount plus the histograms.
    int64_t memoryUsage() const override;

    WgsMetricsStats stats;
};
