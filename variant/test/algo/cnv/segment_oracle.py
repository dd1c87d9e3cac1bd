#!/usr/bin/python3
"""Model of the segmentation's statistics, for SegmentsTest.

Input: lines of centred values (one vector a line), a line "rows", then
boundary rows "nperm t_0 t_1 ...". Output: per vector "statistic tail" (the
maximal arc statistic over every arc of at least 2 probes, by brute force,
and the hybrid tail probability with delta 26 / n), then per row its
exceedance probability, from a draw-by-draw model of the permutations.
"""
import math
import sys

import numpy as np


def max_arc(x, min_width=2):
    n = len(x)
    s = np.concatenate(([0.0], np.cumsum(x)))
    s[n] = 0.0
    tss = float(np.sum(x * x))
    best = 0.0
    # The first candidate: between the first extreme partial sums, from n.
    lo = hi = 0.0
    lo_at = hi_at = n
    for k in range(1, n):
        if s[k] < lo:
            lo, lo_at = s[k], k
        if s[k] > hi:
            hi, hi_at = s[k], k
    if hi - lo > 0:
        length = abs(hi_at - lo_at)
        best = (hi - lo) ** 2 * n / (length * (n - length))
    p = np.arange(1, n + 1)
    for q in range(2, n + 1):
        ps = p[p < q]
        length = q - ps
        ok = (length >= min_width) & (length <= n - min_width)
        if not ok.any():
            continue
        b = (s[q] - s[ps[ok]]) ** 2 * n / (length[ok] * (n - length[ok]))
        best = max(best, float(b.max()))
    if tss <= best + 0.0001:
        return (n - 2) * best
    return best / ((tss - best) / (n - 2))


def phi(x):
    return 0.5 * math.erfc(-x / math.sqrt(2))


def nu(x, tol=1e-6):
    if x <= 0.01:
        return math.exp(-0.583 * x)
    lam = math.log(2) - 2 * math.log(x)
    k = 0
    block = 2
    for _ in range(2):
        k += 1
        lam -= 2 * phi(-x * math.sqrt(k) / 2) / k
    while True:
        old = lam
        for _ in range(block):
            k += 1
            lam -= 2 * phi(-x * math.sqrt(k) / 2) / k
        block *= 2
        if not abs((lam - old) / lam) > tol:
            break
    return math.exp(lam)


def big_f(y):
    u = y - 0.5
    return 8 * u / (1 - 4 * u * u) + 2 * math.log((1 + 2 * u) / (1 - 2 * u))


def tail(stat, n, delta, grid=100):
    b = math.sqrt(stat)
    dincr = (0.5 - delta) / grid
    total = 0.0
    for g in range(1, grid + 1):
        tl = 0.5 - dincr + g * dincr
        t = 0.5 - dincr / 2 + g * dincr
        x = b / math.sqrt(n) / math.sqrt(t * (1 - t))
        total += nu(x) ** 2 * (big_f(tl + dincr) - big_f(tl))
    return 0.19947114 * b ** 3 * math.exp(-b * b / 2) * total


def exceedance(nperm, row):
    """1 - P(S(t_l) >= l + 1 for every l), drawing the permutations one by one."""
    r = len(row)
    dist = np.zeros(r + 1)
    dist[0] = 1.0
    checks = {t: l for l, t in enumerate(row)}
    s = np.arange(r + 1)
    for n in range(nperm):
        up = (r - s) / (nperm - n)
        moved = np.zeros(r + 1)
        moved[1:] = dist[:-1] * up[:-1]
        dist = dist * (1 - up) + moved
        if n + 1 in checks:
            dist[: checks[n + 1] + 1] = 0.0
    return 1 - dist.sum()


def main():
    lines = open(sys.argv[1]).read().split("\n")
    at = lines.index("rows")
    for line in lines[:at]:
        x = np.array([float(v) for v in line.split()])
        stat = max_arc(x)
        print("%.17g %.17g" % (stat, tail(stat, len(x), 26.0 / len(x))))
    for line in lines[at + 1:]:
        if not line.strip():
            continue
        values = [int(v) for v in line.split()]
        print("%.17g" % exceedance(values[0], values[1:]))


if __name__ == "__main__":
    main()
