#!/usr/bin/python3
"""The candidate-locus test of the tumor-normal callers, written again from
its rules with pysam, against a DEzarizuzazo run's locus report.

usage: tn_loci_oracle.py [--min_base_qual Q] REF TUMOR_SM ERR BAM... -- WINDOW...

REF is the reference, TUMOR_SM the tumor's SM, ERR the standard error of
the run with dbgloc=<the windows>#64 (lines of other regions are ignored), the BAMs its inputs, each WINDOW
contig:start-end (1-based, inclusive). Default options of the algo:
tumor reads of mapping quality 20 or more, bases of quality above 10, the
short-fragment clip, the neighbour rule (a base first after or last before
an insertion, deletion or soft clip is non-reference), the quality-30
likelihood terms whatever the base quality, deletions as observations
(with --min_base_qual 30 or more deletions add depth only).
Prints the differences; exit 1 when counts differ or a LOD differs by more
than 1e-6, or a line is missing on either side.
"""
import math
import re
import sys

import pysam

MIN_MAP_QUAL, MIN_BASE_QUAL = 20, 10
MIN_TUMOR_FRAC = 0.0000099999997473787516  # 1e-5 in single precision
MIN_INIT_TUMOR_LOD, MIN_NORMAL_LOD, MAX_NORMAL_ALT = 4.0, 1.0, 4
DROP_FLAGS = 0x704  # unmapped, secondary, QC fail, duplicate
E = 1e-3
COL0 = math.log10(1 - E)
COL2 = -3 - math.log10(3)
COL3, COL4, COL5 = 1 - E, (1 - E) / 3, E / 3
COL6 = math.log10(2 * (1 - E) / 3)
# log10(0.5 (1 - e) + 0.5 e / 3) as the sum of the two halves.
COL1 = math.log10(10 ** (COL0 - math.log10(2)) + 10 ** (math.log10(E / 3) - math.log10(2)))
NEIGHBOUR = {1, 2, 4}  # I, D, S
ALIGNED = {0, 7, 8}


def usable(read):
    if read.flag & DROP_FLAGS or read.mapping_quality == 255:
        return False
    return not any(op == 3 for op, _ in read.cigartuples or [])


def window_of(read, lo, hi):
    """The read's window in [lo, hi) after the short-fragment clip."""
    ws, we = max(lo, read.reference_start), min(hi, read.reference_end)
    t = read.template_length
    if t != 0 and t <= 100 and read.flag & 1 and not read.flag & 0xC and bool(read.flag & 0x10) != bool(read.flag & 0x20):
        if not read.flag & 0x10:
            if read.reference_start <= read.next_reference_start + t:
                we = min(we, read.reference_start + abs(t))
        elif read.next_reference_start + 1 < read.reference_end:
            ws = max(ws, read.next_reference_start)
    return ws, we


def observations(read, ref, lo, hi):
    """(position, deletion, non-reference, passes) for every aligned or deleted position in the window."""
    ws, we = window_of(read, lo, hi)
    if ws >= we:
        return
    ops = read.cigartuples
    seq, quals = read.query_sequence, read.query_qualities
    r, q = read.reference_start, 0
    for k, (op, n) in enumerate(ops):
        if op in ALIGNED or op == 2:
            prev = ops[k - 1][0] if k > 0 else None
            nxt = ops[k + 1][0] if k + 1 < len(ops) else None
            for i in range(n):
                p = r + i
                if p < ws or p >= we:
                    continue
                if op == 2:
                    yield p, True, True, MIN_BASE_QUAL < 30
                    continue
                base = seq[q + i]
                nonref = base != ref[p - lo] or (i == 0 and prev in NEIGHBOUR) or (i == n - 1 and nxt in NEIGHBOUR)
                yield p, False, nonref, quals[q + i] > MIN_BASE_QUAL
        if op in (0, 2, 3, 7, 8):
            r += n
        if op in (0, 1, 4, 7, 8):
            q += n


