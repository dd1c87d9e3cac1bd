#!/usr/bin/python3
"""A second model of the allele-fraction clustering, written with numpy and
scipy, on seeded data shaped like a tumor's calls.

Prints one "record" line per ALT allele of the data:
    record <contig> <pos> <length difference> <alt count> <depth> <TLOD> <artifact> <non-somatic>
then, after each of two fits over the same records (contig order chr2,
chr10; the chrUn records are left out), the fitted values:
    fit<N> prior <length> <ln prior>          (lengths -10..10)
    fit<N> somatic <ln somatic prior>
    fit<N> cluster <index> <kind> <weight> <alpha> <beta> <mean>
and, after the second fit:
    likelihood <k> <n> <ln likelihood>
    error <record index> <sequencing error probability>
Numbers are printed with 17 significant digits.

Usage: clustering_oracle.py [callable sites]
"""

import math
import sys

import numpy as np
from scipy.special import betaln, digamma, gammaln

LOG10_E = 0.4342944819032518
CONTIGS = ["chr2", "chr10"]


def log10_choose(n, k):
    return (gammaln(n + 1) - gammaln(k + 1) - gammaln(n - k + 1)) * LOG10_E


def log10_binomial(n, k, log10p):
    """Over arrays n and k at one log10 p; a count of 0 leaves its term out."""
    failures = np.where(n == k, 0.0, (n - k) * math.log10(1.0 - 10.0 ** log10p))
    successes = np.where(k == 0, 0.0, k * log10p)
    return failures + successes + log10_choose(n, k)


def sum_in_log10(values):
    """log10 of the sum of 10^v down axis 0."""
    top = np.max(values, axis=0)
    return top + np.log10(np.sum(10.0 ** (values - top), axis=0))


def to_probabilities(values):
    return 10.0 ** (values - sum_in_log10(values))


class Data:
    def __init__(self, rows):
        self.odds = np.array([r["odds"] for r in rows])
        self.k = np.array([r["k"] for r in rows], dtype=float)
        self.n = np.array([r["n"] for r in rows], dtype=float)
        self.a = np.array([r["a"] for r in rows])
        self.q = np.array([r["q"] for r in rows])
        self.length = [r["length"] for r in rows]


class Cluster:
    def __init__(self, alpha, beta, log_weight, kind, mean=0.0):
        self.alpha, self.beta, self.log_weight, self.kind, self.mean = alpha, beta, log_weight, kind, mean
        if kind == 1:
            self.from_mean(mean)

    def from_mean(self, m):
        self.mean = m
        s = (1.0 - m) / (m * 0.01 * 0.01) - 1.0
        self.alpha = m * s
        self.beta = s - self.alpha

    def log_likelihood(self, k, n):
        return (log10_choose(n, k) / LOG10_E + betaln(self.alpha + k, self.beta + n - k)
                - betaln(self.alpha, self.beta))

    def datum_log_likelihood(self, data):
        k, n = data.k, data.n
        return (data.odds + betaln(self.alpha + k, self.beta + n - k) - betaln(self.alpha, self.beta)
                - betaln(k + 1, n - k + 1) + betaln(1, 1))

    def fit_beta_binomial(self, data, r):
        for _ in range(10):
            for k, n, rj in zip(data.k, data.n, r):
                a, b = self.alpha, self.beta
                psi = digamma(np.array([n + a + b, a + b, k + a, a, n - k + b, b]))
                both = psi[0] - psi[1]
                self.alpha = max(1.0, a + 0.01 * rj * (psi[2] - psi[3] - both))
                self.beta = max(0.5, b + 0.01 * rj * (psi[4] - psi[5] - both))

    def fit_binomial(self, data, r):
        alt = 1e-4 + sum(r * data.k)
        depth = 1e-4 + sum(r * data.n)
        self.from_mean(min(alt / depth, 0.99))


