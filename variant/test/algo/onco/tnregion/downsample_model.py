#!/usr/bin/env python3
"""Model of the mode-1 read selection of the contamination downsampling.

Given the allele of each informative read (in segment order) and the number
of reads to remove per allele, prints the indexes of the dropped reads and
the number of steps whose x was negative. 32-bit products and sums wrap and
read as signed; % truncates toward zero, as C does.

    downsample_model.py ALLELES REMOVE    e.g. 0,0,1,0 2,0
"""
import sys


def s32(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v & 0x80000000 else v


def cmod(a, b):
    r = abs(a) % abs(b)
    return -r if a < 0 else r


def select(alleles, remove):
    remove = list(remove)
    counts = [alleles.count(a) for a in range(len(remove))]
    state = [s32(c * 32719 + r) for c, r in zip(counts, remove)]
    remaining = list(counts)
    dropped, negative = [], 0
    for i, a in enumerate(alleles):
        if remove[a] < 1:
            remaining[a] -= 1
            continue
        x = s32(state[a] * 32719 + 32722)
        negative += x < 0
        r = cmod(cmod(x, 32749), remaining[a])
        state[a] = r
        remaining[a] -= 1
        if r < remove[a]:
            remove[a] -= 1
            dropped.append(i)
    return dropped, negative


if __name__ == "__main__":
    alleles = [int(v) for v in sys.argv[1].split(",")]
    remove = [int(v) for v in sys.argv[2].split(",")]
    dropped, negative = select(alleles, remove)
    print(",".join(str(i) for i in dropped))
    print(negative)
