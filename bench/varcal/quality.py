#!/usr/bin/python3
"""How well VarCal separates true from false calls, on a simulated call set,
next to sklearn's variational mixtures fitted to the same annotations.

  quality.py score REF CALLS RECAL GERMLINE TRUTH KNOWN SEED [NAME=APPLIED.vcf.gz]...
      one line: the ROC AUC over the SNP calls VarCal scores of our VQSLOD,
      of sklearn's score (single-imputed and marginalised as VarCal does)
      and of QUAL; then, per applied VCF (and "before" for CALLS), the SNP
      precision and recall of its passing records against GERMLINE.
  quality.py stages REF CALLS RECAL LOG GERMLINE TRUTH KNOWN SEED
      the stage-by-stage comparison against sklearn: the normalisation of
      one VarCal run made with --debug 1 (LOG: its standard error) against
      the same rules in numpy; then, on that numpy matrix, our mixtures
      (VARCAL_BENCH_PROGRAM: varcal_bench, mode stages) against sklearn's:
      the positive model, the positive log10 likelihoods (ours also
      recomputed from our model), the negative training set, the negative
      model and the VQSLOD (AUC over all calls, complete calls and calls
      with a missing value), then each false call with the stage that
      keeps it from the negative set.

The calls are selected, labelled and prepared as variant/test/algo/vqsr/
varcal/varcal_oracle.py does (annotations QD MQ FS SOR ReadPosRankSum MQRankSum,
--max_mq 60; TRUTH: truth and training at prior 15, KNOWN: known at
prior 2); VARCAL_ANNOTATIONS (names separated by blanks) replaces the
annotation list.
"""
import math
import os
import re
import subprocess
import sys

import numpy as np
from scipy.special import logsumexp
from sklearn.metrics import roc_auc_score

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "variant", "test", "algo",
                                "vqsr"))
from varcal_oracle import (ANNOTATIONS, prepared, records, reference_scores, snp_calls,  # noqa: E402
                           true_positions)

LN10 = math.log(10)
if os.environ.get("VARCAL_ANNOTATIONS"):
    ANNOTATIONS[:] = os.environ["VARCAL_ANNOTATIONS"].split()


def auc(labels, scores):
    return roc_auc_score(labels, np.nan_to_num(scores, posinf=1e300, neginf=-1e300))


def recal_records(recal):
    """POS -> (VQSLOD, negative training site) of a recalibration VCF."""
    out = {}
    for f in records(recal):
        info = dict(kv.split("=", 1) if "=" in kv else (kv, "") for kv in f[7].split(";"))
        out[int(f[1])] = (float(info["VQSLOD"]), "NEGATIVE_TRAIN_SITE" in info)
    return out


def passing_snps(ref, vcf):
    """(POS, REF, ALT) of the passing SNP alleles of `vcf`, split and normalised."""
    command = ("bcftools view -f .,PASS %s -Ou | bcftools norm -m -both -f %s - 2>/dev/null | "
               "bcftools query -f '%%POS\\t%%REF\\t%%ALT\\n'" % (vcf, ref))
    text = subprocess.run(["bash", "-c", command], check=True, capture_output=True, text=True).stdout
    return {tuple(line.split("\t")) for line in text.splitlines()
            if len(line.split("\t")[1]) == 1 and len(line.split("\t")[2]) == 1}


def load(ref, calls, recal, germline, truth, known, seed):
    data = snp_calls(calls, truth, known)
    true_pos = true_positions(ref, calls, germline)
    rng = np.random.RandomState(seed)
    z, missing, outlier, mean, sd = prepared(data, rng)
    ours = recal_records(recal)
    run = {
        "data": data, "z": z, "missing": missing, "outlier": outlier, "mean": mean, "sd": sd, "rng": rng,
        "labels": np.array([c.pos in true_pos for c in data]),
        "training": np.array([c.truth for c in data]),
        "prior": np.array([c.prior for c in data]),
        "qual": np.array([c.qual for c in data]),
        "ours": np.array([ours[c.pos][0] for c in data]),
        "ours_negative": np.array([ours[c.pos][1] for c in data]),
    }
    return run


