#!/usr/bin/python3
"""Checks of assemble_regions --assembler fg (the feature-graph assembler).

deep: 300x reads (art_illumina, fixed seeds) from both haplotypes over a
sub-interval of the variant fixture, aligned by bwa mem; every truth record
of the interval is assembled. Fails below 0.98 of the SNPs or 0.9 of the
indels of up to 10 bases found in the haplotypes' events.

softclip: a 30-base insertion planted in a 2 kb slice of the reference, 100x
reads over it; the reads bwa aligns across the insertion are dropped, so only
soft-clipped reads carry it. With fg_extend_softclip 1 a haplotype must carry
the insertion, without it none does.

threads: the output at 1 and at 8 threads over the fixture's truth and stress
regions, with soft-clip extension on, must be the same bytes.

usage: feature_graph_recall.py deep|softclip|threads ASSEMBLE_REGIONS FIXTURE_DIR
Exit 77 (skipped) when the fixture was not made.
"""

import os
import random
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support", "sim"))
import assembly_recall  # noqa: E402
from simkit import reads  # noqa: E402
from simkit.tools import Runner  # noqa: E402

CONTIG = "chr1"
DEEP_INTERVAL = (40_000, 80_000)  # 0-based, half-open, on the reference
DEEP_FLOORS = {"SNP": 0.98, "indel <= 10": 0.9}
INSERTION_AT = 120_000  # 0-based anchor base of the planted insertion
SLICE = 1_000  # reference bases on each side of the insertion


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def tool_output(tool, ref, bam, regions, threads, extra):
    cmd = [tool, "--assembler", "fg", "--threads", str(threads)] + extra + [ref, bam, regions]
    return run(cmd, stdout=subprocess.PIPE, text=True).stdout


def simulate(work, fixture, bam, fastas, depth, seed, keep=None):
    """The kit's read stage: art_illumina 2x150 pairs from each FASTA (seed + i for
    FASTA i), bwa mem to the fixture, sorted BAM; `keep` filters the SAM fields."""
    reads.reads(Runner(work), os.path.join(fixture, "ref.fa"), bam, fastas, seed, depth, keep=keep)


def truth_records(fixture):
    """(pos0, ref, [alts], (allele index of hap1, of hap2), class) of the truth VCF."""
    out = run(["bcftools", "view", "-H", os.path.join(fixture, "truth.vcf.gz")], stdout=subprocess.PIPE,
              text=True).stdout
    records = []
    for line in out.splitlines():
        f = line.split("\t")
        gt = tuple(int(a) for a in f[9].split("|"))
        records.append((int(f[1]) - 1, f[3], f[4].split(","), gt, f[7].split("CLASS=")[1]))
    return records


def haplotype_coordinate(records, hap, pos):
    """The position on haplotype `hap` (0 or 1) of reference position `pos` outside variants."""
    shift = 0
    for p, ref, alts, gt, _ in records:
        if p < pos and gt[hap] > 0:
            shift += len(alts[gt[hap] - 1]) - len(ref)
    return pos + shift


def write_slice(fixture, work, hap, start, end):
    path = os.path.join(work, "hap%d.fa" % hap)
    with open(path, "w") as f:
        run(["samtools", "faidx", os.path.join(fixture, "hap%d.fa" % hap), "hap%d:%d-%d" % (hap, start + 1, end)],
            stdout=f)
    return path


def deep_class(ref, alt):
    if len(ref) == len(alt) == 1:
        return "SNP"
    return "indel <= 10" if abs(len(ref) - len(alt)) <= 10 else "longer indel"


def deep(tool, fixture, work):
    records = truth_records(fixture)
    start, end = DEEP_INTERVAL
    fastas = []
    for hap in (0, 1):
        fastas.append(write_slice(fixture, work, hap + 1, haplotype_coordinate(records, hap, start),
                                  haplotype_coordinate(records, hap, end)))
    bam = os.path.join(work, "deep.bam")
    simulate(work, fixture, bam, fastas, 150, 52)
    # Truth ids count the records from 0 in file order; event ids count the regions.
    inside = [(i, r) for i, r in enumerate(records) if start + 400 <= r[0] and r[0] + len(r[1]) + 400 <= end]
    regions = os.path.join(work, "regions.txt")
    with open(regions, "w") as f:
        for _, (pos, ref, _, _, _) in inside:
            f.write("%s:%d-%d\n" % (CONTIG, pos + 1 - 50, pos + len(ref) + 50))
    output = tool_output(tool, os.path.join(fixture, "ref.fa"), bam, regions, 2, [])
    found = {(a[0], a[1], a[2], a[3]) for a in assembly_recall.normalised(fixture, assembly_recall.event_vcf(output))}
    region_id = {"v%d" % i: "v%d" % k for k, (i, _) in enumerate(inside)}
    counts = {}
    missed = []
    for rid, pos, ref, alt, _ in assembly_recall.parse_norm(fixture, os.path.join(fixture, "truth.vcf.gz")):
        if rid not in region_id:
            continue
        cls = deep_class(ref, alt)
        hit = (region_id[rid], pos, ref, alt) in found
        n, k = counts.get(cls, (0, 0))
        counts[cls] = (n + 1, k + hit)
        if not hit:
            missed.append("%s %s %d %s %s" % (cls, rid, pos, ref, alt))
    ok = True
    for cls in ["SNP", "indel <= 10", "longer indel"]:
        n, k = counts.get(cls, (0, 0))
        value = k / n if n else 1.0
        floor = DEEP_FLOORS.get(cls)
        print("recall 300x %-12s %4d / %4d = %.4f%s" % (cls, k, n, value, " (needs %.2f)" % floor if floor else ""))
        if floor and (n == 0 or value < floor):
            ok = False
    for m in missed:
        print("missed " + m)
    return 0 if ok else 1


