#!/usr/bin/python3
"""Checks of assemble_regions on the variant fixture.

recall: every truth record's region is assembled; a truth allele counts as
found when an event of its own region's haplotypes equals it, both sides
normalised by `bcftools norm -m -both -f`. Prints the recall per class and
fails below 0.99 for SNPs or 0.95 for indels of up to 20 bases outside
repeats.

threads: the output at 1 and at 8 threads, over the truth regions and the
stress regions, must be the same bytes.

mk-recall: the recall of the multi-k-mer assembler beside the single-k
one's on the same regions; fails where a class falls below the single-k
recall. mk-threads: `threads` for the multi-k-mer assembler.

usage: assembly_recall.py recall|threads|mk-recall|mk-threads ASSEMBLE_REGIONS FIXTURE_DIR
Exit 77 (skipped) when the fixture was not made.
"""

import os
import subprocess
import sys
import tempfile

MIN_RECALL = {"SNP": 0.99, "indel <= 20": 0.95}


MODES = ("recall", "threads", "mk-recall", "mk-threads")


def assemble(tool, fixture, regions, threads, assembler="rt"):
    cmd = [tool, "--threads", str(threads), "--assembler", assembler, os.path.join(fixture, "ref.fa"),
           os.path.join(fixture, "reads.bam"), regions]
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE, text=True).stdout


def normalised(fixture, vcf_text):
    """(id, pos, ref, alt, info) of every allele after bcftools norm."""
    with tempfile.NamedTemporaryFile("w", suffix=".vcf", delete=False) as f:
        f.write(vcf_text)
        path = f.name
    try:
        return parse_norm(fixture, path)
    finally:
        os.remove(path)


def parse_norm(fixture, path):
    out = subprocess.run(["bcftools", "norm", "-m", "-both", "-f", os.path.join(fixture, "ref.fa"), "-Ov", path],
                         check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    alleles = []
    for line in out.splitlines():
        if line.startswith("#"):
            continue
        f = line.split("\t")
        alleles.append((f[2], int(f[1]), f[3], f[4], f[7]))
    return alleles


def event_vcf(output):
    header = "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=200000>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
    rows = []
    region = -1
    for line in output.splitlines():
        f = line.split(" ")
        if f[0] == "REGION":
            region += 1
        elif f[0] == "EVENT":
            rows.append((f[1], int(f[2]), "v%d" % region, f[3], f[4]))
    rows.sort(key=lambda r: (r[1], r[2], r[3], r[4]))
    return header + "".join("%s\t%d\t%s\t%s\t%s\t.\t.\t.\n" % r for r in rows)


def truth_class(info, ref, alt):
    cls = dict(kv.split("=") for kv in info.split(";") if "=" in kv)["CLASS"]
    if cls == "SNP" or cls == "STR":
        return "SNP" if len(ref) == len(alt) == 1 else ("STR indel" if cls == "STR" else "indel <= 20")
    return "indel <= 20" if abs(len(ref) - len(alt)) <= 20 else "longer indel"


CLASSES = ["SNP", "indel <= 20", "STR indel", "longer indel"]


def class_recall(tool, fixture, assembler):
    """{class: (truth count, found count)} and the missed alleles."""
    output = assemble(tool, fixture, os.path.join(fixture, "regions.txt"), 2, assembler)
    found = {(a[0], a[1], a[2], a[3]) for a in normalised(fixture, event_vcf(output))}
    counts = {}
    missed = []
    for rid, pos, ref, alt, info in parse_norm(fixture, os.path.join(fixture, "truth.vcf.gz")):
        cls = truth_class(info, ref, alt)
        hit = (rid, pos, ref, alt) in found
        n, k = counts.get(cls, (0, 0))
        counts[cls] = (n + 1, k + hit)
        if not hit:
            missed.append("%s %s %d %s %s" % (cls, rid, pos, ref, alt))
    return counts, missed


def fraction(counts, cls):
    n, k = counts.get(cls, (0, 0))
    return k, n, (k / n if n else 1.0)


def recall(tool, fixture):
    counts, missed = class_recall(tool, fixture, "rt")
    ok = True
    for cls in CLASSES:
        k, n, value = fraction(counts, cls)
        floor = MIN_RECALL.get(cls)
        print("recall %-12s %4d / %4d = %.4f%s" % (cls, k, n, value, " (needs %.2f)" % floor if floor else ""))
        if floor and value < floor:
            ok = False
    for m in missed:
        print("missed " + m)
    return 0 if ok else 1


def mk_recall(tool, fixture):
    single, _ = class_recall(tool, fixture, "rt")
    multi, missed = class_recall(tool, fixture, "mk")
    ok = True
    for cls in CLASSES:
        k1, n, v1 = fraction(single, cls)
        k2, _, v2 = fraction(multi, cls)
        print("recall %-12s single-k %4d / %4d = %.4f  multi-k %4d / %4d = %.4f" % (cls, k1, n, v1, k2, n, v2))
        if k2 < k1:
            ok = False
    for m in missed:
        print("multi-k missed " + m)
    return 0 if ok else 1


def threads(tool, fixture, assembler="rt"):
    regions = []
    for name in ("regions.txt", "stress.txt"):
        with open(os.path.join(fixture, name)) as f:
            regions += f.readlines()
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
        f.writelines(regions)
        path = f.name
    try:
        one = assemble(tool, fixture, path, 1, assembler)
        eight = assemble(tool, fixture, path, 8, assembler)
    finally:
        os.remove(path)
    print("%d regions, %d output lines" % (len(regions), one.count("\n")))
    if one != eight:
        print("output differs between 1 and 8 threads")
        return 1
    return 0


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in MODES:
        sys.exit("usage: assembly_recall.py %s ASSEMBLE_REGIONS FIXTURE_DIR" % "|".join(MODES))
    mode, tool, fixture = sys.argv[1:]
    if not os.path.exists(os.path.join(fixture, "stamp")):
        print("variant fixture missing: skipped")
        return 77
    if mode == "recall":
        return recall(tool, fixture)
    if mode == "mk-recall":
        return mk_recall(tool, fixture)
    return threads(tool, fixture, "mk" if mode == "mk-threads" else "rt")


if __name__ == "__main__":
    sys.exit(main())