def loci(fasta, bams, tumor, contig, lo, hi):
    ref = fasta.fetch(contig, lo, hi).upper()
    ev = {p: dict(tr=0, ta=0, refm=0.0, mix=0.0, nr=0, na=0, nref=0.0, nhet=0.0, normal=False) for p in range(lo, hi)}
    reads = []
    for bam in bams:
        groups = {g["ID"]: g.get("SM") for g in bam.header.to_dict().get("RG", [])}
        for read in bam.fetch(contig, lo, hi):
            if usable(read):
                sm = groups.get(read.get_tag("RG")) if read.has_tag("RG") else None
                reads.append((sm == tumor, read))
    for is_tumor, read in reads:
        if is_tumor and read.mapping_quality >= MIN_MAP_QUAL:
            for p, _, nonref, passes in observations(read, ref, lo, hi):
                if passes:
                    ev[p]["ta" if nonref else "tr"] += 1
    status = {}
    for p, e in ev.items():
        n = e["tr"] + e["ta"]
        if ref[p - lo] not in "ACGT":
            status[p] = 1
        elif n == 0:
            status[p] = 8
        else:
            e["f"] = e["ta"] / n
            status[p] = 2 if e["f"] < MIN_TUMOR_FRAC else 0
    for is_tumor, read in reads:
        if is_tumor and read.mapping_quality >= MIN_MAP_QUAL:
            for p, _, nonref, passes in observations(read, ref, lo, hi):
                e = ev[p]
                if status[p] != 0 or not passes:
                    continue
                f = e["f"]
                if nonref:
                    e["refm"] += COL2
                    e["mix"] += math.log10((1 - f) * COL4 + f * COL3)
                else:
                    e["refm"] += COL0
                    e["mix"] += math.log10((1 - f) * COL3 + f * COL5)
    for p, e in ev.items():
        if status[p] == 0:
            e["lod"] = e["mix"] - e["refm"]
            if not e["lod"] > MIN_INIT_TUMOR_LOD:
                status[p] = 4
    for is_tumor, read in reads:
        if not is_tumor:
            for p, _, nonref, passes in observations(read, ref, lo, hi):
                e = ev[p]
                if status[p] != 0:
                    continue
                e["normal"] = True
                if not passes:
                    continue
                if nonref:
                    e["nref"] += COL2
                    e["nhet"] += COL6
                    e["na"] += 1
                else:
                    e["nref"] += COL0
                    e["nhet"] += COL1
                    e["nr"] += 1
    lines = {}
    for p in range(lo, hi):
        e, s = ev[p], status[p]
        if s in (1, 2, 8):
            continue
        if s == 0:
            e["nlod"] = e["nref"] - e["nhet"]
            if (e["nlod"] <= MIN_NORMAL_LOD or e["na"] >= MAX_NORMAL_ALT) and e["normal"]:
                s = 0x10
        key = "%s:%d" % (contig, p + 1)
        lines[("T", key)] = (e["tr"], e["ta"], e["f"], e["mix"], e["refm"], e["mix"] - e["refm"])
        if s != 4:
            lines[("N", key)] = (e["nr"], e["na"], e["nref"], e["nhet"], e["nref"] - e["nhet"])
        if not s & 0x10:
            lines[("A", key)] = ("after check normal" if e["normal"] else "without normal",)
    return lines


TUMOR = re.compile(r"^At locus (\S+) tumorRefCnt=(-?\d+) tumorAltCnt=(-?\d+) tumorf=(\S+) tumorLOD=(\S+) - (\S+)=(\S+)$")
NORMAL = re.compile(r"^At locus (\S+) normalRefCnt=(-?\d+) normalAltCnt=(-?\d+) normalLOD=(\S+) - (\S+)=(\S+)$")
ACTIVE = re.compile(r"^Locus (\S+) is active (after check normal|without normal)\.$")


def report(path):
    lines = {}
    for text in open(path):
        text = text.rstrip("\n")
        for kind, pattern in (("T", TUMOR), ("N", NORMAL), ("A", ACTIVE)):
            m = pattern.match(text)
            if m:
                g = m.groups()
                values = tuple(int(v) if v.lstrip("-").isdigit() else (float(v) if kind != "A" else v) for v in g[1:])
                lines[(kind, g[0])] = values
    return lines


def same(a, b):
    if len(a) != len(b):
        return False
    for x, y in zip(a, b):
        if isinstance(x, str) or isinstance(x, int) and isinstance(y, int):
            if x != y:
                return False
        elif abs(float(x) - float(y)) > 1e-6:
            return False
    return True


def main(argv):
    global MIN_BASE_QUAL
    if len(argv) > 2 and argv[1] == "--min_base_qual":
        MIN_BASE_QUAL = int(argv[2])
        argv = argv[:1] + argv[3:]
    if "--" not in argv or len(argv) < 6:
        print(__doc__)
        return 2
    cut = argv.index("--")
    ref, tumor, err, bams = argv[1], argv[2], argv[3], argv[4:cut]
    fasta = pysam.FastaFile(ref)
    files = [pysam.AlignmentFile(b) for b in bams]
    want, windows = {}, []
    for w in argv[cut + 1:]:
        contig, span = w.rsplit(":", 1)
        start, end = (int(v) for v in span.split("-"))
        windows.append((contig, start, end))
        want.update(loci(fasta, files, tumor, contig, start - 1, end))
    def inside(key):
        contig, pos = key[1].rsplit(":", 1)
        return any(contig == c and a <= int(pos) <= b for c, a, b in windows)

    got = {k: v for k, v in report(err).items() if inside(k)}
    bad = 0
    for key in sorted(set(want) | set(got)):
        if key not in got or key not in want or not same(want[key], got[key]):
            bad += 1
            if bad <= 20:
                print("differs %s %s: oracle %s, run %s" % (key[0], key[1], want.get(key), got.get(key)))
    print("%d oracle lines, %d run lines, %d differ" % (len(want), len(got), bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
