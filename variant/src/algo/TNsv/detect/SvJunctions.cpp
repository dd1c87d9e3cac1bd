/*
 * Turns groups of clip points into inversion, deletion and duplication calls. InversionJunctions
 * and DelDupJunction first prove from the read texts, taken from a PointTextCache, that the ends
 * fit together; only then do they store the junction sequences and mark the points as used, so
 * that a point serves one call. Calls with low mapping quality become candidates in the context,
 * the others are written as symbolic records if their size is in range. A true result means the
 * points were consumed, not that a record was written.
 */
#include "algo/TNsv/detect/SvJunctions.h"

#include <algorithm>
#include <cstdlib>

#include "algo/TNsv/output/SvVcfWriter.h"
#include "algo/TNsv/seq/BreakendJoin.h"
#include "algo/TNsv/seq/SeqText.h"

const PointTexts& PointTextCache::get(const PointMtStruct& point) {
    // The key is the point's address, so points must stay where they are, with unchanged bases and
    // side, while the cache is in use. Callers keep several returned references across further
    // calls, so the container must not move its entries when it grows.
    auto found = texts_.find(&point);
    if (found != texts_.end()) return found->second;
    PointTexts t;
    t.read = BreakendSeq::unpack(point);
    if (point.side == 'L') {
        // The read of an 'L' point starts with its clipped bases, that of the other side with its
        // anchored ones. A length greater than the read makes substr throw.
        t.clipped = t.read.substr(0, point.altLen);
        t.anchored = t.read.substr(point.altLen);
    } else {
        t.anchored = t.read.substr(0, point.refLen);
        t.clipped = t.read.substr(point.refLen);
    }
    return texts_.emplace(&point, std::move(t)).first->second;
}

