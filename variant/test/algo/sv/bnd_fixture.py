#!/usr/bin/python3
"""Single-breakend call sets with planted junctions, for the breakend pairing.

    bnd_fixture.py [--seed N] [--junctions N] [--records N] OUTDIR

Writes OUTDIR/ref.fa (+ .fai), OUTDIR/bnd.vcf.gz (+ .tbi) and
OUTDIR/expected.tsv. Every planted junction (deletions, duplications,
inversions and translocations; 0-25 inserted bases or 1-8 bases shared by
both sides; CIGARs with clips and small deletions near the breakpoint) is
written as two single-breakend records with BNDHAP and AD, as a germline
caller writes them. Decoys: a junction whose one side is a poly-A clip, one
whose one side has support 1, a pair that only rejoins neighbouring
reference bases. A few SNV records (or, with --records, enough to reach that
many records) stand between them. One junction side is the second ALT of its
record.

expected.tsv has one row per ALT allele of every record: CHROM, POS, allele
index, the ALT the pairing writes, BNDOVL and CIPOS ("." for none). A record
whose rows all have BNDOVL "." must come out unchanged. The values follow
from the construction: the mate's position past the shared bases, the
inserted bases next to the own reference base, the overlap of the two
haplotypes on the joined sequence.
"""
import argparse
import os
import random
import sys

import pysam

COMP = str.maketrans("ACGT", "TGCA")
REF_SIDE = (60, 100)  # own reference bases in a haplotype
MATE_CLIP = (14, 30)  # mate bases in a clip


def rc(s):
    return s.translate(COMP)[::-1]


class Side:
    """One breakend: contig, 0-based pos, orient (1: reference to the left)."""

    def __init__(self, contig, pos, orient):
        self.contig, self.pos, self.orient = contig, pos, orient
        self.deletion = None  # (bases before it, deleted bases) on the away path

    def coords(self, length):
        """Reference coordinates of the first `length` own-side haplotype
        bases, read away from the breakpoint."""
        step = -1 if self.orient == 1 else 1
        out, at = [], self.pos
        while len(out) < length:
            if self.deletion and len(out) == self.deletion[0]:
                at += step * self.deletion[1]
            out.append(at)
            at += step
        return out

    def cigar(self, clip, length):
        ops = [(length, "M")]
        if self.deletion:
            before, deleted = self.deletion
            ops = [(before, "M"), (deleted, "D"), (length - before, "M")]
        if self.orient == 1:
            ops = ops[::-1] + ([(clip, "S")] if clip else [])
        else:
            ops = ([(clip, "S")] if clip else []) + ops
        return "".join("%d%s" % op for op in ops)


class Genome:
    def __init__(self, rng, contigs):
        self.rng = rng
        self.seq = {}
        for name, length in contigs:
            self.seq[name] = bytearray(rng.randbytes(length).translate(bytes(b"ACGT"[i % 4] for i in range(256))))

    def base(self, contig, pos):
        return chr(self.seq[contig][pos])

    def away(self, side, coords):
        """The own-side bases at `coords`, in haplotype orientation."""
        s = "".join(self.base(side.contig, c) for c in coords)
        return rc(s)[::-1] if side.orient == 1 else s

    def put(self, side, coords, bases):
        for c, b in zip(coords, bases):
            self.seq[side.contig][c] = ord(b.translate(COMP) if side.orient == 1 else b)


def breakend_record(genome, side, clip, own, cigar, ad, rid):
    """The VCF columns of one breakend whose haplotype is clip + own."""
    ref = genome.base(side.contig, side.pos)
    if side.orient == 1:
        alt = ref + rc(clip) + "."
        h = rc(own)
    else:
        alt = "." + clip + ref
        h = own
    return {"contig": side.contig, "pos": side.pos, "id": rid, "ref": ref, "alts": [alt],
            "bndhap": [h + "|" + cigar], "ad": [30, ad]}


