// The working block of one region's phasing: a range of events where the
// region's two haplotypes are trusted, the reads phased against them and
// the per-event tallies of those reads' letters. `extend` grows a block from
// its seed range into its neighbours' gaps; `update` re-phases every read
// against the joined block and calls its alleles once more. Event indices
// refer to the region's loci, read indices to its read threads. Pure
// functions of their arguments, on the region's worker thread; broken
// invariants stop the process (VARIANT_CHECK).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "algo/phaser/engine/PhaseRecords.h"

struct ReadEvtThread;

namespace PHASER {

// Events of a base quality below this take no part in phasing.
inline constexpr int32_t MIN_QUAL = 10;

// evt_tags bits beside TAG_POOR and TAG_BIAS: too little depth to call
// (always with TAG_POOR).
constexpr uint8_t TAG_LOW_DEPTH = 0x80;
constexpr uint8_t TAG_UNUSABLE = TAG_POOR | TAG_BIAS | TAG_LOW_DEPTH;
// read_tags bits: a read that fits neither haplotype; a read inside the
// range, which extend does not phase again.
constexpr uint8_t READ_POOR = 0x01;
constexpr uint8_t READ_SETTLED = 0x02;
// Letter slots of baseIndex: A, C, G, T, other.
constexpr size_t LETTER_SLOTS = 5;

using LetterWeights = std::array<std::array<double, LETTER_SLOTS>, 2>;

struct HighConfBlock {
    int32_t seed_evts = 0, seed_evte = 0;           // the range the block was made from
    int32_t ext_evts = 0, ext_evte = 0;             // how far extend may go
    int32_t hc_evts = 0, hc_evte = 0;               // the current range
    std::array<std::vector<int32_t>, 2> haps;       // per haplotype, the allele at every event (-1 none)
    std::vector<uint8_t> evt_tags;                  // per event
    std::vector<int32_t> read_phase;                // per read: 0 none, 1 haplotype 0, 2 haplotype 1
    std::vector<uint8_t> read_tags;                 // per read
    std::vector<double> read_wt;                    // per read: |m0 - m1| of its phase
    std::vector<std::array<int32_t, 2>> evt_depth;  // per event, phased reads per haplotype
    std::vector<std::array<double, 2>> evt_wt;      // per event, their summed weights
    std::vector<LetterWeights> evt_base_wt;         // per event, those weights per letter slot
};

// The letter of allele a at `event`: REF for 0, ALT a - 1 above ('N' for an
// allele the event lacks).
char alleleLetter(const PhaseEvent& event, int32_t a);

// One call of callHapAlleles.
struct HapCall {
    int32_t c0 = 0, c1 = 0;
    uint8_t tags = 0;  // TAG_POOR, TAG_BIAS
};

// The mismatch weights of read thread `rt` against the block's letters over
// the events [a, b) of its span: events without letters, letters of quality
// 9 or less and (with `skipTagged`) events tagged unusable count nothing.
void mismatchWeights(const HighConfBlock& block, const std::deque<PhaseEvent>& loci, const ReadEvtThread& rt, int32_t a,
                     int32_t b, bool skipTagged, double& m0, double& m1);
// The range rule: phases read `i` over [a, b) (poor when the better fit
// still has weight over 10000 or three times it exceeds the difference,
// unphased below a difference of 1000); returns the phase.
int32_t phaseReadInRange(HighConfBlock& block, const std::deque<PhaseEvent>& loci, const ReadEvtThread& rt, size_t i,
                         int32_t a, int32_t b);
// The whole-read rule over the read's span without the unusable events
// (unphased below a difference of 100; poor for a read whose better fit
// weighs over twice its length and 3000 per event); returns the phase.
int32_t phaseWholeRead(HighConfBlock& block, const std::deque<PhaseEvent>& loci, const ReadEvtThread& rt, size_t i);
// Rebuilds evt_depth, evt_wt and evt_base_wt from the phased reads.
void tallyPhasedReads(HighConfBlock& block, const std::vector<ReadEvtThread>& readthreads);
// One allele per haplotype at `event` from its letter weights `bw` and
// weight sums `tw`.
HapCall callHapAlleles(const PhaseEvent& event, const LetterWeights& bw, const std::array<double, 2>& tw);
// Sets the block from its seed range and H0/H1 (the region's alleles per
// event), then grows its range step by step across the events where the
// reads phased so far show two different letters.
void extend(HighConfBlock& block, const std::deque<PhaseEvent>& loci, const std::vector<ReadEvtThread>& readthreads,
            const std::vector<int32_t>& H0, const std::vector<int32_t>& H1);
// Re-phases every read against the block, calls every event again, phases
// every read on its whole span and trims the range to its usable
// heterozygous ends (empty when there is none).
void update(HighConfBlock& block, const std::deque<PhaseEvent>& loci, const std::vector<ReadEvtThread>& readthreads);
// The block's ranges, alleles and read phases on standard error.
void debugoutHighConfBlock(const HighConfBlock& block);

}  // namespace PHASER
