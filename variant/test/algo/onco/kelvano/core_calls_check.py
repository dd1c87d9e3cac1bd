#!/usr/bin/python3
"""Checks of the caller core's records against the rules that set their values.

usage: core_calls_check.py CHECK VCF [ARGS...]

Checks (each prints one "FAIL: " line per broken expectation and exits 1
when there is one; "ok <check> <records>" otherwise):
  fields VCF               FORMAT AF, AFDP, ALTHC and DPHC in every sample
                           column; with a normal INFO PV and PV2 as "%.4f";
                           INFO FS and SOR on every record whose tumor AD
                           holds a read
  qual VCF DBSNP COSMIC    QUAL = -10 log10 r of TLOD, NLOD and the site's
                           normal LOD threshold (5.5 at a dbSNP site without a
                           COSMIC record, else 2.2), within 0.01 of what the
                           written LODs (two decimals) allow
  events VCF               ECNT and MAX_ED of each region agree with the POS
                           of its records; MIN_ED is the distance to the
                           nearer neighbour
  phased VCF               every PGT is 0|1 or 1|0 and comes with a PID
  kept VCF                 (syn modes 2 to 4) no soft filter but
                           triallelic_site, and no record weak by the rule
  pvalues VCF              (syn modes 3 and 4) PV and PV2 at most 0.2
  table VCF                (syn mode 4) at most one filter besides
                           triallelic_site
  given VCF GIVEN          a record for every allele of GIVEN
"""

import gzip
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tncall"))
from dez_calls_check import fail, records, starts, FAILS  # noqa: E402

MIN_TUMOR_LOD = 6.300000190734863  # the single-precision 6.3
NORMAL_LOD = 2.200000047683716
DBSNP_NORMAL_LOD = 5.5
SOFT_FILTERS = {"PASS", "triallelic_site"}


def value(r, sample, key):
    v = r["samples"][sample].get(key)
    return None if v in (None, ".") else v


def raw_info(path):
    """INFO texts as written (bcftools view reformats numbers), by site and alleles."""
    out = {}
    with gzip.open(path, "rt") as f:
        for line in f:
            if not line.startswith("#"):
                c = line.split("\t")
                out[(c[0], int(c[1]), c[3], c[4])] = dict(item.partition("=")[::2] for item in c[7].split(";"))
    return out


def qual_of(tlod, nlod, threshold, with_normal):
    a = tlod - MIN_TUMOR_LOD
    x = 10 ** -a if -a < 300 else math.inf
    if with_normal:
        y = 10 ** -(nlod - threshold) if -(nlod - threshold) < 300 else math.inf
        r = (x + y) / (1 + x + y) if math.isfinite(x + y) else 1.0
    else:
        r = x / (1 + x) if math.isfinite(x) else 1.0
    return 10 * a if r == 0 else -10 * math.log10(r)


def regions(rows):
    """Runs of records sharing ECNT and MAX_ED, cut after ECNT records."""
    out, cur = [], []
    for r in rows:
        key = (r["chrom"], r["info"].get("ECNT"), r["info"].get("MAX_ED"))
        if cur and (key != cur[0][0] or len(cur) == int(key[1])):
            out.append([x[1] for x in cur])
            cur = []
        cur.append((key, r))
    if cur:
        out.append([x[1] for x in cur])
    return out


def weak(r):
    t, n = r["names"][0], r["names"][1] if len(r["names"]) > 1 else None
    info = r["info"]
    # Values written with two (LODs) or three (AF) decimals: a record at a
    # bound within rounding is not counted.
    if float(info["TLOD"]) < 4.0 - 0.005 and float(info["TLODLOWMQ"]) < 4.0 - 0.005:
        return "TLOD"
    if float(value(r, t, "AF")) < 0.04 - 0.0005 and float(value(r, t, "AFLOWMQ")) < 0.04 - 0.0005:
        return "AF"
    if n:
        if float(info["NLODF"]) < 0.5 - 0.005 or float(info["NLODFLOWMQ"]) < 0.5 - 0.005:
            return "NLODF"
        if int(value(r, n, "ALTHC")) > 2:
            return "normal ALTHC"
        if float(value(r, n, "AF")) > 0.05 + 0.0005:
            return "normal AF"
    return None


