"""The dense germline set (profile `germline`): one contig chr1 with planted
homopolymers and tandem repeats every 2.5 kb, a phased variant about every
400 bases (7 in 10 SNPs, the rest 1-20 base indels; a third hom-alt), the two
haplotypes by bcftools consensus, ART pairs from each at half the depth (with
`qual_shift` on ART's quality profile), PCR copies of fragments at `dup_rate`
(a copy repeats its original's bases and qualities, errors included; its name
is the original's with .dN), bwa mem. Files: ref.fa (+ .fai, bwa index),
truth.vcf.gz (+ .tbi, sample S), sim.bam (+ .bai, read group g1 of sample S)
and duplicates.tsv (the copies planted)."""

import os

from . import reads
from .reference import write_fasta
from .rng import stage_rng

TOOLS = ["art_illumina", "bwa", "samtools", "bcftools"]


def reference(rng, length):
    bases = rng.choices("ACGT", k=length)
    for at in range(1000, length - 60, 2500):
        run = rng.choice("ACGT") * rng.randint(8, 12)
        bases[at:at + len(run)] = run
        unit = "".join(rng.choice("ACGT") for _ in range(rng.randint(2, 4)))
        repeat = (unit * 12)[:24]
        bases[at + 1200:at + 1200 + len(repeat)] = repeat
    return "".join(bases[:length])


def truth_rows(rng, ref):
    pos = 300
    while pos + 300 < len(ref):
        kind = rng.randrange(10)
        gt = "1|1" if rng.randrange(3) == 0 else rng.choice(["0|1", "1|0"])
        if kind < 7:
            r = ref[pos]
            a = rng.choice([b for b in "ACGT" if b != r])
        else:
            n = 1 + (rng.randrange(4) if rng.randrange(3) else rng.randrange(20))
            if kind < 9:
                r, a = ref[pos:pos + n + 1], ref[pos]
            else:
                r = ref[pos]
                a = r + "".join(rng.choice("ACGT") for _ in range(n))
        yield "chr1\t%d\t.\t%s\t%s\t.\tPASS\t.\tGT\t%s\n" % (pos + 1, r, a, gt)
        pos += 300 + rng.randrange(200)


def fastq_records(f):
    while True:
        rec = [f.readline() for _ in range(4)]
        if not rec[0]:
            return
        yield rec


def add_duplicates(p, rng, rate):
    """Rewrites r1.fq and r2.fq with PCR copies: after each pair, as many
    copies as draws below `rate` in a row (at most 5). Returns (fragments,
    copies)."""
    if rate <= 0:
        with open(p("r1.fq")) as f:
            return sum(1 for _ in fastq_records(f)), 0
    frags = copies = 0
    with open(p("r1.fq")) as i1, open(p("r2.fq")) as i2, open(p("d1.fq"), "w") as o1, open(p("d2.fq"), "w") as o2:
        for a, b in zip(fastq_records(i1), fastq_records(i2)):
            frags += 1
            n = 0
            while rng.random() < rate and n < 5:
                n += 1
            for k in range(n + 1):
                for rec, out in ((a, o1), (b, o2)):
                    name = rec[0].rstrip("\n")
                    if k:
                        # ART names mates <name>/1 and <name>/2: the copy's tag goes before the mate suffix.
                        stem, slash, mate = name.rpartition("/")
                        name = "%s.d%d/%s" % (stem, k, mate) if slash else "%s.d%d" % (name, k)
                    out.write(name + "\n" + rec[1] + rec[2] + rec[3])
            copies += n
    os.replace(p("d1.fq"), p("r1.fq"))
    os.replace(p("d2.fq"), p("r2.fq"))
    return frags, copies


def make(plan, runner, threads):
    p = runner.path
    runner.stage = "reference"
    ref = reference(stage_rng(plan.seed, "reference"), plan.length)
    write_fasta(p("ref.fa"), "chr1", ref)
    runner.run(["samtools", "faidx", "ref.fa"])
    runner.run(["bwa", "index", "ref.fa"])
    runner.stage = "germline"
    with open(p("truth.vcf"), "w") as f:
        f.write("##fileformat=VCFv4.2\n##contig=<ID=chr1,length=%d>\n" % plan.length)
        f.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
        f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS\n")
        f.writelines(truth_rows(stage_rng(plan.seed, "germline"), ref))
    runner.run(["bcftools", "view", "--no-version", "-Oz", "-o", "truth.vcf.gz", "truth.vcf"])
    runner.run(["bcftools", "index", "-t", "truth.vcf.gz"])
    runner.remove("truth.vcf")
    runner.stage = "reads"
    seed = stage_rng(plan.seed, "reads").randrange(1, 1 << 30)
    reads.haplotype_reads(runner, "truth.vcf.gz", seed, plan.depth / 2, plan.read_length,
                          (plan.fragment, plan.fragment_sd), qual_shift=plan.qual_shift)
    copies = add_duplicates(p, stage_rng(plan.seed, "duplicates"), plan.dup_rate)
    with open(p("duplicates.tsv"), "w") as f:
        f.write("sample\tfragments\tduplicates\nS\t%d\t%d\n" % copies)
    runner.stage = "bwa"
    reads.align(runner, "ref.fa", "sim.bam", "@RG\\tID:g1\\tSM:S\\tPL:ILLUMINA", threads,
                pg="@PG\tID:simkit\tPN:simulate.py\tVN:%s" % plan.digest())
    for name in ("hap1.fa", "hap2.fa", "r1.fq", "r2.fq"):
        os.remove(p(name))
