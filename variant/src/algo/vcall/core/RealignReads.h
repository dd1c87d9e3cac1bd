// realignReadChunk: the read realignment of the haplotype callers. Each read
// of a region goes through its most likely haplotype: aligned to it by
// Smith-Waterman, the alignment carried through the haplotype's CIGAR to the
// reference, indels shifted left, and the read replaced by a RealignedRead.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "algo/assembler/haplotype/CigarUtils.h"

class DebugOutput;
class Haplotype;
class RealignedRead;
struct ReadSegment;

// How realignReadChunk places a read; the defaults are the germline callers'.
struct RealignOptions {
    // A later haplotype becomes the best only when its cell exceeds the
    // best so far by more than this (0: the strictly largest cell).
    double bestTolerance = 0;
    SWParameters scores = defaultSWParameters;
    // Left alignment moves an insertion only while the read bases also
    // equal the reference bases.
    bool leftAlignReferenceCheck = false;
    // An insertion at either end of the new alignment becomes a soft clip
    // (else it stays an insertion).
    bool softClipEndInsertions = true;
    // A leading deletion left by the left alignment is dropped with the
    // start unchanged (else the new read starts after it).
    bool dropLeadingDeletion = false;

    // The second tumor-normal caller's variant. With simplicityWindow above
    // 0: haplotype 0 starts as the best (a row of minus infinity goes to
    // it), a later one takes over by more than bestTolerance and the old
    // best becomes the runner-up; when the runner-up lies within the window
    // of the best, the haplotype of the greatest weight (isRef + 1 - CIGAR
    // operations for a non-empty CIGAR, the first of equal weights) among
    // those within the window of the best is chosen.
    double simplicityWindow = 0;
    // Left alignment only for a mapped CIGAR of exactly one indel.
    bool leftAlignSingleIndelOnly = false;
    // The read bases outside the clip become hard clips at the ends.
    bool hardClipOutside = false;
};

// The weight of a haplotype in the simplicity tie-break.
int32_t haplotypeSimplicityWeight(const Haplotype& haplotype);
// The haplotype a row of `n` cells realigns to under `options`; n when none.
size_t realignTarget(const double* row, size_t n, const std::vector<int32_t>& weights, const RealignOptions& options);

// Realigns clips[first, last): row i of `likelihoods` (haplotypes.size()
// values) gives clip i's log10 likelihood per haplotype. A clip is left alone
// when its row starts with NaN, no value is above minus infinity, or the
// read finds no alignment on its best haplotype (ties as `options` says). A
// realigned clip is rewritten to the new read, stored in realigned[i] (which
// must hold clips.size() entries; the caller owns them). With the region's
// DebugOutput::LIKELIHOODS bit a CIGAR that does not cover the clip's bases
// ends the process. Calls on disjoint ranges may run on several threads at
// once.
void realignReadChunk(const std::vector<const Haplotype*>& haplotypes, const double* likelihoods,
                      const Haplotype& refHaplotype, std::vector<ReadSegment>& clips, size_t first, size_t last,
                      const DebugOutput& debug, std::vector<std::unique_ptr<RealignedRead>>& realigned,
                      const RealignOptions& options = RealignOptions());
