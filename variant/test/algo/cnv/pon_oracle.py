#!/usr/bin/env python3
"""A numpy model of panel-of-normals creation, checked against a CNV run.

Reads the run's count table (OUTPUT.targetWeights), repeats the creation in
numpy (fractions, rounding and median normalisation, the zero, median and
truncation filters, the log2 normalisation, the decomposition and the
tangent normalisation, the suspicious-sample check, the target variances)
and compares:
  - the "Removed", "Imputed", "Truncated", "Sample #..." and size lines of
    the run's standard error (--log), in order;
  - target factors, normalised counts and log_normals within 1e-12;
  - singular values within 1e-9, relative;
  - log_normals_pinv within 1e-8 of numpy.linalg.pinv;
  - reduced_pon x reduced_pon_pinv within 1e-9 of U_E U_E^T (free of the
    signs of the singular vectors);
  - target variances within 1e-9, relative;
  - OUTPUT.tn.tsv, when it exists, within 1e-6, relative;
  - the 18 datasets in 13 groups that `h5dump -H` lists, with their types
    and shapes.
Usage: pon_oracle.py TABLE OUTPUT --log STDERR [--no_qc] [--OPTION VALUE ...]
With --times only the model runs, and the time of each step is printed
(bench/cnv/run.sh) on standard error; the HDF5 write goes to OUTPUT
through h5py.
Exit status 0 when everything agrees, 1 with the differences listed.
"""
import argparse
import math
import re
import subprocess
import sys
import time

import numpy as np

FLOOR = math.log2(1e-9)
ZERO = 1e-10
TIMES = {}


class timed:
    def __init__(self, name):
        self.name = name

    def __enter__(self):
        self.start = time.perf_counter()

    def __exit__(self, *exc):
        TIMES[self.name] = TIMES.get(self.name, 0) + time.perf_counter() - self.start


class Fail(Exception):
    pass


def percentile(values, p):
    v = np.sort(np.asarray(values, dtype=float).ravel())
    n = len(v)
    if n == 0:
        return float("nan")
    a = 0.0 if p <= 0 else float(n) if p >= 100 else (n + 1.0) * p / 100
    b = int(math.floor(a))
    if n < 2:
        return v[0]
    if b <= 0:
        return v[0]
    if b >= n:
        return v[n - 1]
    return (a - b) * (v[b] - v[b - 1]) + v[b - 1]


class Counts:
    """A targets x samples matrix with its target records and sample names."""

    def __init__(self, values, targets, names):
        self.m = values
        self.targets = list(targets)
        self.names = list(names)

    def copy(self):
        return Counts(self.m.copy(), self.targets, self.names)

    def drop_columns(self, keep):
        self.m = self.m[:, keep]
        self.names = [n for n, k in zip(self.names, keep) if k]

    def drop_rows(self, keep):
        self.m = self.m[keep, :]
        self.targets = [t for t, k in zip(self.targets, keep) if k]


def read_table(path):
    names, targets, rows = None, [], []
    with open(path) as f:
        for line in f:
            if line.startswith("#"):
                continue
            fields = line.rstrip("\n").split("\t")
            if names is None:
                names = fields[4:]
                continue
            targets.append((fields[0], int(fields[1]), int(fields[2]), fields[3]))
            rows.append([float(x) for x in fields[4:]])
    return Counts(np.array(rows, dtype=float), targets, names)


def fractions(c):
    m = c.m
    if np.all(m == np.floor(m)):
        totals = m.sum(axis=0)  # whole counts: exact in any order
    else:
        totals = np.zeros(m.shape[1])
        for j in range(m.shape[1]):
            s = 0
            for v in m[:, j]:
                s = int(s + v)
            totals[j] = s
    t32 = totals.astype(np.float32).astype(float)
    with np.errstate(invalid="ignore", divide="ignore"):
        c.m = np.where(t32 == 0, 0.0, m / np.where(t32 == 0, 1, t32))


def c_round(x):
    return np.where(x >= 0, np.floor(x + 0.5), -np.floor(-x + 0.5))


def round_values(m):
    w = m.copy()
    scale = np.zeros(m.shape, dtype=int)
    small = (w > ZERO) & (w < 1)
    while True:
        grow = small & (w < 1)
        if not grow.any():
            break
        w[grow] *= 10
        scale[grow] += 1
    w = c_round(w * 1000) / 1000
    return np.where(scale > 0, w / np.power(10.0, scale), w)


