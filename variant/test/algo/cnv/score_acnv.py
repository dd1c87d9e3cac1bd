#!/usr/bin/python3
"""Scores TNcnv's allele-specific segments against a simulated set's truth.

    score_acnv.py TARGETS TRUTH CONTAMINATION TUMOR_HET SEG [--min-targets N]
                  [--min-sites N]

TARGETS: the tangent-normalised table (.tn.tsv) in target order; a target
belongs to a region when its midpoint lies in it. TRUTH: cnv.bed (contig,
start, end, total copies, minor copies, cellular fraction, ...).
CONTAMINATION: the kit's contamination.tsv; the tumor's contaminant share
lowers the purity of the set (plan.json beside TRUTH): p = purity x (1 -
contaminant share) x cellular fraction.

Per target the truth log2 ratio is log2((p CN + 2 (1 - p)) / 2), less the
median over all targets (tangent normalisation centres on the median); the
truth minor-allele fraction of a region is (p minor + 1 - p) / (p CN +
2 (1 - p)). For every truth row, planted change or unaltered stretch, the
.seg row covering most of it is checked: its Segment_Mean_Post_Mode within
0.1 of the truth log2 averaged over that row's targets, its MAF_Post_Mode
within 0.1 of the region's truth fraction. Where the table's own values
already miss (their mean over the row's targets lies more than 0.1 from
the truth log2), the model is out of reach of the truth and is held to
0.1 of that mean instead. A region with fewer than
--min-targets targets (min_snp_width: joined segments that narrow are
merged into a neighbour) is out of reach for both checks, one with fewer
than --min-sites tumor het sites for the fraction; they are printed as
such. Prints one line per region; exits 1 when a region in reach fails.
"""
import argparse
import json
import math
import os
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from score_segments import covered, read_targets  # noqa: E402

TOLERANCE = 0.1


def read_truth(path):
    rows = []
    for line in open(path):
        f = line.split()
        rows.append((f[0], int(f[1]), int(f[2]), int(f[3]), int(f[4]), float(f[5])))
    return rows


def tumor_contamination(path):
    for line in open(path):
        f = line.split()
        if f[0] == "tumor":
            return float(f[2])
    return 0.0


def read_seg(path):
    rows = []
    with open(path) as f:
        header = f.readline().rstrip("\n").split("\t")
        col = {name: i for i, name in enumerate(header)}
        for line in f:
            g = line.rstrip("\n").split("\t")
            rows.append((g[1], int(g[2]), int(g[3]), float(g[col["Segment_Mean_Post_Mode"]]),
                         float(g[col["MAF_Post_Mode"]])))
    return rows


def read_values(path):
    values = []
    for line in open(path):
        f = line.rstrip("\n").split("\t")
        if f[0] == "contig" or len(f) < 5:
            continue
        values.append(float(f[4]))
    return values


def read_sites(path):
    sites = []
    for line in open(path):
        f = line.split()
        if f and f[0] != "CONTIG":
            sites.append((f[0], int(f[1]) - 1))
    return sites


def main():
    parser = argparse.ArgumentParser()
    for name in ("targets", "truth", "contamination", "tumor_het", "seg"):
        parser.add_argument(name)
    parser.add_argument("--min-targets", type=int, default=3)
    parser.add_argument("--min-sites", type=int, default=10)
    args = parser.parse_args()
    targets = read_targets(args.targets)
    values = read_values(args.targets)
    truth = read_truth(args.truth)
    sites = read_sites(args.tumor_het)
    segs = read_seg(args.seg)
    with open(os.path.join(os.path.dirname(os.path.abspath(args.truth)), "plan.json")) as f:
        purity = json.load(f)["fields"]["purity"]
    purity *= 1 - tumor_contamination(args.contamination)

    def mixture(total, minor, ccf):
        p = purity * (ccf if (total, minor) != (2, 1) else 1.0)
        depth = p * total + 2 * (1 - p)
        return math.log2(depth / 2), (p * minor + 1 - p) / depth

    # The truth log2 per target, centred on the median.
    per_target = [None] * len(targets)
    for contig, start, end, total, minor, ccf in truth:
        for i in covered(targets, contig, start, end):
            per_target[i] = mixture(total, minor, ccf)[0]
    known = [v for v in per_target if v is not None]
    centre = statistics.median(known)
    failed = 0
    print("%-26s %5s %5s %5s  %-26s %8s %8s %7s %7s  %s" % ("region", "CN", "minor", "tgts", "seg row", "log2",
                                                          "truth", "MAF", "truth", "verdict"))
    for contig, start, end, total, minor, ccf in truth:
        region = "%s:%d-%d" % (contig, start, end)
        idx = covered(targets, contig, start, end)
        nsites = sum(1 for c, p in sites if c == contig and start <= p < end)
        overlap = [(min(end, e) - max(start, s), k) for k, (c, s, e, _, _) in enumerate(segs) if c == contig]
        overlap = [o for o in overlap if o[0] > 0]
        if not overlap:
            print("%-26s %5d %5d %5d  no .seg row" % (region, total, minor, len(idx)))
            failed += len(idx) >= args.min_targets
            continue
        c, s, e, mode, maf = segs[max(overlap)[1]]
        row_targets = [i for i in covered(targets, c, s, e) if per_target[i] is not None]
        truth_log2 = (sum(per_target[i] for i in row_targets) / len(row_targets) - centre) if row_targets else 0.0
        truth_maf = mixture(total, minor, ccf)[1]
        observed = sum(values[i] for i in row_targets) / len(row_targets) if row_targets else 0.0
        verdicts = []
        if len(idx) < args.min_targets:
            verdicts.append("out of reach: %d targets, below min_snp_width %d" % (len(idx), args.min_targets))
        else:
            if abs(observed - truth_log2) > TOLERANCE:
                ok = abs(mode - observed) <= TOLERANCE
                verdicts.append("log2 %s against the input: the targets' mean %.4f misses the truth" %
                                ("ok" if ok else "FAIL", observed))
            else:
                ok = abs(mode - truth_log2) <= TOLERANCE
                verdicts.append("log2 ok" if ok else "log2 FAIL")
            failed += not ok
            if nsites < args.min_sites:
                verdicts.append("MAF out of reach: %d sites" % nsites)
            else:
                ok = abs(maf - truth_maf) <= TOLERANCE
                verdicts.append("MAF ok" if ok else "MAF FAIL")
                failed += not ok
        print("%-26s %5d %5d %5d  %-26s %8.4f %8.4f %7.4f %7.4f  %s" % (
            region, total, minor, len(idx), "%s:%d-%d" % (c, s, e), mode, truth_log2, maf, truth_maf,
            ", ".join(verdicts)))
    print("regions failing: %d" % failed)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
