/*
 * Turns candidate breakend pairs and insertions into reference windows where supporting read pairs
 * can be looked up, or hands them to the direct-call writers when pairendMode is 0. The first
 * overload creates the index from the breakend pairs, and the second adds the insertions to it.
 * Both report the widest filed window: as windows are filed by lower bound, those holding a
 * position p start between p - maxSpan and p.
 */
#include "algo/TNsv/detect/ConnectedBreakends.h"

#include <algorithm>

#include "algo/TNsv/output/SvCallWriters.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"

namespace {

bool usablePair(const BNDIndex& d, const std::vector<PMUGroup>& groups) {
    return d.first && d.second && breakendUsable(*d.first, groups) && breakendUsable(*d.second, groups);
}

// For x = 1000 and margin 100, an 'L' end gives 979 to 1499 and another end 400 to 1020. The reach
// is summed in 64 bits so that a large margin cannot wrap.
SvWindow sideWindow(uint32_t x, bool left, uint32_t margin) {
    if (left) return {x > 20 ? x - 21 : 0, x + 499};
    const uint64_t reach = uint64_t{500} + margin;
    return {x < reach ? 0 : static_cast<uint32_t>(x - reach), x + 20};
}

// Returns the distance between the bounds, 520 for 979 to 1499. A window comes out reversed when
// its upper bound wraps: x = 4294967000 plus 499 becomes 203.
uint32_t checkedSpan(const SvWindow& w, bool first) {
    if (w.up < w.lo) {
        if (first) throw RuntimeError(errorMessage("UpBound1>=LoBound1"));
        throw RuntimeError(errorMessage("UpBound2>=LoBound2"));
    }
    return w.up - w.lo;
}

}  // namespace

SvWindow breakendWindow(const PointMtStruct& point, bool firstEnd, uint32_t margin) {
    const bool left = point.side == 'L';
    // The two ends differ only for a side that is neither 'L' nor 'R': as first end it is moved
    // down by one, as second end it is not.
    const bool lower = firstEnd ? !left : point.side == 'R';
    return sideWindow(lower ? point.position - 1 : point.position, left, margin);
}

SvWindow insertionWindow(uint32_t pos1, char side, uint32_t margin) {
    return sideWindow(pos1, side == 'L', margin);
}

BreakendIntervalIndex emptyIntervalIndex() {
    return BreakendIntervalIndex(3, std::vector<std::map<uint32_t, std::map<uint32_t, std::vector<RPRangeStruct>>>>(2));
}

BreakendIntervalIndex GenerateIntervalsFromConnectedBNDs(const BndCandidateMap& map, SvCallContext& ctx,
                                                         const ConnectedBndSettings& settings, uint32_t& maxSpan) {
    maxSpan = 0;
    BreakendIntervalIndex index = emptyIntervalIndex();
    if (settings.pairendMode == 0) {
        writeConnectedBreakendCalls(map, ctx, settings.registration);
        return index;
    }
    for (const auto& [contig, positions] : map)
        for (const auto& [position, list] : positions)
            for (BNDIndex* d : list) {
                if (!d || !usablePair(*d, ctx.groups)) continue;
                const char sa = d->first->side, sb = d->second->side;
                // L/R and R/L make both comparisons agree and give kind 0; L/L and R/R give kind
                // 1.
                const int kind = (sa == 'L') == (sb == 'R') ? 0 : 1;
                const int direction = sa == 'L' ? 0 : 1;
                const SvWindow w1 = breakendWindow(*d->first, true, settings.margin);
                const SvWindow w2 = breakendWindow(*d->second, false, settings.margin);
                const uint32_t span = checkedSpan(w1, true);
                // Only the first end's window is filed; the second travels along as the range for
                // the mate. The entry keeps the candidate's pointer, so the candidates must
                // outlive the index.
                index[kind][direction][d->contig1][w1.lo].push_back(RPRangeStruct{w1.up, w2.lo, w2.up, d});
                maxSpan = std::max(maxSpan, span);
            }
    return index;
}

void GenerateIntervalsFromConnectedBNDs(InsCandidateMap& map, SvCallContext& ctx, const ConnectedBndSettings& settings,
                                        BreakendIntervalIndex& index, uint32_t& maxSpan) {
    if (settings.pairendMode == 0) {
        writeConnectedInsertionCalls(map, ctx, settings.registration);
        return;
    }
    for (auto& [contig, keys] : map)
        for (auto& [key, list] : keys)
            for (BNDIndex& d : list) {
                if (!usablePair(d, ctx.groups)) continue;
                const SvWindow w1 = insertionWindow(d.pos1, d.first->side, settings.margin);
                const SvWindow w2 = insertionWindow(d.pos1, d.second->side, settings.margin);
                const uint32_t span1 = checkedSpan(w1, true);
                // Each end is filed with the other's window as partner. With pos1 1000, margin 100
                // and sides L and R, one entry lies under 979 in direction 0 with partner 400 to
                // 1020, the other under 400 in direction 1 with partner 979 to 1499.
                index[2][d.first->side == 'R' ? 1 : 0][d.contig1][w1.lo].push_back(
                    RPRangeStruct{w1.up, w2.lo, w2.up, &d});
                maxSpan = std::max(maxSpan, span1);
                const uint32_t span2 = checkedSpan(w2, false);
                index[2][d.second->side == 'R' ? 1 : 0][d.contig1][w2.lo].push_back(
                    RPRangeStruct{w2.up, w1.lo, w1.up, &d});
                maxSpan = std::max(maxSpan, span2);
            }
}
