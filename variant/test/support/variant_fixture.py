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

usage: variant_fixture.py OUTDIR
"""

import hashlib
import os
import random
import shutil
import subprocess
import sys

SEED = 2026
LENGTH = 200_000
CONTIG = "chr1"
TOOLS = ["bcftools", "art_illumina", "bwa", "samtools"]
DUP_SOURCE, DUP_TARGET, DUP_LENGTH = 20_000, 150_000, 4_000


def run(cmd, **kw):
    subprocess.run(cmd, check=True, **kw)


def random_bases(rng, n):
    return "".join(rng.choice("ACGT") for _ in range(n))


class Genome:
    def __init__(self, rng):
        self.rng = rng
        self.seq = list(random_bases(rng, LENGTH))
        self.taken = []  # [start, end) spans of planted features
        self.repeats = []  # (start, end, unit text)
        self.plant_duplicate()
        for unit in range(1, 7):
            for _ in range(18):
                self.plant_repeat(unit, rng.randint(12, 48))
        self.long_repeat = self.plant_repeat(2, 60)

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
            start = self.rng.randrange(1_000, LENGTH - 1_000)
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
    def __init__(self, genome, rng):
        self.g, self.rng = genome, rng
        self.records = []  # (pos0, ref, [alts], gt, class)
        self.used = []

    def fits(self, start, end, gap=30):
        return all(end + gap <= s or start >= e + gap for s, e in self.used)

    def add(self, pos, ref, alts, cls, gt=None, gap=30):
        end = pos + len(ref)
        if pos < 500 or end > LENGTH - 500 or not self.fits(pos, end, gap):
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
            pos = self.rng.randrange(600, LENGTH - 600)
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
        rng = self.rng
        repeats = [r for r in self.g.repeats if r != self.g.long_repeat]
        rng.shuffle(repeats)
        str_count = 0
        for r in repeats[:4]:  # multi-allelic repeat indels
            str_count += self.str_indel(r, two_alleles=True)
        for r in repeats[4:]:
            if str_count >= 60:
                break
            str_count += self.str_indel(r)
        self.str_indel(self.g.long_repeat)
        str_count += 1
        lengths = [rng.randint(1, 10) for _ in range(60)] + [rng.randint(11, 20) for _ in range(15)] + \
                  [rng.randint(21, 50) for _ in range(15)]
        indels = 0
        for length in lengths[:150 - str_count]:
            while not self.indel(self.random_spot(length + 1), length):
                pass
            indels += 1
        snps = 0
        for _ in range(4):  # multi-allelic SNPs
            while not self.snp(self.random_spot(1), gt="1|2", alts=2):
                pass
            snps += 1
        while snps < 400:
            pos = self.random_spot(12)
            if not self.snp(pos):
                continue
            snps += 1
            if snps < 400 and rng.random() < 0.12:  # a close pair: a second SNP 3-10 bases on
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
        f.write("##contig=<ID=%s,length=%d>\n" % (CONTIG, LENGTH))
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
    if len(sys.argv) != 2:
        sys.exit("usage: variant_fixture.py OUTDIR")
    missing = [t for t in TOOLS if not shutil.which(t)]
    if missing:
        print("variant fixture skipped: missing " + " ".join(missing))
        sys.exit(77)
    out = sys.argv[1]
    with open(os.path.abspath(__file__), "rb") as f:
        stamp_text = hashlib.sha256(f.read()).hexdigest()
    stamp = os.path.join(out, "stamp")
    if os.path.exists(stamp) and open(stamp).read() == stamp_text:
        print("variant fixture up to date in " + out)
        return
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    rng = random.Random(SEED)
    genome = Genome(rng)
    truth = Truth(genome, rng)
    truth.make()
    p = lambda name: os.path.join(out, name)
    write_fasta(p("ref.fa"), CONTIG, "".join(genome.seq))
    run(["samtools", "faidx", p("ref.fa")])
    write_vcf(p("truth.vcf"), truth)
    run(["bcftools", "view", "-Oz", "-o", p("truth.vcf.gz"), p("truth.vcf")])
    run(["bcftools", "index", "-t", p("truth.vcf.gz")])
    os.remove(p("truth.vcf"))
    for h in (1, 2):
        with open(p("cons%d.fa" % h), "w") as f:
            run(["bcftools", "consensus", "-s", "sample", "-H", str(h), "-f", p("ref.fa"), p("truth.vcf.gz")],
                stdout=f, stderr=subprocess.DEVNULL)
        write_fasta(p("hap%d.fa" % h), "hap%d" % h, fasta_body(p("cons%d.fa" % h)))
        os.remove(p("cons%d.fa" % h))
        run(["art_illumina", "-q", "-na", "-ss", "HS25", "-p", "-l", "150", "-f", "15", "-m", "400", "-s", "40",
             "-rs", str(SEED + h), "-i", p("hap%d.fa" % h), "-o", p("h%d_" % h)], stdout=subprocess.DEVNULL)
    for mate in (1, 2):
        with open(p("r%d.fq" % mate), "w") as f:
            for h in (1, 2):
                with open(p("h%d_%d.fq" % (h, mate))) as part:
                    shutil.copyfileobj(part, f)
                os.remove(p("h%d_%d.fq" % (h, mate)))
    run(["bwa", "index", p("ref.fa")], stderr=subprocess.DEVNULL)
    bwa = subprocess.Popen(["bwa", "mem", "-t", "2", "-v", "1", "-R", "@RG\\tID:rg1\\tSM:sample", p("ref.fa"),
                            p("r1.fq"), p("r2.fq")], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL)
    run(["samtools", "sort", "-@", "2", "-o", p("reads.bam"), "-"], stdin=bwa.stdout, stderr=subprocess.DEVNULL)
    if bwa.wait() != 0:
        sys.exit("bwa mem failed")
    run(["samtools", "index", p("reads.bam")])
    for mate in (1, 2):
        os.remove(p("r%d.fq" % mate))
    with open(p("regions.txt"), "w") as f:
        for pos, ref, _, _, _ in truth.records:
            f.write("%s:%d-%d\n" % (CONTIG, pos + 1 - 50, pos + len(ref) + 50))
    s, e, _ = genome.long_repeat
    with open(p("stress.txt"), "w") as f:
        f.write("%s:%d-%d\n" % (CONTIG, s + 1 - 50, e + 50))
        f.write("%s:%d-%d\n" % (CONTIG, DUP_TARGET + 1 + 1_000, DUP_TARGET + 1_300))
    with open(stamp, "w") as f:
        f.write(stamp_text)
    print("variant fixture: %d truth records in %s" % (len(truth.records), out))


if __name__ == "__main__":
    main()
