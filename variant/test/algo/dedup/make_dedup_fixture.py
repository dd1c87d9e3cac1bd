#!/usr/bin/env python3
"""Writes a seeded fixture for the duplicate-marking tests into DIR:
ref.fa (+ .fai) and sim.sam, unsorted SAM text; the caller sorts and
indexes it with samtools. Pairs near, far (599, 600 and more apart) and
across contigs, duplicate groups sharing 5' ends, mate-unmapped pairs,
secondary, supplementary and QC-failed records, reads running past the end
of their contig, 5' soft clips on both strands and a read whose unclipped
start is negative."""
import random
import sys

SEED = 64
CONTIGS = [("chr1", 60000), ("chr2", 40000), ("chr3", 20000)]
LENGTH = 100


def main(out):
    rng = random.Random(SEED)
    genome = {name: "".join(rng.choice("ACGT") for _ in range(n)) for name, n in CONTIGS}
    with open(out + "/ref.fa", "w") as fa:
        for name, _ in CONTIGS:
            fa.write(">%s\n" % name)
            seq = genome[name]
            for i in range(0, len(seq), 60):
                fa.write(seq[i:i + 60] + "\n")

    records = []
    counter = [0]

    def qname():
        counter[0] += 1
        return "r%05d" % counter[0]

    def quals(n):
        return "".join(chr(33 + rng.randint(2, 40)) for _ in range(n))

    def bases(contig, pos, n):
        seq = genome[contig][max(pos, 0):pos + n]
        return seq + "".join(rng.choice("ACGT") for _ in range(n - len(seq)))

    def cigar_for(clip, reverse, span):
        if not clip:
            return "%dM" % span
        return "%dM%dS" % (span, clip) if reverse else "%dS%dM" % (clip, span)

    def add(name, flag, contig, pos, cigar, mate_contig, mate_pos, mapq=None, tlen=0):
        records.append(dict(name=name, flag=flag, contig=contig, pos=pos, cigar=cigar, mate_contig=mate_contig,
                            mate_pos=mate_pos, mapq=rng.randint(0, 60) if mapq is None else mapq, tlen=tlen))

    def pair(c1, p1, r1, c2, p2, r2, clip1=0, clip2=0, extra1=0, extra2=0, name=None):
        name = name or qname()
        f1 = 0x1 | 0x40 | (0x10 if r1 else 0) | (0x20 if r2 else 0) | extra1
        f2 = 0x1 | 0x80 | (0x10 if r2 else 0) | (0x20 if r1 else 0) | extra2
        add(name, f1, c1, p1, cigar_for(clip1, r1, LENGTH - clip1), c2, p2)
        add(name, f2, c2, p2, cigar_for(clip2, r2, LENGTH - clip2), c1, p1)
        return name

    for contig, n in CONTIGS:
        for _ in range(n // 150):
            p1 = rng.randint(0, n - 1200)
            gap = rng.choice([rng.randint(50, 500)] * 4 + [599, 600, 601, rng.randint(600, 900)])
            p2 = min(p1 + gap, n - LENGTH)
            clip1 = rng.choice([0, 0, 0, 3, 7])
            clip2 = rng.choice([0, 0, 0, 2, 5])
            r1 = rng.random() < 0.5
            pair(contig, p1, r1, contig, p2, not r1 if rng.random() < 0.9 else r1, clip1, clip2)
            # Duplicates of far pairs: same 5' ends, other names.
            if gap >= 599 and rng.random() < 0.5:
                for _ in range(rng.randint(1, 3)):
                    pair(contig, p1, r1, contig, p2, not r1, clip1, clip2)
            # A copy shifted so its aligned start differs but the 5' end is
            # the same (only with clip on do they share the key).
            if gap >= 600 and clip1 and not r1 and p1 >= 2 and rng.random() < 0.5:
                pair(contig, p1 - 2, r1, contig, p2, not r1, clip1 - 2 if clip1 > 2 else 0, clip2)
    # Pairs across contigs, some sharing ends.
    for _ in range(60):
        (c1, n1), (c2, n2) = rng.sample(CONTIGS, 2)
        p1, p2 = rng.randint(0, n1 - LENGTH), rng.randint(0, n2 - LENGTH)
        r1, r2 = rng.random() < 0.5, rng.random() < 0.5
        for _ in range(rng.choice([1, 1, 2, 3])):
            pair(c1, p1, r1, c2, p2, r2)
    # Mate-unmapped pairs: the unmapped read sits at its mate's place.
    for _ in range(30):
        contig, n = rng.choice(CONTIGS)
        p = rng.randint(0, n - LENGTH)
        name = qname()
        add(name, 0x1 | 0x40 | 0x8, contig, p, "%dM" % LENGTH, contig, p)
        add(name, 0x1 | 0x80 | 0x4, contig, p, "*", contig, p, mapq=0)
    # Far pairs with secondary, supplementary or QC-failed records.
    for extra in [0x100, 0x800, 0x200, 0x200]:
        for _ in range(8):
            contig, n = rng.choice(CONTIGS)
            p1 = rng.randint(0, n - 3000)
            p2 = p1 + rng.randint(1000, 2000)
            for _ in range(2):
                pair(contig, p1, False, contig, p2, True, extra1=extra, extra2=extra if extra == 0x200 else 0)
    # Reads running past the end of their contig, with far mates.
    for contig, n in CONTIGS:
        for _ in range(2):
            pair(contig, n - 40, False, contig, n - 2000, True)
    # Negative unclipped starts: 5 clipped bases before position 2.
    for _ in range(2):
        pair("chr1", 2, False, "chr1", 3000, True, clip1=5)

    with open(out + "/sim.sam", "w") as sam:
        sam.write("@HD\tVN:1.6\tSO:unsorted\n")
        for name, n in CONTIGS:
            sam.write("@SQ\tSN:%s\tLN:%d\n" % (name, n))
        sam.write("@RG\tID:g1\tSM:s1\tLB:lib1\tPL:ILLUMINA\n")
        for r in records:
            unmapped = r["flag"] & 0x4
            n = LENGTH
            seq = bases(r["contig"], r["pos"], n)
            mate = "=" if r["mate_contig"] == r["contig"] else r["mate_contig"]
            sam.write("\t".join([r["name"], str(r["flag"]), r["contig"], str(r["pos"] + 1), str(r["mapq"]),
                                 "*" if unmapped else r["cigar"], mate, str(r["mate_pos"] + 1), str(r["tlen"]),
                                 seq, quals(n), "RG:Z:g1"]) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
