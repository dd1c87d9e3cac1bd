#!/usr/bin/python3
"""A second model of TNfilter: the three learning passes, the threshold and
the verdicts, over the records of a calls VCF, with the nineteen filters
(the seven annotation threshold filters, the model, evidence and read
filters with the haplotype filter's pass-to-pass state, the strand-bias
filters, whose strand model learns over the passes with its concentration
found by a port of the tree's Brent search, and the read-orientation filter
over orientation_model.py) and the clustering model of clustering_oracle.py.

Prints, for the records inside the regions (reference order, then POS):
    verdict <contig> <POS> <AS_FilterStatus> <FILTER> <GERMQ> <STRQ>  ("." when absent)
    roq <contig> <POS> <ROQ>  (with --orientation_priors)
    edge <contig> <POS>    (a record with a probability within 1e-9 of the
                           threshold: its verdict may go either way)
    threshold <rule> <%.3f>  (the rule on the last pass's probabilities, for the
                           rules f_score:1, f_score:2, precision:0.05,
                           precision:0.1 and constant:<--threshold>)
    debug <line>           (the --debug_prob lines of the three passes, in order)
    strand <pass> <prior> <alpha> <beta>  (the strand model after each fit)
    stats <line>           (every line of the statistics file)

Usage: tnfilter_oracle.py CALLS.vcf.gz REF.fa CALLABLE [--disable_filter A,B]
       [--interval CONTIG:START-END] [--strategy f_score|precision|constant]
       [--f_score_beta B] [--max_fp_rate R] [--threshold T] [--normal NAME]
       [--contamination TABLE] [--tumor_segments TABLE] [--unique_alt_reads N]
       [--max_n_ratio X]
       [--orientation_priors TABLE] [--min_alt_reads_per_strand N]
"""

import argparse
import gzip
import math
import os
import sys

from scipy.special import betainc
from scipy.stats import binom

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "filter"))
sys.path.insert(0, HERE)
import clustering_oracle as co  # noqa: E402
import orientation_model as om  # noqa: E402

TUMOR = "tumor"
LOG10_E = 0.4342944819032518
LN_10 = 1 / LOG10_E
LN_2 = 0.6931471805599453
INF = float("inf")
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

    def sample_values(self, sample, key, kind=float):
        return self.values(self.format.get(sample, {}), key, kind)


def same_for_every_alt(record, fails):
    return [1.0 if fails else 0.0] * len(record.alts)


def base_qual(r, ctx):
    mbq = r.info_values("MBQ")
    if not mbq or len(mbq) < 2:
        return None
    return [1.0 if q < 20 else 0.0 for q in mbq[1:]]


def clustered_events(r, ctx):
    ecnt = r.info_values("ECNT", int)
    return None if not ecnt else same_for_every_alt(r, ecnt[0] > 2)


def fragment(r, ctx):
    mfrl = r.info_values("MFRL", int)
    if not mfrl:
        return None
    return same_for_every_alt(r, abs(mfrl[1] - mfrl[0]) > 10000)


def low_allele_frac(r, ctx):
    af = r.tumor_values("AF")
    return None if not af else [1.0 if a < 0 else 0.0 for a in af]


def map_qual(r, ctx):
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


def multiallelic(r, ctx):
    tlod = r.info_values("TLOD")
    if not tlod:
        return None
    strong = sum(1 for t in tlod if t > 2.171472409516259)
    return [1.0 if strong > 1 else 0.0] * len(tlod)


def position(r, ctx):
    mpos = r.info_values("MPOS", int)
    return None if not mpos else [1.0 if -1 < m < 1 else 0.0 for m in mpos]


def log10(x):
    return math.log10(x) if x > 0 else -INF


def ln(x):
    return math.log(x) if x > 0 else -INF


def log10_choose(n, k):
    return (math.lgamma(n + 1) - math.lgamma(k + 1) - math.lgamma(n - k + 1)) * LOG10_E


def log10_binomial(n, k, x):
    """log10 P(k of n) at log10 p = x; a count of 0 leaves its term out."""
    if x > 1e-18:
        return float("nan")
    failures = 0.0 if x > 0 else log10(1.0 - 10.0 ** x)
    failure_term = 0.0 if n == k else (n - k) * failures
    success_term = 0.0 if k == 0 else k * x
    return failure_term + (success_term + log10_choose(n, k))


