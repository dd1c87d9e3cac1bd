#!/usr/bin/python3
"""Checks a simulation set's truth files against its reads.

Somatic SNV fractions (binomial intervals), germline het fractions per
copy-number segment, depth ratios (mosdepth), contamination, structural
events (delly), read origins (outside segmental duplicates), the artefact and duplicates (samtools
markdup); in capture sets, in place of the fractions, depths,
contamination and structure: the on-target share and the panel's shared
per-target pattern. In a dense germline set (profile germline): the PCR copies
(counted by samtools markdup, each with its original's bases and qualities).
Prints one line per check; exit 0 when all pass, 1 when one fails, 77 when a
tool is missing.

usage: check_set.py SETDIR
"""

import bisect
import collections
import gzip
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile

import pysam

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from simkit.samples import read_orientation  # noqa: E402

TOOLS = ["bcftools", "samtools", "mosdepth", "delly"]
SNV_OUTSIDE = 0.02  # share of somatic SNVs allowed outside their 99.9 % interval
SEGMENT_Z = 5.0  # pooled ALT count of a segment's SNVs against their TAFs, in standard deviations
HET_TOLERANCE = 0.03
DEPTH_TOLERANCE = 0.10
CONTAM_TOLERANCE = 0.005
SV_SLACK = 20
ORIGIN_FLOOR = 0.98
ARTEFACT_TOLERANCE = 0.02
ARTEFACT_OTHER = 0.01
DUP_TOLERANCE = 0.03
ON_TARGET_TOLERANCE = 0.05
PANEL_CORRELATION = 0.8


class Report:
    def __init__(self):
        self.failed = []

    def check(self, name, ok, text):
        print("%-14s %s  %s" % (name, "ok  " if ok else "FAIL", text))
        if not ok:
            self.failed.append(name)


def sh(cmd, cwd):
    return subprocess.run(cmd, cwd=cwd, shell=isinstance(cmd, str), check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True).stdout


def read_bed(path):
    with open(path) as f:
        return [line.rstrip("\n").split("\t") for line in f if line.strip()]


class Intervals:
    def __init__(self, rows):
        self.by = collections.defaultdict(list)
        for r in rows:
            self.by[r[0]].append((int(r[1]), int(r[2])))
        for v in self.by.values():
            v.sort()
        self.starts = {c: [s for s, _ in v] for c, v in self.by.items()}

    def find(self, contig, pos):
        """The index of the interval holding pos, or -1."""
        i = bisect.bisect_right(self.starts.get(contig, []), pos) - 1
        return i if i >= 0 and pos < self.by[contig][i][1] else -1

    def holds(self, contig, pos):
        return self.find(contig, pos) >= 0


def info(field):
    out = {}
    for kv in field.split(";"):
        k, _, v = kv.partition("=")
        out[k] = v if _ else True
    return out


def records(path):
    with pysam.VariantFile(path) as f:
        return list(f)


def binom_outside(k, n, p, tail=0.0005):
    """True when k lies outside the two-sided 99.9 % interval of Binomial(n, p)."""
    if n == 0:
        return False
    pmf = [math.comb(n, i) * p ** i * (1 - p) ** (n - i) for i in range(n + 1)]
    return sum(pmf[:k + 1]) < tail or sum(pmf[k:]) < tail


def pileup_counts(setdir, work, bam, sites, min_bq):
    """(chrom, pos1) -> (ref count, {alt: count}) from bcftools mpileup over `sites`."""
    with tempfile.NamedTemporaryFile("w", suffix=".tsv", dir=work, delete=False) as f:
        for c, p in sites:
            f.write("%s\t%d\n" % (c, p))
        regions = f.name
    try:
        text = sh("bcftools mpileup --no-version -B -d 100000 -q 20 -Q %d -a AD -f ref.fa -R %s %s 2>/dev/null | "
                  "bcftools query -f '%%CHROM\\t%%POS\\t%%REF\\t%%ALT\\t[%%AD]\\n'" % (min_bq, regions, bam),
                  setdir) if sites else ""
    finally:
        os.remove(regions)
    out = {}
    for line in text.splitlines():
        c, p, r, alts, ad = line.split("\t")
        counts = [int(x) for x in ad.split(",")]
        out[(c, int(p))] = (counts[0], dict(zip(alts.split(","), counts[1:])))
    return out


