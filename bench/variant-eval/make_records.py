#!/usr/bin/python3
"""Seeded eval and comp call sets over a synthetic reference for the
VariantEvaluator bench:

  make_records.py OUTDIR RECORDS SEED

OUTDIR/ref.fa (+ .fai by the caller), OUTDIR/eval.vcf and OUTDIR/comp.vcf:
RECORDS records each, sorted, over contigs of 25 Mb. Records are mostly
biallelic SNPs with a share of short indels, MNPs and multi-allelic SNPs;
the eval holds one sample, the comp none; about half of the comp records
stand at eval positions with the same alleles.
"""
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../variant/test/support/sim"))
from simkit import synthetic_genome  # noqa: E402

CONTIG_LENGTH = 25_000_000
SHARED = 0.5
GENOTYPES = ["0/1", "0/1", "1/1", "0/0", "./."]


def alleles(rng, seq, pos):
    ref = seq[pos - 1]
    others = [b for b in "ACGT" if b != ref]
    roll = rng.random()
    if roll < 0.80:
        return ref, rng.choice(others)
    if roll < 0.88:
        return ref, ref + "".join(rng.choices("ACGT", k=rng.randint(1, 12)))
    if roll < 0.96:
        return seq[pos - 1:pos + rng.randint(1, 12)], ref
    if roll < 0.98:
        r = seq[pos - 1:pos + 1]
        return r, "".join(rng.choice([b for b in "ACGT" if b != x]) for x in r)
    return ref, ",".join(rng.sample(others, 2))


def main():
    out, records, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    rng = random.Random(seed)
    # Spread the records about one every 10 bases.
    contigs = [("chr%d" % (i + 1), CONTIG_LENGTH) for i in range(max(1, records * 10 // CONTIG_LENGTH))]
    seqs = synthetic_genome.write_reference(os.path.join(out, "ref.fa"), contigs, rng)
    per_contig = records // len(contigs)
    header = ["##fileformat=VCFv4.2"] + ["##contig=<ID=%s,length=%d>" % c for c in contigs]
    header.append('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">')
    with open(os.path.join(out, "eval.vcf"), "w") as ev, open(os.path.join(out, "comp.vcf"), "w") as cp:
        ev.write("\n".join(header) + "\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n")
        cp.write("\n".join(header[:-1]) + "\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
        for c, (name, length) in enumerate(contigs):
            count = per_contig if c < len(contigs) - 1 else records - per_contig * (len(contigs) - 1)
            step = (length - 100) // count
            seq = seqs[name]
            for i in range(count):
                pos = 50 + i * step
                ref, alt = alleles(rng, seq, pos)
                ev.write("%s\t%d\t.\t%s\t%s\t50\tPASS\tDP=30\tGT\t%s\n" % (name, pos, ref, alt, rng.choice(GENOTYPES)))
                cpos = pos if rng.random() < SHARED else pos + step // 2
                cref, calt = (ref, alt) if cpos == pos else alleles(rng, seq, cpos)
                cp.write("%s\t%d\t.\t%s\t%s\t.\tPASS\t.\n" % (name, cpos, cref, calt))


if __name__ == "__main__":
    main()