def sum_in_log10(values):
    top = max(values)
    if top == -INF:
        return -INF
    return top + math.log10(sum(10.0 ** (v - top) for v in values))


def probabilities(values):
    top = max(values)
    if top == -INF:
        return [1.0 / len(values)] * len(values)
    total = top + math.log10(sum(10.0 ** (v - top) for v in values))
    return [10.0 ** (v - total) for v in values]


def artifact_posterior(a, b):
    return probabilities([(a + b) * LOG10_E, log10(1.0 - math.exp(b))])[1]


class Likelihoods:
    """The model's ln likelihood of k of n, remembered until the next fit."""

    def __init__(self, model):
        self.model = model
        self.known = {}

    def __call__(self, k, n):
        key = (k, n)
        if key not in self.known:
            self.known[key] = self.model.log_likelihood(k, n)
        return self.known[key]


class Context:
    """What the filters read: the options, the model, the priors stored in a
    pass (for the two filters whose clones hand them back), the haplotype
    filter's previous pass, the tables."""

    def __init__(self, args, model):
        self.model = model
        self.log_likelihood = Likelihoods(model)
        self.normal = args.normal
        self.contamination = 0.0
        if args.contamination:
            seen = {}
            with open(args.contamination) as table:
                next(table)
                for line in table:
                    f = line.split("\t")
                    if len(f) >= 3:
                        seen.setdefault(f[0], float(f[1]))
            self.contamination = seen.get(TUMOR, 0.0)
        self.segments = []
        if args.tumor_segments:
            for line in open(args.tumor_segments):
                if line.startswith("#") or "contig" in line:
                    continue
                f = line.rstrip("\n").split("\t")
                self.segments.append((f[0], int(f[1]) - 1, int(f[2]), float(f[3])))
        self.unique_alt_reads = args.unique_alt_reads
        self.max_n_ratio = 2.0 if args.max_n_ratio is None else args.max_n_ratio
        self.pending = {}
        self.learning = True
        self.previous = {}

    def prior(self, d, hands_back):
        """The ln prior of length difference d; an unseen length takes the
        smallest known, which a learning clone of contamination or
        weak_evidence stores and hands back after the pass."""
        priors = self.model.priors
        if d in priors:
            value = priors[d]
        else:
            value = min([1.0] + list(priors.values()))
            if self.learning and hands_back:
                self.pending.setdefault(d, value)
        return value - (math.log(3) if d == 0 else 0.0)

    def end_pass(self):
        for d, value in self.pending.items():
            self.model.priors.setdefault(d, value)
        self.pending = {}


def length_difference(r, i):
    """ALT allele i's length minus the REF's; a symbolic allele is one
    character long, as the record holds it."""
    alt = r.alts[i]
    return (1 if alt in SYMBOLIC else len(alt)) - len(r.ref)


def largest_index(values):
    return values.index(max(values))


def contamination(r, ctx):
    c = ctx.contamination
    if c < 1e-10:
        return None
    m = len(r.alts)
    popaf = r.info_values("POPAF") or [INF] * m
    ad = r.tumor_values("AD", int)
    if not ad:
        return [0.0] * m
    n = sum(ad)
    out = []
    for j in range(1, m + 1):
        k = ad[j]
        f = 10.0 ** -popaf[j - 1]
        somatic = ctx.log_likelihood(k, n)
        half = 10.0 ** log10_binomial(n, k, math.log10(c / 2))
        full = 10.0 ** log10_binomial(n, k, math.log10(c))
        mix = ln(full * f * f + half * 2 * f * (1 - f))
        single = log10_binomial(n, k, math.log10(c) - popaf[j - 1]) / LOG10_E
        u = somatic - (mix if math.isnan(single) else max(mix, single))
        prior = ctx.prior(length_difference(r, j - 1), True)
        out.append(0.0 if u == INF else artifact_posterior(u, prior))
    return out


