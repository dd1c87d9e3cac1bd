#!/usr/bin/python3
"""Seeded variant-calling fixture, made into a build-tree folder.

A 200 kb random reference (chr1) with planted homopolymers, short tandem
repeats of units 1-6 (one of 60 bases) and a 4 kb segmental duplicate at 2%
divergence; a truth VCF of 400 SNPs and 150 indels of 1-50 bases (many in the
repeats, close pairs, het and hom, a few multi-allelic); the two haplotypes
by bcftools consensus; 2x150 reads at 30x by art_illumina, aligned by bwa mem,
sorted and indexed by samtools.

Files: ref.fa (+ .fai and bwa index), truth.vcf.gz (+ .tbi; INFO/CLASS is
SNP, INDEL or STR), hap1.fa, hap2.fa, reads.bam (+ .bai), regions.txt (one
region text per truth record, in record order) and stress.txt (the 60-base
repeat and the duplicate). A stamp file keeps a finished folder from being
made again. Exit 77 when a tool is missing.

`--plan demo` makes the small germline example of examples/ the same way: a
10 kb reference with two repeats of each unit size, 10 SNPs and 5 indels (2 in
repeats), 2x100 reads at 30x, its own seed. Every file is the same on every
run (commands run inside OUTDIR with relative names, no dated header lines).

usage: variant_fixture.py [--plan fixture|demo] OUTDIR
"""

import argparse
import hashlib
import os
import random
import shutil
import subprocess
import sys

CONTIG = "chr1"
TOOLS = ["bcftools", "art_illumina", "bwa", "samtools"]
DUP_SOURCE, DUP_TARGET, DUP_LENGTH = 20_000, 150_000, 4_000


class Plan:
    """What a folder holds: genome features, truth counts and reads."""

    def __init__(self, seed, length, repeats_per_unit, long_repeat, duplicate, snps, multi_snps, indels, strs,
                 multi_strs, indel_lengths, read_length, fragment, fragment_sd):
        self.seed, self.length = seed, length
        self.repeats_per_unit, self.long_repeat, self.duplicate = repeats_per_unit, long_repeat, duplicate
        self.snps, self.multi_snps = snps, multi_snps
        # indels in all, of them at least `strs` in repeats (`multi_strs` with two ALTs); the rest
        # take their lengths from the (1-10, 11-20, 21-50) groups of `indel_lengths` sizes.
        self.indels, self.strs, self.multi_strs, self.indel_lengths = indels, strs, multi_strs, indel_lengths
        self.read_length, self.fragment, self.fragment_sd = read_length, fragment, fragment_sd


PLANS = {
    "fixture": Plan(seed=2026, length=200_000, repeats_per_unit=18, long_repeat=True, duplicate=True, snps=400,
                    multi_snps=4, indels=150, strs=60, multi_strs=4, indel_lengths=(60, 15, 15), read_length=150,
                    fragment=400, fragment_sd=40),
    "demo": Plan(seed=57, length=10_000, repeats_per_unit=2, long_repeat=False, duplicate=False, snps=10,
                 multi_snps=1, indels=5, strs=2, multi_strs=1, indel_lengths=(2, 0, 1), read_length=100,
                 fragment=300, fragment_sd=30),
}


def run(cmd, **kw):
    subprocess.run(cmd, check=True, **kw)


def random_bases(rng, n):
    return "".join(rng.choice("ACGT") for _ in range(n))


