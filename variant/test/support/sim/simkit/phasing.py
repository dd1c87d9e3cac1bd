"""The phasing set (profile `phasing`): two random contigs of `length` bases,
chr1 with phased het sites `dense_gap` bases apart and chr2 with sites
`sparse_gap` apart (SNPs, and at `indel_share` 1-8 base indels), the two
haplotypes by bcftools consensus, ART 2xL pairs from each at half the depth
(bwa mem) and, with `long_reads`, long reads from each at half `long_depth`
(minimap2 -ax map-hifi). Every read name starts with its haplotype of
origin, "f1-" or "f2-". Files: ref.fa (+ .fai, bwa index), truth.vcf.gz and
truth_ps.vcf.gz (the same records with PS 1 on every contig; + .tbi, sample
S), sim.bam and long.bam (+ .bai, read group g1 of sample S)."""

import os
import subprocess

from . import reads
from .reference import random_bases, read_fasta, write_multi_fasta
from .rng import stage_rng

TOOLS = ["art_illumina", "bwa", "minimap2", "samtools", "bcftools"]
CONTIGS = ("chr1", "chr2")
EDGE = 500  # no site within this many bases of a contig end
COMPLEMENT = str.maketrans("ACGT", "TGCA")


def truth_rows(rng, contig, ref, gap, indel_share):
    """(contig, pos0, ref, alt, gt) of one contig, `gap` (low, high) bases apart."""
    pos = EDGE
    while pos + EDGE < len(ref):
        gt = rng.choice(["0|1", "1|0"])
        if rng.random() < indel_share:
            n = rng.randint(1, 8)
            if rng.random() < 0.5:
                r, a = ref[pos:pos + n + 1], ref[pos]
            else:
                r = ref[pos]
                a = r + random_bases(rng, n)
        else:
            r = ref[pos]
            a = rng.choice([b for b in "ACGT" if b != r])
        yield contig, pos, r, a, gt
        pos += max(len(r), rng.randint(*gap))


def write_truth(runner, plan, rows, name, ps):
    p = runner.path
    with open(p(name[:-3]), "w") as f:
        f.write("##fileformat=VCFv4.2\n")
        for c in CONTIGS:
            f.write("##contig=<ID=%s,length=%d>\n" % (c, plan.length))
        f.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
        if ps:
            f.write('##FORMAT=<ID=PS,Number=1,Type=Integer,Description="Phase set">\n')
        f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS\n")
        for c, pos, r, a, gt in rows:
            f.write("%s\t%d\t.\t%s\t%s\t.\tPASS\t.\t%s\t%s\n" % (c, pos + 1, r, a, "GT:PS" if ps else "GT",
                                                               gt + ":1" if ps else gt))
    runner.run(["bcftools", "view", "--no-version", "-Oz", "-o", name, name[:-3]])
    runner.run(["bcftools", "index", "-t", name])
    runner.remove(name[:-3])


def mutate(rng, seq, sub, indel):
    """`seq` with substitutions at rate `sub` and 1-3 base indels at rate `indel`."""
    out = []
    i = 0
    while i < len(seq):
        x = rng.random()
        if x < sub:
            out.append(rng.choice([b for b in "ACGT" if b != seq[i]]))
        elif x < sub + indel / 2:
            i += rng.randint(1, 3) - 1  # a deletion: this base and up to two more
        elif x < sub + indel:
            out.append(seq[i] + random_bases(rng, rng.randint(1, 3)))
        else:
            out.append(seq[i])
        i += 1
    return "".join(out)


def long_reads(runner, plan, haps):
    """lr.fq: long reads from each haplotype FASTA ({h: [(contig, seq)]})."""
    rng = stage_rng(plan.seed, "long_reads")
    low, high = plan.long_length
    with open(runner.path("lr.fq"), "w") as f:
        for h in (1, 2):
            for contig, seq in haps[h]:
                n = 0
                bases = 0
                target = plan.long_depth / 2 * len(seq)
                while bases < target:
                    size = min(rng.randint(low, high), len(seq))
                    start = rng.randrange(len(seq) - size + 1)
                    read = seq[start:start + size]
                    if rng.random() < 0.5:
                        read = read.translate(COMPLEMENT)[::-1]
                    read = mutate(rng, read, plan.long_sub, plan.long_indel)
                    n += 1
                    bases += size
                    f.write("@f%d-%s-long%d\n%s\n+\n%s\n" % (h, contig, n, read, chr(33 + plan.long_qual) * len(read)))


def make(plan, runner, threads):
    p = runner.path
    runner.stage = "reference"
    rng = stage_rng(plan.seed, "reference")
    ref = {c: "".join(rng.choices("ACGT", k=plan.length)) for c in CONTIGS}
    write_multi_fasta(p("ref.fa"), [(c, ref[c]) for c in CONTIGS])
    runner.run(["samtools", "faidx", "ref.fa"])
    runner.run(["bwa", "index", "ref.fa"])
    runner.stage = "germline"
    rng = stage_rng(plan.seed, "germline")
    rows = list(truth_rows(rng, "chr1", ref["chr1"], plan.dense_gap, plan.indel_share)) + \
        list(truth_rows(rng, "chr2", ref["chr2"], plan.sparse_gap, plan.indel_share))
    write_truth(runner, plan, rows, "truth.vcf.gz", False)
    write_truth(runner, plan, rows, "truth_ps.vcf.gz", True)
    runner.stage = "reads"
    seed = stage_rng(plan.seed, "reads").randrange(1, 1 << 30)
    reads.haplotype_reads(runner, "truth.vcf.gz", seed, plan.depth / 2, plan.read_length,
                          (plan.fragment, plan.fragment_sd))
    pg = "@PG\tID:simkit\tPN:simulate.py\tVN:%s" % plan.digest()
    rg = "@RG\\tID:g1\\tSM:S\\tPL:ILLUMINA"
    runner.stage = "bwa"
    reads.align(runner, "ref.fa", "sim.bam", rg, threads, pg=pg)
    if plan.long_reads:
        runner.stage = "long_reads"
        long_reads(runner, plan, {h: read_fasta(p("hap%d.fa" % h)) for h in (1, 2)})
        runner.stage = "minimap2"
        align_long(runner, threads, pg)
    for name in ("hap1.fa", "hap2.fa", "r1.fq", "r2.fq", "lr.fq"):
        if os.path.exists(p(name)):
            os.remove(p(name))


def align_long(runner, threads, pg):
    """minimap2 -ax map-hifi of lr.fq, sorted and indexed into long.bam; its
    @PG line (with the thread count) is replaced by `pg`."""
    mm = runner.popen(["minimap2", "-ax", "map-hifi", "-t", str(threads), "-R", "@RG\\tID:g1\\tSM:S\\tPL:PACBIO",
                       "ref.fa", "lr.fq"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    sort = runner.popen(["samtools", "sort", "--no-PG", "-@", str(threads), "-o", "long.bam", "-"],
                        stdin=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    for line in mm.stdout:
        if line.startswith("@PG"):
            sort.stdin.write(pg + "\n")
            continue
        sort.stdin.write(line)
    sort.stdin.close()
    runner.wait(mm, "minimap2")
    runner.wait(sort, "samtools")
    runner.run(["samtools", "index", "long.bam"])
