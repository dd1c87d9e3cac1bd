"""An independent contamination estimate for one BAM: pysam pileups at the
population sites where the sample is "1/1" for the minor allele (base and
mapping quality at least 20, the short-fragment clip, both mates of a pair
counted), numpy for the curves, the trimming, the base-10 weights and the
interval walk.

    contamination_oracle.py line BAM POP_VCF GT_VCF   -> the table line (META)
    contamination_oracle.py errors BAM POP_VCF GT_VCF -> "observed expected":
        the major-allele bases at those sites and the sum of e/3 over all
        their counted bases, e = 10^(-q/10)
    contamination_oracle.py foreign BAM POP_VCF GT_VCF -> the mixture these
        reads carry, in percent: the contaminant's major-allele bases at those
        sites (by the kit's read names) over the sum of 1 - f over all their
        minor and major bases, the expectation the estimate matches
    contamination_oracle.py report BAM BASE_REPORT MPILEUP_TSV -> the base
        report lines that bcftools mpileup's counts do not explain
"""

import bisect
import gzip
import sys

import numpy as np
import pysam
from scipy.special import betainc

POPULATION, MIN_BQ, MIN_MQ, PRECISION, TRIM_FRAC, TRIM_THRESH = "CEU", 20, 20, 0.1, 0.01, 0.95
DROP = 0x4 | 0x100 | 0x200 | 0x400


def data_lines(path):
    with gzip.open(path, "rt") as f:
        for line in f:
            if not line.startswith("#"):
                yield line.rstrip("\n").split("\t")


def population_sites(path):
    sites = {}
    for c in data_lines(path):
        if len(c[3]) != 1 or len(c[4]) != 1:
            continue
        info = c[7]
        at = info.find(POPULATION + "={")
        if at < 0:
            continue
        body = info[at + len(POPULATION) + 2:info.index("}", at)]
        (a, v), (b, _) = [x.split("=") for x in body.split(",")]
        v = float(v)
        sites[(c[0], int(c[1]) - 1)] = (a, b, 1 - v) if v > 0.5 else (b, a, v)
    return sites


def chosen_sites(pop, gt_path):
    chosen = []
    for c in data_lines(gt_path):
        key = (c[0], int(c[1]) - 1)
        if len(c[3]) != 1 or len(c[4]) != 1 or key not in pop:
            continue
        keys, values = c[8].split(":"), c[9].split(":")
        if "GT" in keys and values[keys.index("GT")] == "1/1" and pop[key][1] == c[4]:
            chosen.append((key, pop[key]))
    return chosen


def clip_range(r):
    """The reference range of r left by the short-fragment clip."""
    start, end = r.reference_start, r.reference_end
    t = r.template_length
    if r.is_paired and not r.mate_is_unmapped and r.is_reverse != r.mate_is_reverse and t != 0 and t <= 100:
        if not r.is_reverse and r.next_reference_start + t >= start:
            end = min(end, start + abs(t))
        elif r.is_reverse and end > r.next_reference_start + 1:
            start = max(start, r.next_reference_start)
    return start, end


def base_entry(r, qpos, pos):
    """(read, base, quality, counted, clipped, inside) of read r's base at
    query offset qpos, aligned to pos."""
    b, q = r.query_sequence[qpos], r.query_qualities[qpos]
    start, end = clip_range(r)
    passes = q >= MIN_BQ and r.mapping_quality >= MIN_MQ and b in "ACGT"
    inside = start <= pos < end
    return r, b, q, passes and inside, passes and not inside, inside


def aligned_bases(bam, contig, pos):
    """The base_entry of every read aligning a base at pos: counted when the
    clip keeps it and both qualities pass, clipped when only the clip
    removes it."""
    for r in bam.fetch(contig, pos, pos + 1):
        if r.flag & DROP:
            continue
        for qpos, rpos in r.get_aligned_pairs(matches_only=True):
            if rpos == pos:
                yield base_entry(r, qpos, pos)
                break


ALIGNED, QUERY_ONLY, REFERENCE_ONLY = (0, 7, 8), (1, 4), (2, 3)


def site_entries(bam, sites):
    """(contig, pos) -> aligned_bases at that site as a list, for every site
    of `sites`, from one pass over each contig's reads (in the file's order,
    as a fetch at the site gives them)."""
    by_contig = {}
    for contig, pos in sites:
        by_contig.setdefault(contig, set()).add(pos)
    entries = {key: [] for key in sites}
    for contig, positions in by_contig.items():
        keys = sorted(positions)
        for r in bam.fetch(contig):
            if r.flag & DROP:
                continue
            ref, query = r.reference_start, 0
            for op, n in r.cigartuples:
                if op in ALIGNED:
                    i = bisect.bisect_left(keys, ref)
                    while i < len(keys) and keys[i] < ref + n:
                        entries[(contig, keys[i])].append(base_entry(r, query + keys[i] - ref, keys[i]))
                        i += 1
                    ref += n
                    query += n
                elif op in QUERY_ONLY:
                    query += n
                elif op in REFERENCE_ONLY:
                    ref += n
    return entries


