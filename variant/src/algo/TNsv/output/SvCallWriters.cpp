/*
 * Turns SV candidates into VCF records. A candidate whose two points are still usable, and which
 * passes the writer's own filter, is claimed, scored, perhaps registered as a called breakpoint,
 * and written. Claims outlast a writer, so both the map order and the order of the writers decide
 * which of several candidates sharing a point is reported. The two near-call writers look up
 * distances in the registry that the other writers fill, so those must run first. The connected
 * writers put fixed values in place of read-pair counts.
 */
#include "algo/TNsv/output/SvCallWriters.h"

#include <algorithm>
#include <cstdlib>

#include "algo/TNsv/evidence/SvScores.h"
#include "algo/TNsv/output/SvVcfWriter.h"
#include "algo/TNsv/seq/PackedSeq.h"
#include "base/Check.h"

namespace {

// Marks a missing distance or a span across contigs; the connected writers also pass it as the
// largest tumor pair count.
constexpr uint32_t NONE = CalledBreakpointRegistry::NONE;
// Indexed by the two-bit base code. The order makes 3 - code the complement: A is 0 and gives 3,
// which is T.
constexpr char BASES[] = "ACGT";

std::string contigName(const SvCallContext& ctx, uint32_t index) {
    // The check must come before the indexing, because operator[] of a vector tests no bounds.
    VARIANT_CHECK(index < ctx.contigs.size(), "SV candidate on a contig outside the run's list");
    return ctx.contigs[index].name;
}

double pointMeanMapq(const PointMtStruct& p) {
    // A point without reads gets mean 0, which avoids a division by zero.
    return p.readCount == 0 ? 0.0 : static_cast<double>(p.mapqSum) / static_cast<double>(p.readCount);
}

// The points' inputs that both scores share.
struct PairInputs {
    double mapq, refLen, altLen, readCount;
};
// Takes the smaller value of the two points for each input separately, so the weaker point limits
// the score. Read counts 12 and 5 give 5, even if the point with 5 reads has the higher mapping
// quality.
PairInputs pairInputs(const PointMtStruct& a, const PointMtStruct& b) {
    return {std::min(pointMeanMapq(a), pointMeanMapq(b)), static_cast<double>(std::min(a.refLen, b.refLen)),
            static_cast<double>(std::min(a.altLen, b.altLen)), static_cast<double>(std::min(a.readCount, b.readCount))};
}

// Rounds halves up for values from 0, which both scores satisfy: 29.5 gives 30 and 29.4 gives 29.
// A negative argument would be truncated toward zero.
int rounded(double x) {
    return static_cast<int>(x + 0.5);
}

// Packed base `index` of the point, complemented when asked; 'N' past it.
char packedBase(const PointMtStruct& p, size_t index, bool complement) {
    // An index that wrapped below zero is a huge size_t and ends here too, so it also yields 'N'.
    if (index >= size_t{p.altLen} + p.refLen) return 'N';
    const uint64_t code = loadPackedBases(p.bases, index, 1);
    return BASES[complement ? 3 - code : code];
}

// The reference base at 1-based x, else `fallback`.
char referenceBase(const SvCallContext& ctx, const std::string& contig, uint32_t x, char fallback) {
    return referenceBaseAt(ctx.reference, contig, x, fallback);
}

// Breakend ends fall back to base altLen, complemented off side 'L'.
char breakendBase(const SvCallContext& ctx, const std::string& contig, uint32_t x, const PointMtStruct& p) {
    // The packed bases hold the clipped part first, so index altLen is the first anchored base. A
    // point with refLen 0 has none and gives 'N'.
    return referenceBase(ctx, contig, x, packedBase(p, p.altLen, p.side != 'L'));
}

// Insertions fall back to the first point's first anchored base.
char insertionBase(const SvCallContext& ctx, const std::string& contig, uint32_t x, const PointMtStruct& a) {
    // Off side 'L' the last packed base is taken and complemented. With altLen 20 and refLen 50
    // that is index 69; with both lengths 0 the index wraps and packedBase returns 'N'.
    const char fallback =
        a.side == 'L' ? packedBase(a, a.altLen, false) : packedBase(a, size_t{a.refLen} + a.altLen - 1, true);
    return referenceBase(ctx, contig, x, fallback);
}

bool bothUsable(const SvCallContext& ctx, const BNDIndex& d) {
    // The null tests come first because breakendUsable gets the dereferenced points.
    return d.first && d.second && breakendUsable(*d.first, ctx.groups) && breakendUsable(*d.second, ctx.groups);
}

// Call only after bothUsable has accepted the candidate: the points are dereferenced here without
// a null test.
void claimBreakend(SvCallContext& ctx, const BNDIndex& d) {
    markBreakendUsed(*d.first, ctx.groups);
    markBreakendUsed(*d.second, ctx.groups);
}

uint32_t distanceBetween(uint32_t x, uint32_t y) {
    // Subtracts the smaller from the larger, since an unsigned difference the other way round
    // would wrap.
    return x > y ? x - y : y - x;
}

// `breakendFallback`: the reference base falls back as a breakend end's does.
void writeInsertion(SvCallContext& ctx, const BNDIndex& d, const std::string& contig, double score,
                    bool breakendFallback = false) {
    const PointMtStruct& a = *d.first;
    const PointMtStruct& b = *d.second;
    SvInsertionCall call;
    call.contig = contig;
    call.position = d.pos1;
    // The fallback base matters only when the reference gives none at pos1; the connected writer
    // asks for the breakend rule here.
    call.refBase = breakendFallback ? breakendBase(ctx, contig, d.pos1, a) : insertionBase(ctx, contig, d.pos1, a);
    call.score = score;
    call.threshold = ctx.passQuality;
    call.support = static_cast<int32_t>(a.readCount + b.readCount);
    call.depth = a.depth + b.depth;
    WriteInsertionSV(ctx.out, call, ctx.insCounter);
}

double insertionScore(const SvCallContext& ctx, const BNDIndex& d, const uint64_t r[2]) {
    const PairInputs in = pairInputs(*d.first, *d.second);
    const uint64_t p[2] = {d.support[3], d.support[2]};
    // The order must match the distances r: q[1] and r[1] describe one side, q[0] and r[0] the
    // other. So support[0] pairs with the distance below the insertion and support[1] with the one
    // above. The order of p is free, as both values are added alike.
    const uint64_t q[2] = {d.support[1], d.support[0]};
    return scoreInsertion(ctx.weights, p, q, r, in.mapq, in.refLen, in.altLen, in.readCount,
                          distanceBetween(d.first->position, d.second->position));
}

void writeBreakendPair(SvCallContext& ctx, const BNDIndex& d, const std::string& c1, const std::string& c2,
                       double score) {
    const PointMtStruct& a = *d.first;
    const PointMtStruct& b = *d.second;
    SvBreakendPair pair;
    pair.firstIsLeft = a.side == 'L';
    pair.secondIsRight = b.side == 'R';
    pair.inserted1 = d.inserted1;
    pair.inserted2 = d.inserted2;
    pair.contig1 = c1;
    pair.contig2 = c2;
    pair.score = score;
    pair.threshold = ctx.passQuality;
    pair.position1 = d.pos1;
    pair.position2 = d.pos2;
    pair.refBase1 = breakendBase(ctx, c1, d.pos1, a);
    pair.refBase2 = breakendBase(ctx, c2, d.pos2, b);
    pair.support1 = static_cast<int32_t>(a.readCount);
    pair.depth1 = a.depth;
    pair.support2 = static_cast<int32_t>(b.readCount);
    pair.depth2 = b.depth;
    // The counter is a reference in the context, so breakend records from different writers draw
    // on the same count.
    WriteBNDPair(ctx.out, pair, ctx.bndCounter);
}

// d (tumor and normal read pairs given as e and d-argument) against the
// called breakpoint distance f.
double breakendScore(const SvCallContext& ctx, const BNDIndex& d, bool sameContig, double normalPairs,
                     double tumorPairs, double f) {
    const PairInputs in = pairInputs(*d.first, *d.second);
    // Two contigs have no distance between them, so the span takes the NONE value, which the score
    // then negates like a real span.
    const double span = sameContig ? distanceBetween(d.pos1, d.pos2) : NONE;
    return scoreBreakendPair(ctx.weights, ctx.scoreFlag, in.mapq, in.refLen, std::min(d.support[0], d.support[1]),
                             normalPairs, tumorPairs, f, span, in.readCount, d.penaltyCount);
}

// A carried-over pair on one contig with opposite sides whose L minus R
// position lies within the read-pair gaps widened by the margin.
bool looksLikeReadPair(const BNDIndex& d, bool sameContig, const SvPairGaps& gaps) {
    const PointMtStruct& a = *d.first;
    const PointMtStruct& b = *d.second;
    // Equal results mean one 'L' and one 'R' in either order; two ends on the same side are
    // refused.
    if (!sameContig || (a.side == 'L') != (b.side == 'R')) return false;
    const PointMtStruct& left = a.side == 'L' ? a : b;
    const PointMtStruct& right = a.side == 'L' ? b : a;
    const int64_t g = int64_t{left.position} - int64_t{right.position};
    // With the default gaps and margin, g may run from -1000 to 1500, both ends included. The
    // 64-bit signed arithmetic keeps a negative difference intact.
    return g >= 0 ? g <= int64_t{gaps.maxGap} + gaps.isizeMargin : g >= int64_t{gaps.minGap} - gaps.isizeMargin;
}

}  // namespace