def check_somatic_and_hets(setdir, rep, lowmap, cnv, work):
    som = [r for r in records(os.path.join(setdir, "somatic.vcf.gz")) if r.info["CLASS"] == "SNV"
           and not lowmap.holds(r.chrom, r.pos - 1)]
    hets = [r for r in records(os.path.join(setdir, "germline.vcf.gz"))
            if len(r.ref) == 1 and len(r.alts) == 1 and len(r.alts[0]) == 1
            and sorted(r.samples["normal"]["GT"]) == [0, 1] and not lowmap.holds(r.chrom, r.pos - 1)]
    counts = pileup_counts(setdir, work, "tumor.bam", [(r.chrom, r.pos) for r in som + hets], 13)
    outside = 0
    pooled = collections.defaultdict(lambda: [0, 0.0, 0.0])  # segment -> ALT reads, expected, variance
    for r in som:
        ref, alts = counts.get((r.chrom, r.pos), (0, {}))
        k = alts.get(r.alts[0], 0)
        n = ref + sum(alts.values())
        taf = r.info["TAF"]
        outside += binom_outside(k, n, taf)
        seg = pooled[(r.chrom, cnv.find(r.chrom, r.pos - 1))]
        seg[0] += k
        seg[1] += n * taf
        seg[2] += n * taf * (1 - taf)
    share = outside / len(som) if som else 0.0
    rep.check("somatic", share <= SNV_OUTSIDE, "%d of %d SNVs outside their 99.9 %% interval (at most %.0f %%)" %
              (outside, len(som), SNV_OUTSIDE * 100))
    # A TAF wrong for every site of one kind of segment hides among the few
    # sites the share above lets through; pooled per segment it shows.
    worst, where = 0.0, ""
    for (c, i), (k, mean, var) in sorted(pooled.items()):
        z = abs(k - mean) / math.sqrt(var) if var else 0.0
        if z > worst:
            worst, where = z, "%s segment %d" % (c, i)
    rep.check("SNV segments", worst <= SEGMENT_Z, "%d segments, largest |ALT reads - expected| %.1f sd%s "
              "(at most %.0f)" % (len(pooled), worst, " at " + where if where else "", SEGMENT_Z))
    by_seg = collections.defaultdict(list)
    for r in hets:
        ref, alts = counts.get((r.chrom, r.pos), (0, {}))
        n = ref + sum(alts.values())
        if n:
            by_seg[(r.chrom, cnv.find(r.chrom, r.pos - 1))].append((alts.get(r.alts[0], 0) / n, r.info["TAF"]))
    worst, segs = 0.0, 0
    for key in sorted(by_seg):
        v = by_seg[key]
        if len(v) < 20:
            continue
        segs += 1
        worst = max(worst, abs(sum(a for a, _ in v) / len(v) - sum(t for _, t in v) / len(v)))
    rep.check("germline hets", worst <= HET_TOLERANCE,
              "%d segments, largest |mean ALT fraction - mean TAF| %.4f (at most %.2f)" % (segs, worst, HET_TOLERANCE))


def subtract(start, end, cuts):
    """[start, end) minus the intervals `cuts`."""
    out, at = [], start
    for s, e in sorted(cuts):
        if e <= at or s >= end:
            continue
        if s > at:
            out.append((at, s))
        at = max(at, e)
    if at < end:
        out.append((at, end))
    return out


def check_depth(setdir, rep, lowmap, work):
    segs = read_bed(os.path.join(setdir, "cnv.bed"))
    bed = os.path.join(work, "cn.bed")
    pieces = []
    with open(bed, "w") as f:
        for i, s in enumerate(segs):
            a, b = int(s[1]) + 1_000, int(s[2]) - 1_000
            for x, y in subtract(a, b, lowmap.by.get(s[0], [])):
                f.write("%s\t%d\t%d\t%d\n" % (s[0], x, y, i))
                pieces.append(i)
    sh(["mosdepth", "-n", "-b", bed, os.path.join(work, "cn"), "tumor.bam"], setdir)
    sums = collections.defaultdict(lambda: [0.0, 0])
    with gzip.open(os.path.join(work, "cn.regions.bed.gz"), "rt") as f:
        for line in f:
            c, x, y, i, mean = line.split("\t")
            n = int(y) - int(x)
            sums[int(i)][0] += float(mean) * n
            sums[int(i)][1] += n
    base = [sums[i] for i, s in enumerate(segs) if s[3] == "2" and s[4] == "1" and float(s[5]) == 0.0]
    two = sum(a for a, _ in base) / max(1, sum(n for _, n in base))
    worst, checked = 0.0, 0
    for i, s in enumerate(segs):
        total, n = sums[i]
        if n < 1_000:
            continue
        checked += 1
        ratio = total / n / two
        want = float(s[6])
        worst = max(worst, abs(ratio - want) / want)
    rep.check("copy number", worst <= DEPTH_TOLERANCE,
              "%d segments, largest relative error of the depth ratio %.3f (at most %.2f)" %
              (checked, worst, DEPTH_TOLERANCE))