def normalize_targets(c, p, log):
    c.m = round_values(c.m)
    medians = np.median(c.m, axis=1)
    threshold = percentile(medians, p)
    with np.errstate(invalid="ignore", divide="ignore"):
        removed = (medians - threshold) / threshold < -1e-5
    log.append("Removed %d out of %d targets with low medians below threshold %g." % (removed.sum(), len(medians), threshold))
    c.drop_rows(~removed)
    if c.m.shape[0] == 0:
        raise Fail("All target probes are removed. Cannot perform CNV PoN creation. Exiting.")
    factors = medians[~removed]
    with np.errstate(invalid="ignore", divide="ignore"):
        c.m = np.where(factors[:, None] == 0, 0.0, c.m / np.where(factors == 0, 1, factors)[:, None])
    return factors


def check_size(c, log):
    if c.m.shape[1] < 3:
        log.append("Only %d samples left after filtering." % c.m.shape[1])
        raise Fail("Not enough samples left to create Panel of Normals. Exiting...")
    if c.m.shape[0] < 5:
        log.append("Only %d target probes left after filtering." % c.m.shape[0])
        raise Fail("Not enough target probes left to create Panel of Normals. Exiting...")


def filter_and_log_normalize(c, o, log):
    t, s = c.m.shape
    limit = int(math.ceil(o.max_zero_sample_percentile * t / 100))
    zeros = (np.abs(c.m) < ZERO).sum(axis=0)
    log.append("Removed %d out of %d samples with too many zeros (>%d)." % ((zeros > limit).sum(), s, limit))
    c.drop_columns(zeros <= limit)
    if c.m.shape[1] == 0:
        raise Fail("All samples are removed. Cannot perform CNV PoN creation. Exiting.")

    t, s = c.m.shape
    limit = int(math.ceil(o.max_zero_target_percentile * s / 100))
    zeros = (np.abs(c.m) < ZERO).sum(axis=1)
    log.append("Removed %d out of %d targets with too many zeros (>%d)." % ((zeros > limit).sum(), t, limit))
    c.drop_rows(zeros <= limit)
    if c.m.shape[0] == 0:
        raise Fail("All target probes are removed. Cannot perform CNV PoN creation. Exiting.")

    medians = np.median(c.m, axis=0)
    low = percentile(medians, o.outlier_median_sample_percentile)
    high = percentile(medians, 100 - o.outlier_median_sample_percentile)
    extreme = (medians < low) | (medians > high)
    log.append("Removed %d out of %d samples with extreme medians (>%g or <%g)." % (extreme.sum(), len(medians), high, low))
    c.drop_columns(~extreme)
    if c.m.shape[1] == 0:
        raise Fail("All samples are removed. Cannot perform CNV PoN creation. Exiting.")

    imputed = 0
    keep = np.ones(c.m.shape[0], dtype=bool)
    for i in np.nonzero((np.abs(c.m) < ZERO).any(axis=1))[0]:
        row = c.m[i]
        zero = np.abs(row) < ZERO
        if zero.all():
            log.append("Remove target #%d with no non-zero value." % i)
            keep[i] = False
            continue
        row[zero] = np.median(row[~zero])
        imputed += zero.sum()
    log.append("Imputed %d elements with row medians." % imputed)
    c.drop_rows(keep)

    low = percentile(c.m, o.truncate_percentile)
    high = percentile(c.m, 100 - o.truncate_percentile)
    outside = (c.m > high) | (c.m < low)
    c.m = np.clip(c.m, low, high)
    log.append("Truncated %d elements outside the bound [%g, %g]." % (outside.sum(), low, high))

    c.m = np.log2(c.m / np.median(c.m, axis=0))
    c.m -= np.median(np.median(c.m, axis=0))


def eigen_count(s, requested):
    if requested >= 1:
        return min(requested, len(s))
    if len(s) < 1:
        return 0
    limit = 0.7 * (s.sum() / len(s))
    e = 0
    while e < len(s) and s[e] > limit:
        e += 1
    return e


