#!/usr/bin/python3
"""A second model of the read-orientation prior model: reference contexts,
the beta-binomial, the twelve-state posterior, the EM fit over depth
histograms and alt sites, and the prior table's writer and reader.

Run as a script it makes seeded evidence (depth histograms of the canonical
contexts and alt sites, with F1R2 artefacts towards T planted in one context
and a few artefacts in every context), fits it, writes the table and prints:
    maxdepth <D>
    ref <context> <depth> <count>          (reference-site histograms)
    onealt <key> <depth> <count>           (one-alt histograms)
    site <context> <alt> <altCount> <altF1R2> <depth>
    prior <context> <12 priors>            (after the fit, %.17g)
    iterations <context> <n>               (the iteration it left the fit)
    case <context> <alt> <k> <j> <n> <exclude> <12 posteriors>
The cases are random sites of all 64 contexts, scored with the priors read
back from the written table.

With --evidence P it fits the evidence files of an OrientationBias run
instead (P.ref_histogram, P.alt_histogram, P.alt_table: every context
folded into its canonical strand) and only writes the table.

Usage: orientation_model.py TABLE [--sample S] [--seed N] [--cases N] [--evidence P]
"""

import argparse
import ctypes
import ctypes.util
import math

import numpy as np

LOG10_E = 0.4342944819032518
BASES = "ACGT"
LETTERS = "ACGTND"
COMPLEMENTS = "TGCANN"
NOT_A_BASE = 78
STATES = ["f1r2_a", "f1r2_c", "f1r2_g", "f1r2_t", "f2r1_a", "f2r1_c", "f2r1_g", "f2r1_t",
          "hom_ref", "germline_het", "somatic_het", "hom_var"]
HOM_REF, GERMLINE_HET, SOMATIC_HET, HOM_VAR = 8, 9, 10, 11
IMPOSSIBLE = -1000000.0
FACTORIAL_TABLE = 201  # log10 factorials from a table of this size, lgamma beyond


def _c_lgamma():
    """The C library's lgamma: math.lgamma is off by a few units in the last
    place for large arguments, which Beta(3, 10000) turns into differences of
    1e-11 in the posteriors; math.lgamma where the library cannot be loaded."""
    try:
        function = ctypes.CDLL(ctypes.util.find_library("m")).lgamma
        function.restype = ctypes.c_double
        function.argtypes = [ctypes.c_double]
        return function
    except (OSError, AttributeError, TypeError):
        return math.lgamma


lgamma = _c_lgamma()


def base_index(letter):
    if letter in LETTERS:
        return LETTERS.index(letter)
    if letter in LETTERS.lower():
        return LETTERS.lower().index(letter)
    return NOT_A_BASE


def reverse_complement(context):
    return "".join(COMPLEMENTS[base_index(c)] if base_index(c) != NOT_A_BASE else "N" for c in reversed(context))


ALL_CONTEXTS = [a + b + c for a in BASES for b in BASES for c in BASES]
CANONICAL_OF = {c: min(c, reverse_complement(c)) for c in ALL_CONTEXTS}
CANONICAL_CONTEXTS = [c for c in ALL_CONTEXTS if CANONICAL_OF[c] == c]


def alt_keys(contexts):
    keys = []
    for c in contexts:
        for alt in BASES:
            if alt != c[1]:
                keys += ["%s_%s_F1R2" % (c, alt), "%s_%s_F2R1" % (c, alt)]
    return keys


ALL_ALT_KEYS = alt_keys(ALL_CONTEXTS)
CANONICAL_ALT_KEYS = alt_keys(CANONICAL_CONTEXTS)


def _factorials():
    table = [0.0]
    for i in range(1, FACTORIAL_TABLE):
        table.append(table[-1] + math.log10(i))
    return table


LOG10_FACTORIAL = _factorials()


def log10_factorial(n):
    if n < FACTORIAL_TABLE:
        return LOG10_FACTORIAL[n]
    return lgamma(n + 1.0) * LOG10_E


def log10_choose(n, k):
    return log10_factorial(n) - log10_factorial(k) - log10_factorial(n - k)


