#!/usr/bin/python3
"""Checks the area-info table and the haplotype BAM of one DEzarizuzazo run,
or the downsampling lines of a run with dbgloc bit 0x100.

usage: tn_region_outputs_check.py outputs SET CONTIG END AI BAM
       tn_region_outputs_check.py downsample FRACTION STDERR [STDERR2]
       tn_region_outputs_check.py --dbgloc SET CONTIG END N   (dbgloc value: N planted sites)

outputs: the run covered CONTIG:1-END of the set (ref.fa, somatic.vcf.gz,
tumor.bam, normal.bam; other contigs' lines are not read). ai.txt: the header, then lines in genomic order
whose ratios are the printed counts' quotients, poor <= total, and whose
total lies at most at the reads overlapping the call region widened by
200 (pysam) and, on 98 % of the lines, at least at the masked reads
covering the whole call region (a read whose part inside the padded region
is below 30 bases is not counted); 98 % of the call regions holding a
planted variant show hap_cnt >= 2 (a region of a low-fraction variant may
assemble none). hap.bam: HAPLOTYPE records with ZH
"A<s>_<e>_H<i>", the reads with ZH and ZR; at planted indels of truth
fraction 0.1 or more, at least 90 % of the reads whose names place them on
a genome copy carrying the indel (clone of the variant or a later one, the
copy where most reads' bases hold the ALT) show an indel in their CIGAR.
Prints the misses and the share.

downsample: per "contaminationDownsampling for sample tumor" block,
numReadsToRemove = trunc(FRACTION x totalValidRead); the tumor reads of the
following "read filtered by contamination downsample" list number the sum
of counts minus target (at most numReadsToRemove: a site whose counts no
removal brings closer to a clean genotype loses none); with STDERR2 both
runs list the same reads. Prints the sites that remove numReadsToRemove
and the share of contaminant reads (names "tumor:contam") among the
removed reads and among all listed reads.
"""
import re
import subprocess
import sys

MASK = 0x4 | 0x100 | 0x200 | 0x400 | 0x800
ALT_FLANK = 12


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def planted(folder, contig, end):
    out = subprocess.run(["bcftools", "query", "-r", "%s:1-%d" % (contig, end), "-f",
                          "%POS\t%REF\t%ALT\t%TAF\t%CLONE\n", folder + "/somatic.vcf.gz"],
                         check=True, capture_output=True, text=True).stdout
    rows = []
    for line in out.splitlines():
        p, r, a, taf, clone = line.split("\t")
        rows.append((int(p), r, a, float(taf), int(clone)))
    return rows


def reference(folder, contig):
    seq, keep = [], False
    with open(folder + "/ref.fa") as fasta:
        for line in fasta:
            if line.startswith(">"):
                keep = line[1:].split()[0] == contig
            elif keep:
                seq.append(line.strip().upper())
    return "".join(seq)


def masked_out(read, tumor):
    if read.flag & MASK:
        return True
    if tumor and (read.mapping_quality < 20 or (read.is_paired and not read.mate_is_unmapped and
                                                read.next_reference_id != read.reference_id)):
        return True
    return False


def check_area_info(pysam, folder, contig, ai, variants):
    with open(ai) as f:
        lines = f.read().splitlines()
    if not lines or not lines[0].startswith("#chr\tstart\tend\ttot_read_cnt"):
        fail("area info without its header")
    bams = [(pysam.AlignmentFile(folder + "/tumor.bam"), True), (pysam.AlignmentFile(folder + "/normal.bam"), False)]
    last, bad, below, with_variant, multi = -1, 0, 0, 0, 0
    for line in lines[1:]:
        f = line.split("\t")
        if f[0] != contig:
            continue
        start, end, tot, dip, poor = int(f[1]), int(f[2]), int(f[3]), int(f[4]), int(f[5])
        if start <= last or not 0 <= poor <= tot or dip > tot - poor:
            fail("bad line " + line)
        last = start
        if abs(float(f[6]) - dip / tot) > 5e-7 or abs(float(f[7]) - poor / tot) > 5e-7:
            fail("ratios of " + line)
        low = high = 0
        for bam, tumor in bams:
            for read in bam.fetch(contig, max(0, start - 1 - 200), end + 200):
                if read.flag & MASK:
                    continue
                high += 1
                if not masked_out(read, tumor) and read.reference_start <= start - 1 and read.reference_end >= end:
                    low += 1
        if tot > high:
            bad += 1
            print("total above %d: %s" % (high, line))
        elif tot < low:
            below += 1
        if any(start <= p <= end for p, _, _, _, _ in variants):
            with_variant += 1
            multi += int(f[9]) >= 2
            if int(f[9]) < 2:
                print("one haplotype at a planted variant: " + line)
    if bad:
        fail("%d totals above their bounds" % bad)
    print("area info: %d lines (%d below the covering reads), %d at planted variants, %d of them with hap_cnt >= 2" %
          (sum(line.startswith(contig + "\t") for line in lines), below, with_variant, multi))
    if below * 50 > len(lines) or multi * 50 < with_variant * 49:
        fail("more than 2 % of the lines below their bound or with one haplotype at a planted variant")


def origin(name):
    f = name.split(":")
    return (f[1], f[2]) if len(f) > 3 and f[0] == "tumor" else None


