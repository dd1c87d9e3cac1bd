// GCBias: read coverage against the GC content of the reference. Every
// 100-base reference window start gets a GC percentage (none with five or
// more N), and per percentage the windows, the reads starting there, their
// bases and alignment errors are counted, per accumulation entry: all reads
// and, on request, each sample, library or read group of the header, each
// optionally again without duplicates. The detail file gets the normalized
// coverage per percentage, the summary file the dropouts and the coverage of
// five GC ranges.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algo/metrics/common/ReadMetricsAlgo.h"

class MetricsTextFile;
struct ReadGroup;

struct GCBiasEntry {
    std::string level;  // "ALL_READS", "SAMPLE", "LIBRARY" or "READ_GROUP"
    bool uniqueOnly = false;
    std::string value;  // "All Reads", or the sample, library or read-group name
};

struct GCBiasOptions {
    int64_t windowSize = 100;
    bool alsoIgnoreDuplicates = false;
    std::set<std::string> levels{"ALL_READS"};
    const std::vector<GCBiasEntry>* entries = nullptr;
};

// The value a read group gives at `level`: SM, LB, PU (else ID), "unknown"
// when missing.
std::string gcBiasLevelValue(const ReadGroup* group, const std::string& level);
// The accumulation entries of `options` over the header's read groups.
std::vector<GCBiasEntry> buildGcBiasEntries(const GCBiasOptions& options, const std::vector<ReadGroup>& groups);

// Sliding GC and N counts of the window [s, e) over `buffer` (base f at
// index 0); windows must follow each other one position at a time after a
// full count. C, G and N count in either case. Returns the GC percentage
// (capped at 100), or -1 with more than four N.
struct GcWindowState {
    int nCount = 0, gcCount = 0;
    char previousFirst = 0;
    bool needsFullCount = true;
};
int calculateWindowGc(const char* buffer, int64_t f, int64_t s, int64_t e, GcWindowState& state);

// Mismatches of the read's aligned blocks against `buffer` (base f at index
// 0, `bufferLength` bases; case ignored) plus the inserted and deleted
// bases, over the read clipped to the buffer's end. Throws RuntimeError
// naming the read when a block passes the read's bases.
int64_t countMismatchesWithInsDel(const Read& read, const char* buffer, int64_t f, int64_t bufferLength);

struct GCBiasDetail {
    int gc = 0;
    int64_t windows = 0, readStarts = 0;
    int meanBaseQuality = 0;
    double normalizedCoverage = 0, errorBarWidth = 0;
};

struct GCBiasAccumulator {
    std::array<int64_t, 101> windows{}, readStarts{}, bases{}, errors{};
    int64_t totalClusters = 0, alignedReads = 0;
    std::vector<GCBiasDetail> details;
    double atDropout = 0, gcDropout = 0;
    std::array<double, 5> gcNc{};  // 0-19, 20-39, 40-59, 60-79, 80-100
};

class GCBiasMetricMetricBuilder : public ReadMetricsFactory {
public:
    explicit GCBiasMetricMetricBuilder(const GCBiasOptions& options) : options(options) {}
    std::unique_ptr<ReadMetrics> create() const override;
    bool usesReference() const override { return true; }

    const GCBiasOptions options;
};

class GCBiasMetric : public ReadMetrics {
public:
    explicit GCBiasMetric(const GCBiasOptions* options);

    // The engine counts reads itself (countRead); throws RuntimeError.
    void handleRead(const BAMRead* read, const std::string& reference, uint32_t refStart) override;
    void merge(const ReadMetrics& other) override;
    void reset() override;
    // finalizeEntry per entry; an entry with read starts is reported. Once.
    void finalize() override;
    void getTitles(std::vector<std::string>& titles) const override;
    void getTextOutputs(std::vector<std::vector<std::string>>& tables) const override;
    int64_t count() const override { return 0; }
    int64_t memoryUsage() const override;
    std::string getSummaryTitles() const;
    std::vector<std::string> getSummaryTextOutputs() const;

    // Counts a window of GC percentage `gc` for every entry.
    void addWindow(int gc);
    // Counts `read` into entry `entry`: clusters, aligned reads, and at the
    // read's window (start + 1 forward, end - W reverse) its start, bases
    // and errors. `gcArray` holds the GC value of positions from `arrayStart`.
    void countRead(const Read& read, const char* buffer, int64_t f, int64_t bufferLength,
                   const std::vector<int>& gcArray, int64_t arrayStart, size_t entry);
    // Derives the detail rows, dropouts and GC_NC values; 1 when the entry
    // has read starts, 0 when not, -1 when already done.
    static int finalizeEntry(GCBiasAccumulator& accumulator);

    const GCBiasOptions* options;
    std::vector<GCBiasAccumulator> accumulators;
    std::vector<int> reported;
};

class GCBias : public ReadMetricsAlgo {
public:
    class Engine;

    GCBias(const DriverContext* context, int argc, char** argv);
    ~GCBias() override;

    // Finalizes, writes the summary file, then the detail file.
    void finish() override;
    std::unique_ptr<Algo::Engine> createEngine(const DriverContext* context) override;
    std::vector<AlgoOutputFile> outputFiles() const override;

    const std::vector<GCBiasEntry>& entries() const { return entries_; }

private:
    std::string summaryPath_;
    std::unique_ptr<MetricsTextFile> summary_;
    std::vector<GCBiasEntry> entries_;
};

// Walks the reference of every window once, computing the GC value of each
// position and counting the windows of the shard, then counts the reads.
class GCBias::Engine : public ReadMetricsAlgo::Engine {
public:
    Engine(const DriverContext* context, GCBias* algo) : ReadMetricsAlgo::Engine(context, algo) {}
    void begin() override;
    void addReads(const std::vector<Read*>& reads, uint32_t threshold, uint32_t end, uint32_t maxEnd) override;

private:
    std::vector<int> gcArray_;
    int64_t arrayStart_ = 0;
    GcWindowState state_;
    bool newShard_ = true;
    std::string buffer_;
};
