// The read rules every annotator and the sample genotype fields share: a
// read's sample, the pileup walk, fragment clipping, the aligned base at a
// position, the two NaN markers of a likelihood row and the informative read.
// Pure functions over their arguments; any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "readdata/read/Read.h"

struct Allele;

// The read's input sample index (from its read group); -1 without one.
int32_t readSample(const Read& read);

// The pileup walk at `pos`: reads in start order, stopping at the first read
// that starts after `pos`, skipping those that end at or before it.
template <class Visit>
void walkPileup(const std::vector<Read*>& pileup, int32_t pos, Visit&& visit) {
    for (const Read* read : pileup) {
        if (static_cast<int64_t>(read->start) > pos) break;
        if (static_cast<int64_t>(read->end) <= pos) continue;
        visit(*read);
    }
}

// The usable region [start, end) of a read of a short fragment. For a read
// with insert size t != 0 and t <= 100 (signed: every negative t), paired
// with both ends mapped and exactly one of the two reverse flags, a forward
// read ends at start + |t| and a reverse read starts at its mate's start, when
// that cuts the read; otherwise the whole alignment.
void fragmentRegion(const Read& read, uint32_t& start, uint32_t& end);
// True when `pos` lies in the read's fragment region.
bool fragmentCovers(const Read& read, int32_t pos);

// Offset in the read of the base aligned to reference position `pos` in a
// match block (CIGAR M, =, X); -1 when none (deletion, skip, outside).
int32_t alignedReadOffset(const Read& read, uint32_t pos);

// Column 0 of a likelihood row marks a read that takes no part: a NaN with
// the sign bit set, a read excluded before genotyping; a NaN with the sign
// bit clear, a read without a usable likelihood at this site.
bool isExcludedRead(double column0);
bool isUnusableRead(double column0);

// The best allele of a likelihood row (one column per allele entry, REF
// first): the largest value among REF and the present ALT entries (length
// not 0), the lowest column on ties. The read supports it when it exceeds
// the second-best value by more than 0.2.
struct BestAllele {
    int32_t column = 0;
    bool informative = false;
};
BestAllele bestAllele(const double* row, const std::vector<Allele>& alts);
// The same over every column, dropped entries included; a read whose best
// column is a dropped entry supports nothing (informative false).
BestAllele bestAlleleOfAll(const double* row, const std::vector<Allele>& alts);