def score_mode(ref, calls, recal, germline, truth, known, seed, applied):
    run = load(ref, calls, recal, germline, truth, known, seed)
    imputed, marginal = reference_scores(run["data"], run["z"], run["missing"], run["outlier"], run["rng"],
                                         (seed, seed + 1))[:2]
    labels = run["labels"]
    print("seed %d: %d SNP calls, %d false; AUC VQSLOD %.4f sklearn %.4f sklearn-marginal %.4f QUAL %.4f" %
          (seed, len(labels), int((~labels).sum()), auc(labels, run["ours"]), auc(labels, imputed),
           auc(labels, marginal), auc(labels, run["qual"])))
    truth_snps = passing_snps(ref, germline)
    before = None
    for name, vcf in [("before", calls)] + applied:
        called = passing_snps(ref, vcf)
        hits = len(called & truth_snps)
        line = "  %-8s SNP precision %.4f recall %.4f (%d calls)" % (
            name, hits / max(1, len(called)), hits / max(1, len(truth_snps)), len(called))
        if before:
            line += "; filtered: %d true, %d false" % (before[1] - hits, before[0] - len(called) - before[1] + hits)
        before = before or (len(called), hits)
        print(line)


# ---- the stages --------------------------------------------------------------

class Mixture:
    """A mixture read from the driver's model dump: log10 weights, means and
    covariances, in component order."""

    def __init__(self, weights, means, covariances):
        self.weights, self.means, self.covariances = np.array(weights), np.array(means), np.array(covariances)

    def without(self, k):
        """The same mixture with annotation k integrated out."""
        keep = [j for j in range(self.means.shape[1]) if j != k]
        return Mixture(self.weights, self.means[:, keep], self.covariances[:, keep][:, :, keep]), keep

    def log10_likelihood(self, z):
        terms = []
        for w, mu, sigma in zip(self.weights, self.means, self.covariances):
            sign, logdet = np.linalg.slogdet(sigma)
            diff = z - mu
            maha = np.einsum("ij,ij->i", diff @ np.linalg.pinv(sigma), diff)
            ln = -0.5 * (len(mu) * math.log(2 * math.pi) + logdet + maha)
            terms.append(ln / LN10 + w)
        return logsumexp(np.array(terms) * LN10, axis=0) / LN10


def parse_log(path):
    """The normalisation lines and the two models after EM of a --debug 1 run."""
    text = open(path).read()
    norm = {m.group(1): (float(m.group(2)), float(m.group(3)))
            for m in re.finditer(r"^an\[\d+\] (\S+): mean = (\S+) sigma = (\S+)$", text, re.M)}
    order = re.search(r"^reorder annotations by order of (.*)$", text, re.M).group(1).split()
    order = [item.split("(")[0] for item in order]
    models = []
    for block in text.split("Model after EM\n")[1:]:
        weights, means, covariances = [], [], []
        lines = block.split("\n")
        i = 0
        while i < len(lines):
            m = re.match(r"^    mixtureWeightLog10 = (\S+)$", lines[i])
            if not m:
                if lines[i].startswith("Gaussians[") or lines[i].startswith("GaussianMixtureModel") or \
                        lines[i].startswith("    hp_a"):
                    i += 1
                    continue
                if weights:
                    break
                i += 1
                continue
            weights.append(float(m.group(1)))
            mu_line = lines[i + 2]
            means.append([float(v) for v in mu_line.split("[")[1].split("]")[0].split()])
            d = len(means[-1])
            rows = [lines[i + 3].split("=", 1)[1]] + [lines[i + 3 + r] for r in range(1, d)]
            covariances.append([[float(v) for v in row.split()] for row in rows])
            i += 3 + d
        models.append(Mixture(weights, means, covariances))
    return norm, order, models


