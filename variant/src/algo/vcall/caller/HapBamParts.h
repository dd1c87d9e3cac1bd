// The haplotype BAM parts of a caller's engines: each engine writes its
// shards into one part file of its own through its HapBamWriter copy, each
// shard a range of it, and starts a new part once the open one passes
// VariantCallAlgo::Engine::PART_BYTES. A shard's result holds the part until
// its range is merged; the last holder removes the file, so a run holds
// about a part per worker however many shards it has.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "algo/Algo.h"
#include "algo/vcall/core/HapBamWriter.h"

class SharedPart;

// One shard's haplotype records: its range of a worker's part (no part for
// a shard that wrote none).
struct HapBamShard {
    std::shared_ptr<SharedPart> part;
    HapBamRange range;
};

// The engine side; one worker thread at a time.
class HapBamParts {
public:
    HapBamParts();

    // Starts the shard's range of `writer` (a worker copy), opening a part
    // for `outputPath` in the run directory when none is open or the open
    // one is full. Throws RuntimeError when the part cannot be created.
    void begin(const Algo::Engine& engine, HapBamWriter& writer, const std::string& outputPath);
    // Ends the shard's range: its records written and flushed to the part.
    HapBamShard end(HapBamWriter& writer);

    int64_t partBytes;  // size at which the next shard starts a new part

private:
    std::shared_ptr<SharedPart> part_;
};

// Appends a shard's range to the main writer (nothing for an empty one).
// Merge thread, shards in genomic order. Throws as HapBamWriter::merge.
void mergeHapBamShard(HapBamWriter& main, const HapBamShard& shard);
