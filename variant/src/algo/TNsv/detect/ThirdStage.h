// The third stage of the SV calling run: the clip points indexed by contig,
// direction and group upper bound (PointGroupIndex over a flat point list),
// then one task per chunk of every contig that streams the reads and the
// mate evidence of the chunk window by window. A task counts confirmed read
// pairs for the intervals of the earlier candidates, joins a clip point next
// to a read with one next to its mate into a new breakend pair, and pairs
// points next to reads with unmapped mates into new insertions. Tasks keep
// everything they find apart; ClusterPairs merges it after every task has
// finished, in chunk order, so the output does not depend on thread timing.
// Then the six call writers run in their fixed order.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "algo/TNsv/detect/ShiftedPairTest.h"
#include "algo/TNsv/evidence/SvCoreRecords.h"
#include "algo/TNsv/output/SvCallWriters.h"
#include "readdata/reference/Contig.h"
#include "readdata/vcf/VCFCache.h"

class FAHandle;
class Read;
class ReadCache;
class thread_coop;
struct SvRunState;

// The values every task reads.
struct ThirdStageSettings {
    uint32_t windowLength = 1000;
    bool doBnd = true;
    bool doIns = true;
    uint32_t lookBehind = 620;  // the largest interval span
    uint32_t lookAhead = 490;
    uint32_t lookBack[2] = {520, 620};
    ShiftedPairSettings pairCheck;  // distances, minimum point length, 60, band 10, k, mask
    int32_t maxInsertionDistance = 10;
    uint32_t minInsertionSupport = 10;  // tumor reads next to each point
    uint32_t minInsertionAltLen = 20;
    uint32_t minMapq = 6;  // a read needs this, and not 255
    uint32_t readFlagMask = 0;
    int32_t tumorSampleId = 0;
};

// What the tasks share: read-only inputs, and the progress count (under
// SvCoreMutexes[1]).
struct ThirdStageShared {
    const std::vector<Contig>& contigs;  // contig index -> contig
    const std::map<std::string, uint32_t>& contigIndex;
    const std::map<std::string, uint32_t>& filteredReads;
    const std::vector<PointMtStruct*>& flat;
    std::vector<PMUGroup>& groups;
    const PointGroupIndex& index;
    const BreakendIntervalIndex& intervals;
    ThirdStageSettings settings;
    uint64_t total = 0;  // bases of all contigs
    double startTime = 0;
    uint64_t progress = 0;
};

// What one chunk found: its new breakend pairs (owned here) by first point
// position, its new insertions by position, and the read pairs it counted
// for the earlier candidates (added to them after every task).
struct ThirdStageResult {
    std::deque<BNDIndex> made;
    std::map<uint32_t, std::vector<BNDIndex*>> breakends;
    std::map<uint32_t, std::vector<BNDIndex>> insertions;
    std::unordered_map<BNDIndex*, std::array<uint32_t, 4>> counted;
};

// The reverse complement of a point and its k-mers (made once per chunk).
struct ReverseKmerRecord {
    std::unique_ptr<uint64_t[]> words;
    KmerSet kmers;
};

// Per task state kept across the windows of a chunk.
struct ThirdStageTaskState {
    std::unordered_map<uint32_t, std::unordered_set<uint32_t>> tried;  // i -> j checked without success
    std::unordered_map<uint32_t, ReverseKmerRecord> reversed;
    std::map<uint32_t, std::map<uint32_t, BNDIndex*>> pairs;
    std::map<uint32_t, BNDIndex> unmapped[2];  // direction -> point index -> counts
};

// The pair a read takes part in, as acceptReadPair finds it.
struct AcceptedPair {
    std::string_view mateContig;  // kinds 0 and 1: "aprrname"
    int kind = 0;                 // 0 mate on the opposite strand, 1 the same, 2 unmapped
    bool tumor = false;
    bool forward = false;
    uint32_t readStart = 0;
    uint32_t mateStart = 0;
};
// Evidence events of a window by read name.
using EvidenceIndex = std::unordered_map<std::string_view, std::vector<const VCFCache::Event*>>;

// Whether the read of [start, end) on `contig` is taken, with its pair.
bool acceptReadPair(const Read& read, uint32_t start, uint32_t end, const char* contig,
                    const std::map<std::string, uint32_t>& filteredReads, const EvidenceIndex& evidence,
                    int32_t tumorSampleId, uint32_t minMapq, AcceptedPair& out);