class Model:
    def __init__(self, callable_sites):
        self.priors = {d: math.log(1e-6 if d == 0 else 1e-7) for d in range(-10, 11)}
        self.somatic = math.log(0.1)
        self.clusters = [Cluster(1.0, 1.0, math.log(1.01), 0), Cluster(10.0, 1.0, math.log(0.01), 0)]
        self.callable = callable_sites
        self.artifacts = 0
        self.rows = []
        self.fitted = False

    def log10_terms(self, k, n):
        return np.array([(c.log_weight + c.log_likelihood(k, n)) * LOG10_E for c in self.clusters])

    def posteriors(self, k, n):
        return to_probabilities(self.log10_terms(k, n))

    def log_likelihood(self, k, n):
        return sum_in_log10(self.log10_terms(np.array([float(k)]), np.array([float(n)])))[0] / LOG10_E

    def variant_prior(self, d):
        if d not in self.priors:
            self.priors[d] = min([1.0] + list(self.priors.values()))
        return self.priors[d] - (math.log(3) if d == 0 else 0.0)

    def error_probability(self, data):
        s = sum_in_log10(np.array([(c.datum_log_likelihood(data) + c.log_weight) * LOG10_E for c in self.clusters]))
        prior = np.array([self.variant_prior(d) for d in data.length])
        return to_probabilities(np.array([(s / LOG10_E + prior) * LOG10_E, np.log10(1.0 - np.exp(prior))]))[1]

    def weights(self, data):
        return (1.0 - self.error_probability(data)) * (1.0 - data.q) * (1.0 - data.a)

    def quantiles(self, data, count):
        pairs = sorted(zip(data.k / data.n, self.weights(data)), key=lambda p: p[0])
        total = 0.0
        for _, w in pairs:
            total += w
        step = total / count
        upcoming, running, grid = step, 0.0, []
        for f, w in pairs:
            running += w
            if running > upcoming:
                if not grid or abs(f - grid[-1]) >= 1e-10:
                    grid.append(f)
                while upcoming < running:
                    upcoming += step
        if grid:
            if abs(pairs[-1][0] - grid[-1]) >= 1e-10:
                grid.append(pairs[-1][0])
            if grid[-1] >= 1.0:
                grid[-1] = 0.9999999999
        return grid

    def em_step(self, data, update_priors):
        w = self.weights(data)
        r = self.posteriors(data.k, data.n) * w
        totals = [1.0] * len(self.clusters)
        for c in range(len(self.clusters)):
            for rj in r[c]:
                totals[c] += rj
        whole = sum(totals)
        for c, cluster in enumerate(self.clusters):
            cluster.log_weight = math.log(totals[c] / whole)
            if cluster.kind == 1:
                cluster.fit_binomial(data, r[c])
            else:
                cluster.fit_beta_binomial(data, r[c])
        if update_priors:
            somatic = {d: 0.0 for d in range(-10, 11)}
            for d, wj in zip(data.length, w):
                somatic[d] = somatic.get(d, 0.0) + wj
            t = sum(somatic.values())
            artifacts = float(self.artifacts)
            for a in data.a:
                artifacts += a
            self.somatic = math.log((t + 1.0) / (2.0 + artifacts + t))
            if self.callable != 0:
                for d in range(-10, 11):
                    self.priors[d] = math.log(max(1e-8 if d == 0 else 1e-9, somatic[d] / self.callable))

    def discover(self, data):
        weights = self.weights(data)
        total_weight = sum(weights)
        best = -1e10
        for _ in range(5):
            grid = self.quantiles(data, 50)
            if not grid:
                break
            saved = [c.log_weight for c in self.clusters]
            background = weights * self.posteriors(data.k, data.n)[0] * (data.n + 1)
            density = [sum(background * 10.0 ** log10_binomial(data.n, data.k, math.log10(f))) for f in grid]
            peaks = peaks_of(grid, density)
            if not peaks:
                break
            area, fraction = 0.0, 0.0
            for f, a in peaks:
                if a > area:
                    area, fraction = a, f
            if area <= 0 or grid[min(len(grid) - 1, 5)] > fraction:
                break
            w = min(area / sum(a for _, a in peaks), 0.9)
            self.clusters.append(Cluster(0, 0, math.log(w) + self.clusters[0].log_weight, 1, min(fraction, 0.99)))
            self.clusters[0].log_weight += math.log(w + 1.0)
            for _ in range(5):
                self.em_step(data, False)
            score = sum(weights * sum_in_log10(self.log10_terms(data.k, data.n)) / LOG10_E)
            score -= 2.0 * len(self.clusters) * math.log(total_weight)
            if best > score:
                self.clusters.pop()
                for c, lw in zip(self.clusters, saved):
                    c.log_weight = lw
                break
            best = score
        self.fitted = True

    def fit(self):
        if not self.rows:
            return
        data = Data(self.rows)
        if not self.fitted:
            self.discover(data)
        for _ in range(5):
            self.em_step(data, True)
        self.artifacts = 0
        self.rows = []


