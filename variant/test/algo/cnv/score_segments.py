#!/usr/bin/python3
"""Scores copy-number segments against a simulated set's truth (cnv.bed).

    score_segments.py TARGETS TRUTH --seg t.seg [--seg other.seg ...]

TARGETS: the targets in their order (a .tn.tsv table, or a BED file);
a target belongs to a truth row when its midpoint lies in it. Truth rows
whose depth ratio (column 7) is not 1 are planted copy changes (below 1 a
loss, above a gain); rows with ratio 1 and a minor fraction (column 8) off
0.5 are copy-neutral LOH. Segments are mapped to the targets whose
midpoints they cover. report() takes other tools' segments as well, as
(contig, 0-based start, end, call) rows.

Checks, per tool: every planted change is one segment whose first and last
targets lie within one target of the planted ends, called "-" for a loss
and "+" for a gain; the LOH targets lie in segments called "0"; no other
call covers more than 3 targets. Prints one line per planted event with
each tool's verdict and call, and each tool's false calls; exits 1 when the
first tool named fails a check.
"""
import argparse
import sys


def read_targets(path):
    targets = []
    for line in open(path):
        f = line.rstrip("\n").split("\t")
        if line.startswith("#") or line.startswith("@") or f[0] in ("contig", "Sample") or len(f) < 3:
            continue
        try:
            targets.append((f[0], int(f[1]), int(f[2])))
        except ValueError:
            continue
    return targets


def read_truth(path):
    events = []
    for line in open(path):
        f = line.split()
        ratio, minor = float(f[6]), float(f[7])
        if abs(ratio - 1) > 1e-9:
            events.append((f[0], int(f[1]), int(f[2]), "-" if ratio < 1 else "+"))
        elif abs(minor - 0.5) > 1e-9:
            events.append((f[0], int(f[1]), int(f[2]), "LOH"))
    return events


def covered(targets, contig, start, end):
    """Indices of the targets whose midpoints lie in [start, end)."""
    return [i for i, (c, s, e) in enumerate(targets) if c == contig and start <= (s + e) // 2 < end]


def read_ours(path):
    out = []
    for line in open(path):
        f = line.rstrip("\n").split("\t")
        if f[0] == "Sample":
            continue
        out.append((f[1], int(f[2]) - 1, int(f[3]), f[6]))
    return out


def score(targets, events, segments):
    mapped = []
    for contig, start, end, call in segments:
        idx = covered(targets, contig, start, end)
        if idx:
            mapped.append((idx[0], idx[-1], call))
    verdicts = []
    failures = []
    matched = set()
    for contig, start, end, kind in events:
        idx = covered(targets, contig, start, end)
        if not idx:
            verdicts.append(("no targets", ""))
            continue
        first, last = idx[0], idx[-1]
        if kind == "LOH":
            calls = sorted({c for a, b, c in mapped if a <= last and b >= first})
            ok = calls == ["0"]
            verdicts.append(("neutral" if ok else "called", "/".join(calls)))
            if not ok:
                failures.append("LOH %s:%d-%d lies in calls %s" % (contig, start, end, calls))
            continue
        hit = [k for k, (a, b, c) in enumerate(mapped) if abs(a - first) <= 1 and abs(b - last) <= 1]
        if not hit:
            verdicts.append(("missed", ""))
            failures.append("%s %s:%d-%d (targets %d-%d) is not one segment" % (kind, contig, start, end, first, last))
            continue
        matched.add(hit[0])
        call = mapped[hit[0]][2]
        verdicts.append(("found", call))
        if call != kind:
            failures.append("%s %s:%d-%d called %s" % (kind, contig, start, end, call))
    false_calls = [(a, b, c) for k, (a, b, c) in enumerate(mapped) if c != "0" and k not in matched]
    for a, b, c in false_calls:
        if b - a + 1 > 3:
            failures.append("false call %s over targets %d-%d" % (c, a, b))
    return verdicts, false_calls, failures


def report(targets, events, tools):
    """Prints each tool's verdicts and false calls; 1 when the first fails."""
    results = [(name, score(targets, events, segs)) for name, segs in tools]
    print("%-28s %s" % ("planted event", "  ".join("%-16s" % name for name, _ in results)))
    for k, (contig, start, end, kind) in enumerate(events):
        cells = ["%-16s" % ("%s %s" % r[0][k]).strip() for _, r in results]
        print("%-28s %s" % ("%s %s:%d-%d" % (kind, contig, start, end), "  ".join(cells)))
    for name, (_, false_calls, failures) in results:
        print("%s false calls: %d%s" % (name, len(false_calls),
                                        "".join(" [%d-%d %s]" % fc for fc in false_calls)))
        for f in failures:
            print("%s: FAIL %s" % (name, f))
    return 1 if results and results[0][1][2] else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("targets")
    parser.add_argument("truth")
    parser.add_argument("--seg", action="append", default=[])
    args = parser.parse_args()
    tools = [("ours", read_ours(p)) for p in args.seg]
    return report(read_targets(args.targets), read_truth(args.truth), tools)


if __name__ == "__main__":
    sys.exit(main())
