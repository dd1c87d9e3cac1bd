"""Adds INFO QS (allele quality sums, which `bcftools call -m` needs and only
`bcftools mpileup` writes) to merged gVCF records on standard input: 30
times the summed FORMAT AD of each allele (AD "." counts 0), so the peer
caller sees the same allele support the joint genotyper reads."""
import sys

for line in sys.stdin:
    if line.startswith("##"):
        sys.stdout.write(line)
        continue
    if line.startswith("#"):
        sys.stdout.write('##INFO=<ID=QS,Number=R,Type=Float,Description="Allele quality sums from AD">\n')
        sys.stdout.write(line)
        continue
    f = line.rstrip("\n").split("\t")
    n = 1 + len(f[4].split(","))
    keys = f[8].split(":")
    sums = [0] * n
    if "AD" in keys:
        k = keys.index("AD")
        for column in f[9:]:
            values = column.split(":")
            if k < len(values):
                for a, v in enumerate(values[k].split(",")[:n]):
                    sums[a] += int(v) if v.isdigit() else 0
    if sum(sums) == 0:
        sums[0] = 1
    qs = "QS=" + ",".join(str(30 * s) for s in sums)
    f[7] = qs if f[7] == "." else f[7] + ";" + qs
    sys.stdout.write("\t".join(f) + "\n")
