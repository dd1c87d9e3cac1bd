// Joining breaking points whose sequences overlap: the junction offset of
// two split sequences, the pair join into one group (either orientation),
// the merge of two two-sided breakends and the overlap shift of two texts.
// Texts are read-order base strings; the join changes its two records and
// the group table (one thread at a time).
#pragma once

#include <string>
#include <vector>

#include "algo/TNsv/seq/BreakendSeq.h"

// The two cuts of the sequence that x (split a) and y (split b) form
// together: at x's split point (p1, p2) and at y's (p3, p4).
struct JunctionCut {
    bool found = false;
    int offset = 0;  // y's base 0 lies under x's base `offset`
    std::string p1, p2, p3, p4;
};
// Offsets from a - b outwards (k0, k0 + 1, k0 - 1, ...); the first whose
// overlap is identical wins.
JunctionCut findJunctionOffset(const std::string& x, int a, const std::string& y, int b);

// Joins X and Y into one group when their sequences meet (Y as it is or
// reverse complemented); false when both already have groups or they do
// not meet.
bool joinBreakendPair(BreakendSeq& X, BreakendSeq& Y, std::vector<BreakendGroup>& groups, const BreakendName& nameX,
                      const BreakendName& nameY, SeqBlockPool& pool);

// Two joined texts with their split points, from the halves A1, B1 (splits
// c, d) and A2, B2 (splits e, f) of two breakends.
struct MergedBreakends {
    bool merged = false;
    std::string g;
    int gSplit = 0;
    std::string h;
    int hSplit = 0;
};
MergedBreakends mergeBreakendSequences(const std::string& A1, const std::string& B1, const std::string& A2,
                                       const std::string& B2, int c, int d, int e, int f, bool reversed);

// The largest s from |y| - 1 down to 1 at which y, starting at position
// a - s of x, agrees with x on their overlap; -1 when none or |y| <= 1.
int findOverlapShift(const std::string& x, const std::string& y, int a);
