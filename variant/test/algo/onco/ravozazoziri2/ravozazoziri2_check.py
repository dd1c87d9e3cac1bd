#!/usr/bin/python3
"""Checks of an RAvozazoziri2 run with dbgloc=*#1 at one thread on a simulation set.

    ravozazoziri2_check.py callable SETDIR ERR DEPTH COUNT
        COUNT (the run's .stats) against the positions where the summed depth
        of both BAMs (samtools depth -a -J -Q 20 after the read filters of the
        caller's chain: samtools view -q 20 -e 'length(seq) >= 30' -F 0x704)
        is at least DEPTH, united with the "is active" loci; within 0.2 % of
        the reference length.
    ravozazoziri2_check.py regions SETDIR ERR
        at least 98 % of the planted somatic SNVs and indels of TAF >= 0.1
        outside lowmap.bed lie inside a region line ("<chr>\\t<s>\\t<e>\\tsize=").
    ravozazoziri2_check.py germline SETDIR ERR
        (a tumor-only run with --germline_vcf population.vcf.gz) every
        germline.vcf.gz site whose population AF is above 0.01 and whose
        tumor LOD passes 2.0 has its "not active due to germline af" line
        with that AF.

    ravozazoziri2_check.py given SETDIR ERR GIVEN.vcf.gz
        (a run with --given GIVEN.vcf.gz and dbgloc=*#4) each ABSENT allele
        of the given VCF is among the haplotypes of a region over it, unless
        the events of every template (the first five haplotypes) overlap it.

    ravozazoziri2_check.py hapbam SETDIR CONTIG END HAP.bam
        (a run over CONTIG:1-END with --bam_output) the tags and the indel
        reads of tn_region_outputs_check.py's haplotype-BAM check, and every
        realigned read's CIGAR with its hard clips covers the input read's bases.
    ravozazoziri2_check.py phmm ERR
        (dbgloc bit 0x8) the R count of each "+<region> R<n>xH<h>" line
        equals the number of "c reads after filtering:" lines before it,
        numbered from 0.
    ravozazoziri2_check.py givenbam SETDIR ERR GIVEN.vcf.gz HAP.bam
        as given, and each ABSENT allele found among the haplotypes of the
        trace is the base of a HAPLOTYPE record of HAP.bam at its position.

    ravozazoziri2_check.py haplotypebase HAP.bam CONTIG POS ALT
        prints "yes" when a HAPLOTYPE record of HAP.bam has ALT at the
        1-based POS, else "no".

The report lines carry no contig: at one thread the contigs come in order
and a contig change shows as a drop of the position. Prints a summary;
exit 1 when a check fails.
"""

import os
import re
import subprocess
import sys
import tempfile

import pysam

LN10 = 2.302585092994046


def contigs_of(setdir):
    with open(os.path.join(setdir, "ref.fa.fai")) as f:
        return [(l.split("\t")[0], int(l.split("\t")[1])) for l in f]


def locus_lines(err, contigs):
    """(contig, 1-based position, line) of every report line, in order."""
    index, last = 0, 0
    pattern = re.compile(r"^(?:At locus|Locus) (\d+) ")
    with open(err) as f:
        for line in f:
            m = pattern.match(line)
            if not m:
                continue
            pos = int(m.group(1))
            if pos < last - 2000:
                index += 1
            last = pos
            yield contigs[index][0], pos, line.rstrip("\n")


def check_callable(setdir, err, depth, count):
    contigs = contigs_of(setdir)
    total = sum(length for _, length in contigs)
    covered = set()
    with tempfile.TemporaryDirectory() as tmp:
        for name in ("tumor", "normal"):
            out = os.path.join(tmp, name + ".bam")
            subprocess.run(["samtools", "view", "-b", "-q", "20", "-e", "length(seq) >= 30", "-F", "0x704",
                            os.path.join(setdir, name + ".bam"), "-o", out], check=True)
            subprocess.run(["samtools", "index", out], check=True)
        depths = subprocess.run(["samtools", "depth", "-a", "-J", "-Q", "20", os.path.join(tmp, "tumor.bam"),
                                 os.path.join(tmp, "normal.bam")], check=True, capture_output=True, text=True)
        for line in depths.stdout.splitlines():
            f = line.split("\t")
            if int(f[2]) + int(f[3]) >= depth:
                covered.add((f[0], int(f[1])))
    lengths = dict(contigs)
    for contig, pos, line in locus_lines(err, contigs):
        if line.endswith(" is active") and pos <= lengths[contig]:
            covered.add((contig, pos))
    expected = len(covered)
    print("callable %d, script %d, difference %d of %d" % (count, expected, count - expected, total))
    return abs(count - expected) <= 0.002 * total


