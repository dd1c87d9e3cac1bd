#!/usr/bin/python3
"""Independent checks of a VarCal run on a simulated call set.

  varcal_oracle.py resources GERMLINE OUTDIR
      truth70.vcf.gz (a seeded 70 % of GERMLINE's records) and known50.vcf.gz
      (a seeded 50 %), bgzipped and indexed.
  varcal_oracle.py auc REF CALLS RECAL GERMLINE TRUTH KNOWN [SEED]
      "ours imputed marginal": the ROC AUC of the VQSLODs of RECAL and of
      sklearn's two variational mixtures on the same normalised annotations,
      scored at the imputed values and marginalised over the missing ones as
      VarCal does; the SNP calls of CALLS labelled true when a normalised
      allele is in GERMLINE.
  varcal_oracle.py tranches CALLS RECAL TRUTH KNOWN TRANCHES
      recomputes every row of TRANCHES; prints the differences, exit 1 when
      there are any.

The calls are selected, labelled and prepared as VarCal does for the
command of its driver test (annotations QD MQ FS SOR ReadPosRankSum
MQRankSum, --max_mq 60, truth: training and truth at prior 15, known:
known at prior 2). Exit 77 when numpy, scipy or sklearn is missing.
"""
import gzip
import math
import os
import random
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "mixture"))
from mixture_oracle import bayesian_mixture, need_numeric  # noqa: E402

ANNOTATIONS = ["QD", "MQ", "FS", "SOR", "ReadPosRankSum", "MQRankSum"]
MAX_MQ = 60.0
TRUTH_PRIOR, KNOWN_PRIOR, DEFAULT_PRIOR = 15.0, 2.0, 2.0


def records(path):
    with gzip.open(path, "rt") as f:
        for line in f:
            if not line.startswith("#"):
                yield line.rstrip("\n").split("\t")


def classify(ref, alt):
    bits = 0
    pieces = alt.split(",")
    for a in pieces:
        if not a or a == ref:
            continue
        bits |= 2 if len(a) != len(ref) else (1 if len(a) == 1 else 4)
    return bits, len(pieces)


def passes(filter_text):
    return filter_text in ("", ".") or filter_text.upper() == "PASS"


def resource_starts(path):
    """start -> INDEL bit of each record that can label a call."""
    out = {}
    for f in records(path):
        bits, _ = classify(f[3], f[4])
        if bits and f[4] != "." and passes(f[6]):
            out.setdefault(int(f[1]) - 1, set()).add(bits & 2)
    return out


class Call:
    pass


def snp_calls(calls, truth, known):
    """The data VarCal collects with --var_type SNP, labelled."""
    truth_at, known_at = resource_starts(truth), resource_starts(known)
    out = []
    for f in records(calls):
        bits, count = classify(f[3], f[4])
        if not bits or bits & 2 or all(a in ("", ".", "*") for a in f[4].split(",")):
            continue
        if any(v.upper() != "PASS" and v != "." for v in f[6].split(";") if v):
            continue
        c = Call()
        c.pos = int(f[1])
        c.qual = float(f[5]) if f[5] != "." else float("nan")
        c.start = c.pos - 1
        c.truth = 0 in truth_at.get(c.start, ())
        c.known = 0 in known_at.get(c.start, ())
        c.biallelic = bits == 1 and count == 1
        d = abs(ord(f[4][0]) - ord(f[3][0]))
        c.transition = c.biallelic and d in (6, 17)
        phred = max(DEFAULT_PRIOR, TRUTH_PRIOR if c.truth else 0, KNOWN_PRIOR if c.known else 0)
        a = 1 - 10 ** (-phred / 10)
        c.prior = math.log10(a) - math.log10(1 - a)
        info = dict(kv.split("=", 1) if "=" in kv else (kv, "") for kv in f[7].split(";"))
        c.values = []
        for name in ANNOTATIONS:
            try:
                v = float(info.get(name, ""))
                c.values.append(v if math.isfinite(v) else float("nan"))
            except ValueError:
                c.values.append(float("nan"))
        out.append(c)
    return out


