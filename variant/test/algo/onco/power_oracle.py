#!/usr/bin/python3
"""Detection power by depth, computed independently with scipy.

Prints one line per table and depth: "<table> <depth> <power>" for the
tumor table (error weight 1, at the allele fraction), the strand table (at
the allele fraction, error weight 1) and the normal table.

usage: power_oracle.py ERROR CAP TUMOR_LOD FRACTION STRAND_LOD NORMAL_LOD DEPTH...
"""
import math
import sys

from scipy.stats import binom


def log_likelihood(k, n, f, e):
    alt = f * (1 - e) + (1 - f) * e
    ref = (1 - f) * (1 - e) + f * e
    return k * math.log10(alt) + (n - k) * math.log10(ref)


def fraction_lod(k, n, e, cap):
    if n == 0:
        return 0.0
    f = k / n
    if f <= cap:
        return 0.0
    return log_likelihood(k, n, f, e) - log_likelihood(k, n, min(cap, f), e)


def detection(n, e, cap, lod, f, weight):
    below = 0.0
    for k in range(n + 1):
        here = fraction_lod(k, n, e, cap)
        if here >= lod:
            p = f * (1 - e) + (1 - f) * e * weight
            power = binom.sf(k - 1, n, p) if k > 0 else 1.0
            if k > 0:
                power += (1 - (lod - below) / (here - below)) * binom.pmf(k - 1, n, p)
            return power
        below = here
    return 0.0


def normal(n, e, lod):
    het = n * math.log10(0.5)
    lods = [i * math.log10(1 - e) + (n - i) * math.log10(e) - het for i in range(n + 1)]
    for m, here in enumerate(lods):
        if here >= lod:
            power = binom.cdf(n - m, n, e)
            if m > 0:
                power += (1 - (lod - lods[m - 1]) / (here - lods[m - 1])) * binom.pmf(n - m + 1, n, e)
            return power
    return 0.0


def main():
    e, cap, tumor_lod, fraction, strand_lod, normal_lod = (float(x) for x in sys.argv[1:7])
    for depth in (int(x) for x in sys.argv[7:]):
        print("tumor", depth, repr(float(detection(depth, e, cap, tumor_lod, fraction, 1))))
        print("strand", depth, repr(float(detection(depth, e, 0.0, strand_lod, fraction, 1))))
        print("normal", depth, repr(float(normal(depth, e, normal_lod))))


if __name__ == "__main__":
    main()
