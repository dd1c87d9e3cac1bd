#!/usr/bin/python3
"""Tree-model training: ours (gbdt_train) against xgboost and scikit-learn.

  train_compare.py GBDT_TRAIN MAKE_MATRIX WORKDIR [ROWS [ITERATIONS [THREADS]]]

make_matrix.py writes ROWS SNP-shaped training rows (default 1,000,000) and a
quarter as many validation rows. Each trainer runs ITERATIONS iterations
(default 500) of a four-class model in a process of its own:
  ours: 21 leaves, learning rate 0.05, feature fraction 0.6, bagging 0.8
        every 5, min_child_weight 10, alpha 0.5, lambda 0.07, THREADS threads;
  xgboost: multi:softprob, hist, lossguide, max_leaves 21, max_depth 0, eta
        0.05, subsample 0.8, colsample_bytree 0.6, min_child_weight 10,
        alpha 0.5, lambda 0.07, the categorical columns as type 'c', nthread
        THREADS, +-inf as +-3e38 (it refuses infinities);
  scikit-learn: HistGradientBoostingClassifier, learning rate 0.05, 21 leaf
        nodes, 20 rows per leaf, L2 0.07, the categorical mask, no early
        stopping, +-inf as +-1e300.
Printed per trainer: wall seconds per phase (load, binning or DMatrix,
boosting), seconds per iteration, peak RSS, and the validation AUC of class
0 against the rest and multi_logloss, both weighted. The machine may be
shared: ratios are indicative.
"""
import json
import os
import resource
import subprocess
import sys
import time

import numpy as np


def read_rows(path):
    data = np.loadtxt(path, delimiter=",", dtype=np.float64)
    return data[:, 0].astype(int), data[:, 1:]


def quality(labels, weights, proba):
    from sklearn.metrics import log_loss, roc_auc_score
    auc = roc_auc_score(labels == 0, proba[:, 0], sample_weight=weights)
    loss = log_loss(labels, np.clip(proba, 1e-15, 1.0), sample_weight=weights, labels=[0, 1, 2, 3])
    return auc, loss


def peer(kind, base, cats, iterations, threads, out):
    """One peer trainer in this process; phases and probabilities to `out`."""
    t = time.time()
    y, x = read_rows(base + ".train")
    w = np.loadtxt(base + ".train.weight")
    vy, vx = read_rows(base + ".valid")
    phases = {"load": time.time() - t}
    mask = np.zeros(x.shape[1], dtype=bool)
    mask[[int(c) for c in cats.split(",")]] = True
    if kind == "xgboost":
        import xgboost as xgb
        types = ["c" if m else "q" for m in mask]
        # xgboost refuses infinities and keeps 32-bit floats.
        x, vx = np.clip(x, -3e38, 3e38), np.clip(vx, -3e38, 3e38)
        t = time.time()
        train = xgb.DMatrix(x, label=y, weight=w, feature_types=types, enable_categorical=True, nthread=threads)
        valid = xgb.DMatrix(vx, feature_types=types, enable_categorical=True, nthread=threads)
        phases["DMatrix"] = time.time() - t
        params = {"objective": "multi:softprob", "num_class": 4, "tree_method": "hist", "grow_policy": "lossguide",
                  "max_leaves": 21, "max_depth": 0, "eta": 0.05, "subsample": 0.8, "colsample_bytree": 0.6,
                  "min_child_weight": 10, "alpha": 0.5, "lambda": 0.07, "nthread": threads, "seed": 2019}
        t = time.time()
        booster = xgb.train(params, train, num_boost_round=iterations)
        phases["boosting"] = time.time() - t
        proba = booster.predict(valid)
    else:
        from sklearn.ensemble import HistGradientBoostingClassifier
        model = HistGradientBoostingClassifier(
            learning_rate=0.05, max_iter=iterations, max_leaf_nodes=21, min_samples_leaf=20,
            l2_regularization=0.07, categorical_features=mask, early_stopping=False, random_state=0)
        t = time.time()
        model.fit(np.clip(x, -1e300, 1e300), y, sample_weight=w)
        phases["binning+boosting"] = time.time() - t
        proba = model.predict_proba(np.clip(vx, -1e300, 1e300))
    np.save(out + ".npy", proba)
    with open(out + ".json", "w") as f:
        json.dump(phases, f)


