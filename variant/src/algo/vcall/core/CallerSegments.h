// The segment helpers only the callers use, over ReadSegment's rules
// (readdata/read/ReadSegment.h): the pileup genotyper's segment around a
// locus, the tumor-normal mate tables and the pair extraction of the
// variant-caller pileups. Segments, vectors and name tables belong to the
// calling thread.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

class Read;
struct ReadSegment;

// The pileup genotyper's rule around `locus` with padding `distance` and
// quality threshold `threshold`: true with `seg` filled, false when nothing
// of the read remains (`seg` may be partly written then). Leaves alnStart,
// alnEnd and the caps alone.
bool initGenotyper(const Read* read, uint32_t ws, uint32_t we, uint32_t locus, int32_t distance, int threshold,
                   ReadSegment& seg);

// `mateIndex` (one entry per segment, -1 when none) linking every repeat of
// a read name with its first segment: a repeat points at the first, the
// first at its latest repeat.
void linkMatesByName(const std::vector<ReadSegment>& segs, std::vector<int32_t>& mateIndex);
// buildPlainReadSegments, then linkMatesByName. No caps.
void buildMateReadSegmentsTN(uint32_t ws, uint32_t we, const std::vector<Read*>& reads, std::vector<ReadSegment>& segs,
                             std::vector<int32_t>& mateIndex);
// Links each window segment of `window` to a whole-read segment of its mate,
// appended to `mates`. A deque, so entries already linked never move while
// more are appended (one name on three or more reads makes more mate
// segments than window segments). The caller keeps `mates` alive as long as
// `window` and does not remove entries from it.
void buildMateReadSegmentsTN2(std::vector<ReadSegment>& window, const std::vector<Read*>& reads,
                              std::deque<ReadSegment>& mates, uint8_t capAgree, uint8_t capDisagree, uint8_t capIndel);

// Pairs for pileup callers, as removeMateOverlaps: paired candidates; a
// candidate that starts at or after the waiting read's end takes its place
// in the name table instead.
void removeMateOverlapsVErad(std::vector<Read*>& reads, std::vector<Read*>& pairs);