def main():
    check, vcf, args = sys.argv[1], sys.argv[2], sys.argv[3:]
    rows = records(vcf)
    if check == "fields":
        written = raw_info(vcf)
        for r in rows:
            where = "%s:%d" % (r["chrom"], r["pos"])
            for name in r["names"]:
                for key in ("AF", "AFDP", "ALTHC", "DPHC"):
                    if value(r, name, key) is None:
                        fail("%s %s without %s" % (where, name, key))
            if len(r["names"]) > 1:
                for key in ("PV", "PV2"):
                    v = written[(r["chrom"], r["pos"], r["ref"], r["alt"])].get(key, "")
                    if not (len(v.partition(".")[2]) == 4 and v.replace(".", "", 1).isdigit()):
                        fail("%s %s=%s" % (where, key, v))
            ad = value(r, r["names"][0], "AD")
            if ad and sum(int(x) for x in ad.split(",") if x != ".") > 0:
                for key in ("FS", "SOR"):
                    if key not in r["info"]:
                        fail("%s without %s" % (where, key))
    elif check == "qual":
        dbsnp, cosmic = starts(args[0]), starts(args[1])
        for r in rows:
            where = "%s:%d" % (r["chrom"], r["pos"])
            with_normal = len(r["names"]) > 1
            site = (r["chrom"], r["pos"])
            threshold = DBSNP_NORMAL_LOD if site in dbsnp and site not in cosmic else NORMAL_LOD
            tlod, nlod = float(r["info"]["TLOD"]), float(r["info"]["NLOD"])
            got = r["qual"]
            allowed = [qual_of(tlod + dt, nlod + dn, threshold, with_normal)
                       for dt in (-0.005, 0.005) for dn in (-0.005, 0.005)]
            if got == ".":
                fail("%s QUAL ." % where)
            elif not min(allowed) - 0.01 <= float(got) <= max(allowed) + 0.01:
                fail("%s QUAL %s, TLOD %s NLOD %s threshold %g give %.3f" % (where, got, tlod, nlod, threshold,
                                                                            allowed[0]))
    elif check == "events":
        for group in regions(rows):
            n = len(group)
            if int(group[0]["info"]["ECNT"]) != n:
                fail("%s:%d ECNT %s for a run of %d records" % (group[0]["chrom"], group[0]["pos"],
                                                                group[0]["info"]["ECNT"], n))
                continue
            for i, r in enumerate(group):
                if n == 1:
                    want = (".", ".")
                else:
                    d = [abs(group[j]["pos"] - r["pos"]) for j in (i - 1, i + 1) if 0 <= j < n]
                    want = (str(min(d)), str(group[-1]["pos"] - group[0]["pos"]))
                got = (r["info"]["MIN_ED"], r["info"]["MAX_ED"])
                if got != want:
                    fail("%s:%d MIN_ED,MAX_ED %s, POS gives %s" % (r["chrom"], r["pos"], got, want))
    elif check == "phased":
        for r in rows:
            for name in r["names"]:
                pgt, pid = value(r, name, "PGT"), value(r, name, "PID")
                if pgt is not None and (pgt not in ("0|1", "1|0") or pid is None):
                    fail("%s:%d %s PGT %s PID %s" % (r["chrom"], r["pos"], name, pgt, pid))
    elif check == "kept":
        for r in rows:
            if not r["filters"] <= SOFT_FILTERS:
                fail("%s:%d FILTER %s" % (r["chrom"], r["pos"], ";".join(sorted(r["filters"]))))
            why = weak(r)
            if why:
                fail("%s:%d weak by %s" % (r["chrom"], r["pos"], why))
    elif check == "pvalues":
        for r in rows:
            for key in ("PV", "PV2"):
                if float(r["info"].get(key, "1")) > 0.2:
                    fail("%s:%d %s=%s" % (r["chrom"], r["pos"], key, r["info"].get(key)))
    elif check == "table":
        for r in rows:
            if len(r["filters"] - SOFT_FILTERS) > 1:
                fail("%s:%d FILTER %s" % (r["chrom"], r["pos"], ";".join(sorted(r["filters"]))))
    elif check == "given":
        have = {(r["chrom"], r["pos"], r["ref"], r["alt"]) for r in rows}
        for g in records(args[0]):
            for alt in g["alt"].split(","):
                if (g["chrom"], g["pos"], g["ref"], alt) not in have:
                    fail("given %s:%d %s>%s without a record" % (g["chrom"], g["pos"], g["ref"], alt))
    else:
        sys.exit("core_calls_check.py: unknown check " + check)
    if FAILS:
        sys.exit(1)
    print("ok %s %d" % (check, len(rows)))


if __name__ == "__main__":
    main()
