#!/usr/bin/env python3
"""Golden z-scores of the rank-sum test of the tumor-normal annotators
(rankSumFromValues, continuity mode -1) on seeded small lists, from the
definition alone: pooled values with average ranks; when both lists hold at
most 9 values, every choice of len(first) of the pooled positions is
enumerated and p = P(U' < U) + P(U' = U) / 2 (in exact fractions) gives
z = the standard normal quantile of p; otherwise the tie-corrected normal
approximation with the +1/2 continuity shift.

Prints the rows of the RankSumFromValues golden table of
SomaticAnnotatorsTest.cpp: python3 rank_sum_oracle.py
"""
import itertools
import math
import random
from fractions import Fraction
from statistics import NormalDist


def average_ranks(pooled):
    """Average rank (1-based) of every position of the sorted pooled values."""
    order = sorted(pooled)
    ranks = {}
    i = 0
    while i < len(order):
        j = i
        while j < len(order) and order[j] == order[i]:
            j += 1
        ranks[order[i]] = Fraction(i + 1 + j, 2)
        i = j
    return [ranks[v] for v in pooled]


def z_score(first, second):
    p, q = len(first), len(second)
    pooled = list(first) + list(second)
    ranks = average_ranks(pooled)
    observed = sum(ranks[:p]) - Fraction(p * (p + 1), 2)
    if p <= 9 and q <= 9:
        less = equal = total = 0
        for chosen in itertools.combinations(range(p + q), p):
            u = sum(ranks[i] for i in chosen) - Fraction(p * (p + 1), 2)
            total += 1
            less += u < observed
            equal += u == observed
        tail = Fraction(2 * less + equal, 2 * total)
        return NormalDist().inv_cdf(float(tail))
    n = p + q
    ties = sum(t * (t * t - 1) for t in (pooled.count(v) for v in set(pooled)))
    if ties == n * (n * n - 1):
        return 0.0
    variance = p * q * (n + 1) * (1 - ties / (n * n * n - n)) / 3
    return float(2 * observed - p * q + 1) / math.sqrt(variance)


def seeded(seed, p, q, values):
    rng = random.Random(seed)
    return [rng.choice(values) for _ in range(p)], [rng.choice(values) for _ in range(q)]


QUALS = [12.0, 20.0, 25.0, 30.0, 33.0, 37.0, 40.0]
HALVES = [x * 0.5 for x in range(-4, 6)]
CASES = [
    ("NoTiesFirstHigher", [30.0, 31.0, 32.0], [10.0, 11.0, 12.0]),
    ("NoTiesFirstLower", [1.5], [2.5, 3.5]),
    ("OneAgainstNine",) + seeded(11, 1, 9, QUALS),
    ("NineAgainstOne",) + seeded(12, 9, 1, QUALS),
    ("QualitiesWithTies",) + seeded(13, 5, 7, QUALS),
    ("HalvesWithTies",) + seeded(14, 6, 4, HALVES),
    ("NineAgainstNine",) + seeded(15, 9, 9, QUALS),
    ("NineAgainstNineHalves",) + seeded(16, 9, 9, HALVES),
    ("TenAgainstNineApproximation",) + seeded(17, 10, 9, QUALS),
]


def cxx_list(values):
    return "{" + ", ".join(repr(v) for v in values) + "}"


if __name__ == "__main__":
    for name, first, second in CASES:
        print('    {"%s", %s, %s, %.17g},' % (name, cxx_list(first), cxx_list(second), z_score(first, second)))