def describe(title, weights, means, covariances):
    print("  %s (heaviest first): weight | mean | SD | log10 normaliser" % title)
    for g in np.argsort(-weights):
        sign, logdet = np.linalg.slogdet(covariances[g])
        norm = -0.5 * (len(means[g]) * math.log10(2 * math.pi) + logdet / LN10) if sign > 0 else float("nan")
        print("    %.4f | %s | %s | %.2f" % (weights[g], " ".join("%6.3f" % v for v in means[g]),
                                          " ".join("%.2g" % math.sqrt(max(v, 0)) for v in np.diag(covariances[g])),
                                          norm))


def split_line(name, rows, labels):
    parts = ["%s: n %d (true %d, false %d)" % (label, int(mask.sum()), int((mask & labels).sum()),
                                              int((mask & ~labels).sum())) for label, mask in rows]
    print("  %-12s %s" % (name, "; ".join(parts)))


def read_bench(path, n):
    """The models and per-call results of `varcal_bench stages`."""
    lines = open(path).read().split("\n")
    models, at = [], 0
    for _ in range(2):
        k, d = (int(v) for v in lines[at].split()[1:])
        rows = [[float(v) for v in line.split()] for line in lines[at + 1:at + 1 + k]]
        models.append(Mixture([r[0] for r in rows], [r[1:1 + d] for r in rows],
                              [np.array(r[1 + d:]).reshape(d, d) for r in rows]))
        at += 1 + k
    calls = np.array([[float(v) for v in line.split()] for line in lines[at:at + n]])
    return models, calls[:, 0], calls[:, 1] > 0, calls[:, 2]