def resources_mode(germline, outdir):
    for name, share, seed in (("truth70", 0.7, 70), ("known50", 0.5, 50)):
        rng = random.Random(seed)
        path = os.path.join(outdir, name + ".vcf")
        with gzip.open(germline, "rt") as f, open(path, "w") as out:
            for line in f:
                if line.startswith("#") or rng.random() < share:
                    out.write(line)
        subprocess.run(["bgzip", "-f", path], check=True)
        subprocess.run(["tabix", "-f", path + ".gz"], check=True)


def normalised_alleles(ref, vcf, with_id):
    """(ID or None, POS, REF, ALT) of `vcf` split and normalised against `ref`."""
    command = "bcftools annotate --set-id '%%POS' %s -Ou | " % vcf if with_id else "cat %s | " % vcf
    command += "bcftools norm -m -both -f %s - 2>/dev/null | bcftools query -f '%%ID\\t%%POS\\t%%REF\\t%%ALT\\n'" % ref
    text = subprocess.run(["bash", "-c", command], check=True, capture_output=True, text=True).stdout
    return [line.split("\t") for line in text.splitlines()]


def true_positions(ref, calls, germline):
    """POS of every record of `calls` with a normalised allele in `germline`."""
    true_alleles = {(p, r, a) for _, p, r, a in normalised_alleles(ref, germline, False)}
    return {int(i) for i, p, r, a in normalised_alleles(ref, calls, True) if (p, r, a) in true_alleles}


def vqslods(recal):
    out = {}
    for f in records(recal):
        info = dict(kv.split("=", 1) for kv in f[7].split(";") if "=" in kv)
        out[int(f[1])] = float(info["VQSLOD"])
    return out


def auc_mode(ref, calls, recal, germline, truth, known, seed):
    need_numeric()
    import numpy as np
    from sklearn.metrics import roc_auc_score

    data = snp_calls(calls, truth, known)
    true_pos = true_positions(ref, calls, germline)
    rng = np.random.RandomState(seed)
    z, missing, outlier = prepared(data, rng)[:3]
    imputed, marginal = reference_scores(data, z, missing, outlier, rng)[:2]
    ours_by_pos = vqslods(recal)
    # Only the order counts: an infinite VQSLOD ranks first or last.
    ours = np.nan_to_num(np.array([ours_by_pos[c.pos] for c in data]), posinf=1e300, neginf=-1e300)
    labels = np.array([c.pos in true_pos for c in data])
    aucs = [roc_auc_score(labels, np.nan_to_num(v, posinf=1e300, neginf=-1e300)) for v in (ours, imputed, marginal)]
    print(" ".join(repr(a) for a in aucs))


def prepared(data, rng):
    """The normalised annotation matrix of `data` (one row per call, in
    ANNOTATIONS order), its missing mask, the outlier rows and the training
    means and SDs on the prepared scale."""
    import numpy as np

    x = np.array([c.values for c in data], dtype=float)
    # The preparation: jitter of FS near 0, MQ on the logit scale of the cap
    # with jitter at the cap.
    fs, mq = ANNOTATIONS.index("FS"), ANNOTATIONS.index("MQ")
    near0 = ~np.isnan(x[:, fs]) & (np.abs(x[:, fs]) < 0.01)
    x[near0, fs] += 0.01 * rng.normal(size=near0.sum())
    over = ~np.isnan(x[:, mq]) & (x[:, mq] >= MAX_MQ + 1e-6)
    x[over, mq] = np.nan
    ok = ~np.isnan(x[:, mq])
    x[ok, mq] = np.log((x[ok, mq] + 0.01) / (MAX_MQ + 0.01 - x[ok, mq]))
    cap = math.log((MAX_MQ + 0.01) / 0.01)
    at_cap = ok & (np.abs(x[:, mq] - cap) < 0.01)
    x[at_cap, mq] += 0.05 * rng.normal(size=at_cap.sum())
    training = np.array([c.truth for c in data])
    mean = np.nanmean(x[training], axis=0)
    sd = np.nanstd(x[training], axis=0)
    z = (x - mean) / sd
    missing = np.isnan(z)
    z[missing] = 0.1 * rng.normal(size=missing.sum())
    outlier = (np.abs(z) > 10).any(axis=1)
    return z, missing, outlier, mean, sd


