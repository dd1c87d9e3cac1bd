#!/usr/bin/python3
"""Scores somatic calls against the truth of a simulated tumor-normal set.

usage: score_somatic.py [--pass] [--list] [--region CHROM:START-END] CALLS SETDIR

CALLS is a VCF (bgzipped or not) of any onco caller, SETDIR a set of the
simulation kit (ref.fa, somatic.vcf.gz, germline.vcf.gz, artefacts.vcf.gz,
individuals.vcf.gz, lowmap.bed). Calls and truth are split and
normalised (bcftools norm -m -both -f ref.fa) and matched on CHROM, POS,
REF and ALT; sites inside lowmap.bed are left out.

Prints, for SNVs, indels and STR indels (the truth's CLASS), the recall per
truth allele-fraction bin (TAF) and overall, and for SNVs and indels the
precision. Calls at the set's artefact sites, at sites where only the
contaminant carries an ALT, and at germline sites are counted apart (they
are the somatic filter's job) and are neither true nor false calls.
--pass scores PASS records only; --list also prints every miss and every
false call with its FILTER and INFO; --region (repeatable, 1-based,
inclusive) scores the truth and the calls inside the regions only. Output lines:

  recall CLASS [LO,HI) FOUND/TOTAL VALUE
  precision CLASS TRUE/CALLS VALUE
  apart KIND SITES RECORDS PASS
  miss CLASS CHROM POS REF ALT TAF CALLED-FILTER
  false CLASS CHROM POS REF ALT FILTER INFO

Exit 77 when bcftools is missing, 1 on a failed step.
"""

import argparse
import os
import shutil
import subprocess
import sys

BINS = [(0.03, 0.075), (0.075, 0.15), (0.15, 0.3), (0.3, 1.0)]