def run_child(command, env=None):
    """Runs `command`; returns its standard error and its peak RSS in MiB."""
    proc = subprocess.Popen(command, stderr=subprocess.PIPE, text=True, env=env)
    err = proc.stderr.read()
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit("%s failed:\n%s" % (command[0], err))
    return err, usage.ru_maxrss / 1024.0


def ours(tool, base, cats, iterations, threads, work):
    params = ("objective=multiclass num_class=4 metric=multi_logloss,multi_error learning_rate=0.05 num_leaves=21 "
              "feature_fraction=0.6 bagging_freq=5 bagging_fraction=0.8 min_data_in_leaf=20 max_depth=-1 "
              "min_child_weight=10 min_split_gain=0 reg_alpha=0.5 reg_lambda=0.07 seed=2019 "
              "categorical_feature=%s subsample_for_bin=300000 num_threads=%d" % (cats, threads))
    scores = os.path.join(work, "ours.scores")
    err, rss = run_child([tool, "-e", str(iterations), "-s", scores, base + ".train", base + ".train.weight",
                          base + ".valid", base + ".valid.weight", params, str(iterations),
                          os.path.join(work, "ours.model")])
    phases = {}
    for line in err.splitlines():
        if line.startswith("training set read and binned:"):
            parts = line.replace(";", ":").split(":")
            phases["load+binning"] = float(parts[1].split()[0])
            phases["valid load+binning"] = float(parts[3].split()[0])
        elif line.startswith("boosting:"):
            phases["boosting"] = float(line.split(",")[1].split()[0])
    raw = np.loadtxt(scores, delimiter=",")
    e = np.exp(raw - raw.max(axis=1, keepdims=True))
    return phases, rss, e / e.sum(axis=1, keepdims=True)


def main(argv):
    if len(argv) >= 6 and argv[0] == "--peer":
        peer(argv[1], argv[2], argv[3], int(argv[4]), int(argv[5]), argv[6])
        return 0
    if len(argv) < 3:
        sys.exit(__doc__)
    tool, make_matrix, work = argv[0], argv[1], argv[2]
    rows = argv[3] if len(argv) > 3 else "1000000"
    iterations = int(argv[4]) if len(argv) > 4 else 500
    threads = int(argv[5]) if len(argv) > 5 else 8
    base = os.path.join(work, "m")
    cats = subprocess.run(["/usr/bin/python3", make_matrix, "--seed", "11", "--rows", rows, base],
                          check=True, capture_output=True, text=True).stdout.strip()
    base += ".SNP"
    vy, _ = read_rows(base + ".valid")
    vw = np.loadtxt(base + ".valid.weight")
    results = [("ours",) + ours(tool, base, cats, iterations, threads, work)]
    env = dict(os.environ, OMP_NUM_THREADS=str(threads))
    for kind in ("xgboost", "scikit-learn"):
        out = os.path.join(work, kind)
        _, rss = run_child(["/usr/bin/python3", os.path.abspath(__file__), "--peer", kind, base, cats,
                            str(iterations), str(threads), out], env)
        with open(out + ".json") as f:
            phases = json.load(f)
        results.append((kind, phases, rss, np.load(out + ".npy")))
    print("%d training rows, %d iterations, %d threads" % (int(rows), iterations, threads))
    for name, phases, rss, proba in results:
        auc, loss = quality(vy, vw, proba)
        fit = sum(v for k, v in phases.items() if "load" not in k)
        text = ", ".join("%s %.2f s" % kv for kv in phases.items())
        print("%-13s %s; %.4f s per iteration; peak RSS %.0f MiB; AUC %.5f; multi_logloss %.5f" %
              (name, text, fit / iterations, rss, auc, loss))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