class BetaBinomial:
    def __init__(self, alpha, beta):
        self.alpha, self.beta = alpha, beta
        self.log_beta = lgamma(alpha) + lgamma(beta) - lgamma(alpha + beta)

    def log_pmf(self, n, k):
        return (log10_choose(n, k) / LOG10_E + lgamma(k + self.alpha) + lgamma(n - k + self.beta)
                - lgamma(n + self.alpha + self.beta) - self.log_beta)


def log10_to_probabilities(values):
    top = max(values)
    total = 0.0
    for v in values:
        total += 10.0 ** (v - top)
    t = top + math.log10(total)
    return [10.0 ** (v - t) for v in values]


def f1r2_state(alt):
    return BASES.index(alt) if alt in BASES else 13


def f2r1_state(alt):
    return 4 + BASES.index(alt) if alt in BASES else 13


class Model:
    def __init__(self):
        self.max_iterations = 20
        self.convergence = 1e-4
        self.contexts = []
        self.pseudo, self.priors, self.log_priors = {}, {}, {}
        self.ref_examples, self.alt_examples, self.all_examples = {}, {}, {}
        self.iterations = {}
        self.af, self.f1r2 = [], []

    def init_priors(self):
        for c in self.contexts:
            r = base_index(c[1])
            prior = [0.1] * 12
            log = [-2.302585092994046] * 12
            prior[r] = prior[r + 4] = 0.0
            log[r] = log[r + 4] = IMPOSSIBLE
            self.pseudo[c] = list(prior)
            self.priors[c] = list(prior)
            self.log_priors[c] = log

    def build_beta_tables(self):
        self.af = [BetaBinomial(1.0, 9.0)] * 8 + [BetaBinomial(3.0, 10000.0), BetaBinomial(5.0, 5.0),
                                                    BetaBinomial(2.0, 5.0), BetaBinomial(10000.0, 3.0)]
        self.f1r2 = [BetaBinomial(100.0, 1.0)] * 4 + [BetaBinomial(1.0, 100.0)] * 4 + [BetaBinomial(10.0, 10.0)] * 4

    def prepare_fit(self):
        self.contexts = list(CANONICAL_CONTEXTS)
        self.init_priors()
        self.build_beta_tables()
        for c in self.contexts:
            self.ref_examples[c] = self.alt_examples[c] = self.all_examples[c] = 0

    def posterior(self, context, alt, k, j, n, exclude_hom_ref):
        values = [IMPOSSIBLE] * 12
        log = self.log_priors[context]
        r, m = base_index(context[1]), base_index(alt)
        states = [m, m + 4] if m != r and m < 4 else []
        for s in states + [HOM_REF, GERMLINE_HET, SOMATIC_HET, HOM_VAR]:
            values[s] = log[s] + self.af[s].log_pmf(n, k) + self.f1r2[s].log_pmf(k, j)
        values = [v * LOG10_E for v in values]
        if exclude_hom_ref:
            values[HOM_REF] = -math.inf
        return log10_to_probabilities(values)

    def fit(self, ref_hist, one_alt_hist, alt_sites, depths):
        """ref_hist: context -> counts per bin; one_alt_hist: key -> counts
        per bin (in key order); alt_sites: context -> [(alt, k, j, n)]."""
        for c, counts in ref_hist.items():
            self.ref_examples[c] = sum(counts)
        for key, counts in one_alt_hist.items():
            self.alt_examples[key[:3]] += sum(counts)
        for c, sites in alt_sites.items():
            self.alt_examples[c] += len(sites)
        for c in self.contexts:
            self.all_examples[c] = self.alt_examples[c] + self.ref_examples[c]
        iteration = 0
        while iteration < self.max_iterations and self.contexts:
            e_ref, e_one, e_alt = {}, {}, {}
            for c in self.contexts:
                e_ref[c] = [0.0] * 12
                for d, w in zip(depths, ref_hist.get(c, [])):
                    if not w:
                        continue  # adds nothing
                    p = self.posterior(c, c[1], 0, 0, d, False)
                    e_ref[c] = [e + w * q for e, q in zip(e_ref[c], p)]
            for c in self.contexts:
                e_one[c] = [0.0] * 12
                for key, counts in one_alt_hist.items():
                    if key[:3] != c or key[4] == c[1]:
                        continue
                    j = 1 if key[7] == "1" else 0
                    for d, w in zip(depths, counts):
                        if not w:
                            continue
                        p = self.posterior(c, key[4], 1, j, d, False)
                        e_one[c] = [e + w * q for e, q in zip(e_one[c], p)]
            for c in self.contexts:
                e_alt[c] = [0.0] * 12
                for alt, k, j, n in alt_sites.get(c, []):
                    p = self.posterior(c, alt, k, j, n, False)
                    e_alt[c] = [e + q for e, q in zip(e_alt[c], p)]
            staying = []
            for c in self.contexts:
                v = [e_ref[c][s] + e_one[c][s] + e_alt[c][s] + self.pseudo[c][s] for s in range(12)]
                total = 0.0
                for x in v:
                    total += x
                p = [x / total for x in v]
                squares = 0.0
                for s in range(12):
                    squares += (p[s] - self.priors[c][s]) * (p[s] - self.priors[c][s])
                self.priors[c] = p
                self.log_priors[c] = [math.log(x) if x > 0 else -math.inf for x in p]
                if math.sqrt(squares) > self.convergence:
                    staying.append(c)
                else:
                    self.iterations[c] = iteration + 1
            self.contexts = staying
            iteration += 1
        for c in self.contexts:
            self.iterations[c] = self.max_iterations

    def table_text(self, sample):
        lines = ["#<METADATA>SAMPLE=" + sample,
                 "context\trev_comp\t" + "\t".join(STATES) + "\tnum_examples\tnum_alt_examples"]
        for w in ALL_CONTEXTS:
            c = CANONICAL_OF[w]
            own = self.priors[c]
            if c == w:
                row = own
            else:
                row = [own[7 - s] for s in range(8)] + own[8:]
            lines.append("%s\t%s\t%s\t%d\t%d" % (w, reverse_complement(w), "\t".join("%g" % v for v in row),
                                                 self.all_examples[c], self.alt_examples[c]))
        return "\n".join(lines) + "\n"

    def read_table(self, path, sample):
        self.priors, self.log_priors = {}, {}
        for line in open(path):
            if line.startswith("#"):
                if "SAMPLE=" in line and line.rstrip("\n").split("SAMPLE=", 1)[1] != sample:
                    raise ValueError("sample")
                continue
            if "context" in line or "\t" not in line:
                continue
            fields = line.rstrip("\n").split("\t")
            values = [float(x) for x in fields[2:14]]
            self.priors[fields[0]] = values
            self.log_priors[fields[0]] = [math.log(x) if x > 0 else -math.inf for x in values]


