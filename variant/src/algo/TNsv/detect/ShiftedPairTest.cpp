/*
 * Decides whether two clip points belong to one junction, either from packed bases or from plain
 * text. ShiftedPairTest goes from cheap to costly: usability, distance and length first, then the
 * k-mer prefilter SharesKmer, then MatchAtShift for one shift after another until one fits.
 * ReadWithSplit and SplitSequencesOverlap do the text variant, comparing whole reads around their
 * junctions.
 */
#include "algo/TNsv/detect/ShiftedPairTest.h"

#include <algorithm>

#include "algo/TNsv/detect/SecondStage.h"
#include "algo/TNsv/seq/PackedSeq.h"
#include "algo/TNsv/seq/SeqText.h"

namespace {

int64_t pointLength(const PointMtStruct& p) {
    return int64_t{p.refLen} + p.altLen;
}

uint64_t kmerAt(const PointMtStruct& p, int64_t start, int k, uint64_t mask) {
    return loadPackedBases(p.bases, static_cast<uint64_t>(start), static_cast<unsigned>(k)) & mask;
}

}  // namespace

uint64_t kmerMask(int k) {
    // k = 32 needs its own case, since shifting a 64-bit value by 64 is undefined. k = 20 gives
    // the low 40 bits.
    return k >= 32 ? ~uint64_t{0} : (uint64_t{1} << (2 * k)) - 1;
}

bool SharesKmer(const ReversedPoint& rc, int64_t a, const PointMtStruct& B, int k, uint64_t mask) {
    const KmerSet& set = *rc.kmers;
    if (set.empty()) return false;
    if (set.count(B.junctionSeed & mask) || set.count(B.firstSeed & mask) || set.count(B.lastSeed & mask)) return true;
    const int64_t length = pointLength(B);
    // With a negative offset, base -a of B lies opposite the first base of A's text. For a = -20
    // and k = 20 the k-mer covers bases 20 to 39, so B must have at least 40 bases.
    if (a < 0 && k - a <= length && set.count(kmerAt(B, -a, k, mask))) return true;
    const int64_t e = rc.length - a + 1;
    // The two bounds keep the k-mer inside B: its start e - k is not negative and its end lies
    // before B's end.
    return k <= e && e < length && set.count(kmerAt(B, e - k, k, mask));
}

bool MatchAtShift(const ReversedPoint& rc, PointMtStruct& A, PointMtStruct& B, int64_t a, int32_t shift,
                  uint32_t contigA, uint32_t contigB, const ShiftedPairSettings& s, BNDIndex& pair) {
    const int64_t minMatch = std::max<int64_t>({s.minLength, A.altLen, B.altLen});
    PartialMatch m;
    if (checkPartialMatch2(rc.words, rc.length, rc.pad, B.bases, pointLength(B), a + shift, minMatch, A.refLen,
                           B.altLen, s.matchParameter, m) != 0)
        return false;
    int64_t pos1 = int64_t{A.position} - (A.side == 'R' ? 1 : 0);
    // A negative shift means the two sides overlap, and A's junction moves back into its anchored
    // side. At position 1000 with shift -3, an 'R' point goes from 999 to 996 and an 'L' point
    // from 1000 to 1003. A positive shift leaves pos1 alone and yields inserted bases instead.
    if (shift < 0) {
        if (pos1 + shift <= 0 && A.side == 'R') return false;
        pos1 += A.side == 'R' ? shift : -shift;
    }
    // Built apart and moved at the end, so that a caller's pair changes only on success.
    BNDIndex made;
    ExtractInsertedSequence(shift, rc.words, m.startA, A.refLen, m.overlap, A.side == 'L', B.side == 'R',
                            made.inserted1, made.inserted2, rc.pad);
    made.first = &A;
    made.second = &B;
    made.contig1 = contigA;
    made.contig2 = contigB;
    made.pos1 = static_cast<uint32_t>(pos1);
    made.pos2 = B.position - (B.side == 'R' ? 1 : 0);
    made.penaltyCount = shift;
    made.support[0] = static_cast<uint32_t>(m.backward);
    made.support[1] = static_cast<uint32_t>(m.forward);
    pair = std::move(made);
    return true;
}

