// Neighbouring phase blocks of one contig: the boundary between their output
// stretches and bed lists, and the diploid join of a block cut by a shard
// boundary from the reads both halves share. Pure functions of their
// arguments (the debug lines aside), on the caller's thread.
#pragma once

#include <cstring>
#include <deque>

#include "algo/phaser/engine/PhaseRecords.h"

namespace PHASER {

// Whether two contig names are the same.
inline bool sameContig(const char* a, const char* b) {
    return strcmp(a, b) == 0;
}

// pb0 left of pb1 on one contig (nothing on two contigs): pb0's stretch ends
// at pb1's start at the latest, pb1's starts where pb0's ends at the
// earliest, and both keep only the variants inside their stretch.
// pb1.s below pb0.e, or variants out of order across the two, stop the
// process.
void fixPhaseBlockExt(PhaseBlock& pb0, PhaseBlock& pb1);

// Cuts the bed lists of two neighbouring blocks at their read spans: beds0
// (pb0's) ends at pb1.rs, beds1 (pb1's) starts at pb0.re. Nothing on two
// contigs.
void trimBedAtBoundary(const PhaseBlock& pb0, const PhaseBlock& pb1, std::deque<PhaseBedEntry>& beds0,
                       std::deque<PhaseBedEntry>& beds1);

// The diploid join of pb1 onto pb0 (both of two haplotypes; pb0 the left
// half). fixPhaseBlockExt first; then true, with pb0 the joined block, when
// some read of pb0 reaches pb1's start and the reads both share favour one
// orientation by `callConf` / 10 log10 units; false leaves both as
// fixPhaseBlockExt made them. pb1 stays the caller's to release.
bool mergePhaseBlocks(PhaseBlock& pb0, PhaseBlock& pb1, double callConf);

}  // namespace PHASER