void writeInsertionCalls(const InsCandidateMap& map, SvCallContext& ctx, uint32_t minReadPairSupport,
                         bool carriedOver) {
    const int registration = rounded(ctx.registrationQuality);
    for (const auto& [contig, keys] : map)
        for (const auto& [key, list] : keys)
            for (const BNDIndex& d : list) {
                if (!bothUsable(ctx, d)) continue;
                // Skipping comes before the claim, so the points stay free for
                // writeInsertionsNearCalls, which may accept the candidate through a nearby
                // breakpoint.
                if (carriedOver && (d.support[2] + d.support[3] > 1 || d.support[0] < minReadPairSupport ||
                                    d.support[1] < minReadPairSupport))
                    continue;
                claimBreakend(ctx, d);
                const uint64_t none[2] = {NONE, NONE};
                const double score = insertionScore(ctx, d, none);
                const std::string name = contigName(ctx, d.contig1);
                // Both sides are rounded before comparing, so a score of 29.6 reaches a
                // registration quality of 30. The pass quality plays no part in this.
                if (rounded(score) >= registration) {
                    // An insertion has one position, so both ends are entered at pos1, each under
                    // the side of its own point.
                    ctx.registry.add(d.first->side, name, d.pos1);
                    ctx.registry.add(d.second->side, name, d.pos1);
                }
                writeInsertion(ctx, d, name, score);
            }
}