namespace {

double meanMapqOrZero(const PointMtStruct* p) {
    // A missing point or one without reads gives 0, which also avoids a division by zero. With a
    // quality limit above 0, low() therefore treats a missing member as low.
    return p && p->readCount ? static_cast<double>(p->mapqSum) / static_cast<double>(p->readCount) : 0.0;
}

bool low(const PointMtStruct* p) {
    return meanMapqOrZero(p) < SV_LOW_MAPQ;
}

// The suffix of s from `from` (empty past its end).
std::string tail(const std::string& s, int64_t from) {
    return from >= static_cast<int64_t>(s.size()) ? std::string()
                                                  : s.substr(static_cast<size_t>(std::max<int64_t>(from, 0)));
}

// The first n bases of s (n clamped to [0, |s|]).
std::string head(const std::string& s, int64_t n) {
    return s.substr(0, static_cast<size_t>(std::clamp<int64_t>(n, 0, static_cast<int64_t>(s.size()))));
}

// x starting at `at` of y: equal over their overlap.
bool agreeFrom(const std::string& x, const std::string& y, int64_t at) {
    if (at < 0 || at > static_cast<int64_t>(y.size())) return false;
    // With `at` equal to y's length the overlap is empty and counts as agreement.
    const size_t n = std::min(x.size(), y.size() - static_cast<size_t>(at));
    return x.compare(0, n, y, static_cast<size_t>(at), n) == 0;
}

// x ending `before` bases ahead of y's end: equal over their overlap.
bool agreeEndingBefore(const std::string& x, const std::string& y, int64_t before) {
    const int64_t yEnd = static_cast<int64_t>(y.size()) - before;
    if (yEnd < 0) return false;
    // Example: x of 5 bases, y of 20 and before = 3 compare x with bases 12 to 16 of y. A longer x
    // loses its front, since the two are lined up at their ends.
    const int64_t n = std::min<int64_t>(static_cast<int64_t>(x.size()), yEnd);
    return x.compare(x.size() - static_cast<size_t>(n), static_cast<size_t>(n), y, static_cast<size_t>(yEnd - n),
                     static_cast<size_t>(n)) == 0;
}

// One end of an inversion: its right-clipped and left-clipped members.
struct InversionEnd {
    PointMtStruct* R = nullptr;
    PointMtStruct* L = nullptr;
    // A real gap of -1 looks the same as a missing member; near() is false for both.
    int64_t gap = -1;  // R position - L position; -1 with a missing member
    bool near() const { return gap >= 0 && gap <= 10; }
};

InversionEnd inversionEnd(std::vector<PointMtStruct>& points, size_t i, bool single) {
    InversionEnd end;
    PointMtStruct* first = &points[i];
    // The neighbour's side is not tested here, so a caller that passes single = false must have a
    // point of the opposite side at i + 1.
    PointMtStruct* neighbour = !single && i + 1 < points.size() ? &points[i + 1] : nullptr;
    if (first->side == 'L') {
        end.L = first;
        end.R = neighbour;
    } else {
        end.R = first;
        end.L = neighbour;
    }
    if (end.R && end.L) end.gap = int64_t{end.R->position} - int64_t{end.L->position};
    return end;
}

bool usable(const PointMtStruct* p, const std::vector<PMUGroup>& groups) {
    return !p || breakendUsable(*p, groups);
}

struct JunctionPair {
    std::string one, two;
    int64_t split1 = 0, split2 = 0;
};

// Both ends near: the clipped sequences of each end against the anchored
// sequences of the other.
bool fullInversion(PointTextCache& texts, const InversionEnd& i, const InversionEnd& j, JunctionPair& out) {
    const PointTexts &Li = texts.get(*i.L), &Ri = texts.get(*i.R), &Lj = texts.get(*j.L), &Rj = texts.get(*j.R);
    // Each clipped part, reverse-complemented, must lie in the anchored part of the same-side
    // point at the other end. The gap bases are anchored in both members of an end, so the
    // comparison skips them. These tests also ensure that no anchored part is shorter than its
    // gap, which keeps the splits below from going negative.
    if (!agreeFrom(reverseComplement(Li.clipped), Lj.anchored, j.gap) ||
        !agreeEndingBefore(reverseComplement(Ri.clipped), Rj.anchored, j.gap) ||
        !agreeFrom(reverseComplement(Lj.clipped), Li.anchored, i.gap) ||
        !agreeEndingBefore(reverseComplement(Rj.clipped), Ri.anchored, i.gap))
        return false;
    // The gap bases are cut off so that they don't appear twice. With 80 anchored bases and a gap
    // of 4, the first junction lies at 76.
    out.split1 = static_cast<int64_t>(Ri.anchored.size()) - i.gap;
    out.one = head(Ri.anchored, out.split1) + reverseComplement(head(Rj.anchored, int64_t(Rj.anchored.size()) - j.gap));
    out.split2 = static_cast<int64_t>(Li.anchored.size()) - i.gap;
    out.two = reverseComplement(tail(Li.anchored, i.gap)) + tail(Lj.anchored, j.gap);
    return true;
}

// Otherwise the reads of both ends merged, the near end first.
bool partialInversion(PointTextCache& texts, const InversionEnd& i, const InversionEnd& j, JunctionPair& out) {
    static const std::string NONE;
    auto read = [&](const PointMtStruct* p) -> const std::string& { return p ? texts.get(*p).read : NONE; };
    // The cast turns a negative gap into a huge number, so one comparison covers both "missing or
    // reversed" and "too wide". If neither end is near, j goes first.
    const bool jFirst = static_cast<uint64_t>(i.gap) > 10;
    const InversionEnd& a = jFirst ? j : i;
    const InversionEnd& b = jFirst ? i : j;
    const MergedBreakends m =
        mergeBreakendSequences(read(a.R), read(a.L), read(b.R), read(b.L), a.R ? a.R->refLen : 0, a.L ? a.L->altLen : 0,
                               b.R ? b.R->refLen : 0, b.L ? b.L->altLen : 0, !jFirst);
    if (!m.merged) return false;
    out = JunctionPair{m.g, m.h, m.gSplit, m.hSplit};
    return true;
}

void claimPoint(PointMtStruct* p, std::vector<PMUGroup>& groups) {
    if (p) markBreakendUsed(*p, groups);
}

// The realignment candidate of an inversion with a low-quality end.
void inversionCandidate(SvJunctionContext& ctx, const JunctionPair& jp, const InversionEnd& i, const InversionEnd& j,
                        SvCandidate c, bool lowI, bool lowJ, int64_t start, int64_t end) {
    // Rejoins the halves of the two junctions into the uninverted sequence at each end: front runs
    // across the i end, back across the j end. In the full case these are the anchored bases of an
    // end's two members side by side.
    const std::string front = head(jp.one, jp.split1) + reverseComplement(head(jp.two, jp.split2));
    const std::string back = reverseComplement(tail(jp.one, jp.split1)) + tail(jp.two, jp.split2);
    c.meanMapq[0] = meanMapqOrZero(i.L);
    c.meanMapq[1] = meanMapqOrZero(i.R);
    c.meanMapq[2] = meanMapqOrZero(j.L);
    c.meanMapq[3] = meanMapqOrZero(j.R);
    // back begins with the reversed rest of the first text, so its junction lies at that rest's
    // length: 150 bases split at 76 give 74.
    const int32_t afterSplit = static_cast<int32_t>(jp.one.size()) - static_cast<int32_t>(jp.split1);
    // Two low ends need both sequences and go to ID. With one low end, only the sequence around
    // that end is kept, its position comes first, and direction tells which it was: 1 for j, -1
    // for i.
    if (lowI && lowJ) {
        c.sequence1 = front;
        c.sequence2 = back;
        c.position1 = static_cast<int32_t>(start);
        c.position2 = static_cast<int32_t>(end - 1);
        c.direction = 0;
        c.offset1 = static_cast<int32_t>(jp.split1);
        c.offset2 = afterSplit;
        c.ratio1 = coverageRatio(c.coverage1);
        c.ratio2 = coverageRatio(c.coverage2);
        ctx.candidates.ID.push_back(std::move(c));
    } else if (lowJ) {
        c.sequence1 = back;
        c.position1 = static_cast<int32_t>(end - 1);
        c.position2 = static_cast<int32_t>(start);
        c.direction = 1;
        c.offset1 = afterSplit;
        c.ratio1 = coverageRatio(c.coverage2);
        ctx.candidates.IS.push_back(std::move(c));
    } else {
        c.sequence1 = front;
        c.position1 = static_cast<int32_t>(start);
        c.position2 = static_cast<int32_t>(end - 1);
        c.direction = -1;
        c.offset1 = static_cast<int32_t>(jp.split1);
        c.ratio1 = coverageRatio(c.coverage1);
        ctx.candidates.IS.push_back(std::move(c));
    }
}

}  // namespace

