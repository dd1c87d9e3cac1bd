// Clipping of the read segments Helicaro assembles and genotypes, so that
// bases that do not belong to the alignment stay out of the evidence:
// segments cut where the read piles up sequencing errors past a long
// reference homopolymer, and long insertions and soft clips cut out. Both
// keep the segments sorted by segmentLess and the mate links valid (the
// vector may be reordered and grow). Calling thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "readdata/read/ReadSegment.h"

// Homopolymer runs of at least this many reference bases can cut a segment.
constexpr int32_t STR_MIN_RUN = 10;

// For each segment overlapping a run of >= STR_MIN_RUN equal bases of
// `reference` (bases from `refStart` on): the run it overlaps most (ties: the
// later one for a forward read, the earlier one for a reverse read), then the
// bases the sequencer reads after the run (aligned bases and the soft clip at
// that end, quality above `qualThreshold`, differing from the reference).
// With at least `minErrors` of them a forward segment ends before its first
// error and a reverse segment starts at its last one, unless a `protect`ed
// position lies in or next to the part removed. Returns the segments cut.
int32_t clipStrErrors(std::vector<ReadSegment>& segments, int32_t minErrors, int32_t qualThreshold,
                      const std::vector<char>& reference, uint32_t refStart,
                      const std::vector<uint32_t>* protect = nullptr);

// Insertions longer than 2 * half split their segment into two that keep
// `half` bases of the insertion each; soft clips longer than `half` are cut
// to `half` bases.
void trimLargeInserts(std::vector<ReadSegment>& segments, int32_t half);
