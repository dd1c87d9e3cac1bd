#!/usr/bin/python3
"""A second model of TNfilter: the three learning passes, the threshold and
the verdicts, over the records of a calls VCF, with the seven annotation
threshold filters and the clustering model of clustering_oracle.py.

Prints, for the records inside the regions (reference order, then POS):
    verdict <contig> <POS> <AS_FilterStatus> <FILTER>
    debug <line>           (one learning pass's --debug_prob lines)
    stats <line>           (every line of the statistics file)

Usage: tnfilter_oracle.py CALLS.vcf.gz REF.fa.fai CALLABLE [--disable_filter A,B]
       [--interval CONTIG:START-END] [--strategy f_score|precision|constant]
"""

import argparse
import gzip
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "filter"))
import clustering_oracle as co  # noqa: E402

TUMOR = "tumor"
LOG10_E = 0.4342944819032518
SYMBOLIC = ("<NON_REF>", "<*:DEL>")
LOWEST, HIGHEST = 1e-10, 0.9999999999


class Record:
    def __init__(self, line, samples):
        f = line.rstrip("\n").split("\t")
        self.chrom, self.pos, self.ref = f[0], int(f[1]) - 1, f[3]
        self.alts = [] if f[4] == "." else f[4].split(",")
        self.info = {}
        for item in f[7].split(";"):
            if item in ("", "."):
                continue
            key, _, value = item.partition("=")
            self.info[key] = value.split(",") if value else []
        self.format = {}
        keys = f[8].split(":") if len(f) > 8 else []
        for name, column in zip(samples, f[9:]):
            values = column.split(":")
            self.format[name] = {k: v.split(",") for k, v in zip(keys, values) if v not in ("", ".")}

    def values(self, fields, key, kind):
        texts = fields.get(key)
        if not texts or texts == ["."]:
            return None
        return [kind(t) for t in texts]

    def info_values(self, key, kind=float):
        return self.values(self.info, key, kind)

    def tumor_values(self, key, kind=float):
        return self.values(self.format.get(TUMOR, {}), key, kind)


def same_for_every_alt(record, fails):
    return [1.0 if fails else 0.0] * len(record.alts)


def base_qual(r):
    mbq = r.info_values("MBQ")
    if not mbq or len(mbq) < 2:
        return None
    return [1.0 if q < 20 else 0.0 for q in mbq[1:]]


def clustered_events(r):
    ecnt = r.info_values("ECNT", int)
    return None if not ecnt else same_for_every_alt(r, ecnt[0] > 2)


def fragment(r):
    mfrl = r.info_values("MFRL", int)
    if not mfrl:
        return None
    return same_for_every_alt(r, abs(mfrl[1] - mfrl[0]) > 10000)


def low_allele_frac(r):
    af = r.tumor_values("AF")
    return None if not af else [1.0 if a < 0 else 0.0 for a in af]


def map_qual(r):
    mmq = r.info_values("MMQ")
    if not mmq or len(mmq) < 2:
        return None
    out = []
    for j in range(1, len(mmq)):
        alt = r.alts[j - 1]
        if alt in SYMBOLIC:
            out.append(0.0)
            continue
        used = mmq[0] if len(alt) - len(r.ref) >= 5 else mmq[j]
        out.append(1.0 if used < 30 else 0.0)
    return out


def multiallelic(r):
    tlod = r.info_values("TLOD")
    if not tlod:
        return None
    strong = sum(1 for t in tlod if t > 2.171472409516259)
    return [1.0 if strong > 1 else 0.0] * len(tlod)


def position(r):
    mpos = r.info_values("MPOS", int)
    return None if not mpos else [1.0 if -1 < m < 1 else 0.0 for m in mpos]


# key -> (predict, allele level, error class), in key order
FILTERS = {
    "base_qual": (base_qual, True, 0),
    "clustered_events": (clustered_events, False, 0),
    "fragment": (fragment, False, 0),
    "low_allele_frac": (low_allele_frac, True, 0),
    "map_qual": (map_qual, True, 0),
    "multiallelic": (multiallelic, False, 0),
    "position": (position, True, 0),
}