def region_lines(err):
    regions = {}
    pattern = re.compile(r"^(\S+)\t(\d+)\t(\d+)\tsize=")
    with open(err) as f:
        for line in f:
            m = pattern.match(line)
            if m:
                regions.setdefault(m.group(1), []).append((int(m.group(2)), int(m.group(3))))
    return regions


def lowmap(setdir):
    spans = {}
    with open(os.path.join(setdir, "lowmap.bed")) as f:
        for line in f:
            c, s, e = line.split()[:3]
            spans.setdefault(c, []).append((int(s), int(e)))
    return spans


def inside(spans, pos):
    return any(s <= pos < e for s, e in spans)


def check_regions(setdir, err):
    regions, low = region_lines(err), lowmap(setdir)
    found = planted = 0
    missed = []
    for rec in pysam.VariantFile(os.path.join(setdir, "somatic.vcf.gz")):
        if rec.info.get("CLASS") not in ("SNV", "INDEL") or float(rec.info.get("TAF", 0)) < 0.1:
            continue
        if inside(low.get(rec.chrom, []), rec.start):
            continue
        planted += 1
        # The variant's first changed base: after the anchor of an indel.
        pos = rec.start + (1 if len(rec.ref) != len(rec.alts[0]) else 0)
        if inside(regions.get(rec.chrom, []), pos) or inside(regions.get(rec.chrom, []), rec.start):
            found += 1
        else:
            missed.append("%s:%d" % (rec.chrom, rec.pos))
    print("planted %d, inside a region %d (%.2f %%); missed %s" %
          (planted, found, 100.0 * found / max(planted, 1), " ".join(missed[:20])))
    return planted > 0 and found >= 0.98 * planted


def check_germline(setdir, err):
    contigs = contigs_of(setdir)
    af = {}
    for rec in pysam.VariantFile(os.path.join(setdir, "population.vcf.gz")):
        af[(rec.chrom, rec.pos)] = float(rec.info["AF"][0] if isinstance(rec.info["AF"], tuple) else rec.info["AF"])
    lod, rejected = {}, {}
    pattern = re.compile(r"tumorLOD=(\S+)$")
    germline = re.compile(r"is not active due to germline af (\S+) > ")
    for contig, pos, line in locus_lines(err, contigs):
        m = pattern.search(line)
        if m:
            lod[(contig, pos)] = float(m.group(1)) / LN10
        m = germline.search(line)
        if m:
            rejected[(contig, pos)] = float(m.group(1))
    sites = checked = bad = 0
    for rec in pysam.VariantFile(os.path.join(setdir, "germline.vcf.gz")):
        key = (rec.chrom, rec.pos)
        if af.get(key, 0) <= 0.01:
            continue
        sites += 1
        if lod.get(key, 0) < 2.0:
            continue
        checked += 1
        if abs(rejected.get(key, -1) - af[key]) > 1e-6:
            bad += 1
            if bad <= 10:
                print("no germline line at %s:%d (AF %g)" % (key[0], key[1], af[key]))
    print("germline sites above 0.01: %d, with a passing tumor LOD: %d, without their line: %d" %
          (sites, checked, bad))
    return checked > 0 and bad == 0


def assembled_regions(err):
    """(contig, start, end, haplotype event lists in order) of every assembly trace."""
    regions, current = [], None
    head = re.compile(r"^extened active region (\S+):(\d+)-(\d+)$")
    listing = re.compile(r"^haplotype after assembleReads:(\d+)$")
    left = 0
    with open(err) as f:
        for line in f:
            line = line.rstrip("\n")
            m = head.match(line)
            if m:
                current = (m.group(1), int(m.group(2)), int(m.group(3)), [])
                regions.append(current)
                continue
            m = listing.match(line)
            if m and current:
                left = int(m.group(1))
                del current[3][:]
                continue
            if left and current and re.match(r"^\d+ : ", line):
                left -= 1
                events = line[line.find("events=EventMap{") + 16:].rstrip("}").split(",")
                current[3].append([e for e in events if e])
    return regions


def check_given(setdir, err, given):
    regions = assembled_regions(err)
    found = excused = missing = 0
    for rec in pysam.VariantFile(given):
        if "ABSENT" not in rec.info:
            continue
        event = "%s:%d-%d/%s" % (rec.chrom, rec.pos, rec.pos, rec.alts[0])
        over = [r for r in regions if r[0] == rec.chrom and r[1] <= rec.pos <= r[2]]
        if any(event in hap for r in over for hap in r[3]):
            found += 1
            continue

        def overlaps(hap):
            for e in hap:
                span = e.split("/")[0].split(":")[1]
                s, t = (int(v) for v in span.split("-"))
                if s <= rec.pos <= t:
                    return True
            return False

        if over and all(all(overlaps(hap) for hap in r[3][:5]) for r in over):
            excused += 1
            continue
        missing += 1
        print("given allele %s in no haplotype of %d regions" % (event, len(over)))
    print("absent given alleles: %d among the haplotypes, %d under every template's events, %d missing" %
          (found, excused, missing))
    return found + excused > 0 and missing == 0


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tncall"))