def weak_evidence(r, ctx):
    tlod = r.info_values("TLOD")
    ad = r.tumor_values("AD", int)
    if not tlod or not ad:
        return None
    n = sum(ad)
    out = []
    for i in range(1, len(tlod) + 1):
        k = ad[i]
        terms = []
        for c in ctx.model.clusters:
            datum = (tlod[i - 1] / LOG10_E + math.lgamma(c.alpha + k) + math.lgamma(c.beta + n - k)
                     - math.lgamma(c.alpha + c.beta + n) - (math.lgamma(c.alpha) + math.lgamma(c.beta)
                                                            - math.lgamma(c.alpha + c.beta))
                     - (math.lgamma(k + 1) + math.lgamma(n - k + 1) - math.lgamma(n + 2)))
            terms.append((datum + c.log_weight) * LOG10_E)
        s = sum_in_log10(terms)
        prior = ctx.prior(length_difference(r, i - 1), True)
        out.append(probabilities([(s / LOG10_E + prior) * LOG10_E, log10(1.0 - math.exp(prior))])[1])
    return out


def segment_fraction(r, ctx):
    end = r.pos + len(r.ref)
    for contig, start, stop, fraction in ctx.segments:
        if contig == r.chrom and r.pos < stop and start < end:
            return fraction
    return 0.5


def germline(r, ctx):
    tlod = r.info_values("TLOD")
    if not tlod:
        return None
    i = largest_index(tlod)
    popaf = r.info_values("POPAF")
    if not popaf:
        return None
    f = 10.0 ** -popaf[i]
    if f < 1e-10:
        return None
    if f > 0.9999999999:
        return [1.0] * len(r.alts)
    nlods = r.info_values("NLOD")
    nlod = nlods[i] if nlods else 0.0
    ad = r.tumor_values("AD", int)
    if not ad or sum(ad) == 0:
        return None
    n, k = sum(ad), ad[i + 1]
    af = r.tumor_values("AF")
    if not af:
        return None
    m = segment_fraction(r, ctx)
    het10 = sum_in_log10([log10_binomial(n, k, math.log10(m)), log10_binomial(n, k, math.log10(1 - m))])
    s = ctx.log_likelihood(k, n)
    prior = ctx.prior(length_difference(r, i), False)
    not_somatic = ln(1 - math.exp(prior))
    het = not_somatic + math.log(2 * f * (1 - f)) + (het10 * LN_10 - LN_2) - s - nlod * LN_10
    hom_alt = not_somatic + 2 * math.log(f) - nlod * LN_10 + (-INF if af[i] < 0.9 else 0.0)
    somatic = prior + 2 * math.log(1 - f)
    p = probabilities([sum_in_log10([het * LOG10_E, hom_alt * LOG10_E]), somatic * LOG10_E])[0]
    return [p] * len(r.alts)


def ratio_or_nan(a, b):
    return a / b if b else float("nan")


def normal_artifact(r, ctx):
    if not ctx.normal:
        return None
    tlod, nalod = r.info_values("TLOD"), r.info_values("NALOD")
    if not tlod or not nalod:
        return None
    i = largest_index(tlod)
    tumor, normal = r.tumor_values("AD", int), r.sample_values(ctx.normal, "AD", int)
    tk, tn, nk, nn = tumor[i + 1], sum(tumor), normal[i + 1], sum(normal)
    if ratio_or_nan(tk, tn) * 0.1 > ratio_or_nan(nk, nn):
        return [0.0] * len(r.alts)
    post = artifact_posterior(nalod[i] * LN_10, ctx.model.somatic)
    mbq = r.info_values("MBQ", int)
    q = mbq[0] if mbq else 30
    error = 10.0 ** (-max(q, 0) / 10.0)
    p_value = 1.0 if nk == 0 else 1.0 - binom.cdf(nk - 1, nn, error)
    return [1.0 if p_value < 0.001 else post] * len(r.alts)


def panel_of_normals(r, ctx):
    return [1.0] * len(r.alts) if "PON" in r.info else None


def phase_key(r):
    tumor = r.format.get(TUMOR, {})
    pgt, pid = tumor.get("PGT"), tumor.get("PID")
    return pgt[0] + pid[0] if pgt and pid else ""


