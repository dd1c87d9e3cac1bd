"""The germline fixture sets (profiles `fixture` and `demo`): one contig chr1,
a truth VCF by the fixture's rules, the two haplotypes by bcftools consensus,
2xL ART pairs from each, bwa mem, sort and index. The files and commands are
those the fixture has always had (bwa's own @PG line included), so the bytes
stay the same; the reference and the truth share one generator seeded by the
plan's seed, as they always did."""

import os
import random
import shutil
import subprocess

from . import reads
from .germline import Truth, write_vcf
from .reference import Genome, fasta_body, write_fasta

CONTIG = "chr1"
TOOLS = ["bcftools", "art_illumina", "bwa", "samtools"]
DUP_SOURCE, DUP_TARGET, DUP_LENGTH, DUP_DIVERGENCE = 20_000, 150_000, 4_000, 0.02


def make(plan, out, runner):
    """Writes the fixture files of `plan` into `out`; returns the record count."""
    rng = random.Random(plan.seed)
    runner.stage = "reference"
    dups = [(DUP_SOURCE, DUP_TARGET, DUP_LENGTH, DUP_DIVERGENCE)] if plan.duplicate else []
    genome = Genome(rng, plan.length, plan.repeats_per_unit, plan.long_repeat, dups)
    runner.stage = "germline"
    truth = Truth(genome, rng, plan)
    truth.make()
    p = lambda name: os.path.join(out, name)
    tool = runner.run
    runner.stage = "reference"
    write_fasta(p("ref.fa"), CONTIG, "".join(genome.seq))
    tool(["samtools", "faidx", "ref.fa"])
    runner.stage = "germline"
    write_vcf(p("truth.vcf"), CONTIG, truth)
    tool(["bcftools", "view", "--no-version", "-Oz", "-o", "truth.vcf.gz", "truth.vcf"])
    tool(["bcftools", "index", "-t", "truth.vcf.gz"])
    os.remove(p("truth.vcf"))
    runner.stage = "reads"
    for h in (1, 2):
        with open(p("cons%d.fa" % h), "w") as f:
            tool(["bcftools", "consensus", "-s", "sample", "-H", str(h), "-f", "ref.fa", "truth.vcf.gz"], stdout=f)
        write_fasta(p("hap%d.fa" % h), "hap%d" % h, fasta_body(p("cons%d.fa" % h)))
        os.remove(p("cons%d.fa" % h))
        reads.art(runner, "hap%d.fa" % h, "h%d_" % h, plan.seed + h, 15, plan.read_length, plan.fragment,
                  plan.fragment_sd)
    for mate in (1, 2):
        with open(p("r%d.fq" % mate), "w") as f:
            for h in (1, 2):
                with open(p("h%d_%d.fq" % (h, mate))) as part:
                    shutil.copyfileobj(part, f)
                os.remove(p("h%d_%d.fq" % (h, mate)))
    tool(["bwa", "index", "ref.fa"])
    bwa = runner.popen(["bwa", "mem", "-t", "2", "-v", "1", "-R", "@RG\\tID:rg1\\tSM:sample", "ref.fa",
                        "r1.fq", "r2.fq"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    tool(["samtools", "sort", "--no-PG", "-@", "2", "-o", "reads.bam", "-"], stdin=bwa.stdout)
    bwa.stdout.close()
    runner.wait(bwa, "bwa")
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
    return len(truth.records)