// [kind][direction]: the span of interval keys a window looks at.
struct IntervalCursor {
    bool any = false;
    std::map<uint32_t, std::vector<RPRangeStruct>>::const_iterator first, end;
};
using IntervalCursors = std::array<std::array<IntervalCursor, 2>, 3>;
void countPairInRanges(const IntervalCursors& cursors, uint32_t mateContig, const AcceptedPair& pair,
                       ThirdStageResult& result);

// Fills `record` with the reverse complement of the point's bases (the
// spare slots first) and its k-mers; returns refLen + altLen.
int64_t buildReverseKmerSet(const PointMtStruct& point, int k, uint64_t mask, ReverseKmerRecord& record);

// Scans window [start, end) of chunk [chunkStart, bound) of contig
// `contig`: `reads` and `mates` are the task's own.
void scanWindow(ThirdStageShared& shared, VCFCache& mates, ReadCache& reads, uint32_t contig, uint32_t start,
                uint32_t end, uint32_t chunkStart, uint32_t bound, ThirdStageTaskState& state,
                ThirdStageResult& result);

// A read with an unmapped mate counted for every point of its direction whose
// group upper bound lies in [read start + 1, read start + 1 + look-back),
// from the chunk start and short of the look-ahead past the chunk bound.
void countUnmappedMate(ThirdStageShared& shared, uint32_t contig, uint64_t chunkStart, uint64_t bound,
                       const AcceptedPair& pair, ThirdStageTaskState& state);

// After a window ending at `windowEnd`: the tried-partner sets and reversed
// k-mers of the points whose upper bound lies before it are dropped.
void pruneTriedPoints(const ThirdStageShared& shared, uint32_t windowEnd, ThirdStageTaskState& state);

// The windows of one chunk: the first starts `lookBehind` before the chunk
// (never below 0), the loop stops at `stop` (chunk end + look-ahead) or the
// contig's last coordinate; `bound` limits the chunk's own look-ups; `any`
// is false when no window is scanned.
struct ChunkWindowPlan {
    uint64_t first = 0, bound = 0, stop = 0;
    bool any = false;
};
ChunkWindowPlan planChunkWindows(const ThirdStageSettings& s, uint32_t chunkStart, uint32_t chunkEnd, uint64_t last);

// The insertion pair of unmapped-mate records a and b (see the stage's
// rules): false to try the next b; true when made or when b is too far.
bool pairUnmappedMateBreakpoints(const BNDIndex& a, const BNDIndex& b, uint32_t contig, int32_t maxDistance,
                                 uint32_t minTumorSupport, uint32_t minAltLen,
                                 std::map<uint32_t, std::vector<BNDIndex>>& target, bool swapped);

// One chunk [chunkStart, chunkEnd) of contig `contig` through its own copy
// of `mates` and the thread's `reads` (null: nothing scanned); then the
// progress line on standard error at each further 5 % of the total.
void thirdStageTask(ThirdStageShared& shared, const VCFCache* mates, ReadCache* reads, uint32_t contig,
                    uint32_t chunkStart, uint32_t chunkEnd, ThirdStageResult& result);

// The inputs of ClusterPairs besides the run's state.
struct ClusterPairsInputs {
    thread_coop* pool = nullptr;  // null: every task in place
    ReadCache* reads = nullptr;   // null: the tasks scan nothing
    FAHandle* reference = nullptr;
    uint32_t windowLength = 1000;
    uint32_t lookBackBase = 100;
    bool doBnd = true;
    bool doIns = true;
    uint32_t chunkLength = 1000000;
    uint32_t seedHalfLength = 10;
    SvPairGaps gaps;
    uint32_t minSvSize = 150;
    uint32_t maxSvSize = 1000000;
    uint32_t minMatchLen = 40;
    uint32_t minReadPairSupport = 10;
    uint32_t minPointReadCount = 2;
    uint32_t registryWindow = 300;
    uint32_t minMapq = 6;
    uint32_t readFlagMask = 0;
    int32_t tumorSampleId = 0;
    int64_t matchParameter = 60;
    int32_t band = 10;
    bool verbose = false;
};

// The flat point list and its index: points with readCount >= minimum and
// at least k bases, seeded for k, in contig-name then vector order; a
// contig the map lacks contributes none. RuntimeError "Upbound>=LastUp[Dir]"
// when a contig's points are out of position order.
void buildPointGroupIndex(BreakendMap& points, const std::map<std::string, uint32_t>& contigIndex,
                          uint32_t minReadCount, int k, std::vector<PointMtStruct*>& flat, PointGroupIndex& index);

// The stage: index, tasks, then the six writers. Failures of a task are
// rethrown after every task has finished.
void ClusterPairs(SvRunState& run, SvCallContext& ctx, const ClusterPairsInputs& in);