def haplotype(r, ctx):
    pairs = ctx.previous.get(phase_key(r)) if phase_key(r) else None
    if not pairs:
        return None
    d = -1.0
    for pos, p in pairs:
        if abs(pos - r.pos) <= 100:
            d = max(d, p)
    return [d] * len(r.alts) if d > 0 else None


def duplicate(r, ctx):
    unique = r.info_values("AS_UNIQ_ALT_READ_COUNT", int)
    return None if not unique else [1.0 if u < ctx.unique_alt_reads else 0.0 for u in unique]


def slippage(r, ctx):
    rpa = r.info_values("RPA", int)
    ru = ",".join(r.info.get("RU") or [])
    if not rpa or not ru:
        return None
    zeros = [0.0] * len(r.alts)
    if len(rpa) < 2 or len(ru) * rpa[0] < 8 or abs(rpa[0] - rpa[1]) != 1:
        return zeros
    ad = r.tumor_values("AD", int)
    if not ad or len(ad) < 2:
        return zeros
    if not r.alts:
        return None
    n = sum(ad)
    h = ctx.log_likelihood(n - ad[0], n)
    l = ln(betainc(ad[1] + 1, ad[0] + 1, 0.1))
    if l == -INF:
        return zeros
    value = artifact_posterior(h - l, ctx.prior(length_difference(r, 0), False))
    return [value] * len(r.alts)


def n_ratio(r, ctx):
    if ctx.max_n_ratio >= 1:
        return None
    count = r.info_values("NCount", int)
    c = count[0] if count else 0
    if c == 0:
        return None
    ad = r.tumor_values("AD")
    alt = int(sum(ad) - ad[0])
    if alt == 0:
        return None
    return [1.0 if ctx.max_n_ratio <= c / alt else 0.0] * len(r.alts)


GOLDEN_SECTION = 0.3819659948348999


def brent(f, minimize, bound1, bound2, start, limit, relative, absolute):
    """A line-by-line port of variant/src/base/math/BrentOptimizer.cpp."""
    a, b = min(bound1, bound2), max(bound1, bound2)
    x = v = w = start
    d = e = 0.0
    f0 = f(x)
    fx = f0 if minimize else -f0
    fv = fw = fx

    def better(first, second):
        if minimize:
            return second if second[1] < first[1] else first
        return second if second[1] > first[1] else first

    def latest(previous, current):
        return better(previous, current) if previous is not None else current

    def nearly_equal(p, q):
        return p == q or math.nextafter(p, q) == q

    current = (x, f0)
    previous = None
    best = current
    evaluations = 0
    while True:
        m = 0.5 * (a + b)
        tol1 = relative * abs(x) + absolute
        tol2 = 2.0 * tol1
        if abs(x - m) <= tol2 - 0.5 * (b - a):
            break
        golden = True
        if abs(e) > tol1:
            r = (x - w) * (fx - fv)
            q = (x - v) * (fx - fw)
            p = (x - v) * q - (x - w) * r
            q = 2.0 * (q - r)
            if q > 0.0:
                p = -p
            else:
                q = -q
            r = e
            e = d
            if p > q * (a - x) and p < q * (b - x) and abs(p) < abs(0.5 * q * r):
                d = p / q
                u = x + d
                if u - a < tol2 or b - u < tol2:
                    d = tol1 if x <= m else -tol1
                golden = False
        if golden:
            e = b - x if x < m else a - x
            d = GOLDEN_SECTION * e
        u = x + d if abs(d) >= tol1 else (x + tol1 if d >= 0.0 else x - tol1)
        value = f(u)
        fu = value if minimize else -value
        previous = current
        current = (u, value)
        best = better(best, latest(previous, current))
        if fu <= fx:
            if u < x:
                b = x
            else:
                a = x
            v, fv = w, fw
            w, fw = x, fx
            x, fx = u, fu
        else:
            if u < x:
                a = u
            else:
                b = u
            if fu <= fw or nearly_equal(w, x):
                v, fv = w, fw
                w, fw = u, fu
            elif fu <= fv or nearly_equal(v, x) or nearly_equal(v, w):
                v, fv = u, fu
        evaluations += 1
        if evaluations == limit:
            break
    return better(best, latest(previous, current))


