#!/usr/bin/python3
"""Seeded amplicon data for the primer tests and the bench script.

simulate DIR [PAIRS] [spread]: writes DIR/ref.fa, DIR/amp.bed (the amplicon
table), DIR/primers.bed (its primers as BED rows) and DIR/r1.fq, DIR/r2.fq:
~50 non-overlapping 250-base amplicons with 20-25-base primers and PAIRS read
pairs (default 8) per amplicon, each read over the whole amplicon. The
amplicons are packed 100-200 bases apart on one contig, or with "spread" one
every ~100 kb over five contigs of 1 Mb, as a panel spreads over genes. A quarter
of the pairs differ from the reference: at the start of the left primer,
which the aligner clips within the tolerance, or in the insert next to a
primer (every other base of 19), which it clips with the primer beyond the tolerance (found again by
the rescue alignment).

tags IN OUT: copies IN to OUT, giving every third record BI, BD and OQ texts
of one character per base.

compare OURS THEIRS LEFT_OUT: prints one line per record (by name and read
number) that both tools clipped whose start or CIGAR differ, ignoring the
names listed in LEFT_OUT (one "name/1" or "name/2" per line).
"""
import random
import sys


def revcomp(s):
    return s[::-1].translate(str.maketrans("ACGT", "TGCA"))


def mutate(base, rng):
    return rng.choice([b for b in "ACGT" if b != base])


def simulate(folder, pairs, spread=False):
    rng = random.Random(63)
    amplicons = []  # (contig, start, left primer length, right primer length)
    if spread:
        for i in range(50):
            start = 50000 + (i % 10) * 100000 + rng.randint(0, 1000)
            amplicons.append(("chr%d" % (i // 10 + 1), start, rng.randint(20, 25), rng.randint(20, 25)))
        lengths = [("chr%d" % (c + 1), 1000000) for c in range(5)]
    else:
        pos = 300
        for _ in range(50):
            amplicons.append(("chr1", pos, rng.randint(20, 25), rng.randint(20, 25)))
            pos += 250 + rng.randint(100, 200)
        lengths = [("chr1", pos + 300)]
    genomes = {}
    with open(folder + "/ref.fa", "w") as out:
        for name, length in lengths:
            genome = "".join(rng.choice("ACGT") for _ in range(length))
            genomes[name] = genome
            out.write(">%s\n" % name)
            for i in range(0, len(genome), 60):
                out.write(genome[i:i + 60] + "\n")
    with open(folder + "/amp.bed", "w") as table, open(folder + "/primers.bed", "w") as primers:
        for i, (contig, start, left, right) in enumerate(amplicons):
            end = start + 250
            table.write("%s\t%d\t%d\tamp%d\t0\t+\t%d\t%d\n" % (contig, start, end, i, start + left, end - right))
            primers.write("%s\t%d\t%d\tamp%d_L\t0\t+\n" % (contig, start, start + left, i))
            primers.write("%s\t%d\t%d\tamp%d_R\t0\t-\n" % (contig, end - right, end, i))
    with open(folder + "/r1.fq", "w") as r1, open(folder + "/r2.fq", "w") as r2:
        for i, (contig, start, left, right) in enumerate(amplicons):
            for j in range(pairs):
                seq = list(genomes[contig][start:start + 250])
                kind = rng.random()
                # Every other one of 19 insert bases next to a primer differs:
                # the aligner clips them with the primer, beyond the
                # tolerance, and the rescue alignment finds the primer inside
                # the clip.
                if kind < 0.06:
                    for k in range(left, left + 19, 2):
                        seq[k] = mutate(seq[k], rng)
                elif kind < 0.12:
                    for k in range(250 - right - 19, 250 - right, 2):
                        seq[k] = mutate(seq[k], rng)
                elif kind < 0.25:  # close to the left end: within the tolerance
                    for k in (0, 2):
                        seq[k] = mutate(seq[k], rng)
                for k in range(len(seq)):
                    if rng.random() < 0.002:
                        seq[k] = mutate(seq[k], rng)
                fragment = "".join(seq)
                name = "amp%d_%d" % (i, j)
                qual = "".join(rng.choice("?@ABCDEFGHI") for _ in range(250))
                r1.write("@%s\n%s\n+\n%s\n" % (name, fragment, qual))
                r2.write("@%s\n%s\n+\n%s\n" % (name, revcomp(fragment), qual[::-1]))


def add_tags(path_in, path_out):
    import pysam
    with pysam.AlignmentFile(path_in, "rb") as bam_in:
        with pysam.AlignmentFile(path_out, "wb", template=bam_in) as bam_out:
            for n, read in enumerate(bam_in):
                if n % 3 == 0 and read.query_sequence:
                    length = len(read.query_sequence)
                    read.set_tag("BI", "".join(chr(33 + 20 + k % 30) for k in range(length)), "Z")
                    read.set_tag("BD", "".join(chr(33 + 25 + k % 20) for k in range(length)), "Z")
                    read.set_tag("OQ", "".join(chr(33 + q) for q in read.query_qualities), "Z")
                bam_out.write(read)


def key(read):
    return read.query_name + ("/1" if read.is_read1 else "/2")


def compare(ours, theirs, left_out_path):
    import pysam
    left_out = set(line.strip() for line in open(left_out_path) if line.strip())
    clipped = {}
    with pysam.AlignmentFile(theirs, "rb") as bam:
        for read in bam:
            if read.is_unmapped or read.is_secondary or read.is_supplementary:
                continue
            clipped[key(read)] = (read.reference_start, read.cigarstring)
    compared = 0
    with pysam.AlignmentFile(ours, "rb") as bam:
        for read in bam:
            k = key(read)
            if read.is_unmapped or k in left_out or not read.has_tag("ZA") or k not in clipped:
                continue
            compared += 1
            if clipped[k] != (read.reference_start, read.cigarstring):
                print("%s ours %d %s theirs %d %s" % (k, read.reference_start, read.cigarstring, clipped[k][0],
                                                     clipped[k][1]))
    print("compared %d" % compared)


if __name__ == "__main__":
    if sys.argv[1] == "simulate":
        simulate(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 8,
                 len(sys.argv) > 4 and sys.argv[4] == "spread")
    elif sys.argv[1] == "tags":
        add_tags(sys.argv[2], sys.argv[3])
    else:
        compare(sys.argv[2], sys.argv[3], sys.argv[4])
