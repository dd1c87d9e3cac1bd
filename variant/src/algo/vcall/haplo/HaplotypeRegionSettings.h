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

// Filled by the caller before its engines are made; each engine keeps a copy.
// Every field is the caller's to set: there are no defaults here, and the
// assembly step needs at least one k-mer size.
struct HaplotypeRegionSettings {
    // Region pieces and gap-piece cells: at most maxRegionSize bases (>= 1);
    // windows are shifted left, and pieces padded, by regionExtension.
    int32_t maxRegionSize = 0;
    int32_t regionExtension = 0;
    // Pending tasks between windows: < 0 twice the pool's threads; 0 no
    // assembly on the pool.
    int32_t assembleQueueLength = 0;
    int32_t resampleReadLen = 0;  // the width of the depth track's moving window
    // The reads of a task or gap piece: the cache's flag mask and the
    // smallest mapping quality; the region clips' base quality and SEGMENT_*
    // switches.
    uint32_t readFlagMask = 0;
    int32_t minMapQual = 0;
    int32_t minBaseQual = 0;
    uint32_t trimFlags = 0;

    // The assembly step: the assemblers (AssemblyTuning's mode values and
    // bit), the depth from which BY_DEPTH takes the feature graph, the
    // read-threading assemblers' k-mer sizes, prune factor and base quality,
    // the multi-k assembler's prune model (ploidy, missing rate), clean-up,
    // haplotype co-alignment and downsampling depth.
    int32_t assembleMode = 0;
    int32_t resampleDepth = 0;
    std::vector<int32_t> kmerSizes;
    int32_t pruneFactor = 0;
    int32_t minBaseQualAsm = 0;
    int32_t ploidy = 0;
    double kmerMissingRate = 0;
    bool cleanNocallBase = false;
    bool coalignHap = false;
    int32_t expectDcovMK = 0;
    bool outputAssembleMetric = false;   // the assembly histograms filled
    bool trimWidensByDeletions = false;  // haplotype region widened by a haplotype's deletions
    // The feature-graph assembler. Its minimum mapping quality is minMapQual
    // while fgMinMapQual is negative; the read length and haplotype
    // alignment keep the assembler's own defaults unless a caller sets them.
    int32_t fgMinMapQual = -1;
    int32_t fgMinReadLen = 10;
    bool fgAlignHaplotype = true;
    int32_t fgMinBaseQual = 0;
    int32_t fgMinDepth = 0;
    int32_t fgMinIndelSupport = 0;
    double fgMinIndelRatio = 0;
    int32_t fgMinSnpSupport = 0;
    double fgMinSnpRatio = 0;
    int32_t fgMinScaffoldSupport = 0;
    int32_t fgMaxHaplotype = 0;
    bool fgExtendSoftclip = false;
    int32_t fgExtendSoftclipThresh = 0;
};

// Owned by the algo and shared by its engines and their tasks (on any pool
// thread): the dbgloc regions (read-only once parsed) and two mutexes.
struct HaplotypeRegionShared {
    DebugRegions debugRegions;
    std::mutex debugMutex;    // one region's debug lines at a time
    std::mutex metricsMutex;  // engines' histograms updated from pool threads
};