def strand_groups(r):
    values = r.info.get("AS_SB_TABLE")
    if not values:
        return []
    groups, group, pending = [], [], ""
    for c in ",".join(values):
        if c in "[]":
            continue
        if c in ",|":
            if pending:
                group.append(int(pending))
            pending = ""
            if c == "|" and group:
                groups.append(group)
                group = []
            continue
        pending += c
    if pending:
        group.append(int(pending))
        groups.append(group)
    return groups


class StrandModel:
    """strand_bias: the three-state model, its records and its fit."""

    def __init__(self):
        self.prior = 0.001
        self.components = [om.BetaBinomial(1.0, 1.0), om.BetaBinomial(1.0, 1000.0), om.BetaBinomial(1.0, 5000.0),
                           om.BetaBinomial(1.0, 50000.0), om.BetaBinomial(1.0, 20.0)]
        self.records = []

    def posteriors(self, f, r, af, ar, d):
        c = 1 if d == 0 else 2 if d < 3 else 3
        art, clean = self.components[4], self.components[c]
        half = math.log10(self.prior / 2)
        s0 = half + LOG10_E * (art.log_pmf(f, af) + clean.log_pmf(r, ar))
        s1 = half + LOG10_E * (art.log_pmf(r, ar) + clean.log_pmf(f, af))
        s2 = (math.log10(1 - self.prior) + LOG10_E * self.components[0].log_pmf(f + r, af + ar)
              + om.log10_choose(f, af) + om.log10_choose(r, ar) - om.log10_choose(f + r, af + ar))
        return om.log10_to_probabilities([s0, s1, s2])

    def strand_records(self, rec):
        groups = strand_groups(rec)
        plain = [j for j, a in enumerate(rec.alts) if a not in SYMBOLIC]
        if len(groups) <= 1 or not plain:
            return []
        f, r = groups[0][0], groups[0][1]
        for j in plain:
            f += groups[j + 1][0]
            r += groups[j + 1][1]
        out = []
        for j, alt in enumerate(rec.alts):
            if alt in SYMBOLIC:
                out.append((0, 0, 0, 0, 0.0, 0.0))
                continue
            af, ar = groups[j + 1][0], groups[j + 1][1]
            d = abs(len(alt) - len(rec.ref))
            if af + ar == 0 or d > 4:
                out.append((f, r, af, ar, 0.0, 0.0))
                continue
            p = self.posteriors(f, r, af, ar, d)
            out.append((f, r, af, ar, p[0], p[1]))
        return out

    def predict(self, rec):
        records = self.strand_records(rec)
        return [x[4] + x[5] for x in records] if records else None

    def learn(self):
        clean = 0.0
        selected = []
        for x in self.records:
            a = x[4] + x[5]
            clean += 1 - a
            if a > 0.1:
                selected.append(x)
        sites = alt_reads = depth = 0.0
        for x in selected:
            sites += x[4] + x[5]
            alt_reads += x[2] * x[4] + x[3] * x[5]
            depth += x[0] * x[4] + x[1] * x[5]
        self.prior = (sites + 1) / (clean + sites + 1 + 1000)
        mean = (alt_reads + 1) / (depth + 1 + 20)

        def objective(alpha):
            candidate = om.BetaBinomial(alpha, (1 / mean - 1) * alpha)
            total = 0.0
            for x in selected:
                total += x[4] * candidate.log_pmf(x[0], x[2]) + x[5] * candidate.log_pmf(x[1], x[3])
            return total

        alpha = brent(objective, False, 0.01, 100, 1.0, 100, 0.01, 0.01)[0]
        self.components[4] = om.BetaBinomial(alpha, (1 / mean - 1) * alpha)
        self.records = []


STRAND = StrandModel()
MIN_ALT_READS_PER_STRAND = [0]
ORIENTATION = [None]  # the model of --orientation_priors
REFERENCE = {}  # contig -> upper-case bases (with --orientation_priors)


def strand_bias(r, ctx):
    return STRAND.predict(r)


