// RegionMachine: the region machinery of the assembly-based callers, held
// by a caller's per-worker engine together with the small interface the
// machine asks the caller through (RegionCaller.h). Per window the caller's
// activity feeds the activity profile and the depth and activity tracks;
// the region loop pops active regions, cuts them by the traversal intervals
// into pieces of at most maxRegionSize bases and makes one AssemblyTask per
// piece the shard owns (its padded window's reference, reads, clips and
// given alleles). The assembly step (and the caller's afterAssembly step)
// may run on the pool; tasks are finished strictly in creation order on the
// engine's thread, so the shard's records stay in coordinate order: in gvcf mode the gap pieces before the region
// first, then the region's genotyping by the caller (in gvcf mode its
// reference confidence when no haplotype came). One worker thread; only
// AssemblyTask::assemble and afterAssembly run elsewhere.
//
// The engine calls begin after its base's begin, exec per window and finish
// before its result; the machine reads and sets the engine's needed read
// range, reference window and known-site readers.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "algo/vcall/caller/ActivityProfile.h"
#include "algo/vcall/caller/ActivityTracks.h"
#include "algo/vcall/caller/VariantCallAlgo.h"
#include "algo/vcall/haplo/AssemblyMetrics.h"
#include "algo/vcall/haplo/AssemblyTask.h"
#include "algo/vcall/haplo/HaplotypeRegionSettings.h"
#include "algo/vcall/haplo/RegionCaller.h"
#include "readdata/read/ReadSegment.h"

class Read;
struct GenomeRegion;

// Whether the shard [S, E) makes a task of the piece [s, e), given the last
// piece [lastStart, lastEnd) that got one: none for a piece ending at or
// before S; of the pieces from E on only one that continues a piece begun
// inside the shard.
bool shardOwnsPiece(uint32_t s, uint32_t e, uint32_t S, uint32_t E, uint32_t lastStart, uint32_t lastEnd);
// [from, to) cut from the left into pieces of at most `size` (>= 1) bases.
std::vector<std::pair<uint32_t, uint32_t>> cutPieces(uint32_t from, uint32_t to, uint32_t size);

// A gap piece [start, end) and its cell [cellStart, cellEnd): the grid cell
// of `size` bases from position 0 that holds the piece, limited to the
// piece's interval. The piece's evidence comes from the reads over its cell,
// so a position's reference confidence never depends on where windows or
// shards cut the gap.
struct GapPiece {
    uint32_t start = 0, end = 0;
    uint32_t cellStart = 0, cellEnd = 0;
    bool operator==(const GapPiece&) const = default;
};
// [from, to) of the interval [lo, hi) cut at the multiples of `size` (>= 1).
std::vector<GapPiece> cutGapPieces(uint32_t from, uint32_t to, uint32_t lo, uint32_t hi, uint32_t size);

// Which pieces a shard makes a task of.
enum class PieceOwnership {
    // shardOwnsPiece with the last task's piece.
    SHARD,
    // Pieces across shard edges made once: a piece that starts before the
    // shard is the previous shard's, and so is the first one from the shard
    // start on that continues it (the previous shard takes that one past its
    // end); past the shard's end only that continuation of its own last piece.
    ONCE_ACROSS_EDGES,
};

class RegionMachine {
public:
    // `settings` is copied; `engine` (the caller's engine, whose reference
    // window, read range and readers the machine uses), `caller` and
    // `shared` (the algo's) outlive the machine.
    RegionMachine(VariantCallAlgo::Engine& engine, RegionCaller& caller, const HaplotypeRegionSettings& settings,
                  HaplotypeRegionShared& shared);
    // Waits for the assemblies of pending tasks still on the pool.
    ~RegionMachine();
    RegionMachine(const RegionMachine&) = delete;
    RegionMachine& operator=(const RegionMachine&) = delete;

    // After the engine's base begin: the profile and tracks reset, the
    // needed read range widened by the profile margin (and two region sizes
    // after the shard; in gvcf mode before the shard also to the padded cell
    // of its first gap piece).
    void begin();
    // One window of the shard: activity of the window shifted left by the
    // region extension (shard edges widened to the needed read range), then
    // the region loop.
    void exec(uint32_t start, uint32_t end);
    // End of the shard, before the engine's result: the profile truncated
    // at the traversal interval and every pending task finished.
    void finish();