def check_bam(pysam, folder, contig, path, variants):
    ref = reference(folder, contig)
    zh = re.compile(r"^A\d+_\d+_H-?\d+$")
    zr = re.compile(r"^A\d+_\d+_H-?\d+_R\d+$")
    bam = pysam.AlignmentFile(path)
    for read in bam.fetch(until_eof=True):
        if read.reference_name != contig:
            continue
        if not zh.match(read.get_tag("ZH")):
            fail("ZH of " + read.query_name)
        if read.query_name == "HAPLOTYPE":
            if read.has_tag("ZR"):
                fail("a haplotype with ZR")
        elif not read.has_tag("ZR") or not zr.match(read.get_tag("ZR")):
            fail("ZR of " + read.query_name)
    tumor = pysam.AlignmentFile(folder + "/tumor.bam")
    found = total = 0
    for pos, r, a, taf, clone in variants:
        if len(r) == len(a) or taf < 0.1:
            continue
        p0 = pos - 1
        alt_context = ref[p0 - ALT_FLANK:p0] + a + ref[p0 + len(r):p0 + len(r) + ALT_FLANK]
        ref_context = ref[p0 - ALT_FLANK:p0 + len(r) + ALT_FLANK]
        votes = {}
        for read in tumor.fetch(contig, p0, p0 + len(r)):
            o = origin(read.query_name)
            seq = read.query_sequence or ""
            if o and o[0].startswith("clone") and int(o[0][5:]) >= clone:
                hold = votes.setdefault(o[1], [0, 0])
                hold[0] += alt_context in seq
                hold[1] += ref_context in seq
        if not votes:
            continue
        copy = max(votes, key=lambda h: votes[h][0])
        carriers = set()
        for read in tumor.fetch(contig, p0, p0 + len(r)):
            o = origin(read.query_name)
            if (o and o[0].startswith("clone") and int(o[0][5:]) >= clone and o[1] == copy and
                    not masked_out(read, True) and read.reference_start + 30 <= p0 and
                    read.reference_end >= p0 + len(r) + 30):
                carriers.add(read.query_name)
        shown = set()
        seen = set()
        for read in bam.fetch(contig, max(0, p0 - 300), p0 + len(r) + 300):
            if read.query_name not in carriers:
                continue
            seen.add(read.query_name)
            ref_pos = read.reference_start
            for op, n in read.cigartuples or []:
                if op in (1, 2) and abs(ref_pos - p0) <= 60:
                    shown.add(read.query_name)
                if op in (0, 2, 3, 7, 8):
                    ref_pos += n
        misses = sorted(seen - shown)
        found += len(seen & shown)
        total += len(seen)
        if misses:
            print("%s:%d %s>%s: %d of %d carrying reads without the indel: %s" %
                  (contig, pos, r, a, len(misses), len(seen), " ".join(misses[:10])))
    share = found / total if total else 1.0
    print("indel reads: %d of %d carrying reads show the indel (%.3f)" % (found, total, share))
    if share < 0.9:
        fail("fewer than 90 % of the carrying reads show their indel")


BLOCK = re.compile(r"^contaminationDownsampling for sample (\S+) with frac (\S+) nAllele=(\d+)$")
TOTAL = re.compile(r"^totalValidRead (-?\d+) numReadsToRemove (-?\d+)$")
READ = re.compile(r"^R(\d+) (\S+)\t")


def downsample_sites(path, fraction):
    sites, side, expected, listing, names = [], None, 0, False, set()
    counts, full = [], 0
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            m = BLOCK.match(line)
            if m:
                side, listing = m.group(1), False
                continue
            m = TOTAL.match(line)
            if m and side == "tumor":
                t, n = int(m.group(1)), int(m.group(2))
                if n != int(fraction * t + 1e-9):
                    fail("%d to remove of %d informative reads" % (n, t))
                wanted, expected, counts = n, 0, []
                continue
            if side == "tumor" and line.startswith("counts:"):
                counts = [int(v) for v in line.split("\t")[1:]]
                continue
            if side == "tumor" and line.startswith("target:"):
                expected = sum(c - int(v) for c, v in zip(counts, line.split("\t")[1:]))
                if expected > wanted:
                    fail("target removes %d of %d" % (expected, wanted))
                full += expected == wanted
                continue
            if m:
                continue
            if side and READ.match(line):
                names.add(READ.match(line).group(2))
            if line == "read filtered by contamination downsample":
                listing = True
                sites.append([])
                continue
            if listing:
                r = READ.match(line)
                if r and line.endswith("\tT"):
                    sites[-1].append(r.group(2))
                elif not r:
                    listing = False
                    if len(sites[-1]) != expected:
                        fail("%d reads removed, %d expected" % (len(sites[-1]), expected))
                    side = None
    return sites, names, full


def check_downsample(fraction, paths):
    first, names, full = downsample_sites(paths[0], fraction)
    if not first:
        fail("no downsampling lines")
    removed = [n for site in first for n in site]
    share = lambda items: sum(n.startswith("tumor:contam") for n in items) / max(1, len(items))
    print("downsampled sites %d (%d remove numReadsToRemove), removed %d; contaminant share removed %.3f, "
          "of all listed %.3f" % (len(first), full, len(removed), share(removed), share(names)))
    if len(paths) > 1 and downsample_sites(paths[1], fraction)[0] != first:
        fail("two runs remove different reads")


def main(argv):
    if argv[1:2] == ["--dbgloc"]:
        folder, contig, end, n = argv[2], argv[3], int(argv[4]), int(argv[5])
        sites = [v for v in planted(folder, contig, end) if v[3] >= 0.1][:n]
        print(",".join("%s:%d-%d" % (contig, p, p) for p, _, _, _, _ in sites) + "#256")
        return
    if argv[1] == "downsample":
        check_downsample(float(argv[2]), argv[3:])
        return
    import pysam
    folder, contig, end, ai, bam = argv[2], argv[3], int(argv[4]), argv[5], argv[6]
    variants = planted(folder, contig, end)
    check_area_info(pysam, folder, contig, ai, variants)
    check_bam(pysam, folder, contig, bam, variants)
    print("OK")


if __name__ == "__main__":
    main(sys.argv)
