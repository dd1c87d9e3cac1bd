"""The somatic small-variant truth of a simulation set as a caller's VCF.

    small_vcf.py SET OUT.vcf.gz

Writes the records of SET/somatic.vcf.gz with a GT column for the tumor
(0/1) and the normal (0/0), in that order, bgzipped and indexed by bcftools.
"""
import gzip
import subprocess
import sys


def main():
    sim, out = sys.argv[1], sys.argv[2]
    plain = out[:-3] if out.endswith(".gz") else out + ".txt"
    with gzip.open(sim + "/somatic.vcf.gz", "rt") as f, open(plain, "w") as w:
        for line in f:
            if line.startswith("##"):
                w.write(line)
            elif line.startswith("#"):
                w.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
                w.write(line.rstrip("\n") + "\tFORMAT\ttumor\tnormal\n")
            else:
                w.write(line.rstrip("\n") + "\tGT\t0/1\t0/0\n")
    subprocess.run(["bcftools", "view", "--no-version", "-Oz", "-o", out, plain], check=True)
    subprocess.run(["bcftools", "index", "-t", out], check=True)


if __name__ == "__main__":
    main()