def judge(record, filters, learning):
    """Every filter's list (learning passes keep the non-empty ones only),
    the per-class maxima and the combined probability of each ALT."""
    lists = []
    for key in filters:
        values = FILTERS[key][0](record)
        if values is None:
            values = []
        if learning and not values:
            continue
        lists.append((key, values))
    n = len(record.alts)
    maxima = [[0.0] * n for _ in range(3)]
    for key, values in lists:
        c = FILTERS[key][2]
        for i, p in enumerate(values[:n]):
            maxima[c][i] = max(maxima[c][i], p)
    combined = [1 - (1 - maxima[0][i]) * (1 - maxima[1][i]) * (1 - maxima[2][i]) for i in range(n)]
    return lists, maxima, combined


def verdict(record, lists, t):
    statuses = [set() for _ in record.alts]
    site = {}
    for key, values in lists:
        if not values:
            continue
        if FILTERS[key][1]:
            for i, p in enumerate(values[:len(statuses)]):
                statuses[i].add(key if p > t else "SITE")
            if all(p > t for p in values):
                site.setdefault(key, 1.0)
        elif values[0] > t:
            site.setdefault(key, values[0])
    texts = []
    for alt, s in zip(record.alts, statuses):
        if len(s) > 1:
            s.discard("SITE")
        texts.append("SITE" if alt in SYMBOLIC or not s else ",".join(sorted(s)))
    if not site and "SITE" not in texts:
        site["FAIL"] = 1.0
    top = max(site.values()) if site else 0.0
    failed = sorted(k for k, p in site.items() if p > min(0.1, top))
    return "|".join(texts) or ".", ";".join(failed) or "PASS"


def accumulate(rows, artifacts, record, maxima):
    ad = record.tumor_values("AD", int)
    tlod = record.info_values("TLOD")
    if not ad or not tlod:
        return artifacts
    depth = ad[0] + sum(ad[i + 1] for i, a in enumerate(record.alts) if a not in SYMBOLIC)
    for i, alt in enumerate(record.alts):
        if alt in SYMBOLIC:
            continue
        a, q = maxima[0][i], maxima[1][i]
        if a > 0.9:
            artifacts += 1
            continue
        if q > 0.9 or depth == 0:
            continue
        rows.append({"odds": tlod[i] / LOG10_E, "k": ad[i + 1], "n": depth, "a": a,
                     "length": len(alt) - len(record.ref), "q": 1 - (1 - a) * (1 - q)})
    return artifacts


def f_score_threshold(p, beta=1.0):
    if not p:
        return 0.0
    total = 0.0
    for x in p:
        total += 1 - x
    b2 = beta * beta
    tp = fp = 0.0
    fn = total
    best, best_k = 0.0, 0
    for k, x in enumerate(p, 1):
        tp += 1 - x
        fp += x
        fn -= 1 - x
        denominator = b2 * fn + (1 + b2) * tp + fp
        f = (1 + b2) * tp / denominator if denominator else float("nan")
        if f >= best:
            best, best_k = f, k
    if best_k == 0:
        return 0.0
    return 1.0 if best_k == len(p) else p[best_k - 1]


def precision_threshold(p, rate=0.05):
    s = 0.0
    for k, x in enumerate(p, 1):
        s += x
        if s / k > rate:
            return 0.0 if k == 1 else p[k - 2]
    return 1.0


def fixed(x):
    """A value's 64.64 fixed-point form, as the statistics sum it."""
    return int(math.ldexp(x, 64)) if x > 0 else 0


