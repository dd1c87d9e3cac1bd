#!/usr/bin/env python3
"""F1 of SNPs and indels: compare.py TRUTH CALLS, each a file of normalised
"POS REF ALT" lines. Prints "snpF1 indelF1 indelFN indelFP"."""
import sys


def load(path):
    snps, indels = set(), set()
    for line in open(path):
        f = line.split()
        if len(f) < 3 or f[2] in ("*", "."):
            continue
        (snps if len(f[1]) == 1 and len(f[2]) == 1 else indels).add(" ".join(f[:3]))
    return snps, indels


def f1(truth, called):
    tp = len(truth & called)
    if tp == 0:
        return 0.0
    p, r = tp / len(called), tp / len(truth)
    return 2 * p * r / (p + r)


t, c = load(sys.argv[1]), load(sys.argv[2])
print("%.4f %.4f %d %d" % (f1(t[0], c[0]), f1(t[1], c[1]), len(t[1] - c[1]), len(c[1] - t[1])))
