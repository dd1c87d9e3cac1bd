#!/usr/bin/python3
"""The heterozygous sites of a TNcnv run against bcftools' counts.

    het_sites_check.py PILEUP NORMAL_HET TUMOR_HET [--min-reads N] [--p-thresh P]

PILEUP holds `bcftools query -f '%CHROM\\t%POS\\t%REF\\t%ALT\\t%INFO/INDEL[\\t%AD]\\n'`
lines of `bcftools mpileup -a AD` over the normal, then the tumor. The
normal's het test (depth of A/C/G/T reads at least N, not a single letter,
two-sided binomial p-value of the minor count above P) is applied to the
normal's AD; REF is AD[0] and ALT the other A/C/G/T alleles' sum. Prints
every site where the files and the script differ and exits 1 when any does.
"""
import argparse
import math
import sys


def binomial_cdf(k, n):
    return sum(math.comb(n, i) for i in range(k + 1)) / 2.0 ** n


def counts(ref, alts, ad):
    values = [int(v) if v != "." else 0 for v in ad.split(",")]
    alleles = [ref] + alts
    letters = [v for a, v in zip(alleles, values) if a in ("A", "C", "G", "T")]
    other = sum(v for a, v in zip(alleles, values) if a not in ("A", "C", "G", "T"))
    return values[0], sum(letters), max(letters + [other]), other


def read_het(path, header):
    rows = {}
    with open(path) as f:
        lines = f.read().splitlines()
    if header:
        if not lines or lines[0] != "CONTIG\tPOSITION\tREF_COUNT\tALT_COUNT":
            sys.exit("%s: no header line" % path)
        lines = lines[1:]
    for line in lines:
        c, p, r, a = line.split("\t")
        rows[(c, int(p))] = (int(r), int(a))
    return rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("pileup")
    parser.add_argument("normal")
    parser.add_argument("tumor")
    parser.add_argument("--min-reads", type=int, default=15)
    parser.add_argument("--p-thresh", type=float, default=0.05)
    args = parser.parse_args()
    normal, tumor = {}, {}
    with open(args.pileup) as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            contig, pos, ref, alt, indel = fields[:5]
            if indel not in (".", "0") or ref not in ("A", "C", "G", "T"):
                continue
            alts = alt.split(",")
            nref, ndepth, ntop, nother = counts(ref, alts, fields[5])
            if ndepth + nother < args.min_reads or nother > ndepth or ntop == 0 or ntop == ndepth:
                continue
            if not 2.0 * binomial_cdf(ndepth - ntop, ndepth) > args.p_thresh:
                continue
            key = (contig, int(pos))
            normal[key] = (nref, ndepth - nref)
            tref, tdepth, _, tother = counts(ref, alts, fields[6])
            if tdepth + tother >= args.min_reads:
                tumor[key] = (tref, tdepth - tref)
    faults = 0
    for name, expected, found in (("normal", normal, read_het(args.normal, True)),
                                  ("tumor", tumor, read_het(args.tumor, False))):
        for key in sorted(set(expected) | set(found)):
            if expected.get(key) != found.get(key):
                faults += 1
                print("%s %s:%d bcftools %s, TNcnv %s" % (name, key[0], key[1], expected.get(key), found.get(key)))
        print("%s: %d sites" % (name, len(found)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
