// Mate fixing: per window, the reads whose mate-unmapped (0x8) and
// mate-reverse (0x20) bits disagree with their mate's own bits, or whose
// insert size differs from the one the two 5' ends give, with the corrected
// values. The mate is the other read of a held pair, or a far mate known by
// its score line. Only reads the window owns (start in [lowerBound, hi),
// end above lo) get a correction.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "algo/dedup/DedupRecords.h"

class MateInfoBase;
class Read;
struct ScoreInfoRecord;

struct MateFix {
    int32_t flag = 0;  // the corrected 16-bit BAM flag
    int32_t insertSize = 0;
};
using MateFixMap = std::map<const Read*, MateFix>;

// The range of read starts a window decides and its counting bound.
struct WindowRange {
    uint32_t lowerBound = 0;
    uint32_t lo = 0;
    uint32_t hi = 0;
    // Start in [lowerBound, hi) and end above lo.
    bool owns(const Read& read) const;
};

// Corrections for the held pair (a, b).
void fixMatePair(MateFixMap& fixes, const Read& a, const Read& b, const WindowRange& range);
// The correction of `read` from its far mate's score line.
void fixMateFromScore(MateFixMap& fixes, const Read& read, const ScoreInfoRecord& mate, const WindowRange& range);
// The fixmate function: candidates (16-bit flag without a bit of `mask`)
// paired in the window get fixMatePair, far-mated owned ones with a score
// line fixMateFromScore.
void collectMateFixes(const DedupParams& params, const MateInfoBase& mateInfo, const WindowRange& range,
                      const std::vector<Read*>& reads, uint32_t mask, MateFixMap& fixes);

// The pairs of a window's candidates: paired reads whose read flag word has
// no bit of `mask`, the first two of a name, moved from `reads` (whose order
// is otherwise kept) to the end of `pairs`, earlier read first.
void removeMateOverlapsDedup(std::vector<Read*>& reads, std::vector<Read*>& pairs, uint32_t mask);
