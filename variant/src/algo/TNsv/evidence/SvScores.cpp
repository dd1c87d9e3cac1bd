/*
 * Cuts the k-base seeds of a clip point and computes the two call scores as sums of weighted
 * terms. The seeds come straight from the point's packed bases, with reads cut short at the stored
 * words. The scores take plain numbers and a weight table, change no shared state and stop at 0
 * from below.
 */
#include "algo/TNsv/evidence/SvScores.h"

#include <algorithm>

#include "algo/TNsv/seq/PackedSeq.h"
#include "base/Check.h"

namespace {

// Up to k bases from `from`, reading no word past the point's last one;
// the bases beyond its storage count 0.
uint64_t seedAt(const PointMtStruct& point, int64_t from, int k) {
    const int64_t stored = static_cast<int64_t>(packedWordCount(size_t{point.altLen} + point.refLen)) * BASE_PER_DATA;
    const int64_t count = std::min<int64_t>(k, stored - from);
    if (count <= 0) return 0;
    return loadPackedBases(point.bases, static_cast<uint64_t>(from), static_cast<unsigned>(count));
}

}  // namespace

void setPointSeeds(PointMtStruct& point, int k) {
    VARIANT_CHECK(k >= 1 && k <= 32, "seed length outside 1 to 32");
    const int64_t length = int64_t{point.altLen} + point.refLen;
    // With altLen 20 and k 32 the seed starts at 4; with altLen 10 it would start at -6, so
    // firstSeed stands in.
    point.seedStart = static_cast<int16_t>(point.altLen - k / 2);
    point.firstSeed = seedAt(point, 0, k);
    point.junctionSeed = point.seedStart > 0 ? seedAt(point, point.seedStart, k) : point.firstSeed;
    point.lastSeed = length >= k ? seedAt(point, length - k, k) : point.firstSeed;
}

double scoreBreakendPair(const SvScoreWeights& w, int flag, double a, double b, double c, double d, double e, double f,
                         double g, double h, double l) {
    const double divisor = flag != 0 ? 1 : 10;
    const double sum = w.term(1, a) + w.term(2, b) + w.term(3, c) + w.term(4, d) + w.term(5, e) + w.term(6, -f) +
                       w.term(7, -g) + w.term(8, h) + w.term(9, l) / divisor;
    return std::max(0.0, sum);
}

double scoreInsertion(const SvScoreWeights& w, const uint64_t p[2], const uint64_t q[2], const uint64_t r[2], double a,
                      double b, double c, double d, double e) {
    auto negated = [](uint64_t x) { return -static_cast<double>(static_cast<int64_t>(x)); };
    // Each side takes the better of its two terms and the sum takes the worse side, so one strong
    // side cannot hide a weak one. Read pairs count in whole tens: 27 gives 2.
    const double side1 = std::max(w.term(6, negated(r[1])), w.term(5, static_cast<double>(q[1] / 10)));
    const double side0 = std::max(w.term(6, negated(r[0])), w.term(5, static_cast<double>(q[0] / 10)));
    const double sum = w.term(1, a) + w.term(2, b) + w.term(10, c) + w.term(4, static_cast<double>(p[0])) +
                       w.term(4, static_cast<double>(p[1])) + std::min(side1, side0) + w.term(8, d) + w.term(9, e) / 10;
    return std::max(0.0, sum);
}
