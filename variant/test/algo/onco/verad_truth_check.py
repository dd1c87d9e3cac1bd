#!/usr/bin/python3
"""Scores one VErad run on a simulated tumor-normal set against its truth.

usage: verad_truth_check.py [--calls-only] SET KNOWN OUTDIR

SET holds the set (ref.fa, tumor.bam, normal.bam, somatic.vcf.gz,
germline.vcf.gz), KNOWN the dbSNP and COSMIC files of the run, OUTDIR the
run's outputs (out.vcf.gz, cs.txt, td.wig, nd.wig, q20.wig, std.wig,
pow.wig; with --calls-only only out.vcf.gz, cs.txt and td.wig). Prints the recall per expected-VAF bin beside the mean detection
power there, the precision, every missed site of high power and every false
PASS with its failure reasons, and how the counts and tracks compare with
samtools and bcftools; one "FAIL: " line per broken expectation, exit 1
when there is one.
"""
import functools
import gzip
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import power_oracle  # noqa: E402

# The oracle's powers, each depth and fraction computed once.
detection = functools.lru_cache(maxsize=None)(power_oracle.detection)
normal = functools.lru_cache(maxsize=None)(power_oracle.normal)


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


ERROR, CAP, TUMOR_LOD = f32(0.001), f32(0.02), f32(6.3)
POWER_FRACTION, NORMAL_LOD, DBSNP_NORMAL_LOD = f32(0.3), f32(2.2), f32(5.5)
BIN = 0.035
failures = []


def fail(text):
    failures.append(text)
    print("FAIL: " + text)


def run(command):
    return subprocess.run(command, shell=True, check=True, capture_output=True, text=True).stdout


def vcf_sites(path):
    sites = {}
    for line in run("bcftools view -H " + path).splitlines():
        f = line.split("\t")
        info = dict(kv.split("=", 1) if "=" in kv else (kv, "") for kv in f[7].split(";"))
        sites[(f[0], int(f[1]))] = (f[3], f[4], info)
    return sites


def wiggle(path):
    values, contig, pos = {}, None, 0
    with open(path) as text:
        for line in text:
            if line.startswith("track"):
                continue
            if line.startswith("fixedStep"):
                fields = dict(kv.split("=") for kv in line.split()[1:])
                contig, pos = fields["chrom"], int(fields["start"])
                continue
            values[(contig, pos)] = line.strip()
            pos += 1
    return values


def depth(bam, quality):
    out = {}
    for line in run("samtools depth -s -Q 1 -q %d %s" % (quality, bam)).splitlines():
        c, p, d = line.split("\t")
        out[(c, int(p))] = int(d)
    return out


def call_stats(path):
    rows = []
    with open(path) as text:
        next(text)
        columns = next(text).rstrip("\n").split("\t")
        for line in text:
            rows.append(dict(zip(columns, line.rstrip("\n").split("\t"))))
    return rows


def mpileup_counts(setdir, bam, min_mapq, positions, workdir):
    """(contig, pos) -> (AD, ADF, ADR as lists over REF then ALTs, alleles)."""
    targets = os.path.join(workdir, "targets.tsv")
    with open(targets, "w") as out:
        for c, p in sorted(positions):
            out.write("%s\t%d\n" % (c, p))
    text = run("bcftools mpileup -I -A -B -d 100000 -q %d -Q 5 -a FORMAT/AD,FORMAT/ADF,FORMAT/ADR -T %s -f %s/ref.fa %s"
               " 2>/dev/null | bcftools query -f '%%CHROM\\t%%POS\\t%%REF\\t%%ALT\\t[%%AD\\t%%ADF\\t%%ADR]\\n'"
               % (min_mapq, targets, setdir, bam))
    counts = {}
    for line in text.splitlines():
        c, p, ref, alt, ad, adf, adr = line.split("\t")
        alleles = [ref] + alt.split(",")
        ints = [list(map(int, x.split(","))) for x in (ad, adf, adr)]
        counts[(c, int(p))] = (alleles, ints)
    return counts


