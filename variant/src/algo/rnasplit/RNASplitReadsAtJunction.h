// RNASplitReadsAtJunction: writes the input reads to a new BAM or CRAM file
// with every read whose CIGAR has N operations replaced by one read per
// exon section, and the short ends of reads that hang over a splice seen in
// other reads hard-clipped where they do not match the reference; mapping
// qualities may be rewritten (--reassign_mapq 255:60). A ReadWriterAlgo:
// part files per shard, merged in genomic order.
//
// The engine works in steps trailing the windows by `readahead` bases: each
// step cuts the reads around its process range, fixes overhangs, and writes
// the pieces that start in the range, in record order.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/ReadWriterAlgo.h"
#include "algo/rnasplit/OverhangFixer.h"

// Count of a step (pieces or splices) -> number of steps that had it.
using StepCounts = std::map<int32_t, int32_t>;

// The bin width of a histogram whose largest key is `largest`: 1, 2, 5 or
// 10 times a power of ten, from (largest + 10) / 20; at least 1.
int32_t histogramBinWidth(int32_t largest);
// The histogram file text: "%zu %d\n" per bin (its first value and the
// summed counts), every bin from 0 to the largest key; empty for no counts.
std::string histogramText(const StepCounts& counts);

class RNASplitReadsAtJunction : public ReadWriterAlgo {
public:
    class Engine;
    class Result;

    // The registry's constructor; argv[0] is the name, the last word the
    // output. Help mode prints the usage. Throws InvalidArgument for option
    // faults, a missing or extra output and a run without reference or
    // read input. Main thread.
    RNASplitReadsAtJunction(const DriverContext* context, int argc, char** argv);

    // Closes the output, prints the largest step counts and writes the
    // histogram files (through output guards: kept only once all is done).
    void finish() override;
    // Adds the shard's counts, then appends its part (merge thread).
    void merge(const Shard& shard, std::unique_ptr<Algo::Result> result) override;
    std::unique_ptr<Algo::Engine> createEngine(const DriverContext* context) override;
    // The output, its index files and the histogram files.
    std::vector<AlgoOutputFile> outputFiles() const override;

    int32_t readbehind = 600;
    int32_t readahead = 300;
    bool ignoreOverhang = false;
    int32_t overhangMaxBases = 40;
    int32_t overhangMaxMismatches = 1;
    int32_t mapqFrom = -1;  // -1: no reassignment
    int32_t mapqTo = -1;
    std::string readsHistogram;
    std::string splicesHistogram;
    StepCounts readsPerStep;
    StepCounts splicesPerStep;
};

class RNASplitReadsAtJunction::Engine : public ReadWriterAlgo::Engine {
public:
    Engine(const DriverContext* context, RNASplitReadsAtJunction* algo, std::unique_ptr<ReadWriter> writer);

    // Opens the shard's part; reads are needed from `readbehind` before the
    // shard to `readahead` after it; empties the counts.
    void begin() override;
    // One step for the window [windowStart, windowEnd). Throws RuntimeError
    // on a write failure.
    void exec(uint32_t windowStart, uint32_t windowEnd) override;
    // The part and the shard's counts.
    std::unique_ptr<Algo::Result> result() override;

    // A step's pieces that overlap [processStart, processEnd) and start at
    // or after `startFrom`, each with its record, in record order (stable:
    // equal records keep the order of the reads and their sections).
    struct StepPiece {
        ReadPiece piece;
        BamRecord record;
    };
    std::vector<StepPiece> splitReads(int64_t processStart, int64_t processEnd, const std::vector<Read*>& reads,
                                      int64_t startFrom);
    // Splits the step's reads and writes the pieces that start in
    // [bound, processEnd) and overlap the process range; the bound is the
    // process start, or at the first step of a region the end of the
    // previous region of the contig (0 without one).
    void writeStep(int64_t processStart, int64_t processEnd, const std::vector<Read*>& reads);

private:
    RNASplitReadsAtJunction* rna_;
    std::vector<char> reference_;  // bases of [refStart_, refEnd_)
    int64_t refStart_ = 0;
    int64_t refEnd_ = 0;
    OverhangFixer fixer_;
    StepCounts readsPerStep_;
    StepCounts splicesPerStep_;
};

class RNASplitReadsAtJunction::Result : public ReadWriterAlgo::Result {
public:
    StepCounts readsPerStep;
    StepCounts splicesPerStep;
};
