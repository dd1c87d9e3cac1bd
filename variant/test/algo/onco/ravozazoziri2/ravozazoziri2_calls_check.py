#!/usr/bin/python3
"""Checks of RAvozazoziri2's records against the rules that set their values.

usage: ravozazoziri2_calls_check.py CHECK VCF [ARGS...]

Checks (each prints one "FAIL: " line per broken expectation and exits 1
when there is one; "ok <check> <records>" otherwise):
  keys VCF                 every INFO and FORMAT key of the records is declared
                           in the header, and its Number (A, R, 0 or a count)
                           fits the values the records carry (a String of
                           Number 1 may hold commas)
  values VCF TUMOR [NORMAL]  tumor GT 0/1, 0/1/2, ... to match the ALT count,
                           normal GT 0/0; one TLOD, POPAF and tumor AF value
                           per ALT, and NLOD, NALOD and normal AF with NORMAL
                           only; FORMAT DP the sum of AD; F1R2 + F2R1 <= AD
                           per allele; AS_SB_TABLE the summed SB of the
                           samples whose SB total is above 2; no FILTER
  events VCF               runs of ECNT records each carrying ECNT = the run's
                           length within 1,000 bases; prints the largest
  pon VCF PON_VCF          PON exactly where PON_VCF has a record at POS
  popaf VCF POPULATION DEFAULT  POPAF of each ALT: -log10 of the AF of the
                           population record of that allele ("%.3g"), else
                           -log10(DEFAULT)
  artefacts VCF SETDIR TUMOR  at 90 % of the SNV records at the set's artefact
                           sites, the tumor's ALT reads are mostly (over half)
                           in the site's ORIENT key (F1R2 or F2R1)
"""

import gzip
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tncall"))
from dez_calls_check import records  # noqa: E402

FAILS = []


def fail(text):
    FAILS.append(text)
    print("FAIL: " + text)


def declared(path):
    """{("INFO"|"FORMAT", ID): Number} of the header."""
    out = {}
    with os.popen("bcftools view -h " + path) as f:
        for line in f:
            for kind in ("INFO", "FORMAT"):
                head = "##%s=<ID=" % kind
                if line.startswith(head):
                    rest = line[len(head):]
                    key = rest.split(",")[0]
                    number = rest.split("Number=")[1].split(",")[0]
                    # One String value may hold commas (AS_SB_TABLE's pairs).
                    if number == "1" and "Type=String" in rest:
                        number = "."
                    out[(kind, key)] = number
    return out


def fits(number, values, alts):
    n = len(values.split(","))
    if number == "A":
        return n == alts
    if number == "R":
        return n == alts + 1
    if number == "0":
        return values == ""
    if number in (".", "G"):
        return True
    return n == int(number)


def ints(text):
    return [int(v) for v in text.split(",")]


def check_keys(path, rows):
    numbers = declared(path)
    for r in rows:
        alts = len(r["alt"].split(","))
        where = "%s:%d" % (r["chrom"], r["pos"])
        for key, value in r["info"].items():
            if key == "":
                continue
            if ("INFO", key) not in numbers:
                fail("%s INFO %s not declared" % (where, key))
            elif not fits(numbers[("INFO", key)], value, alts):
                fail("%s INFO %s=%s against Number=%s" % (where, key, value, numbers[("INFO", key)]))
        for name in r["names"]:
            for key, value in r["samples"][name].items():
                if ("FORMAT", key) not in numbers:
                    fail("%s FORMAT %s not declared" % (where, key))
                elif value != "." and not fits(numbers[("FORMAT", key)], value, alts):
                    fail("%s %s FORMAT %s=%s against Number=%s" % (where, name, key, value,
                                                                     numbers[("FORMAT", key)]))