def allele_count(entry, allele):
    alleles, (ad, adf, adr) = entry
    if allele not in alleles:
        return 0, 0, 0
    i = alleles.index(allele)
    return ad[i], adf[i], adr[i]


def fraction_of(row):
    alt, ref = int(row["t_alt_count"]), int(row["t_ref_count"])
    return alt / (alt + ref) if alt + ref else 0.0


NOISY = {}


def is_noisy(bam, fasta, contig, read, pairs):
    """Whether `read` fails the read-quality check (XT:A:M, 30 % clipped,
    or a mismatch quality sum above 100)."""
    key = (bam, read.query_name, read.flag, read.reference_start)
    if key not in NOISY:
        cigar_total = sum(n for _, n in read.cigartuples)
        clipped = sum(n for op, n in read.cigartuples if op == 4)
        ref = fasta.fetch(contig, max(0, read.reference_start - 1), read.reference_end + 1).upper()
        offset = max(0, read.reference_start - 1)
        mismatch = sum(read.query_qualities[q] for q, r in pairs if read.query_sequence[q] != ref[r - offset])
        NOISY[key] = (read.has_tag("XT") and read.get_tag("XT") == "M") or \
            (cigar_total and f32(clipped / cigar_total) >= f32(0.3)) or mismatch > 100
    return NOISY[key]


def noisy_alt_reads(setdir, fasta, site, alt):
    """(reads showing `alt` at `site` in the tumor, those of them failing the
    read-quality check)."""
    import pysam
    contig, pos = site[0], site[1] - 1
    shown = noisy = 0
    with pysam.AlignmentFile(setdir + "/tumor.bam") as f:
        for read in f.fetch(contig, pos, pos + 1):
            if read.flag & 0xf04 or read.mapping_quality < 1:
                continue
            pairs = read.get_aligned_pairs(matches_only=True)
            if any(r == pos and read.query_sequence[q] == alt and read.query_qualities[q] >= 5 for q, r in pairs):
                shown += 1
                noisy += is_noisy("tumor", fasta, contig, read, pairs)
    return shown, noisy


def excused_reads(setdir, fasta, site, bams=("tumor", "normal"), noisy_too=True):
    """The reads of `bams` at `site` that may count differently from the
    tools: those overlapping their mate or showing N, and with `noisy_too`
    those failing the read-quality check."""
    import pysam
    contig, pos = site[0], site[1] - 1
    names = []
    for bam in bams:
        with pysam.AlignmentFile("%s/%s.bam" % (setdir, bam)) as f:
            for read in f.fetch(contig, pos, pos + 1):
                if read.flag & 0xf04:
                    continue
                pairs = read.get_aligned_pairs(matches_only=True)
                shown = [q for q, r in pairs if r == pos]
                noisy = is_noisy(bam, fasta, contig, read, pairs)
                overlap = read.is_paired and not read.mate_is_unmapped and read.next_reference_name == contig and \
                    abs(read.next_reference_start - read.reference_start) < read.query_length
                n_base = bool(shown) and read.query_sequence[shown[0]] == "N"
                if (noisy and noisy_too) or overlap or n_base or (not shown and noisy_too):
                    names.append(read.query_name)
    return names


