#!/usr/bin/python3
"""Candidate calls from the pileups of a simulated set's tumor.bam and
normal.bam: every SNV site where the tumor shows at least 2 reads of one
ALT base, with the annotation keys of the tumor-normal caller computed from
the pileup, as a realistic input for TNfilter and the chain checks.

Keys: FORMAT AD, AF, DP, F1R2, F2R1 per sample; INFO MBQ, MMQ, MFRL (medians
per allele), MPOS (median distance of the alt base from the nearer read
end), AS_SB_TABLE, ECNT (the site and the candidates within 50 bases with at
least 3 alt reads and 5 % of the depth that most of its alt reads carry:
the events of its haplotype), RPA and RU (the
longest run of one base through the site), POPAF (-log10 of the population
frequency, 6 when absent) and the binomial log10 odds
    TLOD  = k log10(f / e) + (n - k) log10((1 - f) / (1 - e)),  f = k / n,
    NLOD  = the normal's log10 odds of no alt against a het (f = 0.5),
    NALOD = the normal's log10 odds of no alt against the tumor's fraction,
with e = 0.001 and k, n the alt and total counts of the sample.

Writes OUTDIR/cands.vcf.gz (+ .tbi), cands.vcf.gz.stats and
cands.labels.tsv ("contig<TAB>pos<TAB>class<TAB>-", class somatic,
germline, artefact or other from the set's truth files).

Usage: pileup_candidates.py SETDIR OUTDIR
Exit 77 when pysam or a tool is missing.
"""

import bisect
import math
import os
import shutil
import subprocess
import sys

try:
    import pysam
except ImportError:
    sys.exit(77)

ERROR = 0.001
BASES = "ACGT"
WINDOW = 50000


def log10_odds(k, n, f):
    """log10 of P(k of n | f) over P(k of n | error)."""
    if n == 0:
        return 0.0
    f = min(max(f, 1e-6), 1 - 1e-6)
    return k * math.log10(f / ERROR) + (n - k) * math.log10((1 - f) / (1 - ERROR))


