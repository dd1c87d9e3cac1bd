// The traversal loop of one worker: its own context and engines, then shard
// after shard from the Sharder, window by window, results handed back to the
// Sharder for the in-order merge.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "driver/TraverseRegion.h"

class Sharder;
class WalkerReadSource;
class thread_coop;

// Unmapped reads are handed to the engines in batches of this many.
constexpr uint64_t UNMAPPED_BATCH_SIZE = 100000;

class Walker {
public:
    // Keeps every pointer and reference (none owned); `algos` is copied.
    // `reads` is the shared read source, null in runs without inputs.
    // Throws InvalidArgument when the options' window step is 0.
    Walker(Sharder* sharder, const std::vector<GenomeRegion>& contigs, const ContigIndexMap& tids,
           const DriverOptions& options, std::vector<Algo*> algos, thread_coop* pool, int workerIndex,
           WalkerReadSource* reads);

    // Runs the whole walk on the calling thread; returns when the Sharder has
    // no shard left for this worker. Throws Exception "No read input or
    // reference file set" when the run has neither, and passes on what the
    // engines, the read source and the reference throw.
    void walk();
    // Where a failure of the walk happened, for its message: "in a worker of
    // the traversal", with the algo and the shard when an engine was at work.
    std::string failurePlace() const;

private:
    Sharder* sharder_;
    const std::vector<GenomeRegion>& contigs_;
    const ContigIndexMap& tids_;
    const DriverOptions& options_;
    std::vector<Algo*> algos_;
    thread_coop* pool_;
    int workerIndex_;
    WalkerReadSource* reads_;
    const Algo* activeAlgo_ = nullptr;  // the algo whose engine is at work, if any
    Shard activeShard_;
};

// The pool task body of a walker: Walker::walk; an exception prints its text
// and "\n" to stderr, removes the unfinished outputs and ends the process
// with _Exit(-1).
void workerMain(Walker& walker);