def check_hapbam(setdir, contig, end, path):
    import tn_region_outputs_check as outputs
    outputs.check_bam(pysam, setdir, contig, path, outputs.planted(setdir, contig, end))
    lengths = {}
    for name in ("tumor.bam", "normal.bam"):
        with pysam.AlignmentFile(os.path.join(setdir, name)) as bam:
            for read in bam.fetch(contig, 0, end + 1000):
                lengths[(read.query_name, read.is_read1, read.flag & 0x900)] = read.query_length
    realigned = bad = 0
    with pysam.AlignmentFile(path) as bam:
        for read in bam.fetch(until_eof=True):
            if (read.reference_name != contig or read.query_name == "HAPLOTYPE" or
                    read.get_tag("ZH").endswith("_H-1")):
                continue
            realigned += 1
            want = lengths.get((read.query_name, read.is_read1, read.flag & 0x900))
            ops = read.cigartuples or []
            query = sum(n for op, n in ops if op in (0, 1, 4, 7, 8))
            if want is None or read.infer_read_length() != want or query != len(read.query_sequence or ""):
                bad += 1
                if bad <= 10:
                    print("realigned %s %s: %d bases with hard clips, input %s" %
                          (read.query_name, read.cigarstring, read.infer_read_length(), want))
    print("realigned reads %d, %d not covering their input read" % (realigned, bad))
    return realigned > 0 and bad == 0


def check_phmm(err):
    plus = re.compile(r"^\+\S+:\d+-\d+ R(\d+)xH\d+$")
    line_no = re.compile(r"^R(\d+)\t[NT]\t")
    count, listing, checked, bad = 0, False, 0, 0
    with open(err) as f:
        for line in f:
            line = line.rstrip("\n")
            if line == "c reads after filtering:":
                count, listing = 0, True
                continue
            m = plus.match(line)
            if m:
                checked += 1
                if not listing or int(m.group(1)) != count:
                    bad += 1
                    print("%s after %d read lines" % (line, count))
                listing = False
                continue
            m = line_no.match(line)
            if listing and m:
                if int(m.group(1)) != count:
                    bad += 1
                    print("read line %s at %d" % (m.group(1), count))
                count += 1
    print("pair-HMM summaries %d, %d not matching their read lines" % (checked, bad))
    return checked > 0 and bad == 0


def check_givenbam(setdir, err, given, path):
    if not check_given(setdir, err, given):
        return False
    regions = assembled_regions(err)
    bases = {}
    with pysam.AlignmentFile(path) as bam:
        for read in bam.fetch(until_eof=True):
            if read.query_name != "HAPLOTYPE":
                continue
            seq = read.query_sequence
            for q, r in read.get_aligned_pairs(matches_only=True):
                bases.setdefault((read.reference_name, r), set()).add(seq[q])
    shown = absent = 0
    for rec in pysam.VariantFile(given):
        if "ABSENT" not in rec.info:
            continue
        event = "%s:%d-%d/%s" % (rec.chrom, rec.pos, rec.pos, rec.alts[0])
        over = [r for r in regions if r[0] == rec.chrom and r[1] <= rec.pos <= r[2]]
        if not any(event in hap for r in over for hap in r[3]):
            continue
        if rec.alts[0] in bases.get((rec.chrom, rec.pos - 1), ()):
            shown += 1
        else:
            absent += 1
            print("given allele %s in no HAPLOTYPE record" % event)
    print("absent given alleles in HAPLOTYPE records: %d, missing %d" % (shown, absent))
    return shown > 0 and absent == 0


def haplotype_base(path, contig, pos, alt):
    with pysam.AlignmentFile(path) as bam:
        for read in bam.fetch(until_eof=True):
            if read.query_name != "HAPLOTYPE" or read.reference_name != contig:
                continue
            for q, r in read.get_aligned_pairs(matches_only=True):
                if r == pos - 1 and read.query_sequence[q] == alt:
                    return True
    return False


def main():
    mode = sys.argv[1]
    if mode == "callable":
        ok = check_callable(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
    elif mode == "regions":
        ok = check_regions(sys.argv[2], sys.argv[3])
    elif mode == "given":
        ok = check_given(sys.argv[2], sys.argv[3], sys.argv[4])
    elif mode == "hapbam":
        ok = check_hapbam(sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5])
    elif mode == "phmm":
        ok = check_phmm(sys.argv[2])
    elif mode == "givenbam":
        ok = check_givenbam(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5])
    elif mode == "haplotypebase":
        print("yes" if haplotype_base(sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]) else "no")
        ok = True
    elif mode == "germline":
        ok = check_germline(sys.argv[2], sys.argv[3])
    else:
        sys.exit("ravozazoziri2_check.py: unknown mode " + mode)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