def site_bases(entries):
    """Whether any read puts a base at the site into the pileup, and (base,
    quality) of every counted base there, from the site's entries."""
    out, any_base = [], False
    for _, b, q, counted, _, inside in entries:
        any_base = any_base or inside
        if counted:
            out.append((b, q))
    return any_base, out


def report(bam_path, br_path, mp_path):
    """Base-report lines whose counts differ from mpileup's by more than the
    bases the short-fragment clip removes; the clipped reads go to stderr."""
    bam = pysam.AlignmentFile(bam_path)
    theirs = {}
    for line in open(mp_path):
        chrom, pos, alleles, ad = line.rstrip("\n").split("\t")
        counts = dict.fromkeys("ACGT", 0)
        for allele, n in zip(alleles.split(","), ad.split(",")):
            if allele in counts and n != ".":
                counts[allele] += int(n)
        theirs[(chrom, int(pos))] = counts
    with open(br_path) as f:
        next(f)
        for line in f:
            c = line.rstrip("\n").split("\t")
            key = (c[1], int(c[2]))
            ours = dict(zip("ACGT", map(int, c[11:15])))
            other = theirs.get(key, dict.fromkeys("ACGT", 0))
            if ours == other:
                continue
            clipped = dict.fromkeys("ACGT", 0)
            for r, b, _, _, was_clipped, _ in aligned_bases(bam, key[0], key[1] - 1):
                if was_clipped:
                    clipped[b] += 1
                    sys.stderr.write("%s:%d clipped read %s\n" % (key[0], key[1], r.query_name))
            if any(other[b] - ours[b] != clipped[b] for b in "ACGT"):
                print("%s:%d ours %s mpileup %s clipped %s" % (key[0], key[1], ours, other, clipped))


def estimate(records, n):
    records.sort(key=lambda r: -r[0])  # stable: genomic order among equal p
    limit = int(np.floor(len(records) * TRIM_FRAC))
    trimmed = 0
    while trimmed < limit and records[trimmed][0] >= TRIM_THRESH:
        trimmed += 1
    sums = np.sum([r[1] for r in records[trimmed:]], axis=0)
    m = int(np.argmax(sums))
    w = 10.0 ** (sums - sums[m])
    w /= w.sum()
    if w[m] >= 0.95:
        lo, hi = (m - 1, m) if m > 0 else (0, 1)
    else:
        lo = hi = m
        mass = w[m]
        while mass < 0.95:
            if lo == 0:
                hi += 1
                mass += w[hi]
            elif hi == n - 1 or w[lo] >= w[hi]:
                lo -= 1
                mass += w[lo]
            else:
                hi += 1
                mass += w[hi]
    pct = lambda j: (n - j) * 100.0 / n
    return pct(m), pct(lo) - pct(hi), pct(hi), pct(lo), len(records) - trimmed


def main():
    if sys.argv[1] == "report":
        report(*sys.argv[2:5])
        return
    mode, bam_path, pop_path, gt_path = sys.argv[1:5]
    bam = pysam.AlignmentFile(bam_path)
    chosen = chosen_sites(population_sites(pop_path), gt_path)
    n = int(np.ceil(100 / PRECISION)) + 1
    a = 1 - np.arange(n) / n
    observed = expected = 0.0
    foreign = weight = 0.0
    records = []
    entries = site_entries(bam, [key for key, _ in chosen])
    for key, (major, minor, f) in chosen:
        any_base, bases = site_bases(entries[key])
        if not any_base:
            continue
        if mode == "foreign":
            for r, b, _, counted, _, _ in entries[key]:
                if counted and (b == major or b == minor):
                    weight += 1 - f
                    foreign += b == major and ":contam:" in r.query_name
            continue
        match = sum(1 for b, _ in bases if b == minor)
        mism = sum(1 for b, _ in bases if b == major)
        bins = np.zeros(n)
        for b, q in bases:
            e = 10.0 ** (-q / 10.0)
            expected += e / 3
            if b == minor:
                bins += np.log(a * (e / 3 * (1 - f) + f * (1 - e)) + (1 - a) * (1 - e))
            elif b == major:
                bins += np.log(a * ((1 - e) * (1 - f) + f * e / 3) + (1 - a) * e / 3)
        observed += mism
        records.append((1 - betainc(mism + 1, match + 1, 0.5), bins))
    if mode == "foreign":
        print("%.4f" % (100 * foreign / weight))
        return
    if mode == "errors":
        print("%d %.3f" % (observed, expected))
        return
    c, width, low, high, sites = estimate(records, n)
    print("META\t%s\tn/a\t%3.3f\t%3.3f\t%3.3f\t%3.3f\t%d" % (POPULATION, c, width, low, high, sites))


if __name__ == "__main__":
    main()
