#!/usr/bin/python3
"""A second model of the read-orientation evidence, read by read with pysam:
the sites of a region, the bases of the sample's reads counted per site by
F1R2 / F2R1 orientation, and each site sorted into reference sites, one-alt
sites and alt sites (two or more alt reads), as OrientationBias counts them
without its palindrome clip (--trim_itr_errors 0).

Reads: not unmapped, secondary, QC-failed or duplicate, mapping quality at
least MIN_MAP_QUAL, at least 30 bases, of a read group of SAMPLE. A short
fragment (insert size at most 100, or negative, mates on opposite strands)
counts only inside the fragment. A base counts when its quality is above
MIN_BASE_QUAL; a matched base before a deletion, and after an insertion, adds
an indel event. A site is used when depth x max_indel_ratio (single
precision) is not below its indel events and its median mapping quality is at
least MIN_MEDIAN_MAP_QUAL.

Prints, in genomic order:
    alt <context> <ref_count> <alt_count> <ref_f1r2> <alt_f1r2> <depth> <alt>
then the non-zero counts (depths at or above max_depth in max_depth):
    ref <context> <depth> <count>
    onealt <context>_<alt>_<F1R2|F2R1> <depth> <count>

Usage: orientation_oracle.py BAM REF.fa CONTIG START END SAMPLE [--max-depth N]
(START, END: 0-based, END exclusive). Exit 77 without pysam or numpy.
"""

import argparse
import collections
import sys

try:
    import numpy as np
    import pysam
except ImportError:
    sys.exit(77)

MIN_BASE_QUAL = 20
MIN_MAP_QUAL = 20
MIN_MEDIAN_MAP_QUAL = 50
MIN_READ_LENGTH = 30
MAX_INDEL_RATIO = np.float32(0.01)
SHORT_FRAGMENT = 100
DROPPED_FLAGS = 0x4 | 0x100 | 0x200 | 0x400
MATCH, INS, DEL = "M", "I", "D"
KIND = {0: MATCH, 7: MATCH, 8: MATCH, 1: INS, 2: DEL, 4: "S", 3: "N", 6: "P", 5: None}


class Site:
    __slots__ = ("base", "f1r2", "indels", "mapq")

    def __init__(self):
        self.base = [0, 0, 0, 0]
        self.f1r2 = [0, 0, 0, 0]
        self.indels = 0
        self.mapq = []


def counting_range(a):
    """The read's reference range, clipped for a short fragment."""
    lo, hi = a.reference_start, a.reference_end
    t = a.template_length
    flag = a.flag
    if t != 0 and t <= SHORT_FRAGMENT and flag & 1 and not flag & 0xC and bool(flag & 0x10) != bool(flag & 0x20):
        if not flag & 0x10:
            if a.next_reference_start + t >= a.reference_start:
                hi = min(hi, a.reference_start + abs(t))
        elif a.reference_end > a.next_reference_start + 1:
            lo = max(lo, a.next_reference_start)
    return lo, hi