def peaks_of(f, g):
    peaks, top, top_at, area = [], 0.0, 0.0, 0.0
    for i in range(len(f)):
        g_prev = g[i - 1] if i > 0 else 0.0
        f_prev = f[i - 1] if i > 0 else 0.0
        g_next = g[i + 1] if i + 1 < len(f) else 0.0
        area += (g_prev + g[i]) * (f[i] - f_prev) * 0.5
        at = f[i] if g[i] > top else top_at
        if i > 0 and (i == len(f) - 1 or (g_prev >= g[i] and g[i] < g_next) or (g_prev > g[i] and g[i] <= g_next)):
            peaks.append((at, area))
            area, top, top_at = 0.0, g[i], f[i]
        else:
            top, top_at = max(top, g[i]), at
    return peaks


def make_records(rng):
    """2,000 ALT alleles: background errors, a clonal group at 0.40 and a
    subclonal one at 0.15, with a few artifacts, non-somatic calls, indels
    and long insertions or deletions; TLOD is the binomial log10 odds."""
    groups = [0.02] * 300 + [0.40] * 1000 + [0.15] * 700
    rng.shuffle(groups)
    records = []
    positions = {"chr2": 1000, "chr10": 1000, "chrUn": 1000}
    for i, fraction in enumerate(groups):
        contig = "chr2" if i < 1000 else "chr10" if i < 1900 else "chrUn"
        positions[contig] += int(rng.integers(50, 5000))
        n = int(rng.integers(40, 101))
        k = max(1, int(rng.binomial(n, fraction)))
        f = k / n
        error = 0.001
        tlod = k * math.log10(f / error) + (n - k) * math.log10((1 - f) / (1 - error))
        u = rng.random()
        length = 0 if u < 0.85 else int(rng.choice([-5, -3, -2, -1, 1, 2, 4])) if u < 0.97 else int(
            rng.choice([-15, -12, 12, 15]))
        v = rng.random()
        artifact = rng.uniform(0.92, 1.0) if v < 0.03 else rng.uniform(0.0, 0.2)
        non_somatic = rng.uniform(0.92, 1.0) if 0.03 <= v < 0.05 else rng.uniform(0.0, 0.2)
        records.append((contig, positions[contig], length, k, n, float("%.17g" % tlod), float("%.17g" % artifact),
                        float("%.17g" % non_somatic)))
    return records


def accumulate(model, records):
    for contig, pos, length, k, n, tlod, a, q in records:
        # The artifact count is no datum: chrUn's artifacts count too.
        if a > 0.9:
            model.artifacts += 1
            continue
        if q > 0.9 or contig not in CONTIGS:
            continue
        model.rows.append({"odds": tlod / LOG10_E, "k": k, "n": n, "a": a, "length": length,
                           "q": 1 - (1 - a) * (1 - q)})


def report(tag, model):
    for d in range(-10, 11):
        print("%s prior %d %.17g" % (tag, d, model.priors[d]))
    print("%s somatic %.17g" % (tag, model.somatic))
    for i, c in enumerate(model.clusters):
        print("%s cluster %d %d %.17g %.17g %.17g %.17g" % (tag, i, c.kind, math.exp(c.log_weight), c.alpha, c.beta,
                                                           c.mean))


def main():
    callable_sites = float(sys.argv[1]) if len(sys.argv) > 1 else 3e7
    records = make_records(np.random.default_rng(107))
    for r in records:
        print("record %s %d %d %d %d %.17g %.17g %.17g" % r)
    model = Model(callable_sites)
    # chr2's records come first in the list, so the list is the walk order.
    for tag in ("fit1", "fit2"):
        accumulate(model, records)
        model.fit()
        report(tag, model)
    for k, n in ((0, 50), (6, 40), (20, 50), (45, 100), (99, 100)):
        print("likelihood %d %d %.17g" % (k, n, model.log_likelihood(k, n)))
    for index in (0, 1, 2, 3, 4):
        contig, pos, length, k, n, tlod, a, q = records[index]
        datum = Data([{"odds": tlod / LOG10_E, "k": k, "n": n, "a": a, "q": q, "length": length}])
        print("error %d %.17g" % (index, model.error_probability(datum)[0]))


if __name__ == "__main__":
    main()