def check_contamination(setdir, rep, cnv_rows, lowmap, work):
    plan = [line.rstrip("\n").split("\t") for line in open(os.path.join(setdir, "contamination.tsv"))][1:]
    two = Intervals([r for r in cnv_rows if r[3] == "2" and r[4] == "1" and float(r[5]) == 0.0])
    pop = [r for r in records(os.path.join(setdir, "individuals.vcf.gz")) if r.info["CLASS"] == "POP"
           and two.holds(r.chrom, r.pos - 1) and not lowmap.holds(r.chrom, r.pos - 1)]
    for sample, _, fraction in plan:
        fraction = float(fraction)
        if fraction == 0.0:
            continue
        host = sample if sample.startswith("pon") else "normal"
        sites = [r for r in pop if sum(r.samples[host]["GT"]) == 0]
        counts = pileup_counts(setdir, work, sample + ".bam", [(r.chrom, r.pos) for r in sites], 20)
        clean_alt = clean_depth = alt = depth = weighted = 0
        for r in sites:
            ref, alts = counts.get((r.chrom, r.pos), (0, {}))
            n, k = ref + sum(alts.values()), alts.get(r.alts[0], 0)
            d = sum(r.samples["contaminant"]["GT"])
            if d == 0:
                clean_alt += k
                clean_depth += n
            alt += k
            depth += n
            weighted += n * d / 2
        e = clean_alt / clean_depth if clean_depth else 0.0
        est = (alt - e * depth) / weighted if weighted else 0.0
        rep.check("contamination", abs(est - fraction) <= CONTAM_TOLERANCE,
                  "%s: estimate %.4f, planted %.4f (within %.3f)" % (sample, est, fraction, CONTAM_TOLERANCE))


def breakpoint_mapq(bam, contig, pos, flank=10):
    """Mean mapping quality of the reads over [pos - flank, pos + flank) (0-based)."""
    quals = [a.mapping_quality for a in bam.fetch(contig, max(pos - flank, 0), pos + flank)
             if not a.is_secondary and not a.is_supplementary]
    return sum(quals) / len(quals) if quals else 0.0


def check_structure(setdir, rep, work, lowmap):
    out = os.path.join(work, "delly.bcf")
    sh(["delly", "call", "-g", "ref.fa", "-o", out, "tumor.bam"], setdir)
    calls = []
    for r in records(out):
        if r.info["SVTYPE"] == "BND":
            calls.append(("BND", r.chrom, r.pos, r.info["CHR2"], r.info["POS2"]))
        else:
            calls.append((r.info["SVTYPE"], r.chrom, r.pos, r.chrom, r.stop))
    need = found = 0
    low = []  # events inside segmental copies: their reads map with low quality, which delly drops
    for r in records(os.path.join(setdir, "sv.vcf.gz")):
        kind = r.info["SVTYPE"]
        clonal = "GERMLINE" in r.info or float(r.info.get("CCF", 0)) >= 1.0
        if kind == "INS" or not clonal:
            print("  not required: %s %s:%d" % (kind, r.chrom, r.pos))
            continue
        if kind != "BND" and lowmap.find(r.chrom, r.pos) >= 0 and lowmap.find(r.chrom, r.pos) == \
                lowmap.find(r.chrom, r.stop):
            low.append((kind, r.chrom, r.pos, r.stop))
            continue
        if kind == "BND":
            if not r.id.endswith("a"):
                continue
            c2, p2 = r.alts[0].replace("[", "]").split("]")[1].split(":")
            want = (r.chrom, r.pos, c2, int(p2))
        else:
            if r.stop - r.pos < 300:
                continue
            want = (r.chrom, r.pos, r.chrom, r.stop)
        need += 1
        slack = SV_SLACK + int(r.info.get("HOMLEN", 0))
        hit = any(k == kind and ((a, b) == (want[0], want[2]) and abs(p - want[1]) <= slack and
                                 abs(q - want[3]) <= slack or
                                 (a, b) == (want[2], want[0]) and abs(p - want[3]) <= slack + 1 and
                                 abs(q - want[1]) <= slack + 1)
                  for k, a, p, b, q in calls)
        found += hit
        if not hit:
            print("  missed: %s %s:%d-%s:%d" % ((kind,) + want))
    rep.check("structure", found == need, "%d of %d clonal events of 300 bases or more found by delly" % (found, need))
    if low:
        with pysam.AlignmentFile(os.path.join(setdir, "tumor.bam")) as bam:
            worst = max(max(breakpoint_mapq(bam, c, p - 1), breakpoint_mapq(bam, c, q - 1)) for _, c, p, q in low)
        rep.check("low mapping", worst < 5.0, "%d events inside segmental copies, highest mean mapping quality at "
                  "their breakpoints %.1f (below 5)" % (len(low), worst))