    // Whether this shard makes a task of the piece [s, e), asked once per
    // piece in order (the `ownership` rule).
    bool ownsPiece(uint32_t s, uint32_t e);
    // The pieces of [from, to) inside the traversal intervals of the shard's
    // contig up to its own, each at most maxRegionSize bases.
    std::vector<std::pair<uint32_t, uint32_t>> cutByIntervals(uint32_t from, uint32_t to) const;
    // The region loop: regions popped and made into tasks, finished tasks
    // completed in order, back-pressure; `final` drains everything.
    void processRegions(bool final);
    // Task creation for one piece [s, e), or nothing when the piece is not this shard's.
    void createRegionTask(uint32_t s, uint32_t e);
    // Gap filling, assembly when it never ran, genotyping or reference confidence.
    void finishRegionTask(AssemblyTask& task);
    // The gap pieces of [from, to) inside the traversal intervals of the
    // shard's contig up to its own.
    std::vector<GapPiece> cutGapByIntervals(uint32_t from, uint32_t to) const;
    // Reference-confidence blocks of one gap piece, from the reads over its cell.
    void calcGapRegion(const GapPiece& piece);
    // Reference bases of [start, end) into the engine's refBases (non-ACGT
    // as 'N') and the usable reads overlapping them into `reads`; false when
    // no base came.
    bool fetchRegionData(uint32_t start, uint32_t end, std::vector<Read*>& reads);

    // Defaults a caller may forward to: the reads of the worker's read cache
    // overlapping [start, end) with readFlagMask; the region clips of a
    // task's padded window (mates linked) into task.segments.
    void cacheReads(uint32_t start, uint32_t end, std::vector<Read*>& reads) const;
    void regionSegments(AssemblyTask& task) const;
    // The region clips of [start, end) for `reads`, mates linked.
    void buildSegments(uint32_t start, uint32_t end, const std::vector<Read*>& reads,
                       std::vector<ReadSegment>& segments) const;
    // The shard's traversal interval (its base region), or null.
    const GenomeRegion* traversalInterval() const;
    // The intervals of the shard's contig from the first one that ends after
    // `from` up to the shard's own, in order.
    std::vector<const GenomeRegion*> intervalsAfter(uint32_t from) const;
    // The sample column of a read, -1 when it is not selected.
    int32_t sampleOf(const Read& read) const;
    uint32_t contigLength() const;

    VariantCallAlgo::Engine& engine;
    RegionCaller& caller;
    const HaplotypeRegionSettings regionSettings;
    AssemblyTuning assemblyTuning;  // what every new task's assembly step gets
    HaplotypeRegionShared& regionShared;
    PieceOwnership ownership = PieceOwnership::SHARD;
    // The caller's work on an assembled task that may run on the pool right
    // after the assembly, so that the genotyping in order has less left to
    // do; it reads only the task and what stays fixed during the shard, and
    // may leave its result in task.callerWork. Run only where the assembly
    // runs on the pool. Empty: none.
    std::function<void(AssemblyTask&)> afterAssembly;
    // Whether, with a given VCF, a region without given alleles gets no task.
    bool givenAllelesRequired = true;
    ActivityProfile profile{50, 17.0, 1e-5};
    DepthWindow depthWindow;
    ActivityWindow activityWindow;
    uint32_t lastRegionStart = 0, lastRegionEnd = 0;
    uint32_t profileEnd = 0;   // where the last popRegion call left the profile
    uint32_t marginStart = 0;  // left edge of the shard's activity margin
    std::deque<std::unique_ptr<AssemblyTask>> pendingTasks;
    AssemblyMetrics metrics;

private:
    // Pops the front task, finishes it and moves the needed read start.
    void completeFrontTask();
    // The first read position a gap piece from `p` on may need: the start of
    // the padded cell holding p (p itself outside gvcf mode).
    uint32_t gapReadStart(uint32_t p) const;
    // Whether the assembly of new tasks goes to the pool.
    bool assembleOnPool() const;
    // Pending tasks allowed between windows.
    size_t queueLimit(bool final) const;
    // The padded window of [s, e) on the shard's contig.
    void paddedWindow(uint32_t s, uint32_t e, uint32_t& ps, uint32_t& pe) const;
    // ONCE_ACROSS_EDGES: the last piece ownsPiece was asked about, and
    // whether it was owned.
    uint32_t seenStart_ = 0, seenEnd_ = 0;
    bool seenOwned_ = false;
};
