#!/usr/bin/env python3
"""Writes ref.fa (one random contig chr1 with planted homopolymers and tandem
repeats) and truth.vcf (phased SNPs, 1-20 base indels and hom-alt sites about
every 400 bases) into a directory. Usage: simulate.py DIR LENGTH [SEED]"""
import os
import random
import sys

out, length = sys.argv[1], int(sys.argv[2])
rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 2026)
bases = [rng.choice("ACGT") for _ in range(length)]
for at in range(1000, length - 60, 2500):
    run = rng.choice("ACGT") * rng.randint(8, 12)
    bases[at:at + len(run)] = run
    unit = "".join(rng.choice("ACGT") for _ in range(rng.randint(2, 4)))
    repeat = (unit * 12)[:24]
    bases[at + 1200:at + 1200 + len(repeat)] = repeat
ref = "".join(bases[:length])
os.makedirs(out, exist_ok=True)
with open(os.path.join(out, "ref.fa"), "w") as f:
    f.write(">chr1\n")
    for i in range(0, length, 60):
        f.write(ref[i:i + 60] + "\n")
with open(os.path.join(out, "truth.vcf"), "w") as f:
    f.write("##fileformat=VCFv4.2\n##contig=<ID=chr1,length=%d>\n" % length)
    f.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
    f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS\n")
    pos = 300
    while pos + 300 < length:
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
        f.write("chr1\t%d\t.\t%s\t%s\t.\tPASS\t.\tGT\t%s\n" % (pos + 1, r, a, gt))
        pos += 300 + rng.randrange(200)
