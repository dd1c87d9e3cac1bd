#!/usr/bin/python3
"""Why the Genotyper missed or added each indel: misses.py DATA TRUTH CALLS OUT.
DATA holds ref.fa and sim.bam; TRUTH and CALLS are normalised "POS REF ALT"
files (compare.py's input). Writes one line per indel false negative or false
positive to OUT (size, repeat context, the reads over its anchor and the
discovery rule it fails) and prints the count of each class.

The counts follow the discovery rules: the reads of mapping quality >= 17 whose
fragment covers the anchor, the insertion and deletion blocks that start right
after it, and the reads whose block is exactly this event. In a repeat the
aligner may put the event at another anchor than the normalised one: the
anchor of the run where most reads show it is used."""
import collections
import sys

import pysam

MIN_MAPQ = 17  # the default min_base_qual, which discovery also applies to MAPQ
SKIP_FLAGS = 0x704  # unmapped, secondary, QC-failed, duplicate


def fragment(read):
    """The read's reference span without read-through into the adapter."""
    start, end, t = read.reference_start, read.reference_end, read.template_length
    if t == 0 or t > 100 or (read.flag & 0xD) != 0x1 or read.is_reverse == read.mate_is_reverse:
        return start, end
    if not read.is_reverse:
        if read.next_reference_start + t >= start and start + abs(t) < end:
            end = start + abs(t)
    elif start < read.next_reference_start < end - 1:
        start = read.next_reference_start
    return start, end


def blocks(read):
    """(b, 'D' or 'I', length, inserted bases) of every indel block."""
    at, offset = read.reference_start, 0
    for op, n in read.cigartuples:
        if op in (0, 7, 8):
            at, offset = at + n, offset + n
        elif op in (4, 1):
            if op == 1:
                yield at, "I", n, read.query_sequence[offset:offset + n]
            offset += n
        elif op in (2, 3):
            if op == 2:
                yield at, "D", n, ""
            at += n


def context(ref, start):
    """Homopolymer or tandem repeat beginning at 0-based start, or '-'."""
    best = "-"
    for unit in range(1, 7):
        copies, motif = 1, ref[start:start + unit]
        while ref[start + copies * unit:start + (copies + 1) * unit] == motif:
            copies += 1
        if unit == 1 and copies >= 4:
            return "homopolymer %s%d" % (motif, copies)
        if unit > 1 and copies >= 2 and copies * unit >= 6 and best == "-":
            best = "tandem %sx%d" % (motif, copies)
    return best


def explain(bam, ref, pos, r, a):
    c = pos - 1  # anchor, 0-based
    kind, size = ("I", len(a) - 1) if len(a) > len(r) else ("D", len(r) - 1)
    inserted = a[1:] if kind == "I" else ""
    reads = [x for x in bam.fetch("chr1", max(0, c - 40), c + 41 + size)
             if not x.flag & SKIP_FLAGS and x.mapping_quality >= MIN_MAPQ]
    support = collections.Counter()
    for x in reads:
        for b, k, n, ins in blocks(x):
            if k == kind and n == size and (k == "D" or ins == inserted) and abs(b - 1 - c) <= 40:
                support[b - 1] += 1
    anchor = max(support, key=lambda k: (support[k], -abs(k - c))) if support else c
    cover = starts = soft = 0
    for x in reads:
        start, end = fragment(x)
        if not start <= anchor < end:
            continue
        cover += 1
        starts += sum(1 for b, _, _, _ in blocks(x) if b - 1 == anchor and b != start)
        ops = x.cigartuples
        if (ops[-1][0] == 4 and abs(x.reference_end - anchor - 1) <= 5) or \
                (ops[0][0] == 4 and abs(x.reference_start - anchor - 1) <= 5):
            soft += 1
    shown = support[anchor]
    if not support:
        why = "no read shows it in its CIGAR"
    elif cover * 0.25 > starts:
        why = "under a quarter of the covering reads"
    elif starts <= 4 or shown < 5:
        why = "fewer than 5 reads"
    else:
        why = "discovered, not called"
    line = "%s%d, %s, reads' anchor %+d: covering %d, indel starts %d, this event %d, soft-clipped %d" % (
        kind, size, context(ref, c + 1), anchor - c, cover, starts, shown, soft)
    return why, line


def load(path):
    out = set()
    for row in open(path):
        f = row.split()
        if len(f) >= 3 and f[2] not in ("*", ".") and not (len(f[1]) == 1 and len(f[2]) == 1):
            out.add((int(f[0]), f[1], f[2]))
    return out


def main():
    data, truth, calls = sys.argv[1], load(sys.argv[2]), load(sys.argv[3])
    bam = pysam.AlignmentFile(data + "/sim.bam")
    ref = pysam.FastaFile(data + "/ref.fa").fetch("chr1")
    classes = collections.Counter()
    with open(sys.argv[4], "w") as out:
        for pos, r, a in sorted(truth - calls):
            why, line = explain(bam, ref, pos, r, a)
            classes["FN " + why] += 1
            out.write("FN %d %s %s: %s; %s\n" % (pos, r, a, why, line))
        for pos, r, a in sorted(calls - truth):
            classes["FP called, not in the truth"] += 1
            out.write("FP %d %s %s\n" % (pos, r, a))
    for name, n in sorted(classes.items()):
        print("  %-45s %d" % (name, n))


main()
