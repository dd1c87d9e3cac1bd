#!/usr/bin/python3
"""Checks of DEzarizuzazo's records against the rules that set their values.

usage: dez_calls_check.py CHECK VCF [ARGS...]

Checks (each prints one "FAIL: " line per broken expectation and exits 1
when there is one; "ok <check> <records>" otherwise):
  events VCF                 ECNT, MIN_ED and MAX_ED of each region agree with
                             the POS of its records (a region: the records with
                             the same ECNT, MIN_ED and MAX_ED in a row);
                             clustered_events exactly where MAX_ED > 2
  low_frac VCF FRACTION      low_t_alt_frac exactly where the tumor AF < FRACTION
  pon VCF PON_VCF            panel_of_normals exactly where PON_VCF has a record
                             starting at POS
  germline VCF DBSNP COSMIC  germline_risk exactly on dbSNP sites without a
                             COSMIC record whose NLOD < 5.5, or any site whose
                             NLOD < 2.2
  normal_alt VCF [SITES]     alt_allele_in_normal exactly where the normal's ALT
                             AD is above 1 or its AF above 0.03, and its ALT
                             QSS above 20; with SITES (CHROM<TAB>POS lines) the
                             share of the records there that carry it
  only VCF FILTER,...        no other filter name than these (and PASS)
  tumor_only VCF             one sample column, no NLOD, no germline_risk
  artefacts VCF SETDIR       FOXOG >= 0.8 at 90 % of the SNV records at the set's
                             artefact sites; "." at every indel
  repeats VCF SETDIR         RU and RPA at the planted STR indels that are
                             called: RU the planted unit (CLASS=STR, REPEAT_UNIT
                             when given) and RPA two counts that differ
  phasing VCF [AREA_INFO [SAMPLES]]  every PID is "<POS>_<REF>_<ALT>" of its set's
                             first record (the record of that POS); with the
                             area-info table each region's phase_span equals the
                             summed spans of its phase sets times SAMPLES
  unphased VCF               no PGT or PID
"""

import gzip
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from score_somatic import bcftools_rows  # noqa: E402

FAILS = []


def fail(text):
    FAILS.append(text)
    print("FAIL: " + text)


def records(path):
    header, lines = bcftools_rows(["view", path], "view " + path)
    rows = []
    for c in lines:
        info = {}
        for item in c[7].split(";"):
            k, _, v = item.partition("=")
            info[k] = v
        samples = {}
        for name, value in zip(header[9:], c[9:]):
            samples[name] = dict(zip(c[8].split(":"), value.split(":")))
        rows.append({"chrom": c[0], "pos": int(c[1]), "ref": c[3], "alt": c[4], "qual": c[5],
                     "filters": set(c[6].split(";")),
                     "info": info, "samples": samples, "names": header[9:]})
    return rows


def starts(path):
    out = set()
    with gzip.open(path, "rt") as f:
        for line in f:
            if not line.startswith("#"):
                c = line.split("\t")
                out.add((c[0], int(c[1])))
    return out


def regions(rows):
    """Runs of records sharing ECNT, MIN_ED and MAX_ED, cut after ECNT records."""
    out, cur = [], []
    for r in rows:
        key = (r["chrom"], r["info"].get("ECNT"), r["info"].get("MIN_ED"), r["info"].get("MAX_ED"))
        if cur and (key != cur[0][0] or len(cur) == int(key[1])):
            out.append([x[1] for x in cur])
            cur = []
        cur.append((key, r))
    if cur:
        out.append([x[1] for x in cur])
    return out


def check_events(rows):
    for group in regions(rows):
        n = len(group)
        first = group[0]
        if int(first["info"]["ECNT"]) != n:
            fail("%s:%d ECNT %s for a run of %d records" % (first["chrom"], first["pos"], first["info"]["ECNT"], n))
            continue
        d = [r["pos"] - first["pos"] for r in group[1:]]
        want = (str(min(d)), str(max(d))) if d else (".", ".")
        for r in group:
            got = (r["info"]["MIN_ED"], r["info"]["MAX_ED"])
            if got != want:
                fail("%s:%d MIN_ED,MAX_ED %s, POS gives %s" % (r["chrom"], r["pos"], got, want))
            clustered = n > 1 and max(d) > 2
            if ("clustered_events" in r["filters"]) != clustered:
                fail("%s:%d clustered_events with MAX_ED %s" % (r["chrom"], r["pos"], got[1]))


def tumor_af(r):
    return float(r["samples"][r["names"][0]]["AF"])