def softclip(tool, fixture, work):
    rng = random.Random(30)
    inserted = "".join(rng.choice("ACGT") for _ in range(30))
    ref_fa = os.path.join(fixture, "ref.fa")
    text = run(["samtools", "faidx", ref_fa, "%s:%d-%d" % (CONTIG, INSERTION_AT - SLICE + 1, INSERTION_AT + SLICE)],
               stdout=subprocess.PIPE, text=True).stdout
    body = "".join(text.splitlines()[1:])
    anchor = body[SLICE - 1]
    hap = body[:SLICE] + inserted + body[SLICE:]
    fasta = os.path.join(work, "ins.fa")
    with open(fasta, "w") as f:
        f.write(">ins\n%s\n" % hap)
    bam = os.path.join(work, "clipped.bam")
    simulate(work, fixture, bam, [fasta], 100, 77, keep=lambda f: "I" not in f[5])
    clipped = run(["samtools", "view", "-c", "-e", 'cigar =~ "S"', bam, "%s:%d-%d" % (CONTIG, INSERTION_AT - 10,
                                                                                    INSERTION_AT + 10)],
                  stdout=subprocess.PIPE, text=True).stdout.strip()
    print("soft-clipped reads at the insertion: %s" % clipped)
    regions = os.path.join(work, "regions.txt")
    with open(regions, "w") as f:
        f.write("%s:%d-%d\n" % (CONTIG, INSERTION_AT + 1 - 50, INSERTION_AT + 50))
    header = "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=200000>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
    planted = assembly_recall.normalised(
        fixture, header + "%s\t%d\tv0\t%s\t%s\t.\t.\t.\n" % (CONTIG, INSERTION_AT, anchor, anchor + inserted))[0][:4]
    ok = int(clipped) > 0
    for extend, expected in (("1", True), ("0", False)):
        output = tool_output(tool, ref_fa, bam, regions, 1, ["--fg_extend_softclip", extend])
        events = {(a[0], a[1], a[2], a[3])
                  for a in assembly_recall.normalised(fixture, assembly_recall.event_vcf(output))}
        present = planted in events
        print("fg_extend_softclip %s: 30-base insertion %s" % (extend, "found" if present else "not found"))
        if present != expected:
            ok = False
            print(output)
    return 0 if ok else 1


def threads(tool, fixture, work):
    regions = os.path.join(work, "regions.txt")
    with open(regions, "w") as out:
        for name in ("regions.txt", "stress.txt"):
            with open(os.path.join(fixture, name)) as f:
                out.write(f.read())
    args = (tool, os.path.join(fixture, "ref.fa"), os.path.join(fixture, "reads.bam"), regions)
    one = tool_output(*args, 1, ["--fg_extend_softclip", "1"])
    eight = tool_output(*args, 8, ["--fg_extend_softclip", "1"])
    print("%d output lines" % one.count("\n"))
    if one != eight:
        print("output differs between 1 and 8 threads")
        return 1
    return 0


def main():
    modes = {"deep": deep, "softclip": softclip, "threads": threads}
    if len(sys.argv) != 4 or sys.argv[1] not in modes:
        sys.exit("usage: feature_graph_recall.py deep|softclip|threads ASSEMBLE_REGIONS FIXTURE_DIR")
    mode, tool, fixture = sys.argv[1:]
    if not os.path.exists(os.path.join(fixture, "stamp")):
        print("variant fixture missing: skipped")
        return 77
    work = tempfile.mkdtemp(prefix="fg_" + mode + "_")
    try:
        return modes[mode](tool, fixture, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
