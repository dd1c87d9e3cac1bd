#!/usr/bin/env python3
"""The two-sample Kolmogorov-Smirnov distance as TNcnv defines it, for the
unit tests: the input holds pairs of lines of hex floats (x, then y); one
distance per pair is printed, in repr form."""
import struct
import sys


def bits(v):
    return struct.unpack('<q', struct.pack('<d', v))[0]


def search_count(values, v):
    """Found index + 1, else the insertion point, of a binary search that
    stops at an equal bit pattern and orders equal values by their bits."""
    lo, hi = 0, len(values) - 1
    while lo <= hi:
        mid = (lo + hi) // 2
        p = values[mid]
        if p < v:
            below = True
        elif p > v:
            below = False
        elif bits(p) == bits(v):
            return mid + 1
        else:
            below = bits(p) < bits(v)
        if below:
            lo = mid + 1
        else:
            hi = mid - 1
    return lo


def ks(x, y):
    x = sorted(x, key=lambda v: (v, bits(v)))
    y = sorted(y, key=lambda v: (v, bits(v)))
    n, m = len(x), len(y)
    d = 0.0
    for i, v in enumerate(x):
        d = max(d, abs((i + 1) / n - search_count(y, v) / m))
    for j, v in enumerate(y):
        d = max(d, abs(search_count(x, v) / n - (j + 1) / m))
    return d


def main():
    lines = open(sys.argv[1]).read().split('\n')
    for k in range(0, len(lines) - 1, 2):
        x = [float.fromhex(t) for t in lines[k].split()]
        y = [float.fromhex(t) for t in lines[k + 1].split()]
        print(repr(ks(x, y)))


if __name__ == '__main__':
    main()
