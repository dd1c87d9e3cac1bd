#!/usr/bin/python3
"""The VarCal driver run of the bench: a seeded call set and sklearn's two
fits on the same matrix.

  varcal_run.py make OUTDIR ROWS
      OUTDIR/ref.fa (+ .fai), calls.vcf.gz (ROWS SNP records, six annotations
      from two labelled classes, 10 % of the values missing), truth.vcf.gz (a
      seeded half of the true class) and labels.npy.
  varcal_run.py oracle OUTDIR RECAL POSITIVE_ITERS NEGATIVE_ITERS
      normalises the matrix as VarCal does (training mean and SD, missing
      values 0.1 N(0,1), outliers beyond 10 SD), fits the tests' variational
      mixture with 8 and 2 components for the given iteration counts (tol 0) and
      prints "oracle_seconds S", "auc_ours A" and "auc_oracle A".
"""
import math
import os
import subprocess
import sys
import time

import numpy as np

# The mixture with the recalibration's priors, as the tests' oracle builds it.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "variant", "test", "algo",
                                "vqsr", "mixture"))
from mixture_oracle import bayesian_mixture  # noqa: E402

ANNOTATIONS = ["QD", "MQ", "FS", "SOR", "ReadPosRankSum", "MQRankSum"]
SPACING = 10
TRUE_MEAN = np.array([20.0, 59.0, 2.0, 0.8, 0.0, 0.0])
FALSE_MEAN = np.array([8.0, 50.0, 12.0, 2.5, -1.5, -2.0])
SCALE = np.array([5.0, 2.0, 2.0, 0.4, 1.0, 1.0])


def make(outdir, rows):
    rng = np.random.RandomState(47382911)
    length = rows * SPACING + 1000
    with open(os.path.join(outdir, "ref.fa"), "w") as f:
        f.write(">chr1\n")
        line = "ACGT" * 15
        for _ in range(length // 60):
            f.write(line + "\n")
        f.write(line[:length % 60] + "\n")
    subprocess.run(["samtools", "faidx", os.path.join(outdir, "ref.fa")], check=True)
    labels = rng.random_sample(rows) < 0.8
    values = np.where(labels[:, None], TRUE_MEAN, FALSE_MEAN) + rng.normal(size=(rows, 6)) * SCALE
    missing = rng.random_sample((rows, 6)) < 0.1
    truth = labels & (rng.random_sample(rows) < 0.5)
    np.save(os.path.join(outdir, "labels.npy"), labels)
    header = "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=%d>\n" % length
    header += "".join('##INFO=<ID=%s,Number=1,Type=Float,Description="%s">\n' % (a, a) for a in ANNOTATIONS)
    header += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
    bases = "ACGT"
    with open(os.path.join(outdir, "calls.vcf"), "w") as calls, open(os.path.join(outdir, "truth.vcf"), "w") as t:
        calls.write(header)
        t.write(header)
        for i in range(rows):
            pos = 1 + i * SPACING
            ref = bases[(pos - 1) % 4]
            alt = bases[((pos - 1) % 4 + 1 + i % 3) % 4]
            info = ";".join("%s=%.3f" % (a, values[i, k]) for k, a in enumerate(ANNOTATIONS) if not missing[i, k])
            calls.write("chr1\t%d\t.\t%s\t%s\t50\tPASS\t%s\n" % (pos, ref, alt, info))
            if truth[i]:
                t.write("chr1\t%d\t.\t%s\t%s\t.\tPASS\t.\n" % (pos, ref, alt))
    for name in ("calls.vcf", "truth.vcf"):
        path = os.path.join(outdir, name)
        subprocess.run(["bgzip", "-f", "-@", "2", path], check=True)
        subprocess.run(["tabix", "-f", path + ".gz"], check=True)


def oracle(outdir, recal, positive_iters, negative_iters):
    from sklearn.metrics import roc_auc_score
    labels = np.load(os.path.join(outdir, "labels.npy"))
    rows = len(labels)
    x = np.full((rows, 6), np.nan)
    training = np.zeros(rows, dtype=bool)
    truth_pos = set()
    with subprocess.Popen(["bgzip", "-dc", os.path.join(outdir, "truth.vcf.gz")], stdout=subprocess.PIPE,
                          text=True) as p:
        for line in p.stdout:
            if line[0] != "#":
                truth_pos.add(int(line.split("\t", 2)[1]))
    with subprocess.Popen(["bgzip", "-dc", os.path.join(outdir, "calls.vcf.gz")], stdout=subprocess.PIPE,
                          text=True) as p:
        for line in p.stdout:
            if line[0] == "#":
                continue
            f = line.rstrip("\n").split("\t")
            i = (int(f[1]) - 1) // SPACING
            training[i] = int(f[1]) in truth_pos
            for kv in f[7].split(";"):
                if "=" not in kv:  # "." when every value of the record is missing
                    continue
                key, value = kv.split("=")
                x[i, ANNOTATIONS.index(key)] = float(value)
    ours = np.zeros(rows)
    with subprocess.Popen(["bgzip", "-dc", recal], stdout=subprocess.PIPE, text=True) as p:
        for line in p.stdout:
            if line[0] == "#":
                continue
            f = line.split("\t")
            info = dict(kv.split("=") for kv in f[7].rstrip("\n").split(";") if "=" in kv)
            ours[(int(f[1]) - 1) // SPACING] = float(info["VQSLOD"])
    rng = np.random.RandomState(5)
    start = time.monotonic()
    mean = np.nanmean(x[training], axis=0)
    sd = np.nanstd(x[training], axis=0)
    z = (x - mean) / sd
    missing = np.isnan(z)
    z[missing] = 0.1 * rng.normal(size=missing.sum())
    outlier = (np.abs(z) > 10).any(axis=1)

    good = bayesian_mixture(8, 92, 6, max(1, positive_iters), tol=0.0).fit(z[training & ~outlier])
    positive = good.score_samples(z) / math.log(10)
    prior = np.where(training, math.log10(1 - 10 ** -1.5) - math.log10(10 ** -1.5),
                     math.log10(1 - 10 ** -0.2) - math.log10(10 ** -0.2))
    bad = bayesian_mixture(2, 92, 6, max(1, negative_iters), tol=0.0).fit(z[~outlier & (positive < -5)])
    score = positive + prior - bad.score_samples(z) / math.log(10)
    seconds = time.monotonic() - start
    print("oracle_seconds %.2f" % seconds)
    finite = lambda v: np.nan_to_num(v, posinf=1e300, neginf=-1e300)  # noqa: E731
    print("auc_ours %.4f" % roc_auc_score(labels, finite(ours)))
    print("auc_oracle %.4f" % roc_auc_score(labels, finite(score)))


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "make":
        make(sys.argv[2], int(sys.argv[3]))
    elif len(sys.argv) == 6 and sys.argv[1] == "oracle":
        oracle(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