def bcftools_rows(args, what):
    """The header columns and the data lines (as lists of columns) of the VCF
    that `bcftools ARGS` writes; exits naming `what` when it fails."""
    done = subprocess.run(["bcftools"] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        sys.exit("%s: bcftools %s failed: %s" % (os.path.basename(sys.argv[0]), what, done.stderr.strip()))
    header, rows = [], []
    for line in done.stdout.splitlines():
        if line.startswith("##"):
            continue
        if line.startswith("#"):
            header = line[1:].split("\t")
            continue
        rows.append(line.split("\t"))
    return header, rows


def normalised(path, ref):
    """The split, normalised data lines of a VCF as lists of columns."""
    return bcftools_rows(["norm", "-m", "-both", "-f", ref, "-c", "w", path], "norm " + path)


def info_value(info, key):
    for item in info.split(";"):
        k, _, v = item.partition("=")
        if k == key:
            return v
    return None


def load_bed(path):
    out = {}
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                c = line.split()
                if len(c) >= 3:
                    out.setdefault(c[0], []).append((int(c[1]), int(c[2])))
    return out


def inside(bed, chrom, pos0):
    return any(s <= pos0 < e for s, e in bed.get(chrom, ()))


def parse_region(text):
    chrom, _, span = text.partition(":")
    start, _, end = span.partition("-")
    return chrom, int(start) - 1 if start else 0, int(end) if end else 1 << 62


def kind_of(ref, alt):
    return "SNV" if len(ref) == 1 and len(alt) == 1 else "INDEL"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pass", dest="pass_only", action="store_true")
    ap.add_argument("--list", action="store_true")
    ap.add_argument("--region", action="append", default=[])
    ap.add_argument("calls")
    ap.add_argument("setdir")
    args = ap.parse_args()
    if not shutil.which("bcftools"):
        sys.exit(77)
    ref = os.path.join(args.setdir, "ref.fa")
    lowmap = load_bed(os.path.join(args.setdir, "lowmap.bed"))
    # Left out: lowmap.bed, and everything outside the regions when given.
    scored = {}
    for text in args.region:
        chrom, start, end = parse_region(text)
        scored.setdefault(chrom, []).append((start, end))

    def left_out(chrom, pos0):
        return inside(lowmap, chrom, pos0) or (bool(scored) and not inside(scored, chrom, pos0))

    # Truth: somatic alleles with their class and fraction.
    truth = {}
    for c in normalised(os.path.join(args.setdir, "somatic.vcf.gz"), ref)[1]:
        chrom, pos, ref_a, alt = c[0], int(c[1]), c[3], c[4]
        if left_out(chrom, pos - 1):
            continue
        cls = info_value(c[7], "CLASS") or kind_of(ref_a, alt)
        cls = "SNV" if cls == "SNV" else ("STR" if cls == "STR" else "INDEL")
        truth[(chrom, pos, ref_a, alt)] = (cls, float(info_value(c[7], "TAF") or 0))
    truth_sites = {(k[0], k[1]) for k in truth}

    # Sites counted apart.
    apart = {"artefact": set(), "contaminant": set(), "germline": set()}
    path = os.path.join(args.setdir, "artefacts.vcf.gz")
    if os.path.exists(path):
        for c in normalised(path, ref)[1]:
            apart["artefact"].add((c[0], int(c[1])))
    path = os.path.join(args.setdir, "individuals.vcf.gz")
    if os.path.exists(path):
        header, rows = normalised(path, ref)
        names = header[9:]
        for c in rows:
            gts = dict(zip(names, c[9:]))

            def carries(name):
                g = gts.get(name, ".").split(":")[0]
                return any(a not in ("0", ".") for a in g.replace("|", "/").split("/"))

            if "contaminant" in gts and carries("contaminant") and not any(
                    carries(n) for n in names if n != "contaminant" and not n.startswith("pon")):
                apart["contaminant"].add((c[0], int(c[1])))
    for c in normalised(os.path.join(args.setdir, "germline.vcf.gz"), ref)[1]:
        apart["germline"].add((c[0], int(c[1])))
    for kind in apart:
        apart[kind] = {site for site in apart[kind] - truth_sites if not left_out(site[0], site[1] - 1)}

    # Calls.
    found = {}
    calls = {"SNV": [0, 0], "INDEL": [0, 0]}
    apart_records = {k: [set(), set()] for k in apart}
    falses = []
    for c in normalised(args.calls, ref)[1]:
        chrom, pos, ref_a, alt, filt = c[0], int(c[1]), c[3], c[4], c[6]
        if alt in (".", "*") or left_out(chrom, pos - 1):
            continue
        is_pass = filt == "PASS"
        key = (chrom, pos, ref_a, alt)
        kind = next((k for k in ("artefact", "contaminant", "germline") if (chrom, pos) in apart[k]), None)
        if key not in truth and kind:
            apart_records[kind][0].add((chrom, pos))
            if is_pass:
                apart_records[kind][1].add((chrom, pos))
            continue
        if args.pass_only and not is_pass:
            if key in truth:
                found.setdefault(key, filt)
            continue
        cls = kind_of(ref_a, alt)
        calls[cls][0] += 1
        if key in truth:
            calls[cls][1] += 1
            found[key] = "PASS" if is_pass else filt
        else:
            falses.append((cls, chrom, pos, ref_a, alt, filt, c[7]))

    def counted(key):
        return key in found and (not args.pass_only or found[key] == "PASS")

    for cls in ("SNV", "INDEL", "STR"):
        keys = [k for k, v in truth.items() if v[0] == cls or (cls == "INDEL" and v[0] == "STR")]
        for lo, hi in BINS:
            inbin = [k for k in keys if lo <= truth[k][1] < hi or (hi == 1.0 and truth[k][1] == 1.0)]
            hit = sum(1 for k in inbin if counted(k))
            print("recall %s [%g,%g) %d/%d %s" % (cls, lo, hi, hit, len(inbin),
                                                  "%.3f" % (hit / len(inbin)) if inbin else "-"))
        hit = sum(1 for k in keys if counted(k))
        print("recall %s all %d/%d %s" % (cls, hit, len(keys), "%.3f" % (hit / len(keys)) if keys else "-"))
    for cls in ("SNV", "INDEL"):
        total, true = calls[cls]
        print("precision %s %d/%d %s" % (cls, true, total, "%.3f" % (true / total) if total else "-"))
    for kind in ("artefact", "contaminant", "germline"):
        print("apart %s %d %d %d" % (kind, len(apart[kind]), len(apart_records[kind][0]),
                                     len(apart_records[kind][1])))
    if args.list:
        for key in sorted(truth):
            if not counted(key):
                cls, taf = truth[key]
                print("miss %s %s %d %s %s %.4f %s" % (cls, key[0], key[1], key[2], key[3], taf,
                                                       found.get(key, "-")))
        for f in falses:
            print("false %s %s %d %s %s %s %s" % f)


if __name__ == "__main__":
    main()