def origin_of(name, sample):
    """(individual, haplotype) named by a read's name."""
    parts = name.split(":")
    pop, hap = parts[1], int(parts[2][1:])
    if pop == "contam":
        return "contaminant", hap
    return ("normal" if sample in ("tumor", "normal") else sample), hap


def check_origin(setdir, rep, cnv, lowmap, samples):
    # Sites in segmental duplicates are left out: reads bwa places on the wrong
    # copy there carry the other copy's bases, whatever their name says.
    inds = records(os.path.join(setdir, "individuals.vcf.gz"))
    sites = [r for r in inds if len(r.ref) == 1 and len(r.alts) == 1 and len(r.alts[0]) == 1
             and sorted(r.samples["normal"]["GT"]) == [0, 1] and not lowmap.holds(r.chrom, r.pos - 1)]
    worst = 1.0
    for sample in samples:
        step = max(1, len(sites) // (3_000 if sample == "tumor" else 800))
        per = collections.defaultdict(lambda: [0, 0])
        with pysam.AlignmentFile(os.path.join(setdir, sample + ".bam")) as bam:
            for r in sites[::step]:
                seg = cnv.find(r.chrom, r.pos - 1)
                for col in bam.pileup(r.chrom, r.pos - 1, r.pos, truncate=True, min_base_quality=20,
                                      min_mapping_quality=20, stepper="nofilter", ignore_orphans=False,
                                      ignore_overlaps=False):
                    for pr in col.pileups:
                        if pr.is_del or pr.is_refskip:
                            continue
                        base = pr.alignment.query_sequence[pr.query_position]
                        who, hap = origin_of(pr.alignment.query_name, sample)
                        allele = r.samples[who]["GT"][hap - 1]
                        want = r.ref if not allele else r.alts[0]
                        cell = per[seg]
                        cell[0] += base == want
                        cell[1] += 1
        low = min((m / n for m, n in per.values() if n >= 50), default=1.0)
        worst = min(worst, low)
    rep.check("origin", worst >= ORIGIN_FLOOR, "lowest share of bases matching their named haplotype %.4f "
              "(at least %.2f)" % (worst, ORIGIN_FLOOR))


def check_artefacts(setdir, rep, plan):
    """Per form (fragment: F1R2/F2R1 reads; strand: reverse-strand reads) the
    changed share of the site's orientation, none in the other orientation,
    and the changed bases at the planned quality."""
    share, qual = plan["artefact_share"], plan["artefact_qual"]
    marked = plan["artefact_samples"].split(",")
    sites = records(os.path.join(setdir, "artefacts.vcf.gz"))
    forms = {"fragment": [r for r in sites if r.info["ORIENT"] != "REV"],
             "strand": [r for r in sites if r.info["ORIENT"] == "REV"]}
    if plan.get("artefact_context"):
        want = plan["artefact_context"]
        mirror = want[::-1].translate(str.maketrans("ACGT", "TGCA"))
        with pysam.FastaFile(os.path.join(setdir, "ref.fa")) as fasta:
            off = [r for r in sites if fasta.fetch(r.chrom, r.pos - 2, r.pos + 1).upper() not in (want, mirror)]
        rep.check("artefact", sites and not off, "%d sites, %d outside the contexts %s and %s" %
                  (len(sites), len(off), want, mirror))
    if plan.get("artefact_reverse", 0.0) > 0:
        rep.check("artefact", forms["strand"] and forms["fragment"],
                  "%d fragment-form and %d strand-form sites" % (len(forms["fragment"]), len(forms["strand"])))
    for sample in marked:
        for form, form_sites in forms.items():
            if not form_sites:
                continue
            same = [0, 0]
            other = [0, 0]
            wrong_qual = changed = 0
            with pysam.AlignmentFile(os.path.join(setdir, sample + ".bam")) as bam:
                for r in form_sites:
                    orient, alt = r.info["ORIENT"], r.alts[0]
                    for col in bam.pileup(r.chrom, r.pos - 1, r.pos, truncate=True, min_base_quality=0,
                                          stepper="nofilter", ignore_overlaps=False, ignore_orphans=False):
                        for pr in col.pileups:
                            a = pr.alignment
                            if pr.is_del or pr.is_refskip or a.is_secondary or a.is_supplementary:
                                continue
                            o = read_orientation(orient, a.is_read1, a.is_reverse)
                            base = a.query_sequence[pr.query_position]
                            cell = same if o == orient else other
                            cell[1] += 1
                            if base == alt:
                                cell[0] += 1
                                if o == orient:
                                    changed += 1
                                    wrong_qual += a.query_qualities[pr.query_position] != qual
            got = same[0] / same[1] if same[1] else 0.0
            rep.check("artefact", abs(got - share) <= ARTEFACT_TOLERANCE,
                      "%s: %d %s-form sites, changed share %.4f of the artefact's orientation (plan %.2f)" %
                      (sample, len(form_sites), form, got, share))
            rest = other[0] / other[1] if other[1] else 0.0
            rep.check("artefact", rest <= ARTEFACT_OTHER, "%s: %s form, other orientation shows it in %.4f "
                      "(at most %.2f)" % (sample, form, rest, ARTEFACT_OTHER))
            rep.check("artefact", wrong_qual <= 0.02 * max(1, changed),
                      "%s: %s form, %d of %d changed bases not at quality %d" % (sample, form, wrong_qual, changed,
                                                                               qual))


def check_duplicates(setdir, rep, samples, bam=lambda sample: sample + ".bam"):
    planted = {line.split("\t")[0]: int(line.split("\t")[2]) for line in
               open(os.path.join(setdir, "duplicates.tsv")).read().splitlines()[1:]}
    for sample in samples:
        text = subprocess.run("samtools collate -O -u %s | samtools fixmate -m -u - - | samtools sort -u - | "
                              "samtools markdup -s - /dev/null" % bam(sample), shell=True, cwd=setdir, check=True,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True).stdout
        stats = dict(line.split(": ", 1) for line in text.splitlines() if ": " in line)
        counted = int(stats["DUPLICATE PAIR"]) // 2
        want = planted[sample]
        rep.check("duplicates", abs(counted - want) <= DUP_TOLERANCE * want,
                  "%s: %d duplicate pairs counted, %d planted (within %.0f %%)" %
                  (sample, counted, want, DUP_TOLERANCE * 100))


def check_copies(setdir, rep):
    """Every PCR copy (name <original>.dN) repeats its original's bases and
    qualities: the copy is made before sequencing errors could differ."""
    seen, copies, differ = {}, [], 0
    with pysam.AlignmentFile(os.path.join(setdir, "sim.bam")) as bam:
        for a in bam:
            if a.is_secondary or a.is_supplementary:
                continue
            stem, dot, k = a.query_name.rpartition(".d")
            key = (stem if dot and k.isdigit() else a.query_name, a.is_read1)
            seq = (a.get_forward_sequence(), tuple(a.get_forward_qualities()))
            if dot and k.isdigit():
                copies.append((key, seq))
            else:
                seen[key] = seq
    differ = sum(1 for key, seq in copies if seen.get(key) != seq)
    rep.check("copies", copies and differ == 0, "%d of %d copied reads differ from their original" %
              (differ, len(copies)))


def check_dense(setdir, rep):
    check_duplicates(setdir, rep, ["S"], bam=lambda sample: "sim.bam")
    check_copies(setdir, rep)


def fragment_middles(path):
    """(contig, middle) of every properly paired first read's fragment."""
    with pysam.AlignmentFile(path) as bam:
        for a in bam:
            if a.is_read1 and a.is_proper_pair and not a.is_secondary and not a.is_supplementary:
                start = min(a.reference_start, a.next_reference_start)
                yield a.reference_name, start + abs(a.template_length) // 2


def check_named_targets(setdir, rep):
    """targets.named.bed: the targets of targets.bed, each under a name of its own."""
    with open(os.path.join(setdir, "targets.bed")) as f:
        plain = [line.split("\t")[:3] for line in f]
    with open(os.path.join(setdir, "targets.named.bed")) as f:
        named = [line.rstrip("\n").split("\t") for line in f]
    names = [row[3] for row in named if len(row) == 4]
    same = [row[:3] for row in named] == plain and len(names) == len(named)
    rep.check("capture", same and len(set(names)) == len(names),
              "targets.named.bed: %d targets as in targets.bed, %d distinct names" % (len(named), len(set(names))))


def check_capture(setdir, rep, plan):
    check_named_targets(setdir, rep)
    padded = Intervals(read_bed(os.path.join(setdir, "targets.padded.bed")))
    on = total = 0
    for c, mid in fragment_middles(os.path.join(setdir, "tumor.bam")):
        total += 1
        on += padded.holds(c, mid)
    share, want = on / max(1, total), 1 - plan["off_target"]
    rep.check("capture", abs(share - want) <= ON_TARGET_TOLERANCE,
              "tumor: on-target share %.4f, plan %.2f (within %.2f)" % (share, want, ON_TARGET_TOLERANCE))
    depths = []
    for sample in ("pon1", "pon2"):
        counts = collections.Counter()
        for c, mid in fragment_middles(os.path.join(setdir, sample + ".bam")):
            i = padded.find(c, mid)
            if i >= 0:
                counts[(c, i)] += 1
        depths.append([counts[(c, i)] for c in sorted(padded.by) for i in range(len(padded.by[c]))])
    a, b = depths
    ma, mb = sum(a) / len(a), sum(b) / len(b)
    cov = sum((x - ma) * (y - mb) for x, y in zip(a, b))
    r = cov / math.sqrt(sum((x - ma) ** 2 for x in a) * sum((y - mb) ** 2 for y in b))
    rep.check("capture", r >= PANEL_CORRELATION, "per-target depths of pon1 and pon2 correlate at r = %.3f "
              "(at least %.1f)" % (r, PANEL_CORRELATION))


# The checks that need no tumor reads, which a caller may run alone.
NORMAL_CHECKS = ("artefact", "duplicates")


def main():
    if len(sys.argv) < 2 or any(c not in NORMAL_CHECKS for c in sys.argv[2:]):
        sys.exit("usage: check_set.py SETDIR [%s]..." % "|".join(NORMAL_CHECKS))
    setdir = os.path.abspath(sys.argv[1])
    only = sys.argv[2:]
    missing = [t for t in TOOLS if not shutil.which(t)]
    if missing:
        print("check_set skipped: missing " + " ".join(missing))
        return 77
    with open(os.path.join(setdir, "plan.json")) as f:
        plan = json.load(f)["fields"]
    rep = Report()
    if "pon" not in plan:
        check_dense(setdir, rep)
        print("check_set: %s" % ("all checks pass" if not rep.failed else "failed: " + ", ".join(rep.failed)))
        return 1 if rep.failed else 0
    samples = ["tumor", "normal"] + ["pon%d" % (i + 1) for i in range(plan["pon"])]
    lowmap = Intervals(read_bed(os.path.join(setdir, "lowmap.bed")))
    cnv_rows = read_bed(os.path.join(setdir, "cnv.bed"))
    cnv = Intervals(cnv_rows)
    work = tempfile.mkdtemp(prefix="check_set_")
    try:
        if only:
            if "artefact" in only:
                check_artefacts(setdir, rep, plan)
            if "duplicates" in only:
                check_duplicates(setdir, rep, samples[:2])
        elif plan["capture"]:
            check_capture(setdir, rep, plan)
        else:
            check_somatic_and_hets(setdir, rep, lowmap, cnv, work)
            check_depth(setdir, rep, lowmap, work)
            check_contamination(setdir, rep, cnv_rows, lowmap, work)
            check_structure(setdir, rep, work, lowmap)
        if not only:
            check_origin(setdir, rep, cnv, lowmap, samples)
            check_artefacts(setdir, rep, plan)
            if max(plan.get("dup_divergence", [1])) > 0:
                check_duplicates(setdir, rep, samples[:2])
            else:
                # The mapper places each read of identical copies at either copy,
                # so the copies of a fragment there are not found as duplicates.
                print("duplicates     not required: identical segmental copies")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("check_set: %s" % ("all checks pass" if not rep.failed else "failed: " + ", ".join(rep.failed)))
    return 1 if rep.failed else 0


if __name__ == "__main__":
    sys.exit(main())