def count_read(a, sites, start, end):
    lo, hi = counting_range(a)
    if lo >= hi:
        return
    first = bool(a.flag & 1) and bool(a.flag & 0x40)
    f1r2 = first != bool(a.flag & 0x10)
    seq, qual = a.query_sequence, a.query_qualities
    ops = a.cigartuples
    r, q = a.reference_start, 0
    for i, (code, n) in enumerate(ops):
        kind = KIND.get(code, "N")
        ref_len = n if code in (0, 2, 3, 7, 8) else 0
        query_len = n if code in (0, 1, 4, 7, 8) else 0
        if kind in (MATCH, DEL) and r + ref_len > lo and r < hi:
            s, e = max(r, lo), min(r + ref_len, hi)
            if kind == DEL:
                pass  # deleted positions add nothing above base quality 15
            else:
                qs = q + (s - r)
                prev_kind = KIND.get(ops[i - 1][0], "N") if i > 0 and r >= lo else MATCH
                next_kind = KIND.get(ops[i + 1][0], "N") if i + 1 < len(ops) and r + ref_len <= hi else MATCH
                skip_ins = False
                if next_kind == DEL and qual[qs + (e - s) - 1] > MIN_BASE_QUAL:
                    if start <= e - 1 < end:
                        sites[e - 1 - start].indels += 1
                    skip_ins = e - s == 1
                if not skip_ins and prev_kind == INS and qual[qs] > MIN_BASE_QUAL and start <= s < end:
                    sites[s - start].indels += 1
                for p in range(max(s, start), min(e, end)):
                    o = qs + (p - s)
                    if qual[o] <= MIN_BASE_QUAL:
                        continue
                    b = "ACGT".find(seq[o])
                    if b < 0:
                        continue
                    site = sites[p - start]
                    site.base[b] += 1
                    site.mapq.append(a.mapping_quality)
                    if f1r2:
                        site.f1r2[b] += 1
        r += ref_len
        q += query_len


def median(values):
    if not values:
        return 0
    v = sorted(values)
    n = len(v)
    return v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) // 2


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bam")
    parser.add_argument("ref")
    parser.add_argument("contig")
    parser.add_argument("start", type=int)
    parser.add_argument("end", type=int)
    parser.add_argument("sample")
    parser.add_argument("--max-depth", type=int, default=200)
    args = parser.parse_args()
    with pysam.FastaFile(args.ref) as fasta:
        length = fasta.get_reference_length(args.contig)
        start, end = max(args.start, 1), min(args.end, length - 1)
        ref = fasta.fetch(args.contig, start - 1, end + 1).upper()
    sites = [Site() for _ in range(end - start)]
    with pysam.AlignmentFile(args.bam) as bam:
        groups = {g["ID"] for g in bam.header.to_dict().get("RG", []) if g.get("SM") == args.sample}
        for a in bam.fetch(args.contig, start, end):
            if a.flag & DROPPED_FLAGS or a.mapping_quality < MIN_MAP_QUAL or a.query_sequence is None:
                continue
            if len(a.query_sequence) < MIN_READ_LENGTH or a.reference_start == a.reference_end:
                continue
            if not a.has_tag("RG") or a.get_tag("RG") not in groups:
                continue
            count_read(a, sites, start, end)
    ref_counts, one_alt = collections.Counter(), collections.Counter()
    out = []
    for i, site in enumerate(sites):
        context = ref[i:i + 3]
        if any(c not in "ACGT" for c in context):
            continue
        depth = sum(site.base)
        if depth == 0 or np.float32(depth) * MAX_INDEL_RATIO < np.float32(site.indels):
            continue
        if median(site.mapq) < MIN_MEDIAN_MAP_QUAL:
            continue
        r = "ACGT".index(context[1])
        alt = -1
        for b in range(4):
            if b != r and site.base[b] > 0 and (alt < 0 or site.base[b] > site.base[alt]):
                alt = b
        binned = min(depth, args.max_depth)
        if alt < 0:
            ref_counts[(context, binned)] += 1
        elif site.base[alt] == 1:
            key = "%s_%s_%s" % (context, "ACGT"[alt], "F1R2" if site.f1r2[alt] > 0 else "F2R1")
            one_alt[(key, binned)] += 1
        else:
            out.append("alt %s %d %d %d %d %d %s" % (context, site.base[r], site.base[alt], site.f1r2[r],
                                                     site.f1r2[alt], site.base[r] + site.base[alt], "ACGT"[alt]))
    out += ["ref %s %d %d" % (c, d, n) for (c, d), n in sorted(ref_counts.items())]
    out += ["onealt %s %d %d" % (k, d, n) for (k, d), n in sorted(one_alt.items())]
    print("\n".join(out))


if __name__ == "__main__":
    main()