def strict_strand(r, ctx):
    minimum = MIN_ALT_READS_PER_STRAND[0]
    groups = strand_groups(r)
    if minimum == 0 or not groups or all(a in SYMBOLIC for a in r.alts):
        return None
    return [0.0 if a in SYMBOLIC else 1.0 if any(c < minimum for c in groups[j + 1]) else 0.0
            for j, a in enumerate(r.alts)]


def orientation(r, ctx):
    model = ORIENTATION[0]
    if model is None or not r.alts:
        return None
    if any(a in SYMBOLIC or len(a) != len(r.ref) for a in r.alts):
        return None
    if len(r.alts) == 1 and r.alts[0] == r.ref:
        return None
    tlod = r.info_values("TLOD")
    f1r2, f2r1 = r.tumor_values("F1R2", int), r.tumor_values("F2R1", int)
    if not tlod or not f1r2 or not f2r1:
        return None
    i = tlod.index(max(tlod))
    k = f1r2[i + 1] + f2r1[i + 1]
    j = f1r2[i + 1]
    n = f1r2[0] + f2r1[0] + k
    bases = REFERENCE[r.chrom]
    # The engine's window: 5 bases before the 1,000-base window of POS, 100
    # after it.
    window = r.pos // 1000 * 1000
    start, end = max(0, window - 5), min(len(bases), window + 1000 + 100)
    best = 0.0
    for offset, a in enumerate(r.alts[i]):
        p = r.pos + offset
        if p <= start or p + 1 >= end:
            continue
        context = bases[p - 1:p + 2]
        if "N" in context:
            continue
        if context not in model.log_priors:
            return None
        if a not in "ACGT":
            continue
        post = model.posterior(context, a, k, j, n, True)
        best = max(best, post[om.f1r2_state(a)], post[om.f2r1_state(a)])
    return [best] * len(r.alts)


# key -> (predict, allele level, error class), in key order
FILTERS = {
    "base_qual": (base_qual, True, 0),
    "clustered_events": (clustered_events, False, 0),
    "contamination": (contamination, True, 1),
    "duplicate": (duplicate, True, 0),
    "fragment": (fragment, False, 0),
    "germline": (germline, False, 1),
    "haplotype": (haplotype, False, 0),
    "low_allele_frac": (low_allele_frac, True, 0),
    "map_qual": (map_qual, True, 0),
    "multiallelic": (multiallelic, False, 0),
    "n_ratio": (n_ratio, False, 0),
    "normal_artifact": (normal_artifact, False, 0),
    "orientation": (orientation, False, 0),
    "panel_of_normals": (panel_of_normals, False, 0),
    "position": (position, True, 0),
    "slippage": (slippage, False, 0),
    "strand_bias": (strand_bias, True, 0),
    "strict_strand": (strict_strand, True, 0),
    "weak_evidence": (weak_evidence, True, 2),
}


def quality(values):
    """The phred-scaled filter quality of a list (GERMQ, STRQ)."""
    p = values[0] if values else 0.0
    q = -10.0 * log10(p)
    if not q <= 93:
        return 93
    rounded = int(math.floor(abs(q) + 0.5)) * (1 if q >= 0 else -1)
    return 1 if rounded <= 0 else rounded


def collect(previous_lists, record, current):
    """The haplotype filter's collect: the strongest value of the other
    filters of classes 0 and 1 under the record's phase key."""
    key = phase_key(record)
    if not key:
        return
    strongest = 0.0
    for name, values in previous_lists:
        if name == "haplotype" or FILTERS[name][2] == 2:
            continue
        for p in values:
            strongest = max(strongest, p)
    current.setdefault(key, []).append((record.pos, strongest))


def judge(record, filters, learning, ctx):
    """Every filter's list (learning passes keep the non-empty ones only),
    the per-class maxima and the combined probability of each ALT."""
    lists = []
    for key in filters:
        values = FILTERS[key][0](record, ctx)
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


def f_score_threshold(p, beta):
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


def precision_threshold(p, rate):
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


