// What the region machinery of the assembly-based callers reads: the
// settings of the region loop, the gap pieces, a task's reads and clips and
// the assembly step (HaplotypeRegionSettings, filled by the caller from its
// own options), and what the engines of one algo share with it
// (HaplotypeRegionShared).
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "algo/vcall/caller/DebugRegions.h"
#include "algo/vcall/haplo/AssemblyOptions.h"

// Filled by the caller before its engines are made; each engine keeps a copy.
// Every field is the caller's to set: there are no defaults here but the
// assembly options' own.
struct HaplotypeRegionSettings {
    // Region pieces and gap-piece cells: at most maxRegionSize bases (>= 1);
    // windows are shifted left, and pieces padded, by regionExtension.
    int32_t maxRegionSize = 0;
    int32_t regionExtension = 0;
    // Pending tasks between windows: < 0 twice the pool's threads; 0 no
    // assembly on the pool.
    int32_t assembleQueueLength = 0;
    // The reads of a task or gap piece: the cache's flag mask and the
    // smallest mapping quality; the region clips' base quality and SEGMENT_*
    // switches.
    uint32_t readFlagMask = 0;
    int32_t minMapQual = 0;
    int32_t minBaseQual = 0;
    uint32_t trimFlags = 0;

    // The assembly step: the caller's assembly options (the assemblers
    // from assemble_mode and the depth, k-mer sizes, prune factor, the
    // feature graph's thresholds; the depth track's window), the
    // read-threading assemblers' base quality, the multi-k assembler's
    // prune model (ploidy, missing rate), clean-up, haplotype co-alignment
    // and downsampling depth.
    AssemblyOptions assembly;
    int32_t minBaseQualAsm = 0;
    int32_t ploidy = 0;
    double kmerMissingRate = 0;
    bool cleanNocallBase = false;
    bool coalignHap = false;
    int32_t expectDcovMK = 0;
    bool outputAssembleMetric = false;   // the assembly histograms filled
    bool trimWidensByDeletions = false;  // haplotype region widened by a haplotype's deletions
    // The feature-graph assembler beyond its options: its minimum mapping
    // quality is minMapQual while fgMinMapQual is negative; the read length
    // and haplotype alignment keep the assembler's own defaults unless a
    // caller sets them.
    int32_t fgMinMapQual = -1;
    int32_t fgMinReadLen = 10;
    bool fgAlignHaplotype = true;
};

// Owned by the algo and shared by its engines and their tasks (on any pool
// thread): the dbgloc regions (read-only once parsed) and two mutexes.
struct HaplotypeRegionShared {
    DebugRegions debugRegions;
    std::mutex debugMutex;    // one region's debug lines at a time
    std::mutex metricsMutex;  // engines' histograms updated from pool threads
};