bool InversionJunctions(std::vector<PointMtStruct>& points, size_t i, size_t j, SvJunctionContext& ctx, bool singleI,
                        bool singleJ, int32_t maxGap) {
    // Two lone points can only show an inversion if they are clipped on the same side.
    if (singleI && singleJ && points[i].side != points[j].side) return false;
    const InversionEnd ei = inversionEnd(points, i, singleI), ej = inversionEnd(points, j, singleJ);
    // A claimed point enters no second call.
    for (const PointMtStruct* p : {ei.R, ei.L, ej.R, ej.L})
        if (!usable(p, ctx.groups)) return false;
    // A missing member has gap -1 and so passes for a maxGap of 1 or more.
    if (std::abs(ei.gap) > maxGap || std::abs(ej.gap) > maxGap) return false;
    JunctionPair jp;
    if (ei.near() && ej.near()) {
        if (!fullInversion(ctx.texts, ei, ej, jp)) return false;
    } else if (ei.near() || ej.near() || singleI || singleJ) {
        if (!partialInversion(ctx.texts, ei, ej, jp)) return false;
    } else {
        return false;
    }

    ctx.junctions.emplace_back(jp.one, static_cast<int32_t>(jp.split1));
    ctx.junctions.emplace_back(jp.two, static_cast<int32_t>(jp.split2));
    // inversionEnd sets at least one member, so the fallback to R is never null.
    const int64_t start = ei.L ? ei.L->position : ei.R->position;
    const int64_t end = ej.L ? ej.L->endPosition : ej.R->endPosition;
    SvCandidate c;
    c.contig = ctx.contig;
    c.support = static_cast<int32_t>(sumBreakendSupport(ctx.groups, ctx.points, {ei.L, ei.R, ej.L, ej.R}));
    for (PointMtStruct* p : {ei.L, ei.R, ej.L, ej.R}) claimPoint(p, ctx.groups);
    c.coverage1 = coverageAround(ctx.coverage, ctx.pileupPrefixes, start, ctx.contig);
    c.coverage2 = coverageAround(ctx.coverage, ctx.pileupPrefixes, end - 1, ctx.contig);
    // The reference base at the start is the first anchored base of i's L. Without that point it
    // comes from j's L, whose clipped part continues at the start in reverse complement, so its
    // last base, complemented, is the one wanted.
    if (ei.L) {
        const std::string& anchored = ctx.texts.get(*ei.L).anchored;
        c.refBase = anchored.empty() ? 'N' : anchored[0];
    } else if (ej.L) {
        const std::string& clipped = ctx.texts.get(*ej.L).clipped;
        c.refBase = clipped.empty() ? 'N' : complementBase(clipped.back());
    }
    // An end is low only if both members are; one well-mapped member is enough to keep it.
    const bool lowI = low(ei.L) && low(ei.R), lowJ = low(ej.L) && low(ej.R);
    if (lowI || lowJ) {
        inversionCandidate(ctx, jp, ei, ej, std::move(c), lowI, lowJ, start, end);
        return true;
    }
    const int64_t size = std::abs(end - start);
    // A size out of range drops the record only; the junctions stay stored and the points stay
    // used.
    if (size >= ctx.minSize && size <= ctx.maxSize)
        WriteSymbolicSV(ctx.out, "INV", ctx.contig, static_cast<uint32_t>(start), static_cast<uint32_t>(end - 1),
                        ctx.svCount, c.refBase, false, "=");
    return true;
}

