#!/usr/bin/python3
"""Scores structural-variant calls against the simulation kit's sv.vcf.gz.

    sv_score.py TRUTH CALLS [--input-breakends VCF] [--classes LIST]
                [--slack N] [--min-support N] [--json]

TRUTH is the kit's sv.vcf.gz: symbolic DEL/DUP/INV/INS records with END,
BND pairs by MATEID; records with INFO/CNV are the junctions of copy-number
segments and count as events of their type; INFO/GERMLINE marks germline
events and CCF below 1 subclonal ones. CALLS (VCF or BCF) may hold symbolic
DEL/DUP/INV/INS records with END, breakend pairs (by MATEID, or by bracket
ALTs that name each other's position), insertion records whose ID starts
with "ins_", and delly's (CT) and lumpy's (STRANDS) record forms; single
breakends without a mate are left out.

Every event is one or two junctions, each joining two breakpoint ends
(contig, position, side: R when the kept reference lies left of the
breakpoint, L when it lies right). A call junction matches a truth junction
when both ends have the same sides and lie within SLACK (20) bases plus the
event's HOMLEN. Same-contig breakend pairs are DEL (R then L), DUP (L then
R) or INV (same sides); pairs over two contigs are TRA; a DEL-sided pair
whose ends lie within the slack is an INS.

Prints per type TP, FP, FN, recall and precision, the germline, clonal and
subclonal events apart, the junction recall, the breakend pairs that join no
planted junction, and with --input-breakends the junctions both of whose
single breakends (BNDHAP present, support = the allele's AD sum - 1 of at
least --min-support) are in that VCF, with how many of them the calls join.
--classes limits the recall figures to those classes (germline, clonal,
subclonal; default all). --json prints the same as one JSON document.
Exit 0, or 2 for unreadable input.
"""
import argparse
import json
import re
import sys

import pysam

TYPES = ["DEL", "DUP", "INV", "INS", "TRA"]
BRACKET = re.compile(r"^([^\[\]]*)([\[\]])([^:\[\]]+):(\d+)([\[\]])([^\[\]]*)$")


class Junction:
    def __init__(self, a, b, svtype, slack, event=None):
        # a and b: (contig, 1-based position, side)
        self.ends = (a, b)
        self.type = svtype
        self.slack = slack
        self.event = event

    def matches(self, other, slack):
        def near(x, y):
            return x[0] == y[0] and x[2] == y[2] and abs(x[1] - y[1]) <= slack
        (a, b), (c, d) = self.ends, other.ends
        return (near(a, c) and near(b, d)) or (near(a, d) and near(b, c))


class Event:
    def __init__(self, eid, svtype, klass, junctions):
        self.id, self.type, self.klass, self.junctions = eid, svtype, klass, junctions


def info(record, key, default=None):
    try:
        return record.info[key] if key in record.info else default
    except (KeyError, ValueError):
        return default


def symbolic_junctions(chrom, pos, end, svtype, strands=None):
    """Junctions of a symbolic record at 1-based POS with END."""
    if svtype == "DEL":
        return [((chrom, pos, "R"), (chrom, end + 1, "L"))]
    if svtype == "DUP":
        return [((chrom, end, "R"), (chrom, pos + 1, "L"))]
    if svtype == "INS":
        return [((chrom, pos, "R"), (chrom, pos + 1, "L"))]
    if svtype == "INV":
        out = []
        if strands in (None, "RR"):
            out.append(((chrom, pos, "R"), (chrom, end, "R")))
        if strands in (None, "LL"):
            out.append(((chrom, pos + 1, "L"), (chrom, end + 1, "L")))
        return out
    return []


def bracket_end(alt):
    """(own side, mate contig, mate position, mate side) of a bracket ALT."""
    m = BRACKET.match(alt)
    if not m:
        return None
    before, open_, contig, pos, close, after = m.groups()
    if open_ != close or (before and after):
        return None
    own = "L" if not before else "R"
    mate = "L" if open_ == "[" else "R"
    return own, contig, int(pos), mate


def classify(a, b, slack):
    if a[0] != b[0]:
        return "TRA"
    a, b = sorted((a, b), key=lambda e: e[1])
    if a[2] == "R" and b[2] == "L":
        return "INS" if b[1] - a[1] <= slack else "DEL"
    if a[2] == "L" and b[2] == "R":
        return "DUP"
    return "INV"


