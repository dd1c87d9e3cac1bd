// The call writers of the SV calling run: insertion candidates as "ins_%d"
// records and breakend pairs as two mated "bnd_%u" records, each either from
// the candidates carried over from the earlier stages or from the third
// stage's, and the late writers that keep only the candidates near a
// breakpoint already called. Every writer claims the points of what it
// writes (a point, or its group, enters one call), scores it, and chooses
// FILTER "PASS" or "q<PASS quality>"; the first two register well-scored
// breakends. Maps are walked in order and not changed. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "algo/TNsv/evidence/SvCoreRecords.h"
#include "readdata/reference/Contig.h"

class FAHandle;
class SomaticSvVcf;

// What every writer shares: the output, the run's groups, registry, weights,
// reference (may be null) and contig list (BNDIndex contig numbers index
// it), the thresholds and the two record counters.
struct SvCallContext {
    SomaticSvVcf& out;
    std::vector<PMUGroup>& groups;
    CalledBreakpointRegistry& registry;
    const SvScoreWeights& weights;
    FAHandle* reference = nullptr;
    const std::vector<Contig>& contigs;
    int scoreFlag = 0;
    double passQuality = 30;
    double registrationQuality = 30;
    int& insCounter;
    int& bndCounter;
};

// Insertions: a candidate with both points usable is claimed and written
// (carried over: only with at most one normal read pair and
// `minReadPairSupport` tumor pairs on each side); quality >= the rounded
// registration quality registers both ends at pos1.
void writeInsertionCalls(const InsCandidateMap& map, SvCallContext& ctx, uint32_t minReadPairSupport, bool carriedOver);

// The read-pair window of the breakend-pair writer.
struct SvPairGaps {
    int32_t minGap = -500;
    int32_t maxGap = 1000;
    int32_t isizeMargin = 500;
};
// Breakend pairs: third-stage pairs are written, never registered; a
// carried-over pair that looks like an ordinary read pair (one contig,
// opposite sides, L minus R position within the gaps widened by the margin)
// is written unregistered; any other carried-over pair needs a tumor read
// pair (else it is left unclaimed) and registers both ends when well scored.
void writeBreakendPairCalls(const BndCandidateMap& map, SvCallContext& ctx, const SvPairGaps& gaps, bool carriedOver);

// Breakend pairs without tumor read pair whose first end, else second end,
// lies closer than `window` to a called breakpoint (the one-sided distance
// of CalledBreakpointRegistry); that distance enters the score. Nothing is
// registered.
void writeBreakendsNearCalls(const BndCandidateMap& map, SvCallContext& ctx, uint32_t window);

// Insertions whose each end has `minReadPairSupport` tumor read pairs or a
// called breakpoint closer than `window` (the R set below, the L set above
// the insertion position); the two distances enter the score. Nothing is
// registered.
void writeInsertionsNearCalls(const InsCandidateMap& map, SvCallContext& ctx, uint32_t window,
                              uint32_t minReadPairSupport);

// The direct calls of a run without read-pair stage, in map order: every
// pair with both points usable is claimed, scored as a pair without normal
// read pairs and with the most tumor pairs (an insertion also with no
// called breakpoint near), registered when `registration` is on and the
// quality reaches the rounded registration quality, and written (an
// insertion on the map key's contig, its reference base falling back as a
// breakend end's does).
void writeConnectedBreakendCalls(const BndCandidateMap& map, SvCallContext& ctx, bool registration);
void writeConnectedInsertionCalls(const InsCandidateMap& map, SvCallContext& ctx, bool registration);