def main():
    check, vcf, args = sys.argv[1], sys.argv[2], sys.argv[3:]
    rows = records(vcf)
    if check == "events":
        check_events(rows)
    elif check == "low_frac":
        frac = float(args[0])
        for r in rows:
            if ("low_t_alt_frac" in r["filters"]) != (tumor_af(r) < frac):
                fail("%s:%d AF %.3f filters %s" % (r["chrom"], r["pos"], tumor_af(r), ";".join(r["filters"])))
    elif check == "pon":
        pon = starts(args[0])
        for r in rows:
            if ("panel_of_normals" in r["filters"]) != ((r["chrom"], r["pos"]) in pon):
                fail("%s:%d panel_of_normals %s" % (r["chrom"], r["pos"], "panel_of_normals" in r["filters"]))
    elif check == "germline":
        dbsnp, cosmic = starts(args[0]), starts(args[1])
        for r in rows:
            site = (r["chrom"], r["pos"])
            threshold = 5.5 if site in dbsnp and site not in cosmic else 2.2
            want = float(r["info"]["NLOD"]) < threshold
            if ("germline_risk" in r["filters"]) != want:
                fail("%s:%d NLOD %s threshold %.1f filters %s" % (site[0], site[1], r["info"]["NLOD"], threshold,
                                                                   ";".join(r["filters"])))
    elif check == "normal_alt":
        sites = set()
        if args:
            with open(args[0]) as f:
                sites = {(c[0], int(c[1])) for c in (line.split() for line in f) if len(c) >= 2}
        at, flagged = 0, 0
        for r in rows:
            n = r["samples"][r["names"][1]]
            alt_ad = int(n["AD"].split(",")[1])
            af = float(n["AF"]) if n.get("AF", ".") != "." else 0.0
            qss = int(n["QSS"].split(",")[1])
            want = (alt_ad > 1 or af > 0.03) and qss > 20
            got = "alt_allele_in_normal" in r["filters"]
            # AF is written with three decimals: 0.030 may lie on either side.
            unsure = abs(af - 0.03) < 0.0005 and alt_ad <= 1 and qss > 20
            if got != want and not unsure:
                fail("%s:%d normal AD %s AF %s QSS %s filters %s" % (r["chrom"], r["pos"], n["AD"], n.get("AF"),
                                                                     n["QSS"], ";".join(r["filters"])))
            if (r["chrom"], r["pos"]) in sites:
                at += 1
                flagged += got
        if sites:
            print("records at the sites %d, alt_allele_in_normal at %d" % (at, flagged))
    elif check == "only":
        allowed = set(args[0].split(",")) | {"PASS"}
        for r in rows:
            if r["filters"] - allowed:
                fail("%s:%d filters %s" % (r["chrom"], r["pos"], ";".join(sorted(r["filters"] - allowed))))
    elif check == "tumor_only":
        for r in rows:
            if len(r["names"]) != 1 or "NLOD" in r["info"] or "germline_risk" in r["filters"]:
                fail("%s:%d has normal values" % (r["chrom"], r["pos"]))
    elif check == "artefacts":
        sites = starts(args[0] + "/artefacts.vcf.gz")
        snv = [r for r in rows if (r["chrom"], r["pos"]) in sites and len(r["ref"]) == 1 and len(r["alt"]) == 1]
        high = sum(1 for r in snv if r["samples"][r["names"][0]]["FOXOG"] not in (".",)
                   and float(r["samples"][r["names"][0]]["FOXOG"]) >= 0.8)
        print("artefact records %d, FOXOG >= 0.8 at %d" % (len(snv), high))
        if snv and high < 0.9 * len(snv):
            fail("FOXOG >= 0.8 at %d of %d artefact records" % (high, len(snv)))
        for r in rows:
            if len(r["ref"]) != len(r["alt"]):
                for name in r["names"]:
                    if r["samples"][name].get("FOXOG") != ".":
                        fail("%s:%d indel FOXOG %s" % (r["chrom"], r["pos"], r["samples"][name].get("FOXOG")))
    elif check == "repeats":
        truth = {}
        with gzip.open(args[0] + "/somatic.vcf.gz", "rt") as f:
            for line in f:
                if line.startswith("#"):
                    continue
                c = line.split("\t")
                if "CLASS=STR" in c[7]:
                    truth[(c[0], int(c[1]))] = (c[3], c[4])
        called = 0
        for r in rows:
            site = (r["chrom"], r["pos"])
            if site not in truth or truth[site] != (r["ref"], r["alt"]):
                continue
            called += 1
            ref, alt = truth[site]
            longer = (ref if len(ref) > len(alt) else alt)[1:]
            rpa = r["info"].get("RPA", "").split(",")
            unit = r["info"].get("RU")
            if not unit or len(longer) % len(unit) or unit * (len(longer) // len(unit)) != longer:
                fail("%s:%d RU %s for %s>%s" % (site[0], site[1], unit, ref, alt))
            elif len(rpa) != 2 or int(rpa[0]) - int(rpa[1]) != (len(ref) - len(alt)) // len(unit):
                fail("%s:%d RPA %s for %s>%s unit %s" % (site[0], site[1], rpa, ref, alt, unit))
        print("planted STR indels called %d of %d" % (called, len(truth)))
    elif check in ("phasing", "unphased"):
        by_pos = {(r["chrom"], r["pos"]): r for r in rows}
        sets = {}
        for r in rows:
            for name in r["names"]:
                s = r["samples"][name]
                if check == "unphased":
                    if "PGT" in s or "PID" in s:
                        fail("%s:%d phased" % (r["chrom"], r["pos"]))
                    continue
                pid = s.get("PID")
                if pid is None or pid == ".":
                    continue
                pos, ref, alt = pid.split("_")
                first = by_pos.get((r["chrom"], int(pos)))
                if not first or first["ref"] != ref or first["alt"] != alt or int(pos) > r["pos"]:
                    fail("%s:%d PID %s names no earlier record" % (r["chrom"], r["pos"], pid))
                sets.setdefault((r["chrom"], name, pid), []).append(r["pos"])
        if check == "phasing" and args:
            per_sample = int(args[1]) if len(args) > 1 else 1
            span = {}
            for (chrom, name, pid), positions in sets.items():
                span[(chrom, pid)] = max(positions) - min(positions)
            with open(args[0]) as f:
                for line in f:
                    if line.startswith("#"):
                        continue
                    c = line.rstrip("\n").split("\t")
                    start, end, got = int(c[1]), int(c[2]), int(c[10])
                    want = per_sample * sum(v for (chrom, pid), v in span.items()
                                            if chrom == c[0] and start < int(pid.split("_")[0]) <= end)
                    if got != want:
                        fail("%s:%s-%s phase_span %d, the records give %d" % (c[0], c[1], c[2], got, want))
    else:
        sys.exit("dez_calls_check.py: unknown check " + check)
    if FAILS:
        sys.exit(1)
    print("ok %s %d" % (check, len(rows)))


if __name__ == "__main__":
    main()
