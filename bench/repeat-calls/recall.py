#!/usr/bin/env python3
"""Recall of planted changes, counted the same way for every caller.

Usage: recall.py ref.fa truth.vcf calls.vcf.gz [--min-qual=Q] [--misses]

Every allele of the truth and of the calls is trimmed and left-aligned
against the reference (one rule for all tools; multi-allelic records stay
whole). Only records whose FILTER is PASS or empty count, and with
--min-qual only those whose QUAL is at least Q. A planted change is found
when one call record holding its allele gives the first sample exactly the
truth's copies of that allele and reference for the rest: 1/2 where the
truth is 0/1 is a miss; phasing is ignored. A false call is a counted
record whose genotype holds an allele that was not planted.
Prints "found planted records counted false"; with --misses first one line
per missed change with the counted records holding its allele.
"""
import sys

import pysam

pysam.set_verbosity(0)  # the call files have no index: no warning


def normalise(fasta, chrom, pos, ref, alt):
    """(chrom, 0-based pos, ref, alt) trimmed and left-aligned."""
    ref, alt = ref.upper(), alt.upper()
    while True:
        changed = False
        if ref and alt and ref[-1] == alt[-1]:
            ref, alt = ref[:-1], alt[:-1]
            changed = True
        if (not ref or not alt) and pos > 0:
            base = fasta.fetch(chrom, pos - 1, pos).upper()
            ref, alt, pos = base + ref, base + alt, pos - 1
            changed = True
        if not changed:
            break
    while len(ref) > 1 and len(alt) > 1 and ref[0] == alt[0]:
        ref, alt, pos = ref[1:], alt[1:], pos + 1
    return chrom, pos, ref, alt


SYMBOLIC = ("symbolic",)
MISSING = ("missing",)


def alleles_of(fasta, rec):
    """Normalised key per allele index; None for the reference."""
    keys = [None]
    for alt in rec.alts or ():
        if alt.startswith("<") or alt == "*" or "[" in alt or "]" in alt:
            keys.append(SYMBOLIC)
        else:
            keys.append(normalise(fasta, rec.chrom, rec.pos - 1, rec.ref, alt))
    return keys


def counted(rec, min_qual):
    names = list(rec.filter.keys())
    if names and names != ["PASS"]:
        return False
    return min_qual is None or (rec.qual is not None and rec.qual >= min_qual)


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    misses = "--misses" in sys.argv
    min_qual = next((float(a.split("=", 1)[1]) for a in sys.argv if a.startswith("--min-qual=")), None)
    fasta = pysam.FastaFile(args[0])
    truth = []
    for rec in pysam.VariantFile(args[1]):
        truth.append((alleles_of(fasta, rec)[1], sum(1 for a in rec.samples[0]["GT"] if a == 1), rec))
    planted = set(key for key, _, _ in truth)
    calls = {}  # allele -> [(genotype as allele keys, record text)]
    kept = false = 0
    with pysam.VariantFile(args[2]) as vcf:
        for rec in vcf:
            if not counted(rec, min_qual):
                continue
            kept += 1
            keys = alleles_of(fasta, rec)
            gt = rec.samples[0]["GT"] if rec.samples else ()
            genotype = [MISSING if a is None else keys[a] for a in gt]
            if any(a is not None and a not in planted for a in genotype):
                false += 1
            for key in set(keys[1:]) - {SYMBOLIC}:
                calls.setdefault(key, []).append((genotype, str(rec).rstrip("\n")))
    found = 0
    for key, copies, rec in truth:
        hit = any(len(g) == 2 and g.count(key) == copies and g.count(None) == 2 - copies
                  for g, _ in calls.get(key, []))
        found += hit
        if misses and not hit:
            near = [" ".join(text.split("\t")[i] for i in (1, 3, 4, 5, 9)) for _, text in calls.get(key, [])]
            gt = "/".join(str(a) for a in rec.samples[0]["GT"])
            print("miss %s:%d %s>%s %s | %s" % (rec.chrom, rec.pos, rec.ref, rec.alts[0], gt,
                                                "; ".join(near) or "no record holds the allele"))
    print(found, len(truth), kept, false)


if __name__ == "__main__":
    main()