def check_values(rows, tumor, normal):
    for r in rows:
        alts = len(r["alt"].split(","))
        where = "%s:%d" % (r["chrom"], r["pos"])
        info = r["info"]
        if r["filters"] != {"."}:
            fail("%s FILTER %s" % (where, ";".join(sorted(r["filters"]))))
        t = r["samples"][tumor]
        if t["GT"] != "/".join(str(k) for k in range(alts + 1)):
            fail("%s tumor GT %s for %d ALTs" % (where, t["GT"], alts))
        per_alt = [("TLOD", info.get("TLOD")), ("POPAF", info.get("POPAF")), ("tumor AF", t.get("AF"))]
        if normal:
            n = r["samples"][normal]
            if n["GT"] != "0/0":
                fail("%s normal GT %s" % (where, n["GT"]))
            per_alt += [("NLOD", info.get("NLOD")), ("NALOD", info.get("NALOD")), ("normal AF", n.get("AF"))]
        else:
            for key in ("NLOD", "NALOD"):
                if key in info:
                    fail("%s %s in a tumor-only run" % (where, key))
        for key, value in per_alt:
            if value is None or len(value.split(",")) != alts:
                fail("%s %s %s for %d ALTs" % (where, key, value, alts))
        # SB: REF forward, REF reverse, ALTs forward, ALTs reverse.
        summed = [0, 0, 0, 0]
        for name in r["names"]:
            s = r["samples"][name]
            ad = ints(s["AD"])
            if int(s["DP"]) != sum(ad):
                fail("%s %s DP %s, AD %s" % (where, name, s["DP"], s["AD"]))
            for a, (f1, f2) in enumerate(zip(ints(s["F1R2"]), ints(s["F2R1"]))):
                if f1 + f2 > ad[a]:
                    fail("%s %s allele %d F1R2 + F2R1 %d > AD %d" % (where, name, a, f1 + f2, ad[a]))
            sb = ints(s["SB"])
            if sum(sb) > 2:
                summed = [x + y for x, y in zip(summed, sb)]
        table = [ints(pair) for pair in info["AS_SB_TABLE"].split("|")]
        got = table[0] + [sum(x[0] for x in table[1:]), sum(x[1] for x in table[1:])]
        if len(table) != alts + 1 or got != summed:
            fail("%s AS_SB_TABLE %s, summed SB %s" % (where, info["AS_SB_TABLE"], summed))


def check_events(rows):
    largest = 0
    i = 0
    while i < len(rows):
        n = int(rows[i]["info"]["ECNT"])
        run = rows[i:i + n]
        if len(run) != n or any(r["info"]["ECNT"] != str(n) or r["chrom"] != run[0]["chrom"] for r in run) or \
                run[-1]["pos"] - run[0]["pos"] > 1000:
            fail("%s:%d ECNT %d without a run of %d records" % (rows[i]["chrom"], rows[i]["pos"], n, n))
            n = 1
        largest = max(largest, n)
        i += n
    print("largest ECNT %d" % largest)


def starts(path):
    out = {}
    with gzip.open(path, "rt") as f:
        for line in f:
            if not line.startswith("#"):
                c = line.rstrip("\n").split("\t")
                out.setdefault((c[0], int(c[1])), []).append(c)
    return out


def matches(gref, galt, ref, alt):
    if len(ref) < len(gref):
        gref, galt, ref, alt = ref, alt, gref, galt
    d = len(ref) - len(gref)
    return len(alt) - len(galt) == d and ref.startswith(gref) and alt.startswith(galt) and \
        ref[len(gref):] == alt[len(galt):]


def check_popaf(rows, population, default):
    records_at = starts(population)
    for r in rows:
        want = []
        for alt in r["alt"].split(","):
            f = default
            for c in records_at.get((r["chrom"], r["pos"]), []):
                af = dict(i.partition("=")[::2] for i in c[7].split(";")).get("AF")
                if af is None:
                    continue
                for galt, value in zip(c[4].split(","), af.split(",")):
                    try:
                        v = float(value)
                    except ValueError:
                        continue
                    if matches(c[3], galt, r["ref"], alt):
                        f = v
            want.append("%.3g" % -math.log10(f))
        if r["info"]["POPAF"] != ",".join(want):
            fail("%s:%d POPAF %s, the resource gives %s" % (r["chrom"], r["pos"], r["info"]["POPAF"], ",".join(want)))


def main():
    check, path, args = sys.argv[1], sys.argv[2], sys.argv[3:]
    rows = records(path)
    if check == "keys":
        check_keys(path, rows)
    elif check == "values":
        check_values(rows, args[0], args[1] if len(args) > 1 else None)
    elif check == "events":
        check_events(rows)
    elif check == "pon":
        sites = starts(args[0])
        for r in rows:
            if ("PON" in r["info"]) != ((r["chrom"], r["pos"]) in sites):
                fail("%s:%d PON %s" % (r["chrom"], r["pos"], "PON" in r["info"]))
    elif check == "popaf":
        check_popaf(rows, args[0], float(args[1]))
    elif check == "artefacts":
        sites = starts(os.path.join(args[0], "artefacts.vcf.gz"))
        snv = [r for r in rows if (r["chrom"], r["pos"]) in sites and len(r["ref"]) == 1 and len(r["alt"]) == 1]
        good = 0
        for r in snv:
            orient = dict(i.partition("=")[::2] for i in sites[(r["chrom"], r["pos"])][0][7].split(";"))["ORIENT"]
            other = "F2R1" if orient == "F1R2" else "F1R2"
            s = r["samples"][args[1]]
            good += ints(s[orient])[1] > ints(s[other])[1]
        print("artefact records %d, ALT reads in the artefact's orientation at %d" % (len(snv), good))
        if good < 0.9 * len(snv):
            fail("ALT reads in the artefact's orientation at %d of %d artefact records" % (good, len(snv)))
    else:
        sys.exit("unknown check " + check)
    if FAILS:
        sys.exit(1)
    print("ok %s %d" % (check, len(rows)))


if __name__ == "__main__":
    main()