def stages_mode(ref, calls, recal, log, germline, truth, known, seed):
    run = load(ref, calls, recal, germline, truth, known, seed)
    norm, order = parse_log(log)[:2]
    labels, training, outlier, prior = run["labels"], run["training"], run["outlier"], run["prior"]
    perm = [ANNOTATIONS.index(n) for n in order]
    z = run["z"][:, perm]
    missing = run["missing"][:, perm]
    complete = ~missing.any(axis=1)
    n = len(labels)
    print("%d SNP calls (%d false), %d training sites, %d outliers, %d with a missing value" %
          (n, int((~labels).sum()), int(training.sum()), int(outlier.sum()), int((~complete).sum())))
    print("missing share per annotation: " +
          " ".join("%s %.3f" % (name, missing[:, k].mean()) for k, name in enumerate(order)))
    print("1. normalisation, the driver's run | the same rules in numpy (training mean and SD)")
    for k, name in enumerate(ANNOTATIONS):
        print("  %-15s %10.4f %10.4f | %10.4f %10.4f" % (name, norm[name][0], norm[name][1], run["mean"][k],
                                                         run["sd"][k]))
    print("  the driver's order: " + " ".join(order) + "; the rest runs on the numpy matrix in that order")

    # Ours: the mixture of the driver on this very matrix (varcal_bench stages).
    matrix, result = calls + ".matrix", calls + ".stages"
    with open(matrix, "w") as f:
        f.write("%d %d\n" % z.shape)
        for i in range(n):
            f.write("%d %d %r %s %s\n" % (training[i], outlier[i], prior[i], " ".join(repr(v) for v in z[i]),
                                         " ".join(str(int(b)) for b in missing[i])))
    subprocess.run([os.environ["VARCAL_BENCH_PROGRAM"], "stages", matrix, result, str(seed), "6"], check=True)
    (ours_good, ours_bad), ours_positive, ours_negative, ours = read_bench(result, n)
    imputed, marginal, positive, good, bad = reference_scores(run["data"], z, missing, outlier, run["rng"],
                                                              (seed, seed + 1))
    print("2. positive model")
    describe("ours", 10 ** ours_good.weights, ours_good.means, ours_good.covariances)
    describe("sklearn", good.weights_, good.means_, good.covariances_)

    print("3. positive log10 likelihood")
    again = ours_good.log10_likelihood(z)
    diff = np.abs(again - ours_positive)[complete & np.isfinite(ours_positive)]
    print("  ours against its own model recomputed in numpy, complete calls: |difference| median %.3g, 99 %% %.3g, "
          "largest %.3g" % (np.median(diff), np.percentile(diff, 99), diff.max()))
    for name, v in (("ours", ours_positive), ("sklearn", positive)):
        finite = np.isfinite(v)
        print("  %-8s quantiles 1/10/50/90 %% %s; -inf: %d; below -5: true %d, false %d; AUC %.4f" %
              (name, " ".join("%.2f" % q for q in np.percentile(v[finite], [1, 10, 50, 90])), int((~finite).sum()),
               int(((v < -5) & finite & labels).sum()), int(((v < -5) & finite & ~labels).sum()), auc(labels, v)))

    print("4. negative training set")
    reference_negative = ~outlier & (positive < -5)
    rows = [("ours", ours_negative), ("sklearn", reference_negative), ("both", ours_negative & reference_negative)]
    split_line("all", rows, labels)
    split_line("complete", [(name, m & complete) for name, m in rows], labels)
    split_line("with missing", [(name, m & ~complete) for name, m in rows], labels)

    print("5. negative model")
    describe("ours", 10 ** ours_bad.weights, ours_bad.means, ours_bad.covariances)
    describe("sklearn", bad.weights_, bad.means_, bad.covariances_)

    print("6. VQSLOD")
    for name, mask in (("all", np.ones(n, bool)), ("complete", complete), ("with missing", ~complete)):
        if mask.sum() and len(set(labels[mask])) == 2:
            print("  AUC %-12s the driver %.4f, ours on this matrix %.4f, sklearn %.4f, sklearn marginalised %.4f, "
                  "QUAL %.4f" % (name, auc(labels[mask], run["ours"][mask]), auc(labels[mask], ours[mask]),
                                 auc(labels[mask], imputed[mask]), auc(labels[mask], marginal[mask]),
                                 auc(labels[mask], run["qual"][mask])))

    # The annotation whose variance collapses in a heavy component of ours.
    heavy = 10 ** ours_good.weights > 1e-3
    narrowest = np.array([np.diag(c) for c in ours_good.covariances])[heavy].min(axis=0)
    collapsed = int(np.argmin(narrowest))
    reduced, keep = ours_good.without(collapsed)
    ours_without = reduced.log10_likelihood(z[:, keep])
    print("7. each false call: POS, positive log10 likelihood ours | sklearn | ours with %s (smallest variance "
          "%.2g) integrated out, in the negative set ours | sklearn, VQSLOD rank among all calls (0 lowest, "
          "1 highest) ours | sklearn | QUAL, and what keeps it out of our negative set" %
          (order[collapsed], narrowest[collapsed]))
    rank = lambda v: np.argsort(np.argsort(np.nan_to_num(v, posinf=1e300, neginf=-1e300))) / (n - 1)  # noqa: E731
    ours_rank, ref_rank, qual_rank = rank(ours), rank(imputed), rank(run["qual"])
    reasons = {}
    for i in np.where(~labels)[0]:
        reason = ("in it" if ours_negative[i] else "outlier" if outlier[i] else
                  "-inf" if not np.isfinite(ours_positive[i]) else "at or above -5")
        reasons[reason] = reasons.get(reason, 0) + 1
        print("  %9d %9.2f | %9.2f | %9.2f  %d | %d  %.3f | %.3f | %.3f  %s%s" %
              (run["data"][i].pos, ours_positive[i], positive[i], ours_without[i], ours_negative[i],
               reference_negative[i],
               ours_rank[i], ref_rank[i], qual_rank[i], reason, " (missing value)" if not complete[i] else ""))
    print("  false calls: " + ", ".join("%s %d" % kv for kv in sorted(reasons.items())) +
          "; below -5 with %s integrated out: %d (true calls %d)" %
          (order[collapsed], int(((ours_without < -5) & ~labels & ~outlier).sum()),
           int(((ours_without < -5) & labels & ~outlier).sum())))


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else ""
    if mode == "score" and len(sys.argv) >= 9:
        applied = [tuple(a.split("=", 1)) for a in sys.argv[9:]]
        score_mode(*sys.argv[2:8], int(sys.argv[8]), applied)
    elif mode == "stages" and len(sys.argv) == 10:
        stages_mode(*sys.argv[2:9], int(sys.argv[9]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