def reference_scores(data, z, missing, outlier, rng, seeds=(1, 2)):
    """sklearn's VQSLOD of every row of z, single-imputed and marginalised,
    then the positive log10 likelihoods and both imputed models."""
    import numpy as np

    d = z.shape[1]
    training = np.array([c.truth for c in data])
    prior = np.array([c.prior for c in data])
    good = bayesian_mixture(8, seeds[0], d, 150).fit(z[training & ~outlier])
    # Single imputation: every datum scored at its imputed values.
    positive = good.score_samples(z) / math.log(10)
    bad = bayesian_mixture(2, seeds[1], d, 150).fit(z[~outlier & (positive < -5)])
    imputed = positive + prior - bad.score_samples(z) / math.log(10)
    # Marginalisation: a datum with missing values scored by the mean
    # likelihood over standard-normal draws of each missing value in turn
    # (20 per value, the others kept at their latest draw), the values left
    # at the last draw for the next model.
    marg = z.copy()
    marginal_positive = marginal_scores(good, marg, missing, rng)
    marginal_bad = bayesian_mixture(2, seeds[1], d, 150).fit(marg[~outlier & (marginal_positive < -5)])
    marginal = marginal_positive + prior - marginal_scores(marginal_bad, marg, missing, rng)
    return imputed, marginal, positive, good, bad


def marginal_scores(model, z, missing, rng, draws=20):
    """log10 likelihoods of the rows of z under `model`, marginalised over
    the missing values (z keeps each row's last draw)."""
    import numpy as np

    out = model.score_samples(z) / math.log(10)
    for row in np.where(missing.any(axis=1))[0]:
        points = []
        for i in np.where(missing[row])[0]:
            for _ in range(draws):
                z[row, i] = rng.normal()
                points.append(z[row].copy())
        ln = model.score_samples(np.array(points))
        top = ln.max()
        out[row] = (top + math.log(np.mean(np.exp(ln - top)))) / math.log(10)
    return out


def tranches_mode(calls, recal, truth, known, path):
    data = snp_calls(calls, truth, known)
    scores = vqslods(recal)
    for c in data:
        c.score = scores[c.pos]
    accessible = sum(c.truth for c in data)
    distinct = sorted({c.score for c in data})
    faults = []
    rows = [line.rstrip("\n").split(",") for line in open(path) if not line.startswith(("#", "target"))]
    previous = "0.00"
    for row in rows:
        target, low = float(row[0]), float(row[5])
        # The chosen threshold is the file's, to four decimals: the datum at it.
        cut = min((s for s in distinct if round(s, 4) >= low - 5e-5), default=None)
        above = [c for c in data if cut is not None and c.score >= cut]
        known_ = [c for c in above if c.known]
        novel = [c for c in above if not c.known]

        def titv(group):
            ti = sum(1 for c in group if c.biallelic and c.transition)
            tv = sum(1 for c in group if c.biallelic and not c.transition)
            return ti / tv if tv else 0.0

        calls_at = sum(c.truth for c in above)
        sensitivity = calls_at / accessible if accessible else 0.0
        want = ["%.2f" % target, str(len(known_)), str(len(novel)), "%.4f" % titv(known_), "%.4f" % titv(novel),
                "%.4f" % cut, "VQSRTrancheSNP%sto%.2f" % (previous, target), "SNP", str(accessible),
                str(calls_at), "%.4f" % sensitivity]
        if row != want:
            faults.append("row %s: file %s, recomputed %s" % (row[0], ",".join(row), ",".join(want)))
        if sensitivity > target / 100 + 1e-12:
            faults.append("row %s: sensitivity %.6f above the target" % (row[0], sensitivity))
        lower = [s for s in distinct if s < cut]
        if lower:
            with_next = sum(c.truth for c in data if c.score >= lower[-1]) / accessible
            if with_next <= target / 100 and target < 100:
                faults.append("row %s: the next lower VQSLOD %.4f keeps %.6f" % (row[0], lower[-1], with_next))
        previous = "%.2f" % target
    if not rows:
        faults.append("no tranche rows")
    print("\n".join(faults) if faults else "ok")
    sys.exit(1 if faults else 0)


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else ""
    if mode == "resources" and len(sys.argv) == 4:
        resources_mode(sys.argv[2], sys.argv[3])
    elif mode == "auc" and len(sys.argv) in (8, 9):
        auc_mode(*sys.argv[2:8], int(sys.argv[8]) if len(sys.argv) == 9 else 5)
    elif mode == "tranches" and len(sys.argv) == 7:
        tranches_mode(*sys.argv[2:7])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