def read_truth(path, slack):
    events = []
    bnds = {}
    with pysam.VariantFile(path) as vcf:
        for r in vcf:
            svtype = info(r, "SVTYPE")
            homlen = info(r, "HOMLEN", 0) or 0
            if info(r, "GERMLINE", False):
                klass = "germline"
            else:
                ccf = info(r, "CCF", 1.0)
                klass = "clonal" if ccf is None or ccf >= 1 else "subclonal"
            s = slack + int(homlen)
            if svtype == "BND":
                bnds[r.id] = (r, klass, s)
                continue
            end = info(r, "END", r.stop)
            ends = symbolic_junctions(r.chrom, r.pos, end, svtype)
            events.append(Event(r.id, svtype, klass, [Junction(a, b, svtype, s) for a, b in ends]))
    done = set()
    for rid, (r, klass, s) in bnds.items():
        mate = info(r, "MATEID")
        if rid in done:
            continue
        parsed = bracket_end(r.alts[0]) if r.alts else None
        if not parsed:
            continue
        own, contig, pos, side = parsed
        a, b = (r.chrom, r.pos, own), (contig, pos, side)
        svtype = classify(a, b, slack)
        done.update([rid, mate])
        event_id = rid.rsplit("_", 1)[0] if "_" in rid else rid
        j = Junction(a, b, svtype, s)
        # the two junctions of one reciprocal event share their event
        for e in events:
            if e.id == event_id:
                e.junctions.append(j)
                break
        else:
            events.append(Event(event_id, svtype, klass, [j]))
    for e in events:
        for j in e.junctions:
            j.event = e
    return events


def read_calls(path, slack):
    """Call events, each a list of junctions with a flag for breakend pairs."""
    calls = []
    pending = []  # bracket ends without MATEID: (record key, own end, mate end)
    by_id = {}
    with pysam.VariantFile(path) as vcf:
        for r in vcf:
            svtype = info(r, "SVTYPE")
            alts = r.alts or ()
            if (r.id or "").startswith("ins_"):
                calls.append(("INS", [Junction(*symbolic_junctions(r.chrom, r.pos, r.pos, "INS")[0], "INS", slack)],
                              False))
                continue
            symbolic = [a for a in alts if a.startswith("<")]
            if symbolic:
                kind = symbolic[0].strip("<>").split(":")[0]
                if kind in ("DEL", "DUP", "INV", "INS"):
                    end = info(r, "END", r.stop)
                    strands = None
                    ct = info(r, "CT")
                    if kind == "INV" and ct in ("3to3", "5to5"):
                        strands = "RR" if ct == "3to3" else "LL"
                    st = info(r, "STRANDS")
                    if kind == "INV" and st:
                        text = st[0] if isinstance(st, (list, tuple)) else st
                        strands = "RR" if text.startswith("++") else "LL" if text.startswith("--") else None
                    js = [Junction(a, b, kind, slack) for a, b in symbolic_junctions(r.chrom, r.pos, end, kind, strands)]
                    calls.append((kind, js, False))
                continue
            if info(r, "SECONDARY", False):
                continue
            for k, alt in enumerate(alts):
                parsed = bracket_end(alt)
                if not parsed:
                    continue
                own, contig, pos, side = parsed
                end_self = (r.chrom, r.pos, own)
                end_mate = (contig, pos, side)
                mateid = info(r, "MATEID")
                if isinstance(mateid, (list, tuple)):
                    mateid = mateid[k] if k < len(mateid) else None
                if mateid and r.id:
                    by_id[r.id] = (end_self, end_mate, mateid)
                elif svtype == "BND" and info(r, "CHR2") is not None:
                    # one record for the whole junction (delly)
                    calls.append((classify(end_self, end_mate, slack),
                                  [Junction(end_self, end_mate, classify(end_self, end_mate, slack), slack)], False))
                else:
                    pending.append((end_self, end_mate))
    seen = set()
    for rid, (end_self, end_mate, mateid) in by_id.items():
        if rid in seen:
            continue
        seen.update([rid, mateid])
        svtype = classify(end_self, end_mate, slack)
        calls.append((svtype, [Junction(end_self, end_mate, svtype, slack)], True))
    # Bracket ALTs that name each other's position, nearest first.
    used = [False] * len(pending)
    for i, (a_self, a_mate) in enumerate(pending):
        if used[i]:
            continue
        best, best_d = None, None
        for j in range(i, len(pending)):
            if used[j]:
                continue
            b_self, b_mate = pending[j]
            if near_end(a_mate, b_self, slack) and near_end(b_mate, a_self, slack):
                d = abs(a_mate[1] - b_self[1]) + abs(b_mate[1] - a_self[1])
                if best is None or d < best_d:
                    best, best_d = j, d
        if best is None:
            continue
        used[i] = used[best] = True
        svtype = classify(a_self, pending[best][0], slack)
        calls.append((svtype, [Junction(a_self, pending[best][0], svtype, slack)], True))
    return calls


def near_end(x, y, slack):
    return x[0] == y[0] and x[2] == y[2] and abs(x[1] - y[1]) <= slack


def read_single_breakends(path, min_support):
    """(contig, 1-based position, side) of every single-breakend allele with
    a haplotype and enough support."""
    ends = []
    with pysam.VariantFile(path) as vcf:
        samples = list(vcf.header.samples)
        for r in vcf:
            alts = r.alts or ()
            haps = info(r, "BNDHAP")
            if haps is not None and not isinstance(haps, (list, tuple)):
                haps = [haps]
            for k, alt in enumerate(alts):
                if len(alt) < 2 or not (alt[0] == "." or alt[-1] == "."):
                    continue
                if not haps or k >= len(haps) or not haps[k] or haps[k] == ".":
                    continue
                support = -1
                for s in samples:
                    ad = r.samples[s].get("AD") if "AD" in r.format else None
                    if ad and k + 1 < len(ad) and ad[k + 1] is not None:
                        support += ad[k + 1]
                if support < min_support:
                    continue
                ends.append((r.chrom, r.pos, "L" if alt[0] == "." else "R"))
    return ends


