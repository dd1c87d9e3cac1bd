// Region phasing by read clustering: the sites of a region are cut into
// groups of at most 2000 bases whose reads are clustered into at most three
// local haplotypes (centroids); every read becomes a thread of (group,
// centroid) features; the diploid DP over the feature-thread graph picks two
// haplotypes; the runs of groups where they differ become high-confidence
// blocks, extended and joined into one combined block, which becomes at most
// one PhaseBlock. One call per region on the engine's worker thread; broken
// invariants stop the process (VARIANT_CHECK); a ploidy other than 2 throws
// RuntimeError "Not support yet!".
#pragma once

#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

#include "algo/phaser/engine/PhaseRecords.h"
#include "algo/phaser/engine/ReadClustering.h"
#include "readdata/filter/ReadEvtThread.h"

class Read;
struct VariantPhaserOptions;

namespace PHASER {

class ReadVariantTracker;
struct HighConfBlock;

// Group flags.
constexpr uint8_t GROUP_REJECTED = 0x01;  // clustering rejected: one centroid of undetermined alleles
constexpr uint8_t GROUP_SINGLE = 0x02;    // a single centroid
constexpr uint8_t GROUP_SAME_HAP = 0x04;  // both haplotypes take the same vertex
constexpr int32_t GROUP_BASES = 2000;     // the most bases from a group's first event to its last

// The region's reads and loci as the region steps see them.
struct RegionInput {
    const VariantPhaserOptions* options = nullptr;
    const char* contig = nullptr;
    const ReadVariantTracker* tracker = nullptr;
    std::deque<PhaseEvent> loci;
    std::vector<ReadEvtThread> readthreads;  // in read order (ascending start)
};

// One group of sites: its event range [first, end), span [gs, ge), flags,
// centroids and, per read name id, one score per centroid; for the trace,
// the centroids clustering found, the reads and those of them with over one
// mismatch against their centroid.
struct RegionGroup {
    int32_t first = 0, end = 0;
    int32_t gs = 0, ge = 0;
    uint8_t flags = 0;
    int32_t clusters = 0, reads = 0, poorReads = 0;
    std::vector<AlleleVector> centroids;
    std::unordered_map<int32_t, std::vector<double>> scores;
};

// The event ranges of the groups: each holds the events within GROUP_BASES
// of its first one.
std::vector<RegionGroup> cutGroups(const std::deque<PhaseEvent>& loci);
// The allele of read thread `rt` at event k: the ALT index (from 1) of its
// letter, 0 for the reference letter, -1 outside its span, below quality 10
// or for another letter.
int32_t readAllele(const ReadEvtThread& rt, const PhaseEvent& event, uint64_t k);
// Clusters the reads overlapping the group (`nameIds`: one id per read
// thread, the same for reads of one name) and fills its centroids, flags
// and scores; with `debug` prints the clustering. Reads before `firstRead`
// are known to end before the group.
void clusterGroup(const RegionInput& in, const std::vector<int32_t>& nameIds, RegionGroup& g, bool debug,
                  size_t firstRead = 0);
// Whether a group's clustering is rejected: more than three centroids, none,
// or a tenth of its reads or more with over one mismatch against theirs.
bool rejectsClustering(size_t centroids, const std::vector<int32_t>& mismatch);
// The centroid with the highest score, -1 when two or more share it.
int32_t bestCentroid(const std::vector<double>& scores);

// One link of the join: the weights of the reads phased in both blocks.
struct LinkWeights {
    double k_wt = 0, f_wt = 0;
    bool flip() const { return f_wt > k_wt; }
    bool poor() const;
};
LinkWeights linkWeights(const HighConfBlock& combined, const HighConfBlock& next);
// Joins `next` onto `combined` (flipping combined where the reads say so);
// returns the link's weights.
LinkWeights joinBlock(HighConfBlock& combined, HighConfBlock& next);
// Sets every allele outside the block's range to -1.
void clearOutsideRange(HighConfBlock& block);

// Makes the region's block from `combined` (range not empty), clamps it to
// [regionStart, regionEnd) and appends it with its bed list, unless it ends
// empty.
void emitRegionBlock(const RegionInput& in, const HighConfBlock& combined, int32_t regionStart, int32_t regionEnd,
                     std::deque<PhaseBlock>& blocks, std::deque<std::deque<PhaseBedEntry>>& blockBeds);

// The region method after the reads and loci are taken: appends at most one
// block and its bed list.
void phaseRegionByClustering(const RegionInput& in, int32_t regionStart, int32_t regionEnd,
                             std::deque<PhaseBlock>& blocks, std::deque<std::deque<PhaseBedEntry>>& blockBeds);

}  // namespace PHASER