bool ShiftedPairTest(PointMtStruct& A, PointMtStruct& B, const ReversedPoint& rc, uint32_t contigA, uint32_t contigB,
                     const std::vector<PMUGroup>& groups, const ShiftedPairSettings& s, BNDIndex& pair) {
    if (!breakendUsable(A, groups) || !breakendUsable(B, groups)) return false;
    if (contigA == contigB) {
        const uint32_t distance = A.position > B.position ? A.position - B.position : B.position - A.position;
        if (distance <= s.minDistance || distance > s.maxDistance) return false;
    }
    if (pointLength(B) < s.minLength) return false;
    // The offset that puts the junctions opposite each other: base refLen of A's reversed text
    // meets base altLen of B.
    const int64_t a = int64_t{A.refLen} - B.altLen;
    if (!SharesKmer(rc, a, B, s.k, s.mask)) return false;
    // The first shift that matches wins, so the order is part of the result: an exact join beats
    // an overlap, and an overlap beats an insertion.
    for (int32_t shift = 0; shift >= -s.shiftRange; --shift)
        if (MatchAtShift(rc, A, B, a, shift, contigA, contigB, s, pair)) return true;
    for (int32_t shift = 1; shift <= s.shiftRange; ++shift)
        if (MatchAtShift(rc, A, B, a, shift, contigA, contigB, s, pair)) return true;
    return false;
}

void ReadWithSplit(const PointMtStruct& point, SplitSequence& forward, SplitSequence& reverse) {
    auto [text, split] = BreakendSeq::splitPoint(point);
    forward.text = std::move(text);
    forward.split = split;
    reverse.text = reverseComplement(forward.text);
    // A junction 30 bases into a text of 100 lies 70 bases into its reverse complement.
    reverse.split = static_cast<int32_t>(forward.text.size()) - forward.split;
}

bool SplitSequencesOverlap(const SplitSequence& P, const SplitSequence& Q) {
    const int64_t lp = static_cast<int64_t>(P.text.size()), lq = static_cast<int64_t>(Q.text.size());
    const int64_t p = P.split, q = Q.split;
    // Offsets are where Q's first base falls in P, negative if it lies before P. With p = 60 and q
    // = 40, offset 20 puts both junctions at base 60 of P.
    const int64_t i = p - q;
    const int64_t aboveLimit = std::min(lp - q - 1, p), belowLimit = std::min(lq - p - 1, q);
    auto allowed = [&](int64_t o) { return (o >= 0 && o < aboveLimit) || (o < 0 && -belowLimit < o); };
    auto agrees = [&](int64_t o) {
        // For texts of 100 and 90 bases, offset 20 compares bases 20 to 99 of P with 0 to 79 of Q.
        // One mismatch rejects the offset.
        const int64_t fromP = std::max<int64_t>(o, 0), fromQ = std::max<int64_t>(-o, 0);
        const int64_t n = std::min(lp - fromP, lq - fromQ);
        return n >= 0 && P.text.compare(static_cast<size_t>(fromP), static_cast<size_t>(n), Q.text,
                                        static_cast<size_t>(fromQ), static_cast<size_t>(n)) == 0;
    };
    // Both minima can be -1, when each junction sits at the end of its text; the cast then gives a
    // huge number and reach ends the walk instead.
    const uint64_t limit = static_cast<uint64_t>(std::max(std::min(lp - p - 1, q), std::min(lq - q - 1, p)));
    // Offsets beyond both texts are never allowed, so the walk may end there.
    const uint64_t reach = static_cast<uint64_t>(std::max(lp, lq) + std::abs(i) + 1);
    for (uint64_t k = 0; k < std::min(limit, reach); ++k) {
        const int64_t d = static_cast<int64_t>(k);
        if (allowed(i + d) && agrees(i + d)) return true;
        if (d > 0 && allowed(i - d) && agrees(i - d)) return true;
    }
    return false;
}
