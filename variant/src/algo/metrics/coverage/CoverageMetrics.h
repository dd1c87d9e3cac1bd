// CoverageMetrics: depth of coverage at every reference locus of the
// traversal, per partition of the input's read groups (by sample, library,
// platform, center, or read group). Each engine counts per read group and
// locus the bases (and deletions) of the reads over a window, writes one
// line per counted locus into its shard's part file and gathers the depth
// histograms of the partition groups. The merge thread appends the parts to
// the per-locus file in genomic order and adds the shards' statistics per
// traversal region (one interval_summary row each), per gene of a RefSeq
// gene table and for the whole run; finish writes the summary, statistics,
// cumulative coverage, interval statistics and gene summary files beside the
// per-locus file. Traversal mode only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/TempFile.h"
#include "algo/metrics/coverage/CoverageStats.h"

class MetricsTextFile;
class Read;
class RefSeqTable;
class SharedPart;

// Read-group attributes a partition is made of, as mask bits; kind order is
// the bit order.
enum PartitionKind : int32_t { KIND_SAMPLE = 0, KIND_READ_GROUP, KIND_LIBRARY, KIND_PLATFORM, KIND_CENTER, KIND_COUNT };
constexpr int32_t PARTITION_READ_GROUP = 2;

struct CoverageOptions {
    uint32_t readFlagMask = 0x320704;
    int32_t minMapQual = -1, maxMapQual = 2147483647;
    int32_t minBaseQual = -1, maxBaseQual = 127;
    int32_t countType = 0;
    bool omitBaseOutput = false, printBaseCounts = false, omitLocusStat = false, omitIntervalStat = false,
         omitSampleStat = false, includeRefN = false, ignoreDelSites = false, includeDel = false,
         countEachTranscript = false;
    std::vector<int32_t> thresholds;
};

// The groups of one partition: the group of each read group and, per group
// in key order, its name.
struct CoveragePartition {
    int32_t mask = 0;
    std::vector<int32_t> groupOf;     // by read-group index
    std::vector<std::string> names;   // by group
};

// Adds the mask of a partition option value to `masks`: 0 when done, -1 for
// a piece that is no kind name, -2 for readgroup combined with another kind.
int parsePartition(const std::string& value, std::set<int32_t>& masks);
// The kind names of `mask` joined by "_" ("sample_platform").
std::string partitionName(int32_t mask);
// Writes total / n (0 when n is 0) at `out` as printf's "%.2f" of the double
// quotient would, without the terminating zero; returns the end. Needs 32
// bytes at `out`.
char* appendAverageDepth(char* out, int64_t total, size_t n);

class CoverageMetrics : public Algo {
public:
    class Engine;
    class Result;

    CoverageMetrics(const DriverContext* context, int argc, char** argv);
    ~CoverageMetrics() override;

    // Ends the last region and writes the summary files; every output moves
    // into place at the end, once all are written.
    void finish() override;
    // Appends the shard's part and adds its statistics; merge thread.
    void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
    std::unique_ptr<Algo::Engine> createEngine(const DriverContext* context) override;
    std::vector<AlgoOutputFile> outputFiles() const override;

    // Read by the engines during the traversal.
    const CoverageOptions& options() const { return options_; }
    const DepthBins& bins() const { return bins_; }
    const std::vector<CoveragePartition>& partitions() const { return partitions_; }
    const std::string& output() const { return output_; }
    size_t readGroupCount() const { return readGroupCount_; }

private:
    struct Region {
        std::string contig;
        uint32_t start = 0, end = 0;
    };
    struct Gene {
        std::string name;
        CoverageStats stats;
    };

    void buildPartitions();
    // Throws InvalidArgument naming the gene list when a line of it names a
    // contig the reference lacks.
    void checkGeneListContigs() const;
    void writeHeader();
    std::string summaryPath(int32_t mask, const char* suffix) const;
    std::unique_ptr<MetricsTextFile> openSummary(int32_t mask, const char* suffix) const;
    const CoveragePartition& partition(int32_t mask) const;
    // The group columns' header cells ("\t<g>_total_cvg ...") of a partition.
    std::string groupHeader(const CoveragePartition& partition) const;
    // The group cells of a summary row: total, mean, quartiles, thresholds.
    std::string groupCells(const std::vector<DepthHistogram>& groups) const;
    void endInterval(const Region& region, const CoverageStats& stats);
    void writeSampleSummary();
    void writeStatistics();
    void writeCumulativeCoverage();
    void writeIntervalStatistics();
    void writeGeneSummary();

