// realignReadChunk: the read realignment of the haplotype callers. Each read
// of a region goes through its most likely haplotype: aligned to it by
// Smith-Waterman, the alignment carried through the haplotype's CIGAR to the
// reference, indels shifted left, and the read replaced by a RealignedRead.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

class Haplotype;
class RealignedRead;
struct ReadSegment;

// Realigns clips[first, last): row i of `likelihoods` (haplotypes.size()
// values) gives clip i's log10 likelihood per haplotype. A clip is left alone
// when its row starts with NaN, no value is above minus infinity, or the
// read finds no alignment on its best haplotype (ties: the first). A
// realigned clip is rewritten to the new read, stored in realigned[i] (which
// must hold clips.size() entries; the caller owns them). With debug bit 16 a
// CIGAR that does not cover the clip's bases ends the process. Calls on
// disjoint ranges may run on several threads at once.
void realignReadChunk(const std::vector<const Haplotype*>& haplotypes, const double* likelihoods,
                      const Haplotype& refHaplotype, std::vector<ReadSegment>& clips, size_t first, size_t last,
                      int debug, std::vector<std::unique_ptr<RealignedRead>>& realigned);