def plant(genome, rng, a, b, inserted, shared, clip_a, clip_b, rid, ad=(12, 12)):
    """Plants the junction of sides a and b (joined sequence: a's side toward
    the junction, the inserted bases, b's side away from it) and returns its
    two records and their expected values."""
    len_a = rng.randint(*REF_SIDE)
    len_b = rng.randint(*REF_SIDE)
    coords_a = a.coords(len_a)
    coords_b = b.coords(len_b)
    own_a = genome.away(a, coords_a)
    if shared:
        # b's first bases repeat the last bases of a's side before the junction.
        genome.put(b, coords_b[:shared], rc(own_a[:shared]))
    own_b = genome.away(b, coords_b)
    joined = rc(own_a) + inserted + own_b[shared:]
    start_b = len_a + len(inserted) - shared  # where own_b starts in joined
    x_a = rc(joined[len_a:len_a + clip_a])
    x_b = joined[start_b - clip_b:start_b]
    hap_a = (0, len_a + clip_a)
    hap_b = (start_b - clip_b, start_b + len_b)
    overlap = max(0, min(hap_a[1], hap_b[1]) - max(hap_a[0], hap_b[0]))
    records = [breakend_record(genome, a, x_a, own_a, a.cigar(clip_a, len_a), ad[0], rid + "a"),
               breakend_record(genome, b, x_b, own_b, b.cigar(clip_b, len_b), ad[1], rid + "b")]

    def mate_alt(side, mate, mate_coords, strand_forward):
        pos = mate_coords[shared] if shared else mate.pos
        bracket = "[" if mate.orient == 0 else "]"
        text = "%s%s:%d%s" % (bracket, mate.contig, pos + 1, bracket)
        ins = inserted if strand_forward else rc(inserted)
        base = genome.base(side.contig, side.pos)
        return base + ins + text if side.orient == 1 else text + ins + base

    def cipos(coords):
        if not shared:
            return "."
        offset = coords[shared] - coords[0]
        return "%d,%d" % (min(0, offset), max(0, offset))

    # a reads forward in the joined orientation when its reference is to the
    # left; b when its reference is to the right.
    records[0]["expected"] = [(mate_alt(a, b, coords_b, a.orient == 1), overlap, cipos(coords_a))]
    records[1]["expected"] = [(mate_alt(b, a, coords_a, b.orient == 0), overlap, cipos(coords_b))]
    return records


def unchanged(record):
    record["expected"] = [(alt, ".", ".") for alt in record["alts"]]
    return record