PLANTED = "ACG"  # F1R2 artefacts towards T (C>T) at many of its sites


def seeded_evidence(rng, max_depth):
    """Histograms and alt sites of the canonical contexts."""
    depths = list(range(1, max_depth + 1))
    ref_hist, one_alt, sites = {}, {}, {}
    for c in CANONICAL_CONTEXTS:
        mean = rng.integers(20, 60)
        ref_hist[c] = [int(x) for x in rng.poisson(400 * np.exp(-0.5 * ((np.arange(1, max_depth + 1) - mean) / 8) ** 2))]
        ref_hist[c][-1] += int(rng.integers(0, 30))
        sites[c] = []
        alts = [b for b in BASES if b != c[1]]
        for _ in range(int(rng.integers(15, 40))):  # germline het
            n = int(rng.integers(15, 90))
            k = int(rng.binomial(n, 0.5))
            if k >= 2:
                sites[c].append((alts[rng.integers(0, 3)], k, int(rng.binomial(k, 0.5)), n))
        for _ in range(int(rng.integers(3, 12))):  # somatic
            n = int(rng.integers(20, 90))
            k = max(2, int(rng.binomial(n, 0.15)))
            sites[c].append((alts[rng.integers(0, 3)], k, int(rng.binomial(k, 0.5)), n))
        for _ in range(int(rng.integers(10, 25))):  # artefacts of either orientation
            n = int(rng.integers(20, 90))
            k = max(2, int(rng.binomial(n, 0.1)))
            sites[c].append((alts[rng.integers(0, 3)], k, k if rng.random() < 0.5 else 0, n))
        if c == PLANTED:
            for _ in range(300):
                n = int(rng.integers(20, 90))
                k = max(2, int(rng.binomial(n, 0.1)))
                sites[c].append(("T", k, k, n))
    for key in CANONICAL_ALT_KEYS:
        one_alt[key] = [int(x) for x in rng.poisson(0.4, max_depth)]
    return depths, ref_hist, one_alt, sites