void writeBreakendPairCalls(const BndCandidateMap& map, SvCallContext& ctx, const SvPairGaps& gaps, bool carriedOver) {
    const int registration = rounded(ctx.registrationQuality);
    for (const auto& [contig, positions] : map)
        for (const auto& [position, list] : positions)
            for (const BNDIndex* d : list) {
                if (!d || !bothUsable(ctx, *d)) continue;
                const std::string c1 = contigName(ctx, d->contig1), c2 = contigName(ctx, d->contig2);
                const bool sameContig = c1 == c2;
                const bool registrable = carriedOver && !looksLikeReadPair(*d, sameContig, gaps);
                // The pair stays unclaimed, and writeBreakendsNearCalls, which takes pairs with
                // support[2] equal to 0, can still pick it up.
                if (registrable && d->support[2] == 0) continue;
                claimBreakend(ctx, *d);
                const double score = breakendScore(ctx, *d, sameContig, d->support[3], d->support[2], NONE);
                if (registrable && rounded(score) >= registration) {
                    ctx.registry.add(d->first->side, c1, d->pos1);
                    ctx.registry.add(d->second->side, c2, d->pos2);
                }
                writeBreakendPair(ctx, *d, c1, c2, score);
            }
}

void writeBreakendsNearCalls(const BndCandidateMap& map, SvCallContext& ctx, uint32_t window) {
    for (const auto& [contig, positions] : map)
        for (const auto& [position, list] : positions)
            for (const BNDIndex* d : list) {
                if (!d || !bothUsable(ctx, *d) || d->support[2] != 0) continue;
                const std::string c1 = contigName(ctx, d->contig1), c2 = contigName(ctx, d->contig2);
                uint32_t distance = ctx.registry.distance(d->first->side, c1, d->pos1);
                // The second end is looked up only when the first is not near, so the score gets
                // the first near distance and not the smaller one. With window 100 and distances
                // 80 and 5, it gets 80.
                if (distance >= window) distance = ctx.registry.distance(d->second->side, c2, d->pos2);
                if (distance >= window) continue;
                claimBreakend(ctx, *d);
                writeBreakendPair(ctx, *d, c1, c2, breakendScore(ctx, *d, c1 == c2, 0, 0, distance));
            }
}

