#!/usr/bin/python3
"""A pysam model of RAvozazoziri2's candidate-locus report, for windows of the first contig.

    ravozazoziri2_loci_oracle.py REF.fa TUMOR_SM ERR TUMOR.bam NORMAL.bam -- WINDOW...

ERR is the standard error of a one-thread run with dbgloc=*#1 and
--trim_itr_errors 0 (no palindrome clipping to model); WINDOW is
chr:start-end (1-based, closed) on the reference's first contig. For every
position of the windows with tumor reads, the model's "At locus" lines
(tumor counts, best-code quality sum, LOD to 1e-6; the normal's count and
quality sum) must equal the run's. Reads pass the caller's chain: flags
0x704 clear, no N operation, mapping quality >= 20, at least 30 bases.
Prints "<n> oracle lines, <m> differences"; exit 1 on any difference.
"""

import math
import re
import sys

import pysam

LOG10E = 0.4342944819032518
LN10 = 2.302585092994046
CODES = {"A": 0, "C": 1, "G": 2, "T": 3, "a": 0, "c": 1, "g": 2, "t": 3}
M_OPS = (0, 7, 8)


def digamma(x):
    if x <= 0.00001:
        return -1 / x - 0.5772156649015329
    shift = 0.0
    while x < 49:
        shift -= 1 / x
        x += 1
    b = 1 / (x * x)
    return shift + math.log(x) - 0.5 / x - b * (1.0 / 12 - b * (1.0 / 120 - b / 252))


def usable(read):
    if read.flag & 0x704 or read.mapping_quality < 20 or read.query_length < 30:
        return False
    return all(op != 3 for op, _ in read.cigartuples)


def window_of(read):
    """The read's span, clipped for a short fragment."""
    ws, we = read.reference_start, read.reference_end
    t = read.template_length
    if t != 0 and t <= 100 and read.flag & 0x1 and not read.flag & 0xC and \
            bool(read.flag & 0x10) != bool(read.flag & 0x20):
        if not read.flag & 0x10:
            if read.next_reference_start + t >= read.reference_start:
                we = min(we, read.reference_start + abs(t))
        elif read.reference_end > read.next_reference_start + 1:
            ws = max(ws, read.next_reference_start)
    return ws, we


def observe(read, ref, lo, hi, depth, obs):
    """Depth and (code, quality) observations of one read inside [lo, hi)."""
    ws, we = window_of(read)
    if ws >= we:
        return
    quals, seq = read.query_qualities, read.query_sequence
    ops = [(op, n) for op, n in read.cigartuples if op != 5]
    pos, off = read.reference_start, 0
    inside = lambda p: lo <= p < hi and ws <= p < we
    mate_span = lambda p: (read.flag & 0x1 and not read.flag & 0x8 and
                           read.next_reference_id == read.reference_id and
                           read.next_reference_start <= p < read.next_reference_start + read.query_length)
    for k, (op, n) in enumerate(ops):
        prev = ops[k - 1][0] if k > 0 else None
        nxt = ops[k + 1][0] if k + 1 < len(ops) else None
        if op in (1, 2):
            q = min(10 * n + 20, 127)
            if prev in M_OPS and inside(pos - 1):
                obs.setdefault(pos - 1, []).append((5, q))
            if op == 2:
                for x in range(pos, pos + n):
                    if inside(x):
                        depth[x] = depth.get(x, 0) + 1
                        obs.setdefault(x, []).append((5, q))
                pos += n
            else:
                off += n
        elif op in M_OPS:
            for j in range(n):
                x, o = pos + j, off + j
                if not inside(x):
                    continue
                depth[x] = depth.get(x, 0) + 1
                q = quals[o]
                last, first = j == n - 1, j == 0
                if last and nxt in (1, 2):
                    continue
                if last and nxt == 4 and q >= 7 and quals[o + 1] >= 7:
                    obs.setdefault(x, []).append((5, 30))
                    continue
                if first and prev == 4 and q >= 7 and quals[o - 1] >= 7:
                    obs.setdefault(x, []).append((5, 30))
                    continue
                base = seq[o]
                if base == ref[x] or q < 7:
                    continue
                code = CODES.get(base, 4)
                if code < 4:
                    q = (min(q, 20) if mate_span(x) else q) + 5
                obs.setdefault(x, []).append((code, q))
            pos += n
            off += n
        elif op == 4:
            off += n
        elif op == 3:
            pos += n


