#!/usr/bin/python3
"""Writes evidence files of N random clip points for the second-stage bench.

    seeded_points.py REF.fa.fai N SEED OUTDIR

OUTDIR gets data.vcf (N clip-evidence lines at random positions of the
indexed contigs, sorted, each with 5 to 12 reads of mapping quality 60 and
60-base anchored and clipped texts, so every point is seeded) and mate.vcf
(the header only); the caller bgzips and indexes them. The texts are random,
so almost no pair joins: the stage compares every pair.
"""
import random
import sys


def main():
    fai, n, seed, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    contigs = [(f.split("\t")[0], int(f.split("\t")[1])) for f in open(fai) if f.strip()]
    rng = random.Random(seed)
    header = "##fileformat=VCFv4.2\n" + "".join("##contig=<ID=%s,length=%d>\n" % c for c in contigs)
    header += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
    points = []
    for _ in range(n):
        index = rng.choices(range(len(contigs)), weights=[length for _, length in contigs])[0]
        points.append((index, rng.randrange(200, contigs[index][1] - 200)))
    points.sort()
    with open(out + "/data.vcf", "w") as data:
        data.write(header)
        for index, pos in points:
            reads = rng.randrange(5, 13)
            ref = "".join(rng.choice("ACGT") for _ in range(60))
            alt = "".join(rng.choice("ACGT") for _ in range(60))
            data.write("%s\t%d\t*\t*\t*\t*\t*\tend=%d;rct=%d;type=%s;ref=%s;alt=%s;tmapq=%d;rd=%d\n" % (
                contigs[index][0], pos, pos + 1, reads, rng.choice("LR"), ref, alt, 60 * reads, 3 * reads))
    with open(out + "/mate.vcf", "w") as mate:
        mate.write(header)
    return 0


if __name__ == "__main__":
    sys.exit(main())
