#!/usr/bin/python3
"""Scores somatic calls against the truth of a simulated tumor-normal set.

usage: score_somatic.py [--pass] [--list] [--region CHROM:START-END] [--fails A,B] CALLS SETDIR

CALLS is a VCF (bgzipped or not) of any onco caller, SETDIR a set of the
simulation kit (ref.fa, somatic.vcf.gz, germline.vcf.gz, artefacts.vcf.gz,
individuals.vcf.gz, sv.vcf.gz, lowmap.bed). Calls and truth are split and
normalised (bcftools norm -m -both -f ref.fa) and matched on CHROM, POS,
REF and ALT; sites inside lowmap.bed are left out.

Prints, for SNVs, indels and STR indels (the truth's CLASS), the recall per
truth allele-fraction bin (TAF) and overall, the recall of SNVs and indels
together at TAF >= 0.1, and for SNVs, indels and both the precision. Calls
at the set's artefact sites, at sites where only the contaminant carries an
ALT, and at germline sites are counted apart (they are the somatic filter's
job) and are neither true nor false calls; so are insertion calls within
INS_WINDOW bases of a structural insertion of sv.vcf.gz (somatic: kind sv;
germline: kind germline), whose inserted bases the small-variant truth does
not hold. For each kind, the share of its called sites that each filter
fails (its id in FILTER, or in AS_FilterStatus when FILTER is FAIL);
--fails A,B (repeatable) adds the share that fails any of A and B.
--pass scores PASS records only; --list also prints every miss and every
false call with its FILTER and INFO, and every call of a kind apart;
--region (repeatable, 1-based, inclusive) scores the truth and the calls
inside the regions only. Output lines:

  recall CLASS [LO,HI) FOUND/TOTAL VALUE
  recall SNV+INDEL >=0.1 FOUND/TOTAL VALUE
  precision CLASS TRUE/CALLS VALUE           (CLASS SNV, INDEL or ALL)
  apart KIND SITES RECORDS PASS
  fails KIND FILTER FAILED/RECORDS VALUE     (FILTER one id, or A,B of --fails)
  miss CLASS CHROM POS REF ALT TAF CALLED-FILTER
  false CLASS CHROM POS REF ALT FILTER INFO
  called KIND CHROM POS REF ALT FILTER INFO FORMAT SAMPLE=VALUES...

Exit 77 when bcftools is missing, 1 on a failed step.
"""

import argparse
import os
import shutil
import subprocess
import sys

BINS = [(0.03, 0.075), (0.075, 0.15), (0.15, 0.3), (0.3, 1.0)]
VAF_FLOOR = 0.1
KINDS = ("artefact", "contaminant", "germline", "sv")
# Bases between an insertion call and the position of a structural
# insertion of the truth that it may stand for (left alignment moves it).
INS_WINDOW = 10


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


def structural_insertions(path):
    """{"sv": [(chrom, pos)], "germline": [(chrom, pos)]}: the somatic and the
    germline INS records of sv.vcf.gz."""
    out = {"sv": [], "germline": []}
    if os.path.exists(path):
        for c in bcftools_rows(["view", "-i", 'INFO/SVTYPE="INS"', path], "view " + path)[1]:
            germline = "GERMLINE" in c[7].split(";")
            out["germline" if germline else "sv"].append((c[0], int(c[1])))
    return out


def failed_ids(filt, info):
    """The filter ids a record fails: its FILTER ids, or, when FILTER is FAIL
    (every allele failed, for different reasons), the ids of AS_FilterStatus."""
    if filt == "FAIL":
        status = info_value(info, "AS_FilterStatus") or ""
        return {i for i in status.replace("|", ",").split(",") if i and i != "SITE"}
    return {i for i in filt.split(";") if i not in ("PASS", ".")}


