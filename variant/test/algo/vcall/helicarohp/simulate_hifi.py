#!/usr/bin/env python3
"""Seeded HiFi-like fixture for the repeat callers.

Writes into OUTDIR: ref.fa (a random genome with planted short tandem
repeats), reads.fq (long reads drawn from two haplotypes, each repeat in a
read stuttering by one unit with a known rate, rare substitutions) and
truth.vcf (the planted repeat-length changes with their genotypes).
"""
import argparse
import bisect
import os
import random

UNITS = ["A", "C", "AC", "AG", "AT", "CT", "TG", "GA"]


def revcomp(s):
    return s[::-1].translate(str.maketrans("ACGT", "TGCA"))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("outdir")
    p.add_argument("--seed", type=int, default=55)
    p.add_argument("--length", type=int, default=300000)
    p.add_argument("--spacing", type=int, default=500)
    p.add_argument("--depth", type=float, default=30)
    p.add_argument("--read-length", type=int, default=8000)
    p.add_argument("--stutter", type=float, default=0.02, help="per-read rate of +1 and of -1 unit")
    p.add_argument("--stutter-per-copy", type=float, default=0.0,
                   help="added to the stutter rate per reference copy (longer repeats stutter more)")
    p.add_argument("--homopolymers", default="9,13", help="copy range of one-base units")
    p.add_argument("--repeats", default="6,10", help="copy range of two-base units")
    p.add_argument("--changes", type=int, default=80)
    a = p.parse_args()
    rng = random.Random(a.seed)
    os.makedirs(a.outdir, exist_ok=True)

    # Reference: random bases with a repeat every `spacing` bases, each with
    # flanks that do not continue it.
    ref = []
    tracts = []  # (start, unit, count)
    pos = 0
    while pos + a.spacing < a.length:
        gap = "".join(rng.choice("ACGT") for _ in range(a.spacing - 40))
        unit = rng.choice(UNITS)
        low, high = (int(v) for v in (a.repeats if len(unit) > 1 else a.homopolymers).split(","))
        count = rng.randint(low, high)
        left = rng.choice([b for b in "ACGT" if b != unit[-1] and b != unit[0]])
        right = rng.choice([b for b in "ACGT" if b != unit[0]])
        ref.append(gap + left)
        start = pos + len(gap) + 1
        ref.append(unit * count + right)
        tracts.append((start, unit, count))
        pos = start + len(unit) * count + 1
    ref = "".join(ref)
    with open(os.path.join(a.outdir, "ref.fa"), "w") as f:
        f.write(">chr1\n")
        for i in range(0, len(ref), 60):
            f.write(ref[i:i + 60] + "\n")

    # Planted changes: deltas per haplotype.
    changed = rng.sample(range(len(tracts)), a.changes)
    deltas = [dict(), dict()]
    truth = []
    for t in sorted(changed):
        start, unit, count = tracts[t]
        delta = rng.choice([-3, -2, -1, 1, 2, 3])
        kind = rng.choice(["het0", "het1", "hom"])
        haps = {"het0": [0], "het1": [1], "hom": [0, 1]}[kind]
        for h in haps:
            deltas[h][t] = delta
        anchor = start - 1
        if delta < 0:
            refAllele = ref[anchor:start + len(unit) * -delta]
            alt = ref[anchor]
        else:
            refAllele = ref[anchor]
            alt = ref[anchor] + unit * delta
        gt = {"het0": "1|0", "het1": "0|1", "hom": "1|1"}[kind]
        truth.append((anchor + 1, refAllele, alt, gt))
    with open(os.path.join(a.outdir, "truth.vcf"), "w") as f:
        f.write("##fileformat=VCFv4.2\n##contig=<ID=chr1,length=%d>\n" % len(ref))
        f.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
        f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ttruth\n")
        for pos1, r, alt, gt in truth:
            f.write("chr1\t%d\t.\t%s\t%s\t.\tPASS\t.\tGT\t%s\n" % (pos1, r, alt, gt))

    # Haplotype pieces: the sequence between tracts and each tract, so a read
    # can stutter each tract it covers.
    def pieces(h):
        out = []
        last = 0
        for t, (start, unit, count) in enumerate(tracts):
            out.append((ref[last:start], None, 0))
            out.append((unit, t, count + deltas[h].get(t, 0)))
            last = start + len(unit) * count
        out.append((ref[last:], None, 0))
        return out

    reads = []
    n = int(a.depth * len(ref) / a.read_length)
    for h in (0, 1):
        hp = pieces(h)
        offsets = []  # start of each piece on the haplotype with its true counts
        off = 0
        for text, t, count in hp:
            offsets.append(off)
            off += len(text) * (count if t is not None else 1)
        hapLength = off
        for i in range(n // 2):
            begin = rng.randint(0, max(0, hapLength - a.read_length))
            k = bisect.bisect_right(offsets, begin) - 1
            seq = []
            size = 0
            skip = begin - offsets[k]
            while k < len(hp) and size - skip < a.read_length:
                text, t, count = hp[k]
                if t is None:
                    piece = text
                else:
                    c = count
                    u = rng.random()
                    rate = a.stutter + a.stutter_per_copy * count
                    if u < rate:
                        c += 1
                    elif u < 2 * rate:
                        c -= 1
                    piece = text * c
                seq.append(piece)
                size += len(piece)
                k += 1
            read = "".join(seq)[skip:skip + a.read_length]
            read = "".join(b if rng.random() > 0.0005 else rng.choice("ACGT") for b in read)
            if rng.random() < 0.5:
                read = revcomp(read)
            reads.append(("h%d_%d" % (h, i), read))
    with open(os.path.join(a.outdir, "reads.fq"), "w") as f:
        for name, seq in reads:
            f.write("@%s\n%s\n+\n%s\n" % (name, seq, "I" * len(seq)))


if __name__ == "__main__":
    main()
