// The base counters of one traversal window of the TNcnv engine: five
// counters (A, C, G, T, other) per covered position and sample, held flat
// in one buffer with a bitmap of the covered positions, reused window after
// window; and the het sites they give.
//
// No errors. One engine, one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "algo/cnv/tncnv/HetPileup.h"
#include "readdata/reference/IntervalList.h"

class HetWindowCounts {
public:
    // Starts the window [start, start + length): marks the positions that
    // `intervals` (one contig's, sorted by start) cover, scanning from
    // `cursor`, which is left at the last interval that overlapped (or the
    // last interval reached) for the next window. Returns whether any
    // position is marked; the counters of marked positions are zero.
    bool startWindow(const std::vector<GenomeInterval>& intervals, int& cursor, uint32_t start, uint32_t length);

    // Whether window offset p is covered.
    bool covered(uint32_t p) const { return (marks_[p >> 6] >> (p & 63)) & 1; }
    // Counts `base` at window offset p for the normal or the tumor; an
    // uncovered offset is ignored.
    void add(bool tumor, uint32_t p, char base);
    // The five counters at a covered offset.
    const int32_t* counts(bool tumor, uint32_t p) const { return &counts_[slot(tumor, p)]; }

    // Appends, in position order, a normal row for every covered position
    // that testNormalSite takes for a het site, and a tumor row there unless
    // the tumor has fewer than minRawReads reads. `refBases` holds the
    // window's reference letters.
    void collectSites(const std::string& contig, const char* refBases, const HetSiteTest& settings,
                      std::vector<HetPileup>& normalSites, std::vector<HetPileup>& tumorSites) const;

private:
    size_t slot(bool tumor, uint32_t p) const { return (size_t(p) * 2 + (tumor ? 1 : 0)) * 5; }

    uint32_t start_ = 0;
    uint32_t length_ = 0;
    std::vector<int32_t> counts_;
    std::vector<uint64_t> marks_;
};
