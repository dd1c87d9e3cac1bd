#!/usr/bin/python3
"""Scores phased het SNPs against a phased truth VCF (its first sample's GT
"a|b"), the same way for VariantPhaser's VCF and for samtools phase's
output (its M1 lines, per PS).

Usage: phase_score.py TRUTH.vcf.gz [--vcf PHASED.vcf.gz] [--samtools FILE]
                      [--bed BLOCKS.bed] [--ext EXT.vcf.gz] [--only CALLS.vcf.gz]
                      [--contig NAME] [--tagged TAGGED.bam]

One line per scored input:
  NAME snps N phased P fraction F switches S pairs Q switch_error E n50 B blocks K
  [bed_share X] [ext_mismatch M] [phased_indels I]
- switch error: switches between consecutive phased het SNPs of one PS, over
  those pairs;
- phased fraction: truth het SNPs in a PS with at least 2 phased het SNPs,
  over all truth het SNPs;
- N50: in bases, from the first to the last phased het SNP of a PS, over the
  PS with at least 2;
- bed share: the share of the phased het SNPs inside the bed file's phased
  entries (lines without a fourth column, or whose fourth column starts with
  PHASED; the columns are 1-based, so 1 is subtracted);
- ext mismatch: phased records of the VCF without an ext record at their
  position with the same GT and PS;
- phased indels: phased records of the VCF whose REF or ALT is not one base.
With --tagged (reads tagged by PhasedReadFilter on the phased VCF, named
f1-... or f2-... after their haplotype of origin), a line
  tagged ps N reads R agreement_min A agreement_all B
gives, per PS, the share of its tagged reads whose HP follows their origin
(up to orientation): the lowest over the PS with at least 10 reads, and
over all of them.
With --only, the truth het SNPs are those that CALLS.vcf.gz holds as het
SNPs with the same alleles."""
import argparse
import collections
import sys

import pysam


def is_snp(rec):
    return len(rec.ref) == 1 and rec.alts is not None and all(len(a) == 1 for a in rec.alts)


def gt_of(rec):
    s = rec.samples[0]
    return s.get("GT"), s.phased, s.get("PS") if "PS" in rec.format else None


def load_truth(path, contig):
    """{(chrom, pos0): (letter of haplotype 0, letter of haplotype 1)}."""
    truth = {}
    with pysam.VariantFile(path) as vcf:
        for rec in vcf:
            if contig and rec.chrom != contig:
                continue
            gt, _, _ = gt_of(rec)
            if not is_snp(rec) or gt is None or None in gt or gt[0] == gt[1]:
                continue
            alleles = (rec.ref,) + rec.alts
            truth[(rec.chrom, rec.pos - 1)] = (alleles[gt[0]], alleles[gt[1]])
    return truth


def restrict(truth, path):
    keep = {}
    with pysam.VariantFile(path) as vcf:
        for rec in vcf:
            key = (rec.chrom, rec.pos - 1)
            gt, _, _ = gt_of(rec)
            if key not in truth or not is_snp(rec) or gt is None or None in gt or gt[0] == gt[1]:
                continue
            alleles = (rec.ref,) + rec.alts
            if {alleles[gt[0]], alleles[gt[1]]} == set(truth[key]):
                keep[key] = truth[key]
    return keep


def orientation(truth, key, h0, h1):
    """0 when h0 is the truth's haplotype 0, 1 when it is haplotype 1, None otherwise."""
    t = truth.get(key)
    if t is None:
        return None
    if (h0, h1) == t:
        return 0
    if (h1, h0) == t:
        return 1
    return None


def from_vcf(path, truth, contig):
    """{(chrom, ps): [(pos0, orientation)]}, phased indels, phased records."""
    sets = collections.defaultdict(list)
    indels = 0
    phased = []
    with pysam.VariantFile(path) as vcf:
        for rec in vcf:
            if contig and rec.chrom != contig:
                continue
            gt, is_phased, ps = gt_of(rec)
            if not is_phased or gt is None or None in gt or ps is None:
                continue
            phased.append((rec.chrom, rec.pos - 1, tuple(gt), ps))
            if not is_snp(rec):
                indels += 1
                continue
            alleles = (rec.ref,) + rec.alts
            o = orientation(truth, (rec.chrom, rec.pos - 1), alleles[gt[0]], alleles[gt[1]])
            if o is not None:
                sets[(rec.chrom, ps)].append((rec.pos - 1, o))
    return sets, indels, phased


