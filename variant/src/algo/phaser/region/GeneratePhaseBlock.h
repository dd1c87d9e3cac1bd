// The output of one region: its combined block, after update, becomes one
// PhaseBlock (span, read span, output stretch, variants with their alleles
// and tags, per-read fit scores) and the bed entries that classify every
// base of the output stretch (PHASED, LOWCOV, PHASEBIAS, POOR, EXT_LOWCOV).
// Pure function of its arguments, on the region's worker thread.
#pragma once

#include <deque>
#include <vector>

#include "algo/phaser/engine/PhaseRecords.h"

struct ReadEvtThread;
struct VariantPhaserOptions;

namespace PHASER {

class ReadVariantTracker;
struct HighConfBlock;

// Fills `pb` and `beds` (emptied first) from `block`, whose range must not
// be empty. When no read but poor ones supports the block, or no usable
// event lies in the supporting reads' event span, the block gets no
// variants and an empty span (e <= s), which the caller drops.
void generatePhaseBlock(const HighConfBlock& block, const VariantPhaserOptions& options, const char* contig,
                        const std::deque<PhaseEvent>& loci, const std::vector<ReadEvtThread>& readthreads,
                        const ReadVariantTracker& tracker, PhaseBlock& pb, std::deque<PhaseBedEntry>& beds);

}  // namespace PHASER
