// The layout helpers ReadSegment's rules are built on, for the segment helpers that
// live with the algos that use them (algo/vcall/core/CallerSegments.h,
// algo/dedup/MateFix.h): a read's CIGAR steps and clip layout, read offsets
// of reference positions and back, the fragment test, the name table of the
// mate pairing and the move of found pairs. Pure functions over the read;
// the name table belongs to the calling thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

class Read;
struct ReadSegment;

namespace segment_layout {

// One CIGAR operation of a read.
struct Op {
    uint32_t code;
    int64_t len;
};
Op opAt(const Read& r, int32_t k);
bool isMatch(uint32_t code);  // M, = or X
int64_t readLength(const Read& r);  // the read's base count, never negative

// Where the clipped bases of a read lie: the leading soft clip ends at the
// alignment start (bases that would lie before position 0 are dropped), the
// trailing one starts at the alignment end.
struct ClipLayout {
    int64_t softStart = 0;
    int64_t softEnd = 0;
    int64_t dropped = 0;  // leading bases before position 0
};
ClipLayout clipLayout(const Read& r);

// Read offset of the first base at or after reference position p, walking
// the CIGAR from `alnStart` with offset 0. Inside a D or N: the first base
// after the gap (`moved` becomes the deletion's end for a D); an insertion
// standing exactly at p belongs to the range.
int64_t startOffsetOf(const Read& r, int64_t alnStart, int64_t p, int64_t& moved);
// Read offset past the last base before reference position p (exclusive
// end), walking from `alnStart`. Inserted and clipped bases passed on the way
// are included; inside a D or N: the offset before the gap (`moved` becomes
// a D's start); an end exactly at the end of a deletion moves back by its length.
int64_t endOffsetOf(const Read& r, int64_t alnStart, int64_t p, int64_t& moved);
// Reference position of read offset o in the layout [softStart, softEnd):
// clipped bases linearly before alnStart (dropped bases before position 0
// counted) and after alnEnd, aligned bases through the CIGAR; a base inside
// an insertion sits where the insertion stands.
int64_t refPositionOf(const Read& r, int64_t o, const ClipLayout& c, int64_t alnStart, int64_t alnEnd);

// Both reads of the pair mapped, on different strands, and the mate placed
// so that the fragment has a well-defined end ([s, e) the read's alignment).
bool fragmentDefined(const Read& r, int64_t s, int64_t e);

// Fills `seg` with the given ranges, no mate and the default caps.
void store(ReadSegment& seg, const Read* read, int64_t readStart, int64_t readEnd, int64_t refStart, int64_t refEnd,
           int64_t alnStart, int64_t alnEnd);

// The read has a mate position, and it lies before `limit`.
bool hasMateBefore(const Read& r, uint32_t limit);

// Name table of the mate pairing: keyed by the name's content.
struct NameHash {
    size_t operator()(const char* s) const {
        size_t h = 0;
        for (; *s; ++s) h = 131 * h + size_t(int64_t(static_cast<signed char>(*s)));
        return h;
    }
};
struct NameEqual {
    bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) == 0; }
};
template <typename T>
using NameTable = std::unordered_map<const char*, T, NameHash, NameEqual>;

// Appends the pairs `found` (indexes into `reads`, earlier read first) to
// `pairs` and removes their reads from `reads`, keeping the others' order.
void movePairs(std::vector<Read*>& reads, std::vector<Read*>& pairs,
               const std::vector<std::pair<size_t, size_t>>& found);

}  // namespace segment_layout