def from_samtools(path, truth, contig):
    sets = collections.defaultdict(list)
    with open(path) as f:
        for line in f:
            c = line.rstrip("\n").split("\t")
            if c[0] != "M1" or (contig and c[1] != contig):
                continue
            key = (c[1], int(c[3]) - 1)
            o = orientation(truth, key, c[4], c[5])
            if o is not None:
                sets[(c[1], int(c[2]))].append((key[1], o))
    return sets


def tag_agreement(path, contig):
    counts = collections.defaultdict(collections.Counter)
    with pysam.AlignmentFile(path) as bam:
        for r in bam:
            if contig and r.reference_name != contig:
                continue
            if not r.has_tag("PS") or not r.has_tag("HP") or r.query_name[:3] not in ("f1-", "f2-"):
                continue
            counts[r.get_tag("PS")][(r.query_name[:2], r.get_tag("HP"))] += 1
    agree = total = 0
    lowest = 1.0
    for c in counts.values():
        n = sum(c.values())
        best = max(c[("f1", 1)] + c[("f2", 2)], c[("f1", 2)] + c[("f2", 1)])
        agree += best
        total += n
        if n >= 10:
            lowest = min(lowest, best / n)
    return "tagged ps %d reads %d agreement_min %.4f agreement_all %.4f" % (
        len(counts), total, lowest, agree / total if total else 0.0)


def n50(lengths):
    total, run = sum(lengths), 0
    for n in sorted(lengths, reverse=True):
        run += n
        if 2 * run >= total:
            return n
    return 0


def bed_share(path, sets):
    entries = collections.defaultdict(list)
    with open(path) as f:
        for line in f:
            c = line.rstrip("\n").split("\t")
            if len(c) < 3 or (len(c) > 3 and not c[3].startswith("PHASED")):
                continue
            entries[c[0]].append((int(c[1]) - 1, int(c[2]) - 1))
    inside = total = 0
    for (chrom, _), snps in sets.items():
        spans = entries[chrom]
        for pos, _ in snps:
            total += 1
            inside += any(s <= pos < e for s, e in spans)
    return inside / total if total else 0.0


def ext_mismatch(path, phased):
    ext = {}
    with pysam.VariantFile(path) as vcf:
        for rec in vcf:
            gt, _, ps = gt_of(rec)
            ext[(rec.chrom, rec.pos - 1)] = (tuple(gt) if gt else None, ps)
    return sum(1 for chrom, pos, gt, ps in phased if ext.get((chrom, pos)) != (gt, ps))


def score(name, sets, truth):
    phased = switches = pairs = 0
    lengths = []
    for snps in sets.values():
        snps.sort()
        if len(snps) < 2:
            continue
        phased += len(snps)
        lengths.append(snps[-1][0] - snps[0][0] + 1)
        for (_, a), (_, b) in zip(snps, snps[1:]):
            pairs += 1
            switches += a != b
    return ("%s snps %d phased %d fraction %.4f switches %d pairs %d switch_error %.4f n50 %d blocks %d" %
            (name, len(truth), phased, phased / len(truth) if truth else 0.0, switches, pairs,
             switches / pairs if pairs else 0.0, n50(lengths), len(lengths)))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("truth")
    p.add_argument("--vcf")
    p.add_argument("--samtools")
    p.add_argument("--bed")
    p.add_argument("--ext")
    p.add_argument("--only")
    p.add_argument("--contig")
    p.add_argument("--tagged")
    a = p.parse_args()
    truth = load_truth(a.truth, a.contig)
    if a.only:
        truth = restrict(truth, a.only)
    if a.vcf:
        sets, indels, phased = from_vcf(a.vcf, truth, a.contig)
        line = score("VariantPhaser", sets, truth)
        if a.bed:
            line += " bed_share %.4f" % bed_share(a.bed, sets)
        if a.ext:
            line += " ext_mismatch %d" % ext_mismatch(a.ext, phased)
        print(line + " phased_indels %d" % indels)
    if a.samtools:
        print(score("samtools_phase", from_samtools(a.samtools, truth, a.contig), truth))
    if a.tagged:
        print(tag_agreement(a.tagged, a.contig))
    return 0


if __name__ == "__main__":
    sys.exit(main())
