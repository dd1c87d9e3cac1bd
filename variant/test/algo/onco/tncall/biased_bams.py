#!/usr/bin/python3
"""Hand-made tumor and normal BAMs with one somatic SNV whose ALT reads are
biased, for DEzarizuzazo's strand and read-position filters.

usage: biased_bams.py OUTDIR MODE

MODE "reverse": the ALT (at POS 1001 of chr1) only on reverse reads (half
of them); "ends": the ALT only on forward reads that start 8 bases before
it. Writes ref.fa (+ .fai), tumor.bam and normal.bam (+ .bai), samples
tumor and normal; reads of 100 bases, quality 30, mapping quality 60,
seeded. Exit 77 without pysam.
"""

import os
import random
import sys

try:
    import pysam
except ImportError:
    sys.exit(77)

LENGTH = 2000
SITE = 1000  # 0-based
READ = 100


def main():
    outdir, mode = sys.argv[1], sys.argv[2]
    rng = random.Random(11)
    ref = "".join(rng.choice("ACGT") for _ in range(LENGTH))
    alt_base = "A" if ref[SITE] != "A" else "C"
    with open(os.path.join(outdir, "ref.fa"), "w") as f:
        f.write(">chr1\n")
        for i in range(0, LENGTH, 60):
            f.write(ref[i:i + 60] + "\n")
    pysam.faidx(os.path.join(outdir, "ref.fa"))
    for sample in ("tumor", "normal"):
        header = {"HD": {"VN": "1.6", "SO": "coordinate"}, "SQ": [{"SN": "chr1", "LN": LENGTH}],
                  "RG": [{"ID": sample, "SM": sample, "PL": "ILLUMINA"}]}
        reads = []
        n = 0
        for start in range(SITE - 400, SITE + 300, 2 if sample == "tumor" else 4):
            for reverse in (False, True):
                bases = list(ref[start:start + READ])
                covers = start <= SITE < start + READ
                alt = False
                if sample == "tumor" and covers:
                    if mode == "reverse":
                        alt = reverse and rng.random() < 0.5
                    else:
                        alt = not reverse and start == SITE - 8
                if alt:
                    bases[SITE - start] = alt_base
                reads.append((start, reverse, "".join(bases), n))
                n += 1
        if sample == "tumor" and mode == "ends":
            # More forward reads starting 8 bases before the site, all with the ALT.
            for k in range(12):
                bases = list(ref[SITE - 8:SITE - 8 + READ])
                bases[8] = alt_base
                reads.append((SITE - 8, False, "".join(bases), n))
                n += 1
        reads.sort()
        path = os.path.join(outdir, sample + ".bam")
        with pysam.AlignmentFile(path, "wb", header=header) as out:
            for start, reverse, bases, i in reads:
                a = pysam.AlignedSegment(out.header)
                a.query_name = "%s%d" % (sample, i)
                a.flag = 16 if reverse else 0
                a.reference_id = 0
                a.reference_start = start
                a.mapping_quality = 60
                a.cigarstring = "%dM" % READ
                a.query_sequence = bases
                a.query_qualities = pysam.qualitystring_to_array("?" * READ)
                a.set_tag("RG", sample)
                out.write(a)
        pysam.index(path)


if __name__ == "__main__":
    main()
