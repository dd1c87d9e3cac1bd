// The reference windows in which read pairs that support a candidate pair
// are looked for: one `BreakendIntervalIndex` entry per breakend pair
// (kinds 0 and 1) and two per insertion (kind 2), filed under the lower
// bound of the window. With `pairendMode` 0 there is no read-pair stage and
// the candidates are written as calls instead (the direct-call writers of
// SvCallWriters.h). Pairs with a used point are skipped in both modes.
// Main thread only.
#pragma once

#include <cstdint>

#include "algo/TNsv/evidence/SvCoreRecords.h"

struct SvCallContext;

struct ConnectedBndSettings {
    int pairendMode = 1;  // 0: write the candidates as calls
    uint32_t margin = 100;
    bool registration = true;  // direct calls register well-scored ends
};

// One window, both bounds inclusive.
struct SvWindow {
    uint32_t lo = 0;
    uint32_t up = 0;
};
// The window of one breakend end: x = position - 1 for an 'R' end (for the
// first end: any end not 'L'), else position; an 'R' end reaches 500 +
// margin below x (floored at 0) and 20 above, an 'L' end 21 below (0 when x
// <= 20) and 499 above.
SvWindow breakendWindow(const PointMtStruct& point, bool firstEnd, uint32_t margin);
// The window of one insertion end: the same around pos1 itself ('L': 0 when
// pos1 < 21).
SvWindow insertionWindow(uint32_t pos1, char side, uint32_t margin);
// An index of 3 kinds by 2 directions, every map empty.
BreakendIntervalIndex emptyIntervalIndex();

// Breakend pairs: a new index; `maxSpan` is set to 0, then raised to the
// widest first-end window. Kind 0 for opposite sides, else 1; direction 0
// when the first end is 'L'. RuntimeError "UpBound1>=LoBound1" should a
// window come out reversed.
BreakendIntervalIndex GenerateIntervalsFromConnectedBNDs(const BndCandidateMap& map, SvCallContext& ctx,
                                                         const ConnectedBndSettings& settings, uint32_t& maxSpan);
// Insertions: two entries of kind 2 per pair, one under each end's window,
// pointing into `map` (which must not change while `index` is used);
// `maxSpan` is only raised. RuntimeError "UpBound1>=LoBound1" or
// "UpBound2>=LoBound2" should a window come out reversed.
void GenerateIntervalsFromConnectedBNDs(InsCandidateMap& map, SvCallContext& ctx, const ConnectedBndSettings& settings,
                                        BreakendIntervalIndex& index, uint32_t& maxSpan);