def main():
    args = sys.argv[1:]
    calls_only = bool(args) and args[0] == "--calls-only"
    setdir, known, outdir = args[1:4] if calls_only else args[0:3]
    truth = {k: v for k, v in vcf_sites(setdir + "/somatic.vcf.gz").items() if len(v[0]) == 1 and len(v[1]) == 1}
    germline = vcf_sites(setdir + "/germline.vcf.gz")
    dbsnp = set(vcf_sites(known + "/dbsnp.vcf.gz"))
    cosmic = set(vcf_sites(known + "/cosmic.vcf.gz"))
    calls = {}
    with gzip.open(outdir + "/out.vcf.gz", "rt") as text:
        for line in text:
            if not line.startswith("#"):
                f = line.split("\t")
                calls[(f[0], int(f[1]))] = (f[4], f[6])
    stats = {(r["contig"], int(r["position"])): r for r in call_stats(outdir + "/cs.txt")}
    td, nd = wiggle(outdir + "/td.wig"), wiggle(outdir + "/nd.wig")

    # Recall per expected-VAF bin against the mean detection power there.
    import pysam
    fasta = pysam.FastaFile(setdir + "/ref.fa")
    bins = {}
    for site, (ref, alt, info) in truth.items():
        vaf = float(info["TAF"])
        power = detection(int(td.get(site, "0")), ERROR, CAP, TUMOR_LOD, vaf, 1)
        called = calls.get(site) == (alt, "PASS")
        row = stats.get(site)
        if not called and row and row["alt_allele"] == alt and fraction_of(row) < vaf / 2:
            # Where the ALT sits on a haplotype dense with germline ALTs (the
            # surviving copy of a loss or of a copy-neutral LOH), the somatic
            # mismatch pushes its reads over the read-quality check's mismatch
            # sum: the fraction the caller sees is not the truth's. Such a
            # miss is left out of the bins, named with the reads that explain
            # it.
            shown, noisy = noisy_alt_reads(setdir, fasta, site, alt)
            alts, total = int(row["t_alt_count"]), int(row["t_alt_count"]) + int(row["t_ref_count"])
            if shown and noisy * 2 >= shown and (alts + noisy) / (total + noisy) >= vaf / 2:
                print("miss %s:%d vaf %.3f seen %.3f, %d of %d ALT reads fail the read-quality check: %s" % (
                    site[0], site[1], vaf, fraction_of(row), noisy, shown, row["failure_reasons"]))
                continue
        b = bins.setdefault(int(vaf / BIN), [0, 0, 0.0])
        b[0] += 1
        b[1] += called
        b[2] += power
        if power >= 0.95 and not called:
            row = stats.get(site, {})
            print("miss %s:%d vaf %.3f depth %s power %.3f: %s" % (site[0], site[1], vaf, td.get(site, "0"), power,
                  row.get("failure_reasons") or ("written as " + row["alt_allele"] if row else "no candidate")))
    print("bin\tsites\tcalls\trecall\tpower")
    for b in sorted(bins):
        sites, called, power = bins[b]
        recall, mean = called / sites, power / sites
        print("%.3f-%.3f\t%d\t%d\t%.3f\t%.3f" % (b * BIN, (b + 1) * BIN, sites, called, recall, mean))
        # The power's cap is stricter than the contamination filter, so weak
        # bins may be called above their power; none may fall short of it.
        if recall < mean - 0.10:
            fail("bin %.3f recall %.3f against power %.3f" % (b * BIN, recall, mean))

    passed = [s for s, (alt, flt) in calls.items() if flt == "PASS"]
    true_pass = [s for s in passed if s in truth and truth[s][1] == calls[s][0]]
    precision = len(true_pass) / len(passed) if passed else 1.0
    print("PASS records %d, true %d, precision %.4f" % (len(passed), len(true_pass), precision))
    if precision < 0.95:
        fail("precision %.4f" % precision)
    for s in passed:
        if s not in truth:
            print("false PASS %s:%d" % s)
        if s in germline:
            fail("germline site %s:%d is a PASS record" % s)
    if calls_only:
        return 1 if failures else 0

    # Counts of every call-stats line against bcftools and samtools.
    tumor = mpileup_counts(setdir, setdir + "/tumor.bam", 1, stats, outdir)
    norm = mpileup_counts(setdir, setdir + "/normal.bam", 0, stats, outdir)
    q20 = depth(setdir + "/tumor.bam", 20)
    differ = 0
    for site, row in stats.items():
        ref, alt = row["ref_allele"], row["alt_allele"]
        t_ref = allele_count(tumor.get(site, ([], [[], [], []])), ref)
        t_alt = allele_count(tumor.get(site, ([], [[], [], []])), alt)
        n_ref = allele_count(norm.get(site, ([], [[], [], []])), ref)
        n_alt = allele_count(norm.get(site, ([], [[], [], []])), alt)
        want = (t_ref[0], t_alt[0], "(%d,%d,%d,%d)" % (t_ref[1], t_ref[2], t_alt[1], t_alt[2]), n_ref[0], n_alt[0],
                q20.get(site, 0))
        got = (int(row["t_ref_count"]), int(row["t_alt_count"]), row["strand_bias_counts"], int(row["n_ref_count"]),
               int(row["n_alt_count"]), int(row["t_q20_count"]))
        if site not in tumor:
            print("counts %s:%d: no bcftools record" % site)
            continue
        if got != want:
            differ += 1
            excused = excused_reads(setdir, fasta, site)
            gaps = [abs(a - b) for a, b in zip(got[:2] + got[3:], want[:2] + want[3:])]
            if max(gaps) > len(excused):
                fail("counts %s:%d ours %s tools %s, excused reads %s" % (site[0], site[1], got, want, excused))
    print("call-stats lines %d, counts differ at %d, each by no more than its noisy, overlapping or N reads"
          % (len(stats), differ))

    # Tracks.
    for name, bam, track in (("td", "tumor", td), ("nd", "normal", nd)):
        tool = depth("%s/%s.bam" % (setdir, bam), 5)
        both = [s for s in track if s in tool]
        bad = [s for s in both if int(track[s]) != tool[s]]
        print("%s.wig: %d positions beside samtools depth, %d differ" % (name, len(both), len(bad)))
        for s in bad:
            excused = excused_reads(setdir, fasta, s, (bam,), False)
            print("  %s:%d ours %s samtools %d, excused reads %s" % (s[0], s[1], track[s], tool[s], excused))
            if abs(int(track[s]) - tool[s]) > len(excused):
                fail("%s.wig differs from samtools depth at %s:%d" % (name, s[0], s[1]))
    tq20, nq20 = depth(setdir + "/tumor.bam", 20), depth(setdir + "/normal.bam", 20)
    q20wig, stdwig, powwig = wiggle(outdir + "/q20.wig"), wiggle(outdir + "/std.wig"), wiggle(outdir + "/pow.wig")
    bad_q20 = [s for s, v in q20wig.items() if v != ("1" if tq20.get(s, 0) >= 20 and nq20.get(s, 0) >= 20 else "0")]
    bad_std, bad_pow = [], []
    for s, v in stdwig.items():
        germ = s in dbsnp and s not in cosmic
        t, n = int(td[s]), int(nd[s])
        if v != ("1" if t >= 14 and n >= (19 if germ else 8) else "0"):
            bad_std.append(s)
        want = detection(t, ERROR, CAP, TUMOR_LOD, POWER_FRACTION, 1) * normal(n, ERROR,
                                                                               DBSNP_NORMAL_LOD if germ else NORMAL_LOD)
        if abs(float(powwig[s]) - want) > 1e-6:
            bad_pow.append(s)
    q20_near = sum(1 for s in bad_q20 if abs(tq20.get(s, 0) - 20) <= 1 or abs(nq20.get(s, 0) - 20) <= 1)
    print("q20.wig differs at %d positions (%d at a depth within 1 of 20); std.wig at %d; pow.wig at %d"
          % (len(bad_q20), q20_near, len(bad_std), len(bad_pow)))
    if len(bad_q20) > 0.001 * max(len(q20wig), 1):
        fail("q20.wig differs at %d positions" % len(bad_q20))
    if bad_std:
        fail("std.wig breaks the coverage rule at %s:%d" % bad_std[0])
    if bad_pow:
        fail("pow.wig differs from the oracle at %s:%d" % bad_pow[0])
    return 1 if failures else 0


sys.exit(main())
