// The duplicate decision of one Dedup window. Pairs of one library whose two
// 5' ends (positions and strands) agree are duplicates of the best-scoring
// one; a pair whose far mate is outside the window is judged with the mate's
// score line. A fragment (mate unmapped or unknown) is a duplicate when a
// kept pair of its library has an end at its 5' position and strand, or a
// better fragment or one with a mapped mate lies there. Every read whose
// start the window owns is counted; optical duplicates of each group are
// counted where the group's first end is owned.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "algo/dedup/DedupRecords.h"
#include "algo/dedup/MateFix.h"

class MateInfoBase;
class Read;
struct LocusStat;

// Everything a window's decision reads and writes besides its reads.
struct DuplicateFinderState {
    const DedupParams* params = nullptr;
    const MateInfoBase* mateInfo = nullptr;
    const std::vector<int32_t>* libraryOfReadGroup = nullptr;  // read-group index -> library; null: all 0
    std::vector<DedupLibraryCounters>* counters = nullptr;     // per library
    std::vector<LocusStat>* opticalHistograms = nullptr;       // per library
    int32_t opticalDistance = 100;                             // below 1: no optical counting
    MateFixMap* mateFixes = nullptr;                           // null: mate fixing off
};

// The read's 5' position: with `clip`, unclippedFivePrime; else end - 1 for
// a reverse-strand read and start otherwise.
int32_t dedupFivePrime(const Read& read, int32_t clip);

// Decides the window: `reads` in coordinate order, candidates those whose
// read flag word has no bit of `mask`; the duplicates go into `duplicates`
// (the caller empties it first). Throws what the score lookups throw.
void findDuplicates(const DuplicateFinderState& state, const WindowRange& range, const std::vector<Read*>& reads,
                    uint32_t mask, std::set<const Read*>& duplicates);