class Panel:
    def __init__(self, log_normals, requested):
        a = log_normals.m
        with timed("decomposition"):
            self.u, self.s, _ = np.linalg.svd(a, full_matrices=False)
        if not abs(self.s[0]) >= 1e-9:
            raise Fail("Failed to perform SVD on the target coverage matrix.")
        with timed("pseudo-inverse"):
            self.pinv = np.linalg.pinv(a)
        self.e = eigen_count(self.s, requested)
        if self.e < 1:
            raise Fail("Failed to get low rank target weight matrix.")
        self.reduced = self.u[:, : self.e] * self.s[: self.e]
        with timed("pseudo-inverse"):
            self.reduced_pinv = np.linalg.pinv(self.reduced)
        self.targets = log_normals.targets


def tangent_normalize(counts, panel):
    with timed("tangent products"):
        row = {t[3]: i for i, t in enumerate(counts.targets)}
        x = counts.m[[row[t[3]] for t in panel.targets], :]
        ratio = x / x.mean(axis=0)
        with np.errstate(divide="ignore"):
            pre = np.where(ratio < 1e-9, FLOOR, np.log2(np.where(ratio < 1e-9, 1, ratio)))
        pre -= np.median(pre, axis=0)
        q = np.where(pre <= FLOOR + 1, 0.0, pre)
        beta = panel.reduced_pinv @ q
        tn = pre - panel.reduced @ beta
    return tn


