"""A truth VCF of a simulation set as a tumor-normal caller's VCF.

    small_vcf.py SOURCE.vcf.gz OUT.vcf.gz [LIMIT]

Writes the first LIMIT (default all) records of SOURCE (a set's
somatic.vcf.gz, or population.vcf.gz for a large input) with a GT column for
the tumor (0/1) and the normal (0/0), in that order, bgzipped and indexed by
bcftools.
"""
import gzip
import subprocess
import sys


def main():
    source, out = sys.argv[1], sys.argv[2]
    limit = int(sys.argv[3]) if len(sys.argv) > 3 else -1
    plain = out[:-3] if out.endswith(".gz") else out + ".txt"
    written = 0
    with gzip.open(source, "rt") as f, open(plain, "w") as w:
        for line in f:
            if line.startswith("##"):
                w.write(line)
            elif line.startswith("#"):
                w.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
                w.write(line.rstrip("\n") + "\tFORMAT\ttumor\tnormal\n")
            elif written != limit:
                w.write(line.rstrip("\n") + "\tGT\t0/1\t0/0\n")
                written += 1
    subprocess.run(["bcftools", "view", "--no-version", "-Oz", "-o", out, plain], check=True)
    subprocess.run(["bcftools", "index", "-t", out], check=True)


if __name__ == "__main__":
    main()