    CoverageOptions options_;
    DepthBins bins_;
    std::vector<CoveragePartition> partitions_;  // by increasing mask
    size_t readGroupCount_ = 0;
    std::string output_;
    std::unique_ptr<MetricsTextFile> locusFile_;
    std::unique_ptr<RefSeqTable> genesTable_;
    std::vector<Gene> genes_;  // 0: "UNKNOWN", i + 1: the table's gene i
    CoverageStats total_, current_;
    std::unique_ptr<Region> region_;
    std::map<int32_t, std::unique_ptr<MetricsTextFile>> intervalFiles_;
    std::vector<std::unique_ptr<MetricsTextFile>> written_;  // summaries waiting for the end of finish
    GroupStatsMap intervalRanks_;
};

class CoverageMetrics::Engine : public Algo::Engine {
public:
    Engine(const DriverContext* context, CoverageMetrics* algo);
    ~Engine() override;
    // A part past this size is left to its results and a new one started.
    static constexpr int64_t PART_BYTES = int64_t{64} << 20;

    // Empties the statistics and starts the shard's range in the worker's
    // part file (one part per worker, opened by its first shard).
    void begin() override;
    // Counts the window [start, end).
    void exec(uint32_t start, uint32_t end) override;
    // Writes out the shard's lines; their range and the statistics go with
    // the result.
    std::unique_ptr<Algo::Result> result() override;

private:
    struct Block {
        uint32_t refStart, refEnd;
        int32_t readStart;
        bool deletion;
    };
    int32_t* countsAt(const Read& read, uint32_t position);
    void blocksOf(const Read& read, uint32_t start, uint32_t end, std::vector<Block>& blocks) const;
    void countBlock(const Read& read, const Block& block, uint32_t from, uint32_t to);
    void countSingleReads(const std::vector<Read*>& reads, uint32_t start, uint32_t end);
    void countMatePairs(const std::vector<Read*>& pairs, uint32_t start, uint32_t end);
    void countOverlapConsensus(const Read& mate1, const Block& block1, const Read& mate2, const Block& block2,
                               uint32_t lo, uint32_t hi);
    bool mapQualOk(const Read& read) const;
    void countLoci(uint32_t start, uint32_t end);
    // Appends the per-locus line of `pos` (depth sums in groupCounts_).
    void appendLocusLine(uint32_t pos, int64_t total);
    // Writes the buffered lines to the part file.
    void flushText();

    const CoverageMetrics& owner_;
    const CoverageOptions& options_;
    std::string reference_;
    uint32_t fetchStart_ = 0;
    uint32_t windowStart_ = 0, windowLength_ = 0;
    std::vector<int32_t> counts_;  // 7 counters per read group and locus: depth, A, C, G, T, N, D
    std::vector<std::vector<int32_t>> groupCounts_;  // per partition: 7 counters per group
    std::vector<int64_t> sorted_;
    std::vector<Block> blocks1_, blocks2_;
    std::vector<Read*> reads_, pairs_;
    std::shared_ptr<SharedPart> part_;  // this worker's part, null without per-locus output
    PartWriter partFile_;      // the part's writer, closed without per-locus output
    int64_t shardStart_ = 0;   // where the current shard's lines start in it
    std::string locusPrefix_;  // "<contig>:" of the current shard
    std::vector<char> text_;   // lines waiting for the part file
    size_t textUsed_ = 0;
    size_t lineBound_ = 0;     // the most bytes one per-locus line takes
    CoverageStats stats_;
};

class CoverageMetrics::Result : public Algo::Result {
public:
    // The base amount plus the histograms.
    int64_t memoryUsage() const override;

    // The shard's per-locus lines: bytes [from, to) of the worker's part,
    // kept until merged; null without per-locus output.
    std::shared_ptr<SharedPart> part;
    int64_t from = 0;
    int64_t to = 0;
    CoverageStats stats;
};