def median(values):
    if not values:
        return 0
    s = sorted(values)
    return s[(len(s) - 1) // 2]


class Column:
    """Per-allele counts and read traits of one site (0 ref, 1 alt), and the
    alt reads' bases at the other candidate sites they align to."""

    __slots__ = ("counts", "f1r2", "strands", "quals", "mapqs", "frags", "ends", "alt_reads")

    def __init__(self):
        self.counts, self.f1r2, self.strands = [0, 0], [0, 0], [[0, 0], [0, 0]]
        self.quals, self.mapqs, self.frags, self.ends, self.alt_reads = [[], []], [[], []], [[], []], [], []


ALIGNED, QUERY_ONLY, REFERENCE_ONLY = (0, 7, 8), (1, 4), (2, 3)


def columns(bam, contig, sites):
    """The Column of every site of `contig` (sorted [(pos, ref, alt)]), from one
    pass over its reads: the reads a pileup at each site would count, that is
    the primary, non-duplicate mapped reads with a base aligned there."""
    keys = [pos for pos, _, _ in sites]
    cols = [Column() for _ in sites]
    for a in bam.fetch(contig):
        if a.is_secondary or a.is_supplementary or a.is_duplicate or a.is_unmapped:
            continue
        seq = a.query_sequence
        if seq is None:
            continue
        hits = []  # (site index, query offset)
        r, q = a.reference_start, 0
        for op, n in a.cigartuples:
            if op in ALIGNED:
                i = bisect.bisect_left(keys, r)
                while i < len(keys) and keys[i] < r + n:
                    hits.append((i, q + keys[i] - r))
                    i += 1
                r += n
                q += n
            elif op in QUERY_ONLY:
                q += n
            elif op in REFERENCE_ONLY:
                r += n
        if not hits:
            continue
        bases = {keys[i]: seq[qp] for i, qp in hits}
        quals, length = a.query_qualities, a.query_length
        reverse, f1r2, mapq, frag = a.is_reverse, a.is_read1 != a.is_reverse, a.mapping_quality, abs(a.template_length)
        for i, qp in hits:
            _, ref, alt = sites[i]
            base = seq[qp]
            k = 0 if base == ref else 1 if base == alt else -1
            if k < 0:
                continue
            c = cols[i]
            c.counts[k] += 1
            c.strands[k][1 if reverse else 0] += 1
            if f1r2:
                c.f1r2[k] += 1
            c.quals[k].append(quals[qp])
            c.mapqs[k].append(mapq)
            c.frags[k].append(frag)
            if k == 1:
                c.ends.append(min(qp, length - 1 - qp))
                c.alt_reads.append(bases)
    return cols


def same_haplotype(alt_reads, pos, alt):
    """Whether most of the alt reads that align a base to `pos` show `alt` there."""
    covering = carrying = 0
    for bases in alt_reads:
        base = bases.get(pos)
        if base is not None:
            covering += 1
            carrying += base == alt
    return covering > 0 and 2 * carrying >= covering


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: pileup_candidates.py SETDIR OUTDIR")
    setdir, outdir = sys.argv[1], sys.argv[2]
    for tool in ("bgzip", "tabix"):
        if not shutil.which(tool):
            sys.exit(77)
    fasta = pysam.FastaFile(os.path.join(setdir, "ref.fa"))
    tumor = pysam.AlignmentFile(os.path.join(setdir, "tumor.bam"))
    normal = pysam.AlignmentFile(os.path.join(setdir, "normal.bam"))
    population = {}
    with pysam.VariantFile(os.path.join(setdir, "population.vcf.gz")) as vcf:
        for r in vcf:
            if r.alts and "AF" in r.info:
                population[(r.chrom, r.pos - 1, r.alts[0])] = float(r.info["AF"][0] if isinstance(
                    r.info["AF"], tuple) else r.info["AF"])
    truth = {}
    for name, label in (("somatic.vcf.gz", "somatic"), ("germline.vcf.gz", "germline"),
                        ("artefacts.vcf.gz", "artefact")):
        with pysam.VariantFile(os.path.join(setdir, name)) as vcf:
            for r in vcf:
                truth.setdefault((r.chrom, r.pos - 1), label)

    sites = []
    for contig, length in zip(fasta.references, fasta.lengths):
        for start in range(0, length, WINDOW):
            end = min(length, start + WINDOW)
            cover = tumor.count_coverage(contig, start, end, quality_threshold=0, read_callback="all")
            seq = fasta.fetch(contig, start, end).upper()
            for offset in range(end - start):
                ref = seq[offset]
                if ref not in BASES:
                    continue
                best, best_count = None, 1
                for b in range(4):
                    if BASES[b] != ref and cover[b][offset] > best_count:
                        best, best_count = BASES[b], cover[b][offset]
                if best:
                    depth = sum(cover[b][offset] for b in range(4))
                    strong = best_count >= 3 and best_count >= 0.05 * depth
                    sites.append((contig, start + offset, ref, best, strong))
    os.makedirs(outdir, exist_ok=True)
    plain = os.path.join(outdir, "cands.vcf")
    with open(plain, "w") as out, open(os.path.join(outdir, "cands.labels.tsv"), "w") as labels:
        out.write("##fileformat=VCFv4.2\n")
        for key, number, kind in (("TLOD", "A", "Float"), ("NLOD", "A", "Float"), ("NALOD", "A", "Float"),
                                  ("POPAF", "A", "Float"), ("MPOS", "A", "Integer"), ("MBQ", "R", "Integer"),
                                  ("MFRL", "R", "Integer"), ("MMQ", "R", "Integer"), ("ECNT", "1", "Integer"),
                                  ("AS_SB_TABLE", "1", "String"), ("RPA", "R", "Integer"), ("RU", "1", "String")):
            out.write('##INFO=<ID=%s,Number=%s,Type=%s,Description="%s">\n' % (key, number, kind, key))
        for key, number, kind in (("GT", "1", "String"), ("AD", "R", "Integer"), ("AF", "A", "Float"),
                                  ("DP", "1", "Integer"), ("F1R2", "R", "Integer"), ("F2R1", "R", "Integer")):
            out.write('##FORMAT=<ID=%s,Number=%s,Type=%s,Description="%s">\n' % (key, number, kind, key))
        for contig, length in zip(fasta.references, fasta.lengths):
            out.write("##contig=<ID=%s,length=%d>\n" % (contig, length))
        out.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tnormal\ttumor\n")
        by_contig = {}
        for index, (contig, pos, ref, alt, _) in enumerate(sites):
            by_contig.setdefault(contig, []).append((index, pos, ref, alt))
        tumor_cols, normal_cols = [None] * len(sites), [None] * len(sites)
        for contig, rows in by_contig.items():
            keyed = [(pos, ref, alt) for _, pos, ref, alt in rows]
            for (index, _, _, _), t, n in zip(rows, columns(tumor, contig, keyed), columns(normal, contig, keyed)):
                tumor_cols[index], normal_cols[index] = t, n
        for index, (contig, pos, ref, alt, _) in enumerate(sites):
            tc, nc = tumor_cols[index], normal_cols[index]
            t = (tc.counts, tc.f1r2, tc.strands, tc.quals, tc.mapqs, tc.frags, tc.ends, tc.alt_reads)
            n = (nc.counts, nc.f1r2, nc.strands, nc.quals, nc.mapqs, nc.frags, nc.ends, nc.alt_reads)
            tk, tn = t[0][1], sum(t[0])
            if tk < 2:
                continue
            nk, nn = n[0][1], sum(n[0])
            f = tk / tn
            # Events of the alt haplotype: the strong candidates within 50
            # bases that most of this site's alt reads carry.
            nearby = 1 + sum(1 for c, p, _, b, strong in sites[max(0, index - 50):index + 51]
                             if strong and c == contig and 0 < abs(p - pos) <= 50 and same_haplotype(t[7], p, b))
            around = fasta.fetch(contig, max(0, pos - 20), pos + 21).upper()
            centre = min(pos, 20)
            left = centre
            while left > 0 and around[left - 1] == around[centre]:
                left -= 1
            right = centre
            while right + 1 < len(around) and around[right + 1] == around[centre]:
                right += 1
            run = right - left + 1
            af = population.get((contig, pos, alt))
            info = [
                "AS_SB_TABLE=%d,%d|%d,%d" % (t[2][0][0], t[2][0][1], t[2][1][0], t[2][1][1]),
                "ECNT=%d" % nearby,
                "MBQ=%d,%d" % (median(t[3][0]), median(t[3][1])),
                "MFRL=%d,%d" % (median(t[5][0]), median(t[5][1])),
                "MMQ=%d,%d" % (median(t[4][0]), median(t[4][1])),
                "MPOS=%d" % median(t[6]),
                "NALOD=%.2f" % -log10_odds(nk, nn, f),
                "NLOD=%.2f" % -log10_odds(nk, nn, 0.5),
                "POPAF=%.2f" % (-math.log10(af) if af else 6.0),
                "TLOD=%.2f" % log10_odds(tk, tn, f),
            ]
            if run >= 3:
                info += ["RPA=%d,%d" % (run, run), "RU=%s" % around[centre]]
            samples = []
            for c in (n, t):
                k, d = c[0][1], sum(c[0])
                samples.append("%s:%d,%d:%.3f:%d:%d,%d:%d,%d" % ("0/0" if c is n else "0/1", c[0][0], k,
                                                               k / d if d else 0, d, c[1][0], c[1][1],
                                                               c[0][0] - c[1][0], k - c[1][1]))
            out.write("\t".join([contig, str(pos + 1), ".", ref, alt, ".", ".", ";".join(sorted(info)),
                                 "GT:AD:AF:DP:F1R2:F2R1"] + samples) + "\n")
            labels.write("%s\t%d\t%s\t-\n" % (contig, pos + 1, truth.get((contig, pos), "other")))
    subprocess.run(["bgzip", "-f", plain], check=True)
    subprocess.run(["tabix", "-f", "-p", "vcf", plain + ".gz"], check=True)
    with open(plain + ".gz.stats", "w") as stats:
        stats.write("statistic\tvalue\ncallable\t%d\n" % (sum(fasta.lengths) * 9 // 10))


if __name__ == "__main__":
    main()
