#!/usr/bin/env python3
"""Writes a seeded fixture for the second duplicate-marking pass into DIR:
ref.fa and sim.sam (unsorted; the caller sorts and indexes it). Two
libraries; groups of duplicate pairs and fragments with distinct scores
(no tied best score); near, far and cross-contig pairs; mate-unmapped
pairs; secondary and supplementary records; unique names
instrument:run:flowcell:lane:tile:x:y, the copies of a duplicate group
placed so that clusters of optical duplicates never chain (close copies lie
within 75 pixels of each other, the others 500 or more away; some groups on
tile 40000); no 0x400. --qcfail adds QC-failed duplicates; --damaged gives
wrong 0x8, 0x20 and TLEN to some records (near pairs all face inwards then); --one-library puts every read
group in one library."""
import argparse
import random

CONTIGS = [("chr1", 60000), ("chr2", 40000), ("chr3", 20000)]
LENGTH = 100


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--qcfail", action="store_true")
    ap.add_argument("--damaged", action="store_true")
    ap.add_argument("--one-library", action="store_true")
    ap.add_argument("--seed", type=int, default=65)
    args = ap.parse_args()
    rng = random.Random(args.seed)
    genome = {name: "".join(rng.choice("ACGT") for _ in range(n)) for name, n in CONTIGS}
    with open(args.out + "/ref.fa", "w") as fa:
        for name, _ in CONTIGS:
            fa.write(">%s\n" % name)
            for i in range(0, len(genome[name]), 60):
                fa.write(genome[name][i:i + 60] + "\n")

    records = []
    used = set()
    quality = [15]

    def qname(group=None, copy=0):
        while True:
            if group is None:
                tile, x, y = rng.choice([1101, 1102, 2101]), rng.randint(1000, 1400), rng.randint(1000, 1400)
            else:
                # Tight copies lie within 10 pixels of the centre, middle ones
                # 60 to 65 away (optical at distance 100, not at 30), far ones
                # 500 x (copy + 1) away: linked copies are always all linked.
                tile, cx, cy = group
                place = rng.choice(["tight", "tight", "middle", "far"])
                x, y = cx + rng.randint(0, 10), cy + rng.randint(0, 10)
                if place == "middle":
                    x, y = cx + 60 + rng.randint(0, 5), cy + rng.randint(0, 5)
                elif place == "far":
                    x = cx + 500 * (copy + 1)
            name = "INST:7:FC%d:%d:%d:%d:%d" % (rng.randint(1, 2), rng.randint(1, 4), tile, x, y)
            if name not in used:
                used.add(name)
                return name

    def optical_group():
        return (rng.choice([1101, 1102, 2101, 40000]), rng.randint(1000, 20000), rng.randint(1000, 20000))

    def next_quality():
        # Every read of a group gets its own level: scores never tie.
        quality[0] = quality[0] + 1 if quality[0] < 40 else 15
        return quality[0]

    def add(name, flag, contig, pos, cigar, mate_contig, mate_pos, qual, rg, tlen=0):
        if args.qcfail:
            rg = "g1"  # one library: the tool compared with ignores libraries
        elif args.one_library and rg == "g2":
            rg = "g3"
        records.append(dict(name=name, flag=flag, contig=contig, pos=pos, cigar=cigar, mate_contig=mate_contig,
                            mate_pos=mate_pos, qual=qual, rg=rg, tlen=tlen, mapq=rng.randint(1, 60)))

    def cigar(clip, reverse):
        if not clip:
            return "%dM" % LENGTH
        return "%dM%dS" % (LENGTH - clip, clip) if reverse else "%dS%dM" % (clip, LENGTH - clip)

    def tlen(c1, p1, r1, c2, p2, r2):
        if c1 != c2:
            return 0
        f1 = p1 + LENGTH - 1 if r1 else p1
        f2 = p2 + LENGTH - 1 if r2 else p2
        return f2 - f1 + 1 if f2 > f1 else (f2 - f1 - 1 if f2 < f1 else 0)

    def pair(c1, p1, r1, c2, p2, r2, rg, extra=0, clip1=0, clip2=0, group=None, copy=0):
        name = qname(group, copy)
        q1, q2 = next_quality(), next_quality()
        f1 = 0x1 | 0x40 | (0x10 if r1 else 0) | (0x20 if r2 else 0) | extra
        f2 = 0x1 | 0x80 | (0x10 if r2 else 0) | (0x20 if r1 else 0) | extra
        s1, s2 = (p1 + clip1 if not r1 else p1), (p2 + clip2 if not r2 else p2)
        add(name, f1, c1, s1, cigar(clip1, r1), c2, s2, q1, rg, tlen(c1, s1, r1, c2, s2, r2))
        add(name, f2, c2, s2, cigar(clip2, r2), c1, s1, q2, rg, tlen(c2, s2, r2, c1, s1, r1))
        return name

    def pick(n):
        return rng.randint(200, n - 3000)

    for contig, n in CONTIGS:
        for _ in range(n // 400):
            p1 = pick(n)
            gap = rng.choice([rng.randint(100, 500), rng.randint(100, 500), 599, 600, rng.randint(700, 2500)])
            # Damaged pairs face inwards: there the 5'-to-5' insert size and
            # samtools' agree.
            r1 = rng.random() < 0.5 and not args.damaged
            rg = rng.choice(["g1", "g2"])
            copies = rng.choice([1, 1, 2, 3])
            group = optical_group()
            for k in range(copies):
                # Copies share 5' ends; some differ by soft clips only.
                pair(contig, p1, r1, contig, p1 + gap, not r1, rg if k or rng.random() < 0.8 else "g2",
                     clip1=rng.choice([0, 0, 3]), clip2=rng.choice([0, 0, 2]), group=group, copy=k)
        # Fragments at kept pair ends and among themselves.
        for _ in range(n // 2000):
            p = pick(n)
            rg = rng.choice(["g1", "g2"])
            pair(contig, p, False, contig, p + 300, True, rg)
            for _ in range(rng.randint(1, 3)):
                name = qname()
                q = next_quality()
                add(name, 0x1 | 0x40 | 0x8, contig, p, cigar(0, False), contig, p, q, rg)
                add(name, 0x1 | 0x80 | 0x4, contig, p, "*", contig, p, next_quality(), rg)
            for _ in range(rng.randint(0, 2)):
                add(qname(), 0x10 if rng.random() < 0.5 else 0, contig, p + 1000, cigar(0, False), "*", -1,
                    next_quality(), rg)
    # Cross-contig pairs, some duplicated.
    for _ in range(40):
        (c1, n1), (c2, n2) = rng.sample(CONTIGS, 2)
        p1, p2 = pick(n1), pick(n2)
        r1, r2 = rng.random() < 0.5, rng.random() < 0.5
        rg = rng.choice(["g1", "g2"])
        group = optical_group()
        for k in range(rng.choice([1, 2, 3])):
            pair(c1, p1, r1, c2, p2, r2, rg, group=group, copy=k)
    # Secondary and supplementary records of duplicated pairs.
    for extra in (0x100, 0x800):
        for _ in range(10):
            contig, n = rng.choice(CONTIGS)
            p = pick(n)
            for _ in range(2):
                name = pair(contig, p, False, contig, p + 250, True, "g1")
                add(name, 0x1 | 0x40 | extra, contig, p + 5000 if p + 5100 < n else 10, cigar(0, False), contig, p,
                    next_quality(), "g1")
    if args.qcfail:
        for _ in range(25):
            contig, n = rng.choice(CONTIGS)
            p = pick(n)
            for k in range(3):
                pair(contig, p, False, contig, p + 300, True, "g1", extra=0x200 if k == 2 else 0)
    if args.damaged:
        for r in records:
            # Damage a mate fixer must repair on paired reads: a lost
            # mate-unmapped bit, a flipped mate-reverse bit, a wrong TLEN.
            if not r["flag"] & 0x1:
                continue
            if rng.random() < 0.15 and not r["flag"] & 0x900:
                r["flag"] ^= 0x8 if r["flag"] & 0x8 else 0x20
            if rng.random() < 0.15:
                r["tlen"] = rng.randint(-900, 900)

    with open(args.out + "/sim.sam", "w") as sam:
        sam.write("@HD\tVN:1.6\tSO:unsorted\n")
        for name, n in CONTIGS:
            sam.write("@SQ\tSN:%s\tLN:%d\n" % (name, n))
        sam.write("@RG\tID:g1\tSM:s1\tLB:lib1\tPL:ILLUMINA\n")
        sam.write("@RG\tID:g3\tSM:s1\tLB:lib1\tPL:ILLUMINA\n" if args.one_library else
                  "@RG\tID:g2\tSM:s1\tLB:lib2\tPL:ILLUMINA\n")
        for r in records:
            unmapped = r["flag"] & 0x4
            mate = "=" if r["mate_contig"] == r["contig"] else r["mate_contig"]
            seq = genome[r["contig"]][r["pos"]:r["pos"] + LENGTH]
            seq += "A" * (LENGTH - len(seq))
            sam.write("\t".join([r["name"], str(r["flag"]), r["contig"], str(r["pos"] + 1), str(r["mapq"]),
                                 "*" if unmapped else r["cigar"], mate, str(r["mate_pos"] + 1), str(r["tlen"]), seq,
                                 chr(33 + r["qual"]) * LENGTH, "RG:Z:" + r["rg"]]) + "\n")


if __name__ == "__main__":
    main()