void writeInsertionsNearCalls(const InsCandidateMap& map, SvCallContext& ctx, uint32_t window,
                              uint32_t minReadPairSupport) {
    for (const auto& [contig, keys] : map)
        for (const auto& [key, list] : keys)
            for (const BNDIndex& d : list) {
                if (!bothUsable(ctx, d)) continue;
                const std::string name = contigName(ctx, d.contig1);
                const uint32_t below = ctx.registry.distance('R', name, d.pos1);
                const uint32_t above = ctx.registry.distance('L', name, d.pos1);
                // Each end may qualify in its own way. With a minimum of 2 and window 100,
                // supports 3 and 0 pass if the distance above is 40 and fail if it is 200. Normal
                // read pairs are not tested here; they enter through the score.
                if (!(d.support[0] >= minReadPairSupport || below < window) ||
                    !(d.support[1] >= minReadPairSupport || above < window))
                    continue;
                claimBreakend(ctx, d);
                // Above goes first to line up with the tumor pair order in insertionScore;
                // swapping them would join each distance to the other side's read pairs.
                const uint64_t r[2] = {above, below};
                writeInsertion(ctx, d, name, insertionScore(ctx, d, r));
            }
}

void writeConnectedBreakendCalls(const BndCandidateMap& map, SvCallContext& ctx, bool registration) {
    const int threshold = rounded(ctx.registrationQuality);
    for (const auto& [contig, positions] : map)
        for (const auto& [position, list] : positions)
            for (const BNDIndex* d : list) {
                if (!d || !bothUsable(ctx, *d)) continue;
                claimBreakend(ctx, *d);
                const std::string c1 = contigName(ctx, d->contig1), c2 = contigName(ctx, d->contig2);
                // No read-pair stage: no normal pair, the most tumor pairs.
                const double score = breakendScore(ctx, *d, c1 == c2, 0, NONE, NONE);
                if (registration && rounded(score) >= threshold) {
                    // Registration happens per end under its own contig and side, because the two
                    // ends may lie on different contigs.
                    ctx.registry.add(d->first->side, c1, d->pos1);
                    ctx.registry.add(d->second->side, c2, d->pos2);
                }
                writeBreakendPair(ctx, *d, c1, c2, score);
            }
}

void writeConnectedInsertionCalls(const InsCandidateMap& map, SvCallContext& ctx, bool registration) {
    const int threshold = rounded(ctx.registrationQuality);
    for (const auto& [contig, keys] : map)
        for (const auto& [key, list] : keys)
            for (const BNDIndex& d : list) {
                if (!bothUsable(ctx, d)) continue;
                claimBreakend(ctx, d);
                const PairInputs in = pairInputs(*d.first, *d.second);
                // The values mean no normal pair, the most tumor pairs and no called breakpoint on
                // either side, so both sides get equal terms and the minimum in the score changes
                // nothing.
                const uint64_t normal[2] = {0, 0}, tumor[2] = {NONE, NONE}, distances[2] = {NONE, NONE};
                const double score =
                    scoreInsertion(ctx.weights, normal, tumor, distances, in.mapq, in.refLen, in.altLen, in.readCount,
                                   distanceBetween(d.first->position, d.second->position));
                if (registration && rounded(score) >= threshold) {
                    // The map key names the contig here, so contig1 of the candidate is neither
                    // looked up nor checked.
                    ctx.registry.add(d.first->side, contig, d.pos1);
                    ctx.registry.add(d.second->side, contig, d.pos1);
                }
                writeInsertion(ctx, d, contig, score, true);
            }
}