def read_fasta(path):
    bases, name, parts = {}, None, []
    for line in open(path):
        if line.startswith(">"):
            if name:
                bases[name] = "".join(parts).upper()
            name, parts = line[1:].split()[0], []
        else:
            parts.append(line.strip())
    if name:
        bases[name] = "".join(parts).upper()
    return bases


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("calls")
    parser.add_argument("fai")
    parser.add_argument("callable", type=float)
    parser.add_argument("--disable_filter", default="")
    parser.add_argument("--interval")
    parser.add_argument("--strategy", default="f_score")
    parser.add_argument("--orientation_priors")
    parser.add_argument("--min_alt_reads_per_strand", type=int, default=0)
    parser.add_argument("--f_score_beta", type=float, default=1.0)
    parser.add_argument("--max_fp_rate", type=float, default=0.05)
    parser.add_argument("--threshold", type=float, default=0.1)
    parser.add_argument("--normal", default="normal")
    parser.add_argument("--contamination")
    parser.add_argument("--tumor_segments")
    parser.add_argument("--unique_alt_reads", type=int, default=0)
    parser.add_argument("--max_n_ratio", type=float)
    args = parser.parse_args()
    MIN_ALT_READS_PER_STRAND[0] = args.min_alt_reads_per_strand
    if args.orientation_priors:
        model = om.Model()
        model.read_table(args.orientation_priors, TUMOR)
        model.build_beta_tables()
        ORIENTATION[0] = model
        REFERENCE.update(read_fasta(args.fai[:-len(".fai")]))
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
    ctx = Context(args, model)
    threshold = args.threshold
    for learning_pass in range(3):
        rows = []
        combined_all = []
        current = {}
        for r in records:
            lists, maxima, combined = judge(r, filters, True, ctx)
            got = dict(lists)
            for i in range(len(r.alts)):
                line = "%s,%d" % (r.chrom, r.pos)
                for key in filters:
                    values = got.get(key, [])
                    line += ",%.10f" % (values[i] if i < len(values) else 0.0)
                print("debug %s,%.10f,%.10f" % (line, maxima[1][i], maxima[0][i]))
            combined_all += combined
            if "haplotype" in filters:
                collect(lists, r, current)
            if "strand_bias" in filters:
                STRAND.records += STRAND.strand_records(r)
            model.artifacts = accumulate(rows, model.artifacts, r, maxima)
        ctx.end_pass()
        if learning_pass < 2:
            if "strand_bias" in filters:
                STRAND.learn()
                art = STRAND.components[4]
                print("strand %d %.17g %.17g %.17g" % (learning_pass, STRAND.prior, art.alpha, art.beta))
            ctx.previous = current
            model.rows = rows
            model.fit()
            ctx.log_likelihood = Likelihoods(model)
        elif combined_all:
            p = sorted(combined_all)
            if args.strategy == "f_score":
                threshold = f_score_threshold(p, args.f_score_beta)
            elif args.strategy == "precision":
                threshold = precision_threshold(p, args.max_fp_rate)
            for beta in (1.0, 2.0):
                print("threshold f_score:%g %.3f" % (beta, f_score_threshold(p, beta)))
            for rate in (0.05, 0.1):
                print("threshold precision:%g %.3f" % (rate, precision_threshold(p, rate)))
            print("threshold constant:%g %.3f" % (args.threshold, args.threshold))
    ctx.learning = False
    t = min(max(threshold, LOWEST), HIGHEST)

    passing = tp = fp = fn = 0
    per_filter = {}
    for r in records:
        lists, maxima, combined = judge(r, filters, False, ctx)
        status, filter_column = verdict(r, lists, t)
        got = dict(lists)
        germq = quality(got["germline"]) if "germline" in got and r.info_values("TLOD") and \
            r.info_values("POPAF") else "."
        strq = quality(got["slippage"]) if "slippage" in got and r.info_values("RPA", int) else "."
        print("verdict %s %d %s %s %s %s" % (r.chrom, r.pos + 1, status, filter_column, germq, strq))
        if any(abs(p - t) < 1e-9 for _, values in lists for p in values):
            print("edge %s %d" % (r.chrom, r.pos + 1))
        if ORIENTATION[0] is not None and "orientation" in filters:
            print("roq %s %d %d" % (r.chrom, r.pos + 1, quality(got.get("orientation", []))))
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
