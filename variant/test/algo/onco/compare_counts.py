#!/usr/bin/python3
"""Compares the allele counts of somatic calls with bcftools mpileup.

usage: compare_counts.py [options] CALLS SETDIR

At the sites of the records of CALLS, runs
  bcftools mpileup -B -x -Q 10 -d 100000 -a AD,ADF,ADR -f ref.fa -R sites
once per sample BAM with that sample's mapping-quality minimum (the
caller's read filters), and compares each sample's FORMAT AD (REF and the
record's ALT), its FORMAT DP (else the AD sum) with the depth, and the
tumor's FORMAT AF with mpileup's ALT / (REF + ALT); with --strand also
FORMAT SB with mpileup's ADF and ADR (REF forward, REF reverse, ALT
forward, ALT reverse).

A SNV record agrees when each sample's REF and ALT AD, DP (and SB) equal
mpileup's or lie within max(2, 5 %) of them and the tumor AF lies within
0.05 of mpileup's. Every other SNV record is listed with the read-filter rule of
the caller that explains the difference; indel records are printed side by
side (mpileup's indel alleles are not the caller's).

Options (defaults: DEzarizuzazo's filters):
  --tumor-bam, --normal-bam  BAMs (SETDIR/tumor.bam, SETDIR/normal.bam;
                             --normal-bam "" for a tumor-only run)
  --tumor-sample, --normal-sample  sample columns of CALLS (TUMOR, NORMAL)
  --tumor-q, --normal-q      mpileup -q per sample (20; 0: normal reads are
                             masked by length only)
  --pass                     PASS records only
  --strand                   also SB against ADF and ADR
  --caller dez|ravo          the caller whose read rules name the differences
Output: "agree N/M SHARE" for the SNV records, then "differ ..." lines
(site, sample, ours, mpileup's, the rule) and "indel ..." lines.
Exit 77 when bcftools is missing.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from score_somatic import bcftools_rows  # noqa: E402

RULES = {
    "fewer": "informative-read margin: reads whose best allele leads the second by 0.2 or less count for neither "
             "(or the segments' trimmed low-quality ends do not reach the site)",
    "more": "masked reads: mpileup drops reads the caller keeps (base quality below 10 at the site, or mapping "
            "quality filters of the other side)",
    "af": "overlap removal: AF counts one mate of an overlapping pair, AD both",
    "sb": "strand counts: SB counts the reads whose best allele leads by more than 0.2 among those of mapping "
          "quality other than 0 and 255",
}
# RAvozazoziri2's reasons (--caller ravo): its chain keeps reads of 30 bases
# or more and clips palindromic ends; it merges no mates for AD.
RAVO_RULES = {
    "fewer": "informative-read margin: reads whose best allele leads the second by 0.2 or less, or of mapping "
             "quality 0 or 255, count for no allele",
    "more": "masked reads: mpileup drops reads the caller keeps (base quality below 10 at the site), or reads "
            "shorter than 30 bases and palindromic clips change the reads mpileup sees",
    "af": "allele fraction: the posterior of the somatic likelihood model over fragments, not the read ratio",
    "sb": RULES["sb"],
}


def read_vcf(path):
    return bcftools_rows(["view", path], "view " + path)


def sample_values(header, row, sample):
    if sample not in header:
        return {}
    keys = row[8].split(":")
    values = row[header.index(sample)].split(":")
    return dict(zip(keys, values))


def mpileup(bam, ref, sites, q):
    """(chrom, pos) -> (REF, [ALT...], [AD...]) of one BAM."""
    header, rows = bcftools_rows(["mpileup", "-B", "-x", "-Q", "10", "-q", str(q), "-d", "100000", "-a", "AD,ADF,ADR",
                                  "-f", ref, "-R", sites, bam], "mpileup")
    out = {}
    for c in rows:
        if "INDEL" in c[7].split(";"):
            key = (c[0], int(c[1]), "indel")
        else:
            key = (c[0], int(c[1]))
        fields = dict(zip(c[8].split(":"), c[9].split(":")))
        counts = [[int(x) if x != "." else 0 for x in fields.get(k, "0").split(",")] for k in ("AD", "ADF", "ADR")]
        out[key] = (c[3], [a for a in c[4].split(",")]) + tuple(counts)
    return out


def near(ours, theirs):
    return abs(ours - theirs) <= max(2, 0.05 * theirs)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("calls")
    ap.add_argument("setdir")
    ap.add_argument("--tumor-bam")
    ap.add_argument("--normal-bam")
    ap.add_argument("--tumor-sample", default="TUMOR")
    ap.add_argument("--normal-sample", default="NORMAL")
    ap.add_argument("--tumor-q", type=int, default=20)
    ap.add_argument("--normal-q", type=int, default=0)
    ap.add_argument("--pass", dest="pass_only", action="store_true")
    ap.add_argument("--strand", action="store_true")
    ap.add_argument("--caller", default="dez")
    args = ap.parse_args()
    rules = RAVO_RULES if args.caller == "ravo" else RULES
    if not shutil.which("bcftools"):
        sys.exit(77)
    ref = os.path.join(args.setdir, "ref.fa")
    tumor_bam = args.tumor_bam or os.path.join(args.setdir, "tumor.bam")
    normal_bam = os.path.join(args.setdir, "normal.bam") if args.normal_bam is None else args.normal_bam

    header, rows = read_vcf(args.calls)
    if args.pass_only:
        rows = [r for r in rows if r[6] == "PASS"]
    if not rows:
        print("agree 0/0 -")
        return
    with tempfile.TemporaryDirectory() as tmp:
        sites = os.path.join(tmp, "sites.tsv")
        with open(sites, "w") as f:
            for r in sorted({(r[0], int(r[1])) for r in rows}):
                f.write("%s\t%d\n" % r)
        piles = {"tumor": mpileup(tumor_bam, ref, sites, args.tumor_q)}
        if normal_bam:
            piles["normal"] = mpileup(normal_bam, ref, sites, args.normal_q)

    samples = [("tumor", args.tumor_sample)] + ([("normal", args.normal_sample)] if normal_bam else [])
    agree = total = 0
    for r in rows:
        chrom, pos, ref_a, alt = r[0], int(r[1]), r[3], r[4].split(",")[0]
        snv = len(ref_a) == 1 and len(alt) == 1
        line = []
        ok = True
        for side, column in samples:
            ours = sample_values(header, r, column)
            if not ours:
                continue
            ad = [int(x) for x in ours.get("AD", "0,0").split(",")[:2] if x != "."] + [0, 0]
            pile = piles[side].get((chrom, pos, "indel") if not snv else (chrom, pos))
            # (REF, ALT) of AD, ADF and ADR.
            theirs = [[0, 0], [0, 0], [0, 0]]
            if pile:
                alts = pile[1]
                for k, counts in enumerate(pile[2:]):
                    theirs[k][0] = counts[0] if counts else 0
                    if snv:
                        at = alts.index(alt) + 1 if alt in alts else len(counts)
                        theirs[k][1] = counts[at] if at < len(counts) else 0
                    else:
                        theirs[k][1] = sum(counts[1:])
            ref_count, alt_count = theirs[0]
            reason = None
            if not (near(ad[0], ref_count) and near(ad[1], alt_count)):
                reason = "fewer" if ad[0] + ad[1] < ref_count + alt_count else "more"
            elif "DP" in ours and not near(int(ours["DP"]), ref_count + alt_count):
                reason = "fewer" if int(ours["DP"]) < ref_count + alt_count else "more"
            elif side == "tumor" and "AF" in ours and ours["AF"] != ".":
                fraction = alt_count / (ref_count + alt_count) if ref_count + alt_count else 0.0
                if abs(float(ours["AF"]) - fraction) > 0.05:
                    reason = "af"
            sb = ""
            if args.strand and "SB" in ours:
                got = [int(x) for x in ours["SB"].split(",")]
                want = [theirs[1][0], theirs[2][0], theirs[1][1], theirs[2][1]]
                sb = " SB=%s mpileup ADF,ADR=%s" % (ours["SB"], ",".join(str(x) for x in want))
                if reason is None and not all(near(g, w) for g, w in zip(got, want)):
                    reason = "sb"
            line.append("%s AD=%d,%d DP=%s AF=%s mpileup AD=%d,%d DP=%d%s%s" % (
                side, ad[0], ad[1], ours.get("DP", "%d" % (ad[0] + ad[1])), ours.get("AF", "."), ref_count,
                alt_count, ref_count + alt_count, sb, (" rule=" + rules[reason]) if reason else ""))
            ok = ok and reason is None
        site = "%s:%d %s>%s %s" % (chrom, pos, ref_a, alt, r[6])
        if not snv:
            print("indel %s | %s" % (site, " | ".join(line)))
            continue
        total += 1
        if ok:
            agree += 1
        else:
            print("differ %s | %s" % (site, " | ".join(line)))
    print("agree %d/%d %s" % (agree, total, "%.3f" % (agree / total) if total else "-"))


if __name__ == "__main__":
    main()
