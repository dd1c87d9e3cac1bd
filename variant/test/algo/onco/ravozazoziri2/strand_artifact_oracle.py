#!/usr/bin/env python3
"""Oracle of RAvozazoziri2's strand-artifact values, written from the model
with numpy's Gauss-Legendre rules and the binomial probabilities in linear
scale.

  strand_artifact_oracle.py rules
      the n-point rules for n = 1 .. 100, one line per n:
      "n x_1 .. x_n w_1 .. w_n" (numpy.polynomial.legendre.leggauss)
  strand_artifact_oracle.py counts < lines
      per input line "N_f X_f N_r X_r" (informative tumor reads and those of
      the tested allele, forward and reverse), one output line:
      "P_F P_R P_none MAP_F MAP_R AF" with "nan" for the posteriors when
      their total is 0 and for AF when N is 0.
"""
import math
import sys

from numpy.polynomial.legendre import leggauss

RULE_CAP = 100
GRID = 1000


def binomial(n, k, q):
    return math.comb(n, k) * q ** k * (1.0 - q) ** (n - k)


def prior(e):
    # Beta(1, 6) density.
    return 6.0 * (1.0 - e) ** 5


def rule(n):
    x, w = leggauss(n)
    return [(xi + 1.0) / 2.0 for xi in x], [wi / 2.0 for wi in w]


def first_max(values):
    best = 0
    for i, v in enumerate(values):
        if v > values[best]:
            best = i
    return best / GRID


def values(nf, xf, nr, xr):
    n = nf + nr
    f_points, f_weights = rule(min(n // 2 + 1, RULE_CAP))
    e_points, e_weights = rule(min((n + 5) // 2 + 1, RULE_CAP))
    none = forward = reverse = 0.0
    for f, u in zip(f_points, f_weights):
        bf, br = binomial(nf, xf, f), binomial(nr, xr, f)
        none += u * bf * br
        for e, v in zip(e_points, e_weights):
            g = f + (1.0 - f) * e
            forward += u * v * binomial(nf, xf, g) * br * prior(e)
            reverse += u * v * bf * binomial(nr, xr, g) * prior(e)
    forward, reverse, none = 0.025 * forward, 0.025 * reverse, 0.95 * none
    total = forward + reverse + none
    post = [forward / total, reverse / total, none / total] if total > 0 else [math.nan] * 3
    a_f, a_r = [], []
    for i in range(GRID + 1):
        f = i / GRID
        bf, br = binomial(nf, xf, f), binomial(nr, xr, f)
        a_f.append(sum(v * binomial(nf, xf, f + (1 - f) * e) * br * prior(e) for e, v in zip(e_points, e_weights)))
        a_r.append(sum(v * bf * binomial(nr, xr, f + (1 - f) * e) * prior(e) for e, v in zip(e_points, e_weights)))
    af = (xf + xr) / n if n else math.nan
    return post + [first_max(a_f), first_max(a_r), af]


def main():
    if sys.argv[1:] == ["rules"]:
        for n in range(1, RULE_CAP + 1):
            x, w = leggauss(n)
            print(n, " ".join(repr(float(v)) for v in list(x) + list(w)))
    elif sys.argv[1:] == ["counts"]:
        for line in sys.stdin:
            if line.strip():
                print(" ".join(repr(v) for v in values(*map(int, line.split()))))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
