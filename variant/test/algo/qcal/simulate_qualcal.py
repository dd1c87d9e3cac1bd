#!/usr/bin/env python3
"""Seeded simulation of reads with known base-quality errors.

Writes into OUTDIR: ref.fa (+.fai), sim.bam (+.bai), known.vcf.gz (+.tbi) and
truth.tsv. Reads are 150 bases, unpaired, in read groups rgA and rgB (platform
ILLUMINA, platform units unit-rgA and unit-rgB), placed at least 200 bases away from
the contig ends. Every read carries one reported quality (10, 20, 30 or 37)
whose true error rate is Q8, Q17, Q25 or Q30, raised along the cycle and after
a G in sequencing order. The sample carries homozygous SNPs, all listed in
known.vcf.gz, so counting masks them.

truth.tsv: one line per read group and reported quality with the number of
usable bases (not at a known site) and of simulated errors among them.

usage: simulate_qualcal.py OUTDIR [--reads N] [--seed S] [--rg-prefix P]
"""
import argparse
import math
import os
import random

import pysam

READ_LENGTH = 150
QUALITIES = {10: 8, 20: 17, 30: 25, 37: 30}
CONTIGS = [("chr1", 400000), ("chr2", 250000)]
MARGIN = 200
COMPLEMENT = str.maketrans("ACGT", "TGCA")


def revcomp(s):
    return s.translate(COMPLEMENT)[::-1]


def error_rate(true_q, cycle, previous):
    rate = 10 ** (-true_q / 10.0)
    rate *= 0.7 + 0.6 * cycle / READ_LENGTH  # cycle effect
    if previous == "G":
        rate *= 1.6  # context effect
    return min(rate, 0.75)


# Per reported quality: the error rate by 0-based cycle and by whether a G
# precedes the base, and the largest of them.
RATES = {q: [[error_rate(t, c + 1, ""), error_rate(t, c + 1, "G")] for c in range(READ_LENGTH)]
         for q, t in QUALITIES.items()}
TOP_RATE = {q: max(max(pair) for pair in rows) for q, rows in RATES.items()}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("outdir")
    ap.add_argument("--reads", type=int, default=50000)
    ap.add_argument("--seed", type=int, default=58)
    ap.add_argument("--rg-prefix", default="rg")
    args = ap.parse_args()
    rnd = random.Random(args.seed)
    os.makedirs(args.outdir, exist_ok=True)
    out = lambda name: os.path.join(args.outdir, name)

    genome = {}
    with open(out("ref.fa"), "w") as fa:
        for name, length in CONTIGS:
            seq = "".join(rnd.choice("ACGT") for _ in range(length))
            genome[name] = seq
            fa.write(">%s\n" % name)
            for i in range(0, length, 60):
                fa.write(seq[i:i + 60] + "\n")
    pysam.faidx(out("ref.fa"))

    # Sample SNPs, every ~1000 bases.
    snps = {}
    for name, length in CONTIGS:
        snps[name] = {}
        pos = MARGIN
        while pos < length - MARGIN:
            pos += rnd.randint(500, 1500)
            if pos >= length - MARGIN:
                break
            ref = genome[name][pos]
            snps[name][pos] = rnd.choice([b for b in "ACGT" if b != ref])
    with open(out("known.vcf"), "w") as vcf:
        vcf.write("##fileformat=VCFv4.2\n")
        for name, length in CONTIGS:
            vcf.write("##contig=<ID=%s,length=%d>\n" % (name, length))
        vcf.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
        for name, _ in CONTIGS:
            for pos in sorted(snps[name]):
                vcf.write("%s\t%d\t.\t%s\t%s\t50\tPASS\t.\n" % (name, pos + 1, genome[name][pos], snps[name][pos]))
    pysam.tabix_index(out("known.vcf"), preset="vcf", force=True)

    groups = [args.rg_prefix + "A", args.rg_prefix + "B"]
    header = {
        "HD": {"VN": "1.6", "SO": "coordinate"},
        "SQ": [{"SN": n, "LN": l} for n, l in CONTIGS],
        "RG": [{"ID": g, "PL": "ILLUMINA", "PU": "unit-" + g, "SM": "s1"} for g in groups],
    }
    truth = {}
    records = []
    total = sum(l for _, l in CONTIGS)
    for i in range(args.reads):
        x = rnd.randrange(total)
        tid = 0 if x < CONTIGS[0][1] else 1
        name, length = CONTIGS[tid]
        start = rnd.randint(MARGIN, length - MARGIN - READ_LENGTH)
        reverse = rnd.random() < 0.5
        group = rnd.choice(groups)
        reported = rnd.choice(sorted(QUALITIES))
        sample = list(genome[name][start:start + READ_LENGTH])
        known = set()
        for p in range(start, start + READ_LENGTH):
            if p in snps[name]:
                sample[p - start] = snps[name][p]
                known.add(p - start)
        seq = "".join(sample)
        # Errors in sequencing order: candidates drawn at the largest rate of
        # the read (geometric gaps), each kept with its own rate's share.
        order = revcomp(seq) if reverse else seq
        called = list(order)
        errors = [False] * READ_LENGTH
        rates = RATES[reported]
        top = TOP_RATE[reported]
        log_miss = math.log(1.0 - top)
        c = -1
        while True:
            c += 1 + int(math.log(1.0 - rnd.random()) / log_miss)
            if c >= READ_LENGTH:
                break
            if rnd.random() * top < rates[c][c > 0 and order[c - 1] == "G"]:
                called[c] = rnd.choice([b for b in "ACGT" if b != order[c]])
                errors[c] = True
        called = "".join(called)
        if reverse:
            called = revcomp(called)
            errors = errors[::-1]
        key = (group, reported)
        bases, errs = truth.get(key, (0, 0))
        bases += READ_LENGTH - len(known)
        errs += sum(errors) - sum(errors[j] for j in known)
        truth[key] = (bases, errs)
        records.append((tid, start, "r%06d" % i, reverse, called, reported, group))

    records.sort(key=lambda r: (r[0], r[1], r[2]))
    unsorted = out("sim.bam")
    with pysam.AlignmentFile(unsorted, "wb", header=header) as bam:
        for tid, start, qname, reverse, seq, q, group in records:
            a = pysam.AlignedSegment(bam.header)
            a.query_name = qname
            a.flag = 16 if reverse else 0
            a.reference_id = tid
            a.reference_start = start
            a.mapping_quality = 60
            a.cigarstring = "%dM" % READ_LENGTH
            a.query_sequence = seq
            a.query_qualities = pysam.qualitystring_to_array(chr(q + 33) * READ_LENGTH)
            a.set_tag("RG", group)
            bam.write(a)
    pysam.index(unsorted)

    with open(out("truth.tsv"), "w") as t:
        for (group, q) in sorted(truth):
            bases, errs = truth[(group, q)]
            t.write("%s\t%d\t%d\t%d\n" % (group, q, bases, errs))


if __name__ == "__main__":
    main()
