// SequenceArtifactMetricsAlgo: substitution errors per library, reference
// context and read orientation. Each engine counts, for every aligned base of
// every qualifying read, the cells (reference base, alternative base,
// context) of the read's library (ArtifactTables.h): once for the context on
// the forward reference strand and once for its reverse complement, split by
// the read's orientation relative to the fragment. The merge thread adds the
// shards' counters; finish writes six tables: pre-adapter and bait-bias
// detail and summary, the error summary and the oxoG table. Positions of a
// dbSNP file are left out. Traversal mode only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/metrics/artifacts/ArtifactTables.h"

class MetricsTextFile;
class VCFCache;

struct ArtifactOptions {
    std::string dbsnp;
    int minBaseQual = 20;
    int minMapQual = 30;
    int minInsertSize = 60;
    int maxInsertSize = 600;  // 0: no upper limit
    bool includeUnpaired = false;
    bool includeDuplicates = false;
    bool includeNonPfReads = false;
    bool tandemReads = false;
    int contextSize = 1;  // k, 0 to 5
};

class SequenceArtifactMetricsAlgo : public Algo {
public:
    class Engine;
    class Result;

    // Parses the segment, checks the inputs, creates the six outputs and
    // writes line 1 to each; throws InvalidArgument on every fault.
    SequenceArtifactMetricsAlgo(const DriverContext* context, int argc, char** argv);
    ~SequenceArtifactMetricsAlgo() override;

    // Writes the six tables and closes the files; throws RuntimeError when a
    // write or a close fails (the outputs are removed then).
    void finish() override;
    // Adds a SequenceArtifactMetricsAlgo::Result; merge thread.
    void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
    std::unique_ptr<Algo::Engine> createEngine(const DriverContext* context) override;
    std::vector<AlgoOutputFile> outputFiles() const override;

    const ArtifactOptions& options() const { return options_; }
    // Cells per library: 12 * 16^k.
    size_t cellCount() const { return size_t(12) << (4 * options_.contextSize); }
    // Library index of each read group of the merged header, by its index.
    const std::vector<int>& groupLibraries() const { return groupLibraries_; }
    size_t libraryCount() const { return libraries_.size(); }
    const VCFCache* knownSites() const { return knownSites_.get(); }

private:
    ArtifactOptions options_;
    std::string output_;
    std::vector<std::unique_ptr<MetricsTextFile>> files_;  // in ArtifactTable order
    std::unique_ptr<VCFCache> knownSites_;
    std::vector<std::string> libraries_;  // in index order: first appearance in the header
    std::vector<int> groupLibraries_;
    std::string sampleAlias_;  // the distinct samples joined by ","
    std::vector<std::vector<ArtifactCounts>> tables_;  // per library, merged counters
};

class SequenceArtifactMetricsAlgo::Engine : public Algo::Engine {
public:
    Engine(const DriverContext* context, SequenceArtifactMetricsAlgo* algo);
    ~Engine() override;

    // Fresh zero counters; the known sites on the shard's contig.
    void begin() override;
    // Counts the aligned bases of the window's positions whose whole
    // context lies on the contig.
    void exec(uint32_t start, uint32_t end) override;
    // The shard's counters; the engine's tables are taken over.
    std::unique_ptr<Algo::Result> result() override;

private:
    // One window position: reference index (-1: not counted) and the flank
    // codes of its context and of the context's reverse complement.
    struct Position {
        int32_t ref;
        uint32_t flank, reverseFlank;
    };

    SequenceArtifactMetricsAlgo* owner_;
    std::unique_ptr<VCFCache> knownSites_;
    std::vector<std::vector<ArtifactCounts>> tables_;
    std::string reference_;
    std::vector<Position> positions_;
    std::vector<uint8_t> known_;
};

// One shard's counters per library.
class SequenceArtifactMetricsAlgo::Result : public Algo::Result {
public:
    explicit Result(std::vector<std::vector<ArtifactCounts>> tables) : tables(std::move(tables)) {}
    // The base amount plus the cells.
    int64_t memoryUsage() const override;

    std::vector<std::vector<ArtifactCounts>> tables;
};