bool DelDupJunction(PointMtStruct& R, PointMtStruct& L, SvJunctionContext& ctx, bool candidatesAllowed) {
    if (R.side != 'R' || L.side != 'L' || !breakendUsable(R, ctx.groups) || !breakendUsable(L, ctx.groups))
        return false;
    const PointTexts& r = ctx.texts.get(R);
    const PointTexts& l = ctx.texts.get(L);
    // Where L's read begins in R's read if the junctions coincide. For refLen 70 and altLen 50
    // that is base 20.
    const int64_t diff = int64_t{R.refLen} - int64_t{L.altLen};
    int64_t shift = -1;
    for (int64_t k = 0; k <= 10 && shift < 0; ++k) {
        // A larger k slides L's read to the left, for k bases of overlap at the junction. With
        // diff = 3, k = 2 starts at base 1 of R's read, and k = 5 at base 0 of R's read and base 2
        // of L's. The smallest k with an exact, non-empty overlap is kept.
        const int64_t ro = std::max<int64_t>(diff - k, 0), lo = std::max<int64_t>(k - diff, 0);
        const int64_t n =
            std::min<int64_t>(static_cast<int64_t>(r.read.size()) - ro, static_cast<int64_t>(l.read.size()) - lo);
        if (n > 0 && r.read.compare(static_cast<size_t>(ro), static_cast<size_t>(n), l.read, static_cast<size_t>(lo),
                                    static_cast<size_t>(n)) == 0)
            shift = k;
    }
    if (shift < 0) return false;

    markBreakendUsed(R, ctx.groups);
    markBreakendUsed(L, ctx.groups);
    ctx.junctions.emplace_back(r.anchored + l.anchored, static_cast<int32_t>(R.refLen));
    const char refBase = l.anchored.empty() ? 'N' : l.anchored[0];
    const double dR = meanMapqOrZero(&R), dL = meanMapqOrZero(&L);
    if (candidatesAllowed && (dR < SV_LOW_MAPQ || dL < SV_LOW_MAPQ)) {
        SvCandidate c;
        c.contig = ctx.contig;
        c.support = static_cast<int32_t>(sumBreakendSupport(ctx.groups, ctx.points, {&R}));
        c.refBase = refBase;
        c.meanMapq[0] = dR;
        c.meanMapq[2] = dL;
        c.offset1 = static_cast<int32_t>(-shift);
        const bool lowR = dR < SV_LOW_MAPQ, lowL = dL < SV_LOW_MAPQ;
        // Only R low takes R's anchored bases, only L low takes L's, and both low take R's here
        // and L's as the second sequence.
        c.sequence1 = lowR && !lowL ? r.anchored : lowL && !lowR ? l.anchored : r.anchored;
        if (lowR && lowL) c.sequence2 = l.anchored;
        // At least one side is low here, so this is true exactly when L is low. The both-low case
        // thus keeps R's position first, matching its sequence order.
        const bool fromR = lowL || !lowR;  // only R low: positions swapped
        c.position1 = static_cast<int32_t>(fromR ? R.position : L.position);
        c.position2 = static_cast<int32_t>(fromR ? L.position : R.position);
        c.direction = fromR ? 1 : -1;
        (lowR && lowL ? ctx.candidates.DD : ctx.candidates.DS).push_back(std::move(c));
        return true;
    }
    // Example: R at 1000, L at 5000 and shift 4 give b = 1000 and a = 5005, a DEL from 1000 to
    // 5004 with size 4005. If b is not below a, the junction leads back to an earlier position and
    // is written as DUP.
    const int64_t a = int64_t{L.position} + 1 + shift, b = R.position;
    const int64_t size = std::abs(a - b);
    if (size >= ctx.minSize && size <= ctx.maxSize)
        WriteSymbolicSV(ctx.out, b < a ? "DEL" : "DUP", ctx.contig, static_cast<uint32_t>(std::min(a, b)),
                        static_cast<uint32_t>(std::max(a, b) - 1), ctx.svCount, refBase, false, "=");
    return true;
}
