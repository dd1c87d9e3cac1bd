// The seeds of a clip point and the two piecewise-linear call scores of the
// SV core. Pure functions; any thread may call them.
#pragma once

#include <cstdint>

#include "algo/TNsv/evidence/SvCoreRecords.h"

// Sets seedStart = altLen - k/2 and the three k-base seeds of `point` (first
// base in the lowest bits): firstSeed from base 0, junctionSeed from
// seedStart when it is above 0 (else firstSeed), lastSeed ending at the last
// base. k is 1 to 32. A seed that runs past the point's bases takes the zero
// bits of its last word, and none past it; a point shorter than k gives
// lastSeed = firstSeed.
void setPointSeeds(PointMtStruct& point, int k);

// max(0, T1(a) + T2(b) + T3(c) + T4(d) + T5(e) + T6(-f) + T7(-g) + T8(h) +
// T9(l) / D), D 1 when `flag` is non-zero, else 10.
double scoreBreakendPair(const SvScoreWeights& w, int flag, double a, double b, double c, double d, double e, double f,
                         double g, double h, double l);

// max(0, T1(a) + T2(b) + T10(c) + T4(p0) + T4(p1) + min(max(T6(-r1),
// T5(q1 / 10)), max(T6(-r0), T5(q0 / 10))) + T8(d) + T9(e) / 10); q / 10 is
// an integer division, r is negated as a signed value.
double scoreInsertion(const SvScoreWeights& w, const uint64_t p[2], const uint64_t q[2], const uint64_t r[2], double a,
                      double b, double c, double d, double e);