class Genome:
    def __init__(self, rng, plan):
        self.rng = rng
        self.length = plan.length
        self.seq = list(random_bases(rng, plan.length))
        self.taken = []  # [start, end) spans of planted features
        self.repeats = []  # (start, end, unit text)
        if plan.duplicate:
            self.plant_duplicate()
        for unit in range(1, 7):
            for _ in range(plan.repeats_per_unit):
                self.plant_repeat(unit, rng.randint(12, 48))
        self.long_repeat = self.plant_repeat(2, 60) if plan.long_repeat else None

    def free(self, start, end):
        return all(end + 20 <= s or start >= e + 20 for s, e in self.taken)

    def plant_duplicate(self):
        copy = self.seq[DUP_SOURCE:DUP_SOURCE + DUP_LENGTH]
        for i in range(len(copy)):
            if self.rng.random() < 0.02:
                copy[i] = self.rng.choice([b for b in "ACGT" if b != copy[i]])
        self.seq[DUP_TARGET:DUP_TARGET + DUP_LENGTH] = copy
        self.taken += [(DUP_SOURCE, DUP_SOURCE + DUP_LENGTH), (DUP_TARGET, DUP_TARGET + DUP_LENGTH)]

    def plant_repeat(self, unit, length):
        while True:
            start = self.rng.randrange(1_000, self.length - 1_000)
            if self.free(start, start + length):
                break
        text = random_bases(self.rng, unit)
        while unit > 1 and len(set(text)) == 1:
            text = random_bases(self.rng, unit)
        body = (text * (length // unit + 1))[:length - length % unit]
        self.seq[start:start + len(body)] = body
        # The bases around the repeat must not extend it.
        for p in (start - 1, start + len(body)):
            while self.seq[p] == text[0] or self.seq[p] == text[-1]:
                self.seq[p] = self.rng.choice("ACGT")
        self.taken.append((start, start + len(body)))
        self.repeats.append((start, start + len(body), text))
        return (start, start + len(body), text)


class Truth:
    def __init__(self, genome, rng, plan):
        self.g, self.rng, self.plan = genome, rng, plan
        self.length = genome.length
        self.records = []  # (pos0, ref, [alts], gt, class)
        self.used = []

    def fits(self, start, end, gap=30):
        return all(end + gap <= s or start >= e + gap for s, e in self.used)

    def add(self, pos, ref, alts, cls, gt=None, gap=30):
        end = pos + len(ref)
        if pos < 500 or end > self.length - 500 or not self.fits(pos, end, gap):
            return False
        if gt is None:
            gt = self.rng.choice(["1|1", "0|1", "0|1", "1|0", "1|0"])
        self.used.append((pos, end))
        self.records.append((pos, ref, alts, gt, cls))
        return True

    def seq(self, a, b):
        return "".join(self.g.seq[a:b])

    def outside_repeats(self, start, end):
        return all(end + 5 <= s or start >= e + 5 for s, e, _ in self.g.repeats)

    def random_spot(self, span):
        while True:
            pos = self.rng.randrange(600, self.length - 600)
            if self.outside_repeats(pos, pos + span) and self.fits(pos, pos + span):
                return pos

    def snp(self, pos, gt=None, gap=30, alts=1):
        ref = self.g.seq[pos]
        choices = [b for b in "ACGT" if b != ref]
        self.rng.shuffle(choices)
        return self.add(pos, ref, choices[:alts], "SNP", gt, gap)

    def indel(self, pos, length, gt=None, gap=30):
        if self.rng.random() < 0.5:
            return self.add(pos, self.seq(pos, pos + 1 + length), [self.g.seq[pos]], "INDEL", gt, gap)
        inserted = random_bases(self.rng, length)
        return self.add(pos, self.g.seq[pos], [self.g.seq[pos] + inserted], "INDEL", gt, gap)

    def str_indel(self, repeat, two_alleles=False):
        start, end, unit = repeat
        copies = (end - start) // len(unit)
        pos = start - 1
        anchor = self.g.seq[pos]
        m = self.rng.randint(1, max(1, min(copies - 2, 30 // len(unit))))
        deletion = (self.seq(pos, pos + 1 + m * len(unit)), [anchor])
        insertion = (anchor, [anchor + unit * m])
        if two_alleles:
            ref = self.seq(pos, pos + 1 + len(unit))
            return self.add(pos, ref, [anchor, ref + unit], "STR", "1|2")
        ref, alts = deletion if self.rng.random() < 0.5 else insertion
        return self.add(pos, ref, alts, "STR")

    def make(self):
        rng, plan = self.rng, self.plan
        repeats = [r for r in self.g.repeats if r != self.g.long_repeat]
        rng.shuffle(repeats)
        str_count = 0
        for r in repeats[:plan.multi_strs]:  # multi-allelic repeat indels
            str_count += self.str_indel(r, two_alleles=True)
        for r in repeats[plan.multi_strs:]:
            if str_count >= plan.strs:
                break
            str_count += self.str_indel(r)
        if self.g.long_repeat:
            self.str_indel(self.g.long_repeat)
            str_count += 1
        short, middle, long_ = plan.indel_lengths
        lengths = [rng.randint(1, 10) for _ in range(short)] + [rng.randint(11, 20) for _ in range(middle)] + \
                  [rng.randint(21, 50) for _ in range(long_)]
        indels = 0
        for length in lengths[:plan.indels - str_count]:
            while not self.indel(self.random_spot(length + 1), length):
                pass
            indels += 1
        snps = 0
        for _ in range(plan.multi_snps):  # multi-allelic SNPs
            while not self.snp(self.random_spot(1), gt="1|2", alts=2):
                pass
            snps += 1
        while snps < plan.snps:
            pos = self.random_spot(12)
            if not self.snp(pos):
                continue
            snps += 1
            if snps < plan.snps and rng.random() < 0.12:  # a close pair: a second SNP 3-10 bases on
                snps += self.snp(pos + rng.randint(3, 10), gap=2)
            elif rng.random() < 0.05:  # or a short indel right after it
                self.indel(pos + rng.randint(4, 10), rng.randint(1, 4), gap=2)
        self.records.sort()


def write_fasta(path, name, seq):
    with open(path, "w") as f:
        f.write(">" + name + "\n")
        for i in range(0, len(seq), 60):
            f.write(seq[i:i + 60] + "\n")


def write_vcf(path, truth):
    with open(path, "w") as f:
        f.write("##fileformat=VCFv4.2\n")
        f.write("##contig=<ID=%s,length=%d>\n" % (CONTIG, truth.length))
        f.write('##INFO=<ID=CLASS,Number=1,Type=String,Description="SNP, INDEL or STR (indel in a repeat)">\n')
        f.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
        f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tsample\n")
        for i, (pos, ref, alts, gt, cls) in enumerate(truth.records):
            f.write("%s\t%d\tv%d\t%s\t%s\t.\tPASS\tCLASS=%s\tGT\t%s\n" %
                    (CONTIG, pos + 1, i, ref, ",".join(alts), cls, gt))


def fasta_body(path):
    with open(path) as f:
        return "".join(line.strip() for line in f if not line.startswith(">"))


def main():
    parser = argparse.ArgumentParser(description="Makes the seeded variant-calling fixture in OUTDIR.")
    parser.add_argument("--plan", choices=sorted(PLANS), default="fixture")
    parser.add_argument("outdir")
    args = parser.parse_args()
    plan = PLANS[args.plan]
    missing = [t for t in TOOLS if not shutil.which(t)]
    if missing:
        print("variant fixture skipped: missing " + " ".join(missing))
        sys.exit(77)
    out = args.outdir
    with open(os.path.abspath(__file__), "rb") as f:
        stamp_text = hashlib.sha256(f.read() + args.plan.encode()).hexdigest()
    stamp = os.path.join(out, "stamp")
    if os.path.exists(stamp) and open(stamp).read() == stamp_text:
        print("variant fixture up to date in " + out)
        return
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    rng = random.Random(plan.seed)
    genome = Genome(rng, plan)
    truth = Truth(genome, rng, plan)
    truth.make()
    p = lambda name: os.path.join(out, name)
    # The tools run inside OUTDIR on relative names, so the headers they write name no folder.
    tool = lambda cmd, **kw: run(cmd, cwd=out, **kw)
    write_fasta(p("ref.fa"), CONTIG, "".join(genome.seq))
    tool(["samtools", "faidx", "ref.fa"])
    write_vcf(p("truth.vcf"), truth)
    tool(["bcftools", "view", "--no-version", "-Oz", "-o", "truth.vcf.gz", "truth.vcf"])
    tool(["bcftools", "index", "-t", "truth.vcf.gz"])
    os.remove(p("truth.vcf"))
    for h in (1, 2):
        with open(p("cons%d.fa" % h), "w") as f:
            tool(["bcftools", "consensus", "-s", "sample", "-H", str(h), "-f", "ref.fa", "truth.vcf.gz"],
                 stdout=f, stderr=subprocess.DEVNULL)
        write_fasta(p("hap%d.fa" % h), "hap%d" % h, fasta_body(p("cons%d.fa" % h)))
        os.remove(p("cons%d.fa" % h))
        tool(["art_illumina", "-q", "-na", "-ss", "HS25", "-p", "-l", str(plan.read_length), "-f", "15",
              "-m", str(plan.fragment), "-s", str(plan.fragment_sd), "-rs", str(plan.seed + h), "-i", "hap%d.fa" % h,
              "-o", "h%d_" % h], stdout=subprocess.DEVNULL)
    for mate in (1, 2):
        with open(p("r%d.fq" % mate), "w") as f:
            for h in (1, 2):
                with open(p("h%d_%d.fq" % (h, mate))) as part:
                    shutil.copyfileobj(part, f)
                os.remove(p("h%d_%d.fq" % (h, mate)))
    tool(["bwa", "index", "ref.fa"], stderr=subprocess.DEVNULL)
    bwa = subprocess.Popen(["bwa", "mem", "-t", "2", "-v", "1", "-R", "@RG\\tID:rg1\\tSM:sample", "ref.fa",
                            "r1.fq", "r2.fq"], cwd=out, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    tool(["samtools", "sort", "--no-PG", "-@", "2", "-o", "reads.bam", "-"], stdin=bwa.stdout,
         stderr=subprocess.DEVNULL)
    if bwa.wait() != 0:
        sys.exit("bwa mem failed")
    tool(["samtools", "index", "reads.bam"])
    for mate in (1, 2):
        os.remove(p("r%d.fq" % mate))
    with open(p("regions.txt"), "w") as f:
        for pos, ref, _, _, _ in truth.records:
            f.write("%s:%d-%d\n" % (CONTIG, pos + 1 - 50, pos + len(ref) + 50))
    with open(p("stress.txt"), "w") as f:
        if genome.long_repeat:
            s, e, _ = genome.long_repeat
            f.write("%s:%d-%d\n" % (CONTIG, s + 1 - 50, e + 50))
        if plan.duplicate:
            f.write("%s:%d-%d\n" % (CONTIG, DUP_TARGET + 1 + 1_000, DUP_TARGET + 1_300))
    with open(stamp, "w") as f:
        f.write(stamp_text)
    print("variant fixture: %d truth records in %s" % (len(truth.records), out))


if __name__ == "__main__":
    main()