def best(observations):
    counts, sums = [0] * 6, [0] * 6
    for code, q in observations:
        counts[code] += 1
        sums[code] += q
    b = max(range(6), key=lambda c: (sums[c], -c))
    return b, counts[b], sums[b]


def tumor_lod(depth, observations, code, alt):
    if alt == 0 or depth == 0:
        return 0.0
    n_ref = max(depth - alt, 0)
    r = math.exp(digamma(n_ref + 1) - digamma(alt + 1))
    beta = math.lgamma(n_ref + 1) + math.lgamma(alt + 1) - math.lgamma(n_ref + alt + 2)
    entropy = reads = 0.0
    for c, q in observations:
        if c != code:
            continue
        e = 10 ** (-q / 10)
        z = (1 - e) / (1 - e + r * e)
        v = z * (1 - z)
        entropy += v * (11 + 33 * v) / (2 + 20 * v)
        reads += z * (math.log(1 - e) - math.log(e))
    return (beta + reads + entropy) * LOG10E


def run_lines(err, contig_count_first):
    """The run's "At locus" lines of the first contig: position -> list of lines."""
    lines, last = {}, 0
    pattern = re.compile(r"^(?:At locus|Locus) (\d+) ")
    with open(err) as f:
        for line in f:
            m = pattern.match(line)
            if not m:
                continue
            pos = int(m.group(1))
            if pos < last - 2000:
                break
            last = pos
            if line.startswith("At locus"):
                lines.setdefault(pos, []).append(line.rstrip("\n"))
    return lines


def main():
    args = sys.argv[1:]
    sep = args.index("--")
    ref_path, tumor_sm, err, tumor_bam, normal_bam = args[:sep]
    windows = args[sep + 1:]
    fasta = pysam.FastaFile(ref_path)
    contig = fasta.references[0]
    reported = run_lines(err, contig)
    count = diffs = 0
    for window in windows:
        c, span = window.split(":")
        assert c == contig, "windows lie on the first contig"
        start, end = (int(v) for v in span.split("-"))
        lo, hi = start - 1, end
        ref = {lo + i: b for i, b in enumerate(fasta.fetch(contig, lo, hi).upper())}
        samples = {}
        for path in (tumor_bam, normal_bam):
            with pysam.AlignmentFile(path) as bam:
                rg = {g["ID"]: g["SM"] for g in bam.header.to_dict().get("RG", [])}
                for read in bam.fetch(contig, lo, hi):
                    if not usable(read):
                        continue
                    sm = rg.get(read.get_tag("RG")) if read.has_tag("RG") else None
                    kind = "T" if sm == tumor_sm else "N"
                    depth, obs = samples.setdefault(kind, ({}, {}))
                    observe(read, ref, lo, hi, depth, obs)
        tdepth, tobs = samples.get("T", ({}, {}))
        ndepth, nobs = samples.get("N", ({}, {}))
        for x in range(lo, hi):
            d = tdepth.get(x, 0)
            if d == 0:
                continue
            code, alt, qsum = best(tobs.get(x, []))
            lod = tumor_lod(d, tobs.get(x, []), code, alt)
            qsum = qsum if alt > 0 else 0
            want = ["At locus %d tumorAltCount=%d tumorRefCount=%d tumorQualSum=%d tumorLOD=%.6f" %
                    (x + 1, alt, d - alt, qsum, lod * LN10)]
            if lod >= 2.0:
                ncode, nalt, nq = best(nobs.get(x, []))
                want.append("At locus %d normalAltCount=%d normalQualSum=%d" % (x + 1, nalt, nq))
            got = reported.get(x + 1, [])
            count += 1
            if not same(got, want):
                diffs += 1
                if diffs <= 10:
                    print("at %s:%d model %s, run %s" % (contig, x + 1, want, got))
    print("%d oracle lines, %d differences" % (count, diffs))
    sys.exit(1 if diffs or count == 0 else 0)


def same(got, want):
    if len(got) != len(want):
        return False
    for g, w in zip(got, want):
        if g == w:
            continue
        gl, wl = g.rsplit("=", 1), w.rsplit("=", 1)
        if gl[0] != wl[0]:
            return False
        try:
            if abs(float(gl[1]) - float(wl[1])) > 1e-6:
                return False
        except ValueError:
            return False
    return True


if __name__ == "__main__":
    main()