def share(part, whole):
    return "%.3f" % (part / whole) if whole else "-"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pass", dest="pass_only", action="store_true")
    ap.add_argument("--list", action="store_true")
    ap.add_argument("--region", action="append", default=[])
    ap.add_argument("--fails", action="append", default=[])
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
    apart = {k: set() for k in KINDS}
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
    insertions = structural_insertions(os.path.join(args.setdir, "sv.vcf.gz"))
    for kind in apart:
        apart[kind] = {site for site in apart[kind] - truth_sites if not left_out(site[0], site[1] - 1)}
    for kind, sites in insertions.items():
        apart["sv"].update(s for s in sites if kind == "sv" and not left_out(s[0], s[1] - 1))

    def kind_at(chrom, pos, ref_a, alt):
        for kind in ("artefact", "contaminant", "germline"):
            if (chrom, pos) in apart[kind]:
                return kind
        if len(alt) > len(ref_a):
            for kind, sites in insertions.items():
                if any(c == chrom and abs(p - pos) <= INS_WINDOW for c, p in sites):
                    return kind
        return None

    # Calls.
    found = {}
    calls = {"SNV": [0, 0], "INDEL": [0, 0]}
    apart_records = {k: [set(), set()] for k in apart}
    apart_failed = {k: {} for k in apart}  # kind -> site -> the ids it fails
    apart_calls = []
    falses = []
    call_header, call_rows = normalised(args.calls, ref)
    for c in call_rows:
        chrom, pos, ref_a, alt, filt = c[0], int(c[1]), c[3], c[4], c[6]
        if alt in (".", "*") or left_out(chrom, pos - 1):
            continue
        is_pass = filt == "PASS"
        key = (chrom, pos, ref_a, alt)
        kind = kind_at(chrom, pos, ref_a, alt) if key not in truth else None
        if kind:
            apart_records[kind][0].add((chrom, pos))
            apart_failed[kind].setdefault((chrom, pos), set()).update(failed_ids(filt, c[7]))
            samples = " ".join("%s=%s" % (n, v) for n, v in zip(call_header[9:], c[9:]))
            apart_calls.append((kind, chrom, pos, ref_a, alt, filt, c[7], (c[8] + " " + samples) if samples else ""))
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
            print("recall %s [%g,%g) %d/%d %s" % (cls, lo, hi, hit, len(inbin), share(hit, len(inbin))))
        hit = sum(1 for k in keys if counted(k))
        print("recall %s all %d/%d %s" % (cls, hit, len(keys), share(hit, len(keys))))
    keys = [k for k, v in truth.items() if v[1] >= VAF_FLOOR]
    hit = sum(1 for k in keys if counted(k))
    print("recall SNV+INDEL >=%g %d/%d %s" % (VAF_FLOOR, hit, len(keys), share(hit, len(keys))))
    calls["ALL"] = [calls["SNV"][0] + calls["INDEL"][0], calls["SNV"][1] + calls["INDEL"][1]]
    for cls in ("SNV", "INDEL", "ALL"):
        total, true = calls[cls]
        print("precision %s %d/%d %s" % (cls, true, total, share(true, total)))
    for kind in KINDS:
        print("apart %s %d %d %d" % (kind, len(apart[kind]), len(apart_records[kind][0]),
                                     len(apart_records[kind][1])))
    for kind in KINDS:
        failed = apart_failed[kind]
        names = sorted(set().union(*failed.values())) if failed else []
        for name in names + [f for f in args.fails if f not in names]:
            wanted = set(name.split(","))
            hit = sum(1 for ids in failed.values() if ids & wanted)
            print("fails %s %s %d/%d %s" % (kind, name, hit, len(failed), share(hit, len(failed))))
    if args.list:
        for key in sorted(truth):
            if not counted(key):
                cls, taf = truth[key]
                print("miss %s %s %d %s %s %.4f %s" % (cls, key[0], key[1], key[2], key[3], taf,
                                                       found.get(key, "-")))
        for f in falses:
            print("false %s %s %d %s %s %s %s" % f)
        for a in apart_calls:
            print(("called %s %s %d %s %s %s %s %s" % a).rstrip())


if __name__ == "__main__":
    main()