def read_histograms(path):
    """The key -> counts per bin of a histogram file, and the bin depths."""
    rows = [line.rstrip("\n").split("\t") for line in open(path) if line.strip() and not line.startswith("#")]
    keys = rows[0][1:]
    hist = {k: [int(row[i + 1]) for row in rows[1:]] for i, k in enumerate(keys)}
    return hist, [int(row[0]) for row in rows[1:]]


def complement(letter):
    return COMPLEMENTS[base_index(letter)]


def read_evidence(prefix):
    """The canonical histograms and alt sites of an OrientationBias run."""
    ref_all, depths = read_histograms(prefix + ".ref_histogram")
    one_all, _ = read_histograms(prefix + ".alt_histogram")
    ref_hist = {c: [a + b for a, b in zip(ref_all[c], ref_all[reverse_complement(c)])] for c in CANONICAL_CONTEXTS}
    one_alt = {}
    for key in CANONICAL_ALT_KEYS:
        mirror = "%s_%s_%s" % (reverse_complement(key[:3]), complement(key[4]), "F2R1" if key[7] == "1" else "F1R2")
        one_alt[key] = [a + b for a, b in zip(one_all[key], one_all[mirror])]
    sites = {c: [] for c in CANONICAL_CONTEXTS}
    rows = [line.split() for line in open(prefix + ".alt_table") if not line.startswith("#")][1:]
    for f in rows:
        context, (ref_count, alt_count, ref_f1r2, alt_f1r2, depth), alt = f[0][:3], map(int, f[1:6]), f[6][0]
        if CANONICAL_OF[context] != context:
            context, alt, alt_f1r2 = CANONICAL_OF[context], complement(alt), alt_count - alt_f1r2
        sites[context].append((alt, alt_count, alt_f1r2, depth))
    return depths, ref_hist, one_alt, sites


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("table")
    parser.add_argument("--sample", default="tumor")
    parser.add_argument("--seed", type=int, default=110)
    parser.add_argument("--cases", type=int, default=200)
    parser.add_argument("--max-depth", type=int, default=60)
    parser.add_argument("--evidence")
    args = parser.parse_args()
    if args.evidence:
        depths, ref_hist, one_alt, sites = read_evidence(args.evidence)
        model = Model()
        model.prepare_fit()
        model.fit(ref_hist, one_alt, sites, depths)
        with open(args.table, "w") as table:
            table.write(model.table_text(args.sample))
        return
    rng = np.random.default_rng(args.seed)
    depths, ref_hist, one_alt, sites = seeded_evidence(rng, args.max_depth)
    out = ["maxdepth %d" % args.max_depth]
    for c in CANONICAL_CONTEXTS:
        out += ["ref %s %d %d" % (c, d, w) for d, w in zip(depths, ref_hist[c]) if w]
    for key in CANONICAL_ALT_KEYS:
        out += ["onealt %s %d %d" % (key, d, w) for d, w in zip(depths, one_alt[key]) if w]
    for c in CANONICAL_CONTEXTS:
        out += ["site %s %s %d %d %d" % (c, alt, k, j, n) for alt, k, j, n in sites[c]]
    model = Model()
    model.prepare_fit()
    model.fit(ref_hist, one_alt, sites, depths)
    for c in CANONICAL_CONTEXTS:
        out.append("prior %s %s" % (c, " ".join("%.17g" % v for v in model.priors[c])))
        out.append("iterations %s %d" % (c, model.iterations[c]))
    with open(args.table, "w") as table:
        table.write(model.table_text(args.sample))
    scorer = Model()
    scorer.read_table(args.table, args.sample)
    scorer.build_beta_tables()
    for _ in range(args.cases):
        context = ALL_CONTEXTS[rng.integers(0, 64)]
        alt = BASES[rng.integers(0, 4)]
        n = int(rng.integers(1, 150))
        k = 0 if alt == context[1] else int(rng.integers(0, n + 1))
        j = int(rng.integers(0, k + 1))
        exclude = int(rng.integers(0, 2))
        p = scorer.posterior(context, alt, k, j, n, exclude == 1)
        out.append("case %s %s %d %d %d %d %s" % (context, alt, k, j, n, exclude, " ".join("%.17g" % v for v in p)))
    print("\n".join(out))


if __name__ == "__main__":
    main()
