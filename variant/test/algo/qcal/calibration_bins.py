#!/usr/bin/env python3
"""Bases of BAM files binned by base quality, with their errors.

Errors are mismatches against ref.fa (known.vcf.gz sites left out), counted on
the aligned bases of mapped primary reads. Prints one line per file and
quality: "path quality bases errors".

usage: calibration_bins.py BAM...   (run in the simulation directory)
"""
import collections
import gzip
import sys

import pysam


def main():
    ref = pysam.FastaFile("ref.fa")
    contigs = {name: ref.fetch(name) for name in ref.references}
    known = collections.defaultdict(set)
    with gzip.open("known.vcf.gz", "rt") as vcf:
        for line in vcf:
            if not line.startswith("#"):
                fields = line.split("\t", 2)
                known[fields[0]].add(int(fields[1]) - 1)
    for path in sys.argv[1:]:
        bases = collections.Counter()
        errors = collections.Counter()
        for read in pysam.AlignmentFile(path):
            if read.is_unmapped or read.is_secondary or read.is_supplementary:
                continue
            seq = read.query_sequence
            quals = read.query_qualities
            contig = contigs[read.reference_name]
            skip = known[read.reference_name]
            for q, r in read.get_aligned_pairs(matches_only=True):
                if r in skip:
                    continue
                quality = quals[q]
                bases[quality] += 1
                if seq[q] != contig[r]:
                    errors[quality] += 1
        for quality in sorted(bases):
            print(path, quality, bases[quality], errors[quality])


if __name__ == "__main__":
    main()