def build(seed, junctions, filler_records):
    rng = random.Random(seed)
    slots_needed = 2 * junctions + 16
    small = slots_needed < 200
    contig_length = 50000 if small else 10_000_000
    spacing = 700 if small else 400  # bases between breakend slots
    per_contig = contig_length // spacing - 2
    count = max(3, -(-slots_needed // per_contig))
    contigs = [("c%d" % (i + 1), contig_length) for i in range(count)]
    genome = Genome(rng, contigs)
    slots = [(name, spacing * (k + 1) + rng.randint(-100, 100)) for name, _ in contigs for k in range(per_contig)]
    rng.shuffle(slots)
    slots = slots[:slots_needed]

    def pair(kind):
        """Two slots and orientations of a junction of `kind`."""
        c1, p1 = slots.pop()
        for k in range(len(slots) - 1, -1, -1):
            if (slots[k][0] != c1) == (kind == "TRA"):
                c2, p2 = slots.pop(k)
                break
        else:
            raise SystemExit("bnd_fixture: no slot left for a %s junction" % kind)
        if (c1, p1) > (c2, p2):
            c1, p1, c2, p2 = c2, p2, c1, p1
        orient = {"DEL": (1, 0), "DUP": (0, 1), "INV": rng.choice([(1, 1), (0, 0)]),
                  "TRA": (rng.randint(0, 1), rng.randint(0, 1))}[kind]
        return [Side(c1, p1, orient[0]), Side(c2, p2, orient[1])]

    def random_bases(n):
        return "".join(rng.choice("ACGT") for _ in range(n))

    records = []
    kinds = ["DEL", "DUP", "INV", "TRA"]
    for j in range(junctions):
        kind = kinds[j % 4] if count > 1 else rng.choice(kinds[:3])
        a, b = pair(kind)
        shared = rng.randint(1, 8) if j % 3 == 1 else 0
        inserted = "" if shared else random_bases(rng.randint(0, 25) if j % 3 == 2 else rng.randint(0, 3))
        if j % 5 == 3:
            # a deletion of the sample just past the breakpoint, inside the shared bases' reach
            a.deletion = (rng.randint(1, 6), rng.randint(1, 4))
        if j % 7 == 4:
            b.deletion = (rng.randint(2, 40), rng.randint(1, 10))
        clip_a = len(inserted) + rng.randint(*MATE_CLIP)
        clip_b = len(inserted) + rng.randint(*MATE_CLIP)
        if j % 13 == 8 and not shared:
            # a's allele without clip bases ("A.", CIGAR "100M"): b's clip spans the junction
            inserted, clip_a, clip_b = "", 0, rng.randint(24, 30)
        elif j % 11 == 6 and len(inserted) >= 12:
            # a's clip holds only part of the insertion: its ALT takes the rest from the mate
            clip_a = len(inserted) - 5
            clip_b = len(inserted) + 30
        elif rng.random() < 0.5:
            # the joined sequence then starts on the side that sorts last
            a, b = b, a
        records += plant(genome, rng, a, b, inserted, shared, clip_a, clip_b, "j%d" % j)

    # One junction side as the second ALT of its record.
    second = records[1]
    snv = "ACGT"[("ACGT".index(second["ref"]) + 1) % 4]
    second["alts"].insert(0, snv)
    second["bndhap"].insert(0, "")
    second["ad"].insert(1, 4)
    second["expected"].insert(0, (snv, 0, second["expected"][0][2]))

    # Decoys, all left unchanged.
    a, b = pair("DEL")
    polya = "A" * 22
    records += [unchanged(r) for r in plant(genome, rng, a, b, polya, 0, len(polya) + 20, len(polya), "polyA")]
    a, b = pair("TRA")
    records += [unchanged(r) for r in plant(genome, rng, a, b, "", 0, 25, 25, "weak", ad=(12, 2))]
    contig, pos = slots.pop()
    left, right = Side(contig, pos, 1), Side(contig, pos + 1, 0)
    records += [unchanged(r) for r in plant(genome, rng, left, right, "", 0, 25, 25, "refadj")]

    occupied = {(r["contig"], r["pos"]) for r in records}
    fillers = max(8, filler_records - len(records))
    for _ in range(fillers):
        while True:
            contig, length = contigs[rng.randrange(count)]
            pos = rng.randrange(200, length - 200)
            if (contig, pos) not in occupied:
                break
        occupied.add((contig, pos))
        ref = genome.base(contig, pos)
        alt = "ACGT"[("ACGT".index(ref) + rng.randint(1, 3)) % 4]
        records.append(unchanged({"contig": contig, "pos": pos, "id": ".", "ref": ref, "alts": [alt],
                                  "bndhap": None, "ad": [10, 5]}))
    order = {name: i for i, (name, _) in enumerate(contigs)}
    records.sort(key=lambda r: (order[r["contig"]], r["pos"]))
    # A shared base written into the reference after a record took its REF
    # base: read the bases again.
    for r in records:
        ref = genome.base(r["contig"], r["pos"])
        if ref != r["ref"]:
            raise SystemExit("bnd_fixture: reference base changed under %s" % r["id"])
    return genome, contigs, records


def write(outdir, genome, contigs, records):
    os.makedirs(outdir, exist_ok=True)
    with open(os.path.join(outdir, "ref.fa"), "w") as fa:
        for name, _ in contigs:
            fa.write(">%s\n" % name)
            seq = genome.seq[name].decode()
            for i in range(0, len(seq), 60):
                fa.write(seq[i:i + 60] + "\n")
    pysam.faidx(os.path.join(outdir, "ref.fa"))
    vcf = os.path.join(outdir, "bnd.vcf")
    with open(vcf, "w") as out, open(os.path.join(outdir, "expected.tsv"), "w") as exp:
        out.write("##fileformat=VCFv4.2\n##reference=file://%s\n" % os.path.abspath(os.path.join(outdir, "ref.fa")))
        for name, length in contigs:
            out.write("##contig=<ID=%s,length=%d>\n" % (name, length))
        out.write('##INFO=<ID=BNDHAP,Number=A,Type=String,Description="Aligned part of the breakend haplotype">\n')
        out.write('##INFO=<ID=DP,Number=1,Type=Integer,Description="Read depth">\n')
        out.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
        out.write('##FORMAT=<ID=AD,Number=R,Type=Integer,Description="Allelic depths">\n')
        out.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tsample\n")
        for r in records:
            info = "BNDHAP=" + ",".join(r["bndhap"]) if r["bndhap"] else "DP=15"
            out.write("%s\t%d\t%s\t%s\t%s\t50\tPASS\t%s\tGT:AD\t0/1:%s\n" % (
                r["contig"], r["pos"] + 1, r["id"], r["ref"], ",".join(r["alts"]), info,
                ",".join(str(v) for v in r["ad"])))
            for k, (alt, overlap, cipos) in enumerate(r["expected"]):
                exp.write("%s\t%d\t%d\t%s\t%s\t%s\n" % (r["contig"], r["pos"] + 1, k, alt, overlap, cipos))
    pysam.tabix_index(vcf, preset="vcf", force=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--seed", type=int, default=116)
    parser.add_argument("--junctions", type=int, default=60)
    parser.add_argument("--records", type=int, default=0, help="fill with SNV records up to this many")
    parser.add_argument("outdir")
    args = parser.parse_args()
    genome, contigs, records = build(args.seed, args.junctions, args.records)
    write(args.outdir, genome, contigs, records)
    breakends = sum(1 for r in records if r["bndhap"])
    print("%d records, %d breakend records" % (len(records), breakends))


if __name__ == "__main__":
    sys.exit(main())