def metadata(model):
    lines = []
    for d in range(-10, 11):
        prior = model.priors[d]
        if d < 0:
            lines.append("#<METADATA>Ln prior of deletion of length %d=%.10g" % (d, prior))
        elif d == 0:
            lines.append("#<METADATA>Ln prior of SNV=%.10g" % prior)
        else:
            lines.append("#<METADATA>Ln prior of insertion of length %d=%.10g" % (d, prior))
    for i, c in enumerate(model.clusters):
        w = math.exp(c.log_weight)
        if i == 0:
            lines.append("#<METADATA>Background beta-binomial cluster=weight = %.4f, alpha = %.2f, beta = %.2f"
                         % (w, c.alpha, c.beta))
        elif i == 1:
            lines.append("#<METADATA>High-AF beta-binomial cluster=weight = %.4f, alpha = %.2f, beta = %.2f"
                         % (w, c.alpha, c.beta))
        else:
            lines.append("#<METADATA>Binomial cluster=weight = %.4f, mean = %.3f" % (w, c.mean))
    return lines


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("calls")
    parser.add_argument("fai")
    parser.add_argument("callable", type=float)
    parser.add_argument("--disable_filter", default="")
    parser.add_argument("--interval")
    parser.add_argument("--strategy", default="f_score")
    args = parser.parse_args()
    contigs = [line.split("\t")[0] for line in open(args.fai)]
    lengths = {line.split("\t")[0]: int(line.split("\t")[1]) for line in open(args.fai)}
    regions = {c: (0, lengths[c]) for c in contigs}
    if args.interval:
        name, _, span = args.interval.partition(":")
        start, _, end = span.partition("-")
        regions = {name: (int(start) - 1, min(int(end), lengths[name]))}
    disabled = set(filter(None, args.disable_filter.split(",")))
    filters = [k for k in FILTERS if k not in disabled]

    samples = []
    records = []
    with gzip.open(args.calls, "rt") as vcf:
        for line in vcf:
            if line.startswith("##"):
                continue
            if line.startswith("#"):
                samples = line.rstrip("\n").split("\t")[9:]
                continue
            r = Record(line, samples)
            region = regions.get(r.chrom)
            if region and region[0] <= r.pos < region[1]:
                records.append(r)
    records.sort(key=lambda r: (contigs.index(r.chrom), r.pos))

    model = co.Model(args.callable)
    threshold = 0.1
    for learning_pass in range(3):
        rows = []
        probabilities = []
        for r in records:
            lists, maxima, combined = judge(r, filters, True)
            if learning_pass == 0:
                got = dict(lists)
                for i in range(len(r.alts)):
                    line = "%s,%d" % (r.chrom, r.pos)
                    for key in filters:
                        values = got.get(key, [])
                        line += ",%.10f" % (values[i] if i < len(values) else 0.0)
                    print("debug %s,%.10f,%.10f" % (line, maxima[1][i], maxima[0][i]))
            probabilities += combined
            model.artifacts = accumulate(rows, model.artifacts, r, maxima)
        if learning_pass < 2:
            model.rows = rows
            model.fit()
        elif probabilities:
            p = sorted(probabilities)
            if args.strategy == "f_score":
                threshold = f_score_threshold(p)
            elif args.strategy == "precision":
                threshold = precision_threshold(p)
    t = min(max(threshold, LOWEST), HIGHEST)

    passing = tp = fp = fn = 0
    per_filter = {}
    for r in records:
        lists, maxima, combined = judge(r, filters, False)
        status, filter_column = verdict(r, lists, t)
        print("verdict %s %d %s %s" % (r.chrom, r.pos + 1, status, filter_column))
        for a in combined:
            if a > t:
                fn += fixed(1 - a)
            else:
                passing += 1
                fp += fixed(a)
                tp += fixed(1 - a)
        for key, values in lists:
            for i, q in enumerate(values[:len(combined)]):
                fails = q > 1e-10 and q > t - 1e-10
                if not fails and combined[i] > t:
                    continue
                sums = per_filter.setdefault(key, [0, 0])
                if fails:
                    sums[1] += fixed(1 - combined[i])
                else:
                    sums[0] += fixed(q)

    def value(x):
        return x / 2 ** 64

    def ratio(a, b):
        return 0.0 if b == 0 else a / b

    lines = metadata(model)
    lines.append("#<METADATA>threshold=%.3f" % threshold)
    lines.append("#<METADATA>fdr=%.3f" % ratio(value(fp), passing))
    called = value(tp) + value(fn)
    lines.append("#<METADATA>sensitivity=%.3f" % ratio(value(tp), called))
    lines.append("filter\tFP\tFDR\tFN\tFNR")
    for key in sorted(per_filter):
        f, n = value(per_filter[key][0]), value(per_filter[key][1])
        if f + n < 1e-10:
            continue
        lines.append("%s\t%.2f\t%.2f\t%.2f\t%.2f" % (key, f, ratio(f, passing), n, ratio(n, called)))
    for line in lines:
        print("stats " + line)


if __name__ == "__main__":
    main()
