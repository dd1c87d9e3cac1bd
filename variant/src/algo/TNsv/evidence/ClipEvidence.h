// Soft-clip breakpoint evidence of one traversal window: the clips (and
// insertions) at the ends of the tumor alignments, grouped by breakpoint
// position and side, one consensus per group from the reads whose clipped and
// anchored bases agree, each consensus checked against the reads not clipped
// there (tumor reads carrying the junction add support; reads that follow
// the clip only partly, and normal reads holding the junction, count
// against it), breakpoints facing reference 'N' bases moved across them.
//
// Clip and anchor texts are pointers into the window's read bases; only the
// records handed back copy their texts.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "algo/TNsv/evidence/SvEvidenceRecord.h"

class FAHandle;
class Read;
class thread_coop;
struct SvEvidenceParams;

// One clip, later one consensus.
struct ClipEvent {
    static constexpr int32_t NEW = 0;
    static constexpr int32_t USED = 1;  // consumed by a consensus, or evaluated
    static constexpr int32_t EXCLUDED = 2;

    uint32_t position = 0;  // read start (leading clip) or read end (trailing clip)
    const char* clip = nullptr;
    uint32_t clipLength = 0;
    const char* anchor = nullptr;
    uint32_t anchorLength = 0;
    int32_t side = 0;  // 0 leading, 1 trailing
    uint32_t readCount = 1;
    uint32_t mapqSum = 0;
    uint32_t refLikeLength = 0;                   // set by the final filter
    uint32_t seedSupportLength = 0;               // clip length of the read that made the count pass the support
    std::map<uint32_t, uint32_t> partialMatches;  // match length -> reads
    int32_t state = NEW;
};

// Lowest and highest reference positions the events of one key reach: the
// range of side s is [low[s], high[s]], empty when low > high.
struct ClipExtents {
    uint32_t low[2] = {UINT32_MAX, UINT32_MAX};  // leading clip start, trailing anchor start
    uint32_t high[2] = {0, 0};                   // leading anchor end, trailing clip end
};

// What one window hands the clip evidence.
struct ClipWindow {
    const char* contig = nullptr;
    uint32_t regionStart = 0;  // the evidence region [regionStart, regionEnd)
    uint32_t regionEnd = 0;
    uint32_t fetchStart = 0;  // the fetched range; `tumorCoverage` has one counter per position
    uint32_t fetchEnd = 0;
    const std::vector<Read*>* reads = nullptr;  // in fetch order
    const std::vector<uint64_t>* tumorCoverage = nullptr;
    const SvEvidenceParams* params = nullptr;
    int32_t tumorSampleIndex = -1;
    thread_coop* pool = nullptr;    // may be null
    FAHandle* reference = nullptr;  // may be null: no 'N' trimming
    // Consensus records above which their evaluation runs on the pool.
    size_t poolMinConsensus = 100;
};

// The window's breakpoint records in position order. Writes "Read %s has
// soft clips in the middle!" to standard error for such reads. Runs
// evaluation tasks on the pool and helps it while it waits; the caller's
// thread only otherwise.
std::vector<SvClipEvidence> collectClipEvidence(const ClipWindow& window);

// Checks consensus `x` against the plain reads (reads of the window without
// kept clip events, normal reads included): its support, its partial-match
// map, or its exclusion. Reads only the shared reads and extents.
void evaluateClipConsensus(ClipEvent& x, const std::vector<const Read*>& plainReads, const ClipExtents& extents,
                           const SvEvidenceParams& params, int32_t tumorSampleIndex);