def ratio(a, b):
    return round(a / b, 4) if b else None


def score(args):
    truth = read_truth(args.truth, args.slack)
    calls = read_calls(args.calls, args.slack)
    classes = set(args.classes.split(",")) if args.classes else {"germline", "clonal", "subclonal"}
    junctions = [j for e in truth for j in e.junctions]

    def matched(cj):
        return [tj for tj in junctions if tj.matches(cj, tj.slack)]

    call_hits = [[m for cj in js for m in matched(cj)] for _, js, _ in calls]
    hit_junctions = {id(tj) for hits in call_hits for tj in hits}
    hit_events = {id(tj.event) for hits in call_hits for tj in hits}
    out = {"types": {}, "classes": {}}
    for t in TYPES:
        tp = sum(1 for e in truth if e.type == t and e.klass in classes and id(e) in hit_events)
        fn = sum(1 for e in truth if e.type == t and e.klass in classes and id(e) not in hit_events)
        fp = sum(1 for (ct, _, _), hits in zip(calls, call_hits) if ct == t and not hits)
        called = sum(1 for (ct, _, _) in calls if ct == t)
        if tp or fn or fp:
            out["types"][t] = {"tp": tp, "fp": fp, "fn": fn, "recall": ratio(tp, tp + fn),
                               "precision": ratio(called - fp, called)}
    for k in ("germline", "clonal", "subclonal"):
        tp = sum(1 for e in truth if e.klass == k and id(e) in hit_events)
        fn = sum(1 for e in truth if e.klass == k and id(e) not in hit_events)
        out["classes"][k] = {"tp": tp, "fn": fn, "recall": ratio(tp, tp + fn)}
    chosen = [j for j in junctions if j.event.klass in classes]
    hit = sum(1 for j in chosen if id(j) in hit_junctions)
    out["junctions"] = {"total": len(chosen), "matched": hit, "recall": ratio(hit, len(chosen))}
    pairs = [(js, hits) for (_, js, is_pair), hits in zip(calls, call_hits) if is_pair]
    out["pairs"] = {"calls": len(pairs), "false": sum(1 for _, hits in pairs if not hits),
                    "false_pairs": [describe(js[0]) for js, hits in pairs if not hits]}
    if args.input_breakends:
        singles = read_single_breakends(args.input_breakends, args.min_support)
        eligible = [j for j in chosen if all(any(near_end(s, e, j.slack) for s in singles) for e in j.ends)]
        paired = [j for j in eligible if id(j) in hit_junctions]
        out["input_breakends"] = {"eligible": len(eligible), "paired": len(paired),
                                  "recall": ratio(len(paired), len(eligible)),
                                  "missed": ["%s %s" % (j.event.id, describe(j)) for j in eligible
                                             if id(j) not in hit_junctions]}
    return out


def describe(j):
    return " ".join("%s:%d:%s" % e for e in j.ends)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("truth")
    parser.add_argument("calls")
    parser.add_argument("--input-breakends", dest="input_breakends")
    parser.add_argument("--classes", default="")
    parser.add_argument("--slack", type=int, default=20)
    parser.add_argument("--min-support", dest="min_support", type=int, default=2)
    parser.add_argument("--json", action="store_true")
    args = parser.parse_args()
    try:
        out = score(args)
    except (OSError, ValueError) as e:
        print("sv_score: %s" % e, file=sys.stderr)
        return 2
    if args.json:
        print(json.dumps(out, indent=1, sort_keys=True))
        return 0
    print("type\tTP\tFP\tFN\trecall\tprecision")
    for t, v in out["types"].items():
        print("%s\t%d\t%d\t%d\t%s\t%s" % (t, v["tp"], v["fp"], v["fn"], v["recall"], v["precision"]))
    for k, v in out["classes"].items():
        print("%s\tTP %d\tFN %d\trecall %s" % (k, v["tp"], v["fn"], v["recall"]))
    j = out["junctions"]
    print("junctions\t%d of %d\trecall %s" % (j["matched"], j["total"], j["recall"]))
    p = out["pairs"]
    print("breakend pairs\t%d\tjoining no planted junction %d" % (p["calls"], p["false"]))
    for text in p["false_pairs"]:
        print("  false pair %s" % text)
    if "input_breakends" in out:
        b = out["input_breakends"]
        print("junctions with both breakends in the input\t%d\tpaired %d\trecall %s" % (
            b["eligible"], b["paired"], b["recall"]))
        for text in b["missed"]:
            print("  missed %s" % text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
