// The test-only algo "_TraversalProbe": records what the walkers and the merge
// do with it. Options:
//   --delay_us N    sleep a pseudo-random 0..N-1 microseconds per shard
//   --no_coor       want the unmapped reads
//   --memory N      every result reports N bytes
//   --before N / --after N   widen the needed read range around the shard
//   --null          give no results
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "algo/Algo.h"

class TraversalProbe : public Algo {
public:
    TraversalProbe(const DriverContext* context, int argc, char** argv);

    // Appends "group index contig start end" to `merged`.
    void merge(const Shard& shard, std::unique_ptr<Result> result) override;
    std::unique_ptr<Engine> createEngine(const DriverContext* context) override;
    void destroyEngine(std::unique_ptr<Engine> engine) override;
    bool ignoreNoCoor() override { return !noCoor; }

    struct Window {
        int shard;
        uint32_t start;
        uint32_t end;
    };

    uint32_t delayMicros = 0;
    bool noCoor = false;
    int64_t memory = 1024;
    uint32_t before = 0;
    uint32_t after = 0;
    bool nullResults = false;
    int exhaustedAt = -1;  // --exhausted_at: exec of this shard throws std::bad_alloc

    // Merge thread only; read once the traversal is over.
    std::vector<std::string> merged;

    // Filled as engines are given back (under `lock`).
    std::mutex lock;
    std::vector<std::vector<int>> takenPerEngine;  // per engine: shard indexes of its begin calls, in order
    std::vector<Window> windows;                   // every exec call
    int unmappedBatches = 0;                       // exec_no_coor calls
};
