#!/usr/bin/python3
"""The side VCFs of the somatic callers' tests, made from a simulation set.

    side_vcfs.py SETDIR OUTDIR

Writes into OUTDIR, each bgzipped with its tabix index:
  dbsnp.vcf.gz          a seeded 60 % of the set's germline sites
  cosmic.vcf.gz         a seeded 30 % of its somatic sites
  pon.vcf.gz            calls on the panel BAMs pon1..pon4 with AC
  dbsnp_somatic.vcf.gz  dbsnp.vcf.gz with every fourth somatic site added
  pon_somatic.vcf.gz    pon.vcf.gz with a seeded tenth of the somatic sites added
  given.vcf.gz          the somatic indels and 20 alleles absent from every read
The set is only read. Exit 1 with the failing step on standard error.
"""

import os
import random
import subprocess
import sys

import pysam

GIVEN_ABSENT = 20


def shell(outdir, command):
    done = subprocess.run(["bash", "-o", "pipefail", "-c", command], cwd=outdir, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        sys.exit("side_vcfs.py: %s failed: %s" % (command, done.stderr.strip()))


def records(path):
    """(header lines, body lines) of a VCF."""
    with pysam.BGZFile(path, "r") as f:
        lines = f.read().decode().splitlines()
    return [l for l in lines if l.startswith("#")], [l for l in lines if not l.startswith("#")]


def write_sorted(outdir, name, header, body, info_lines=()):
    """`body` (VCF lines cut to their site columns, duplicates dropped) sorted
    under `header` (the INFO lines `info_lines` added) into OUTDIR/name,
    indexed."""
    # Sites only: the sample columns of the dbSNP and panel files are dropped.
    header = [l if not l.startswith("#CHROM") else "\t".join(l.split("\t")[:8]) for l in header]
    body = ["\t".join(l.split("\t")[:8]) for l in body]
    for line in info_lines:
        if line not in header:
            header.insert(len(header) - 1, line)
    plain = os.path.join(outdir, name[:-3])
    with open(plain, "w") as f:
        f.write("\n".join(header) + "\n")
        f.write("".join(l + "\n" for l in body))
    shell(outdir, "bcftools sort -Oz -o %s %s 2>/dev/null && bcftools norm -d exact -Oz -o %s.tmp %s && mv %s.tmp %s "
                  "&& tabix -f -p vcf %s && rm %s" % (name, name[:-3], name, name, name, name, name, name[:-3]))


def somatic_sites(setdir):
    return records(os.path.join(setdir, "somatic.vcf.gz"))[1]


def absent_alleles(setdir, somatic, germline, count, seed):
    """`count` SNV lines at seeded positions away from every planted site,
    each with an ALT base that no read of the tumor or normal BAM shows."""
    rng = random.Random(seed)
    ref = pysam.FastaFile(os.path.join(setdir, "ref.fa"))
    bams = [pysam.AlignmentFile(os.path.join(setdir, s + ".bam")) for s in ("tumor", "normal")]
    planted = set()
    for line in somatic + germline:
        f = line.split("\t")
        for p in range(int(f[1]) - 5, int(f[1]) + len(f[3]) + 5):
            planted.add((f[0], p))
    lines = []
    while len(lines) < count:
        contig = rng.choice(ref.references)
        pos = rng.randrange(1000, ref.get_reference_length(contig) - 1000)  # 0-based
        base = ref.fetch(contig, pos, pos + 1).upper()
        if base not in "ACGT" or (contig, pos + 1) in planted:
            continue
        seen = set()
        for bam in bams:
            for column in bam.pileup(contig, pos, pos + 1, truncate=True, min_base_quality=0, stepper="nofilter"):
                seen.update(b.upper() for b in column.get_query_sequences())
        alts = [b for b in "ACGT" if b != base and b not in seen]
        if not alts:
            continue
        planted.add((contig, pos + 1))
        lines.append("%s\t%d\t.\t%s\t%s\t.\t.\tABSENT" % (contig, pos + 1, base, rng.choice(alts)))
    return lines


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: side_vcfs.py SETDIR OUTDIR")
    setdir, outdir = (os.path.abspath(a) for a in sys.argv[1:])
    s = setdir + "/"
    shell(outdir, "bcftools view %sgermline.vcf.gz | awk 'BEGIN{srand(60)} /^#/ || rand() < 0.6' "
                  "| bgzip > dbsnp.vcf.gz && tabix -f -p vcf dbsnp.vcf.gz" % s)
    shell(outdir, "bcftools view %ssomatic.vcf.gz | awk 'BEGIN{srand(30)} /^#/ || rand() < 0.3' "
                  "| bgzip > cosmic.vcf.gz && tabix -f -p vcf cosmic.vcf.gz" % s)
    pons = " ".join("%spon%d.bam" % (s, i) for i in range(1, 5))
    shell(outdir, "bcftools mpileup -Ou -f %sref.fa %s 2>/dev/null | bcftools call -mv -Ou 2>/dev/null | "
                  "bcftools +fill-tags -Oz -o pon.vcf.gz -- -t AC && tabix -f -p vcf pon.vcf.gz" % (s, pons))

    somatic = somatic_sites(setdir)
    # Site lines of the somatic variants in the dbSNP and panel forms.
    as_site = lambda line, info: "\t".join(line.split("\t")[:5] + [".", ".", info])
    header, body = records(os.path.join(outdir, "dbsnp.vcf.gz"))
    write_sorted(outdir, "dbsnp_somatic.vcf.gz", header, body + [as_site(l, "SOMATIC") for l in somatic[::4]],
                 ['##INFO=<ID=SOMATIC,Number=0,Type=Flag,Description="A somatic site of the set">'])
    rng = random.Random(10)
    header, body = records(os.path.join(outdir, "pon.vcf.gz"))
    panel = [l for l in somatic if rng.random() < 0.1]
    write_sorted(outdir, "pon_somatic.vcf.gz", header, body + [as_site(l, "AC=2") for l in panel])

    germline = records(os.path.join(setdir, "germline.vcf.gz"))[1]
    indels = [as_site(l, ".") for l in somatic if len(l.split("\t")[3]) != len(l.split("\t")[4])]
    header = ["##fileformat=VCFv4.2"] + [l for l in records(os.path.join(setdir, "somatic.vcf.gz"))[0]
                                          if l.startswith("##contig")]
    header += ['##INFO=<ID=ABSENT,Number=0,Type=Flag,Description="No read shows the allele">',
               "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO"]
    write_sorted(outdir, "given.vcf.gz", header, indels + absent_alleles(setdir, somatic, germline, GIVEN_ABSENT, 20))


if __name__ == "__main__":
    main()