def suspicious_samples(tn, targets, names, log):
    rows, n = tn.shape
    candidates = list(range(n))
    flagged = []
    first = 0
    for i in range(1, rows):
        if not candidates:
            break
        contig = targets[first][0]
        if i == rows - 1:
            end = rows
        elif targets[i][0] != contig:
            end = i
        else:
            continue
        if end - first < 4:
            continue
        block = 2.0 ** tn[first:end, :]
        length = end - first
        block_median = np.median(block)
        q = length // 4
        remaining = []
        for sample in candidates:
            col = block[:, sample]
            hit = None
            for start in (0, q, length // 2, 3 * length // 4):
                d = np.median(col[start : start + q]) - block_median
                if abs(d) >= 0.12:
                    hit = d
                    break
            if hit is None:
                remaining.append(sample)
                continue
            log.append("Sample #%d %s is suspicious at contig %s with partial median %g larger than %g."
                       % (sample, names[sample], contig, hit, 0.12))
            flagged.append(names[sample])
        candidates = remaining
        first = i
    return flagged


def create(table, o, log):
    counts = table.copy()
    fractions(counts)
    qc_eigen = min(20, counts.m.shape[1], counts.m.shape[0])
    with timed("filters"):
        factors = normalize_targets(counts, o.min_median_target_percentile, log)
    check_size(counts, log)
    if not o.no_qc:
        qc = counts.copy()
        with timed("filters"):
            filter_and_log_normalize(qc, o, log)
        check_size(qc, log)
        provisional = Panel(qc, qc_eigen)
        tn = tangent_normalize(counts, provisional)
        flagged = suspicious_samples(tn, provisional.targets, counts.names, log)
        if flagged:
            log.append("%d sample columns are removed." % len(flagged))
            counts.drop_columns([n not in flagged for n in counts.names])
    log_normals = counts.copy()
    with timed("filters"):
        filter_and_log_normalize(log_normals, o, log)
    check_size(log_normals, log)
    panel = Panel(log_normals, o.num_eigen_samples)
    log.append("SVD is done with %d eigen-samples. Starting to apply PoN to calculate tangent normals." % panel.e)
    tn = tangent_normalize(counts, panel)
    variances = np.var(tn, axis=1, ddof=1)
    return counts, log_normals, factors, panel, tn, variances


# ---- comparisons ------------------------------------------------------------

LOG_LINE = re.compile(r"^(Removed |Imputed |Truncated |Sample #|Remove target #\d+ with no non-zero|Only |"
                      r"\d+ sample columns are removed|SVD is done with )")


class Checks:
    def __init__(self):
        self.faults = []

    def near(self, what, ours, model, tol, relative=False):
        ours, model = np.asarray(ours, dtype=float), np.asarray(model, dtype=float)
        if ours.shape != model.shape:
            self.faults.append("%s: shape %s, model %s" % (what, ours.shape, model.shape))
            return
        scale = np.maximum(np.abs(model), 1e-300) if relative else 1.0
        worst = np.max(np.abs(ours - model) / scale) if ours.size else 0.0
        if not worst <= tol:
            self.faults.append("%s: largest difference %g over %g" % (what, worst, tol))

    def equal(self, what, ours, model):
        if ours != model:
            self.faults.append("%s:\n  ours  %s\n  model %s" % (what, ours, model))


def printed_within(text, value, tol):
    """Whether "%g" of some number within `tol` of `value` (relative) reads as text."""
    if "%g" % value == text:
        return True
    ours = float(text)
    return abs(ours - value) <= tol * abs(value) + 0.5 * 10 ** (math.floor(math.log10(max(abs(value), 1e-300))) - 5) \
        or abs(ours - value) < 1e-9


def compare(out, log_path, table, o):
    import h5py

    checks = Checks()
    model_log = []
    try:
        counts, log_normals, factors, panel, tn, variances = create(table, o, model_log)
    except Fail as failure:
        model_log.append(str(failure))
        ours = [l for l in open(log_path).read().splitlines() if LOG_LINE.match(l)]
        checks.equal("standard error", ours, [l for l in model_log if LOG_LINE.match(l)])
        return checks
    ours = [l for l in open(log_path).read().splitlines() if LOG_LINE.match(l)]
    checks.equal("standard error", ours, model_log)
    with h5py.File(out, "r") as f:
        checks.near("target factors", f["/target_factors/values"][()], factors, 1e-12)
        checks.near("normalised counts", f["/fnt_control_matrix/block0_values"][()], counts.m.T, 1e-12)
        checks.equal("count samples", [s.decode() for s in f["/fnt_control_matrix/axis0"][()]], counts.names)
        checks.near("log_normals", f["/log_normals/block0_values"][()], log_normals.m.T, 1e-12)
        checks.equal("log_normals samples", [s.decode() for s in f["/log_normals/block0_items"][()]],
                     log_normals.names)
        checks.equal("log_normals targets", [s.decode() for s in f["/reduced_pon/axis1"][()]],
                     [t[3] for t in log_normals.targets])
        checks.near("singular values", f["/log_normals_singular_values/block0_values"][()], panel.s, 1e-9, True)
        checks.near("log_normals_pinv", f["/log_normals_pinv/block0_values"][()], np.linalg.pinv(log_normals.m), 1e-8)
        reduced = f["/reduced_pon/block0_values"][()].T
        reduced_pinv = f["/reduced_pon_pinv/block0_values"][()]
        ue = panel.u[:, : panel.e]
        checks.near("reduced_pon x reduced_pon_pinv", reduced @ reduced_pinv, ue @ ue.T, 1e-9)
        checks.near("target variances", f["/target_variances/block0_values"][()], variances, 1e-9, True)
        checks.equal("raw targets", [s.decode() for s in f["/raw_targets/index"][()]], [t[3] for t in table.targets])
    groups, datasets = layout(out)
    checks.equal("groups", len(set(groups)), 13)
    checks.equal("datasets", datasets, expected_layout(table, counts, log_normals, panel))
    try:
        lines = open(out + ".tn.tsv").read().splitlines()
    except FileNotFoundError:
        return checks
    checks.equal("tn.tsv header", lines[0], "\t".join(["contig", "start", "stop", "name"] + counts.names))
    labels = ["%s\t%d\t%d\t%s" % (t[0], t[1] + 1, t[2], t[3]) for t in log_normals.targets]
    checks.equal("tn.tsv rows", [l.split("\t", 4)[:4] for l in lines[1:]], [l.split("\t") for l in labels])
    bad = 0
    for i, line in enumerate(lines[1:]):
        for j, text in enumerate(line.split("\t")[4:]):
            if not printed_within(text, tn[i, j], 1e-6):
                bad += 1
                if bad <= 5:
                    checks.faults.append("tn.tsv (%d, %d): %s, model %.9g" % (i, j, text, tn[i, j]))
    return checks


F64 = "H5T_IEEE_F64LE"


def layout(out):
    """Groups, and each dataset's type and shape, as `h5dump -H` lists them."""
    text = subprocess.run(["h5dump", "-H", out], capture_output=True, text=True, check=True).stdout
    groups, datasets, group, current = [], {}, "", None
    for line in text.splitlines():
        s = line.strip()
        m = re.match(r'GROUP "(.*)" {', s)
        if m:
            group = "" if m.group(1) == "/" else "/" + m.group(1)
            if group:
                groups.append(group)
            continue
        m = re.match(r'DATASET "(.*)" {', s)
        if m:
            current = group + "/" + m.group(1)
            datasets[current] = [None, None]
        elif current and s.startswith("DATATYPE"):
            datasets[current][0] = "string" if "H5T_STRING" in s else s.split()[1]
        elif current and s.startswith("DATASPACE"):
            dims = re.search(r"\( ([\d, ]+) \) /", s).group(1)
            datasets[current][1] = tuple(int(x) for x in dims.split(","))
    return groups, {k: tuple(v) for k, v in datasets.items()}


def expected_layout(table, counts, log_normals, panel):
    t, s = len(log_normals.targets), len(log_normals.names)
    tf, s0, r = len(counts.targets), len(counts.names), len(table.targets)
    return {
        "/version/values": (F64, (1,)),
        "/num_target_cols/values": (F64, (1,)),
        "/targets/block0_values": ("string", (3 * tf,)),
        "/target_factors/index": ("string", (tf,)),
        "/target_factors/values": (F64, (tf,)),
        "/raw_targets/block0_values": ("string", (3 * r,)),
        "/raw_targets/index": ("string", (r,)),
        "/log_normals_targets/block0_values": ("string", (3 * t,)),
        "/reduced_pon/axis1": ("string", (t,)),
        "/target_variances/block0_values": (F64, (t,)),
        "/fnt_control_matrix/block0_values": (F64, (s0, tf)),
        "/fnt_control_matrix/axis0": ("string", (s0,)),
        "/log_normals/block0_values": (F64, (s, t)),
        "/log_normals/block0_items": ("string", (s,)),
        "/log_normals_pinv/block0_values": (F64, (s, t)),
        "/log_normals_singular_values/block0_values": (F64, (min(s, t),)),
        "/reduced_pon/block0_values": (F64, (panel.e, t)),
        "/reduced_pon_pinv/block0_values": (F64, (panel.e, t)),
    }


def write_h5(path, counts, log_normals, factors, panel, variances):
    import h5py

    with h5py.File(path, "w") as f:
        f["/fnt_control_matrix/block0_values"] = counts.m.T
        f["/log_normals/block0_values"] = log_normals.m.T
        f["/log_normals_pinv/block0_values"] = panel.pinv
        f["/reduced_pon/block0_values"] = panel.reduced.T
        f["/reduced_pon_pinv/block0_values"] = panel.reduced_pinv
        f["/target_factors/values"] = factors
        f["/target_variances/block0_values"] = variances
        f["/log_normals_singular_values/block0_values"] = panel.s


def main():
    p = argparse.ArgumentParser()
    p.add_argument("table")
    p.add_argument("output")
    p.add_argument("--log")
    p.add_argument("--times", action="store_true")
    p.add_argument("--no_qc", action="store_true")
    p.add_argument("--min_median_target_percentile", type=float, default=25)
    p.add_argument("--max_zero_sample_percentile", type=float, default=2)
    p.add_argument("--max_zero_target_percentile", type=float, default=5)
    p.add_argument("--outlier_median_sample_percentile", type=float, default=2.5)
    p.add_argument("--truncate_percentile", type=float, default=0.1)
    p.add_argument("--num_eigen_samples", type=int, default=-1)
    o = p.parse_args()
    table = read_table(o.table)
    if o.times:
        counts, log_normals, factors, panel, tn, variances = create(table, o, [])
        with timed("HDF5 write"):
            write_h5(o.output, counts, log_normals, factors, panel, variances)
        for step in ("filters", "decomposition", "pseudo-inverse", "tangent products", "HDF5 write"):
            print("%s: 1 calls 0 user 0 sys %.3f real" % (step, TIMES.get(step, 0)), file=sys.stderr)
        return 0
    checks = compare(o.output, o.log, table, o)
    for fault in checks.faults:
        print(fault)
    return 1 if checks.faults else 0


if __name__ == "__main__":
    sys.exit(main())
