#!/usr/bin/python3
"""The variant-model training sequence against xgboost with early stopping.

  sequence_compare.py VMODEL_TRAIN MAKE_MATRIX WORKDIR [ROWS [THREADS [TREES [ROUND]]]]

make_matrix.py writes ROWS training rows (default 1,000,000) and a quarter
as many validation and test rows for SNP and for INDEL, once per WORKDIR and
ROWS (WORKDIR/seq-ROWS.*). Both trainers train
the SNP model, then the INDEL model, each in a process of its own:
  ours: vmodel_train (hyper-parameter file, checks, trainModels, saving) with
        the built-in tables: TREES (default 10000) iterations at most, early
        stopping after ROUND (default 1000) on the validation set, THREADS
        pool threads (default 8); TREES and ROUND go through the
        hyper-parameter file only when they differ from the defaults;
  xgboost: the same parameters as train_compare.py, the INDEL model with
        max_depth 7, min_child_weight 1, alpha 1.3 and lambda 3, the weighted
        validation set as its evaluation set with eval_metric merror then
        mlogloss (it stops on the last), early_stopping_rounds ROUND,
        nthread THREADS.
Printed per type and trainer: iterations to the best one (the iterations
kept), wall seconds (ours: the whole sequence, reading and binning the text
files included; xgboost: DMatrix and training, its text parsing shown
apart), and the validation multi_logloss and multi_error (weighted) of the
kept model; then the totals and the ratio. Ours stops when the first of
multi_logloss and multi_error goes ROUND iterations without a strictly
better value; xgboost watches its last metric only, so with a small ROUND
on noisy labels ours stops sooner. The machine may be shared: ratios are
indicative. With SEQUENCE_TOGETHER=1 in the environment both trainers run
at the same time, each with THREADS threads: on a loaded machine both then
get the same share of it for the same hours; on an idle one each slows the
other. xgboost's OpenMP threads wait at each barrier by spinning: on a
loaded machine nearly all of its time goes there, unless OMP_WAIT_POLICY is
PASSIVE in the environment.
"""
import json
import os
import subprocess
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from train_compare import read_rows  # noqa: E402

TYPES = ("SNP", "INDEL")
BASE_PARAMS = {"objective": "multi:softprob", "num_class": 4, "tree_method": "hist", "grow_policy": "lossguide",
               "max_leaves": 21, "max_depth": 0, "eta": 0.05, "subsample": 0.8, "colsample_bytree": 0.6,
               "min_child_weight": 10, "alpha": 0.5, "lambda": 0.07, "seed": 2019,
               "eval_metric": ["merror", "mlogloss"]}
INDEL_PARAMS = {"max_depth": 7, "min_child_weight": 1, "alpha": 1.3, "lambda": 3}


def metrics(base, proba):
    """Weighted multi_logloss and multi_error of `proba` on BASE.valid."""
    labels, _ = read_rows(base + ".valid")
    w = np.loadtxt(base + ".valid.weight")
    p = np.clip(proba[np.arange(len(labels)), labels], 1e-15, None)
    loss = float(np.sum(-w * np.log(p)) / np.sum(w))
    error = float(np.sum(w * (np.argmax(proba, axis=1) != labels)) / np.sum(w))
    return loss, error


def peer(base, cats, threads, trees, stopping, out):
    """xgboost on both types in this process; results to `out`."""
    import xgboost as xgb

    class Progress(xgb.callback.TrainingCallback):
        """A line to stderr every 500 iterations, so a run cut short still
        shows how far it got and when."""

        def __init__(self, kind, start):
            super().__init__()
            self.kind, self.start = kind, start

        def after_iteration(self, model, epoch, evals_log):
            if (epoch + 1) % 500 == 0:
                loss = evals_log["valid"]["mlogloss"]
                print("xgboost %s: iteration %d at %.0f s, best mlogloss %.6f at %d" %
                      (self.kind, epoch + 1, time.time() - self.start, min(loss), int(np.argmin(loss)) + 1),
                      file=sys.stderr, flush=True)
            return False
    results = {}
    for kind in TYPES:
        b = "%s.%s" % (base, kind)
        t = time.time()
        y, x = read_rows(b + ".train")
        w = np.loadtxt(b + ".train.weight")
        vy, vx = read_rows(b + ".valid")
        vw = np.loadtxt(b + ".valid.weight")
        parse = time.time() - t
        mask = np.zeros(x.shape[1], dtype=bool)
        mask[[int(c) for c in cats.split(",")]] = True
        types = ["c" if m else "q" for m in mask]
        # xgboost refuses infinities.
        x, vx = np.clip(x, -3e38, 3e38), np.clip(vx, -3e38, 3e38)
        t = time.time()
        train = xgb.DMatrix(x, label=y, weight=w, feature_types=types, enable_categorical=True, nthread=threads)
        valid = xgb.DMatrix(vx, label=vy, weight=vw, feature_types=types, enable_categorical=True, nthread=threads)
        params = dict(BASE_PARAMS, nthread=threads, **(INDEL_PARAMS if kind == "INDEL" else {}))
        booster = xgb.train(params, train, num_boost_round=trees, evals=[(valid, "valid")],
                            early_stopping_rounds=stopping, verbose_eval=False,
                            callbacks=[Progress(kind, t)])
        seconds = time.time() - t
        best = booster.best_iteration + 1
        np.save("%s.%s.npy" % (out, kind), booster.predict(valid, iteration_range=(0, best)))
        results[kind] = {"iterations": best, "seconds": seconds, "parse": parse}
        print("xgboost %s: %d iterations to the best, %.2f s" % (kind, best, seconds), file=sys.stderr, flush=True)
    with open(out + ".json", "w") as f:
        json.dump(results, f)


def ours(tool, base, cats, threads, trees, stopping, work):
    hp = {}
    if trees != 10000:
        hp["num_trees"] = trees
    if stopping != 1000:
        hp["early_stopping_round"] = stopping
    hp_path = os.path.join(work, "hp.json")
    with open(hp_path, "w") as f:
        json.dump(hp, f)
    model = os.path.join(work, "ours.model")
    proc = subprocess.run([tool, "-t", str(threads), "-c", cats, hp_path, base, model], capture_output=True,
                          text=True)
    if proc.returncode != 0:
        sys.exit("vmodel_train failed:\n" + proc.stderr)
    words = dict(line.split(" ", 1) for line in proc.stdout.splitlines())
    results = {}
    for kind in TYPES:
        proba = np.loadtxt("%s.%s.proba" % (model, kind), delimiter=",")
        results[kind] = {"iterations": int(words[kind].split()[1]), "proba": proba}
    return results, float(words["seconds"])


def main(argv):
    if len(argv) >= 7 and argv[0] == "--peer":
        peer(argv[1], argv[2], int(argv[3]), int(argv[4]), int(argv[5]), argv[6])
        return 0
    if len(argv) < 3:
        sys.exit(__doc__)
    tool, make_matrix, work = argv[0], argv[1], argv[2]
    rows = int(argv[3]) if len(argv) > 3 else 1000000
    threads = int(argv[4]) if len(argv) > 4 else 8
    trees = int(argv[5]) if len(argv) > 5 else 10000
    stopping = int(argv[6]) if len(argv) > 6 else 1000
    together = os.environ.get("SEQUENCE_TOGETHER") == "1"
    base = os.path.join(work, "seq-%d" % rows)
    # The matrices of an earlier run in the same WORKDIR are kept: the
    # categorical list is written last, once both types are complete.
    cats_path = base + ".categorical"
    if os.path.exists(cats_path):
        with open(cats_path) as f:
            cats = f.read().strip()
    else:
        cats = ""
        for kind in TYPES:
            cats = subprocess.run(["/usr/bin/python3", make_matrix, "--seed", "11", "--rows", str(rows), "--kind",
                                   kind, base], check=True, capture_output=True, text=True).stdout.strip()
        with open(cats_path, "w") as f:
            f.write(cats + "\n")
    print("matrices ready; ours runs", file=sys.stderr, flush=True)
    out = os.path.join(work, "xgboost-seq")
    env = dict(os.environ, OMP_NUM_THREADS=str(threads))
    command = ["/usr/bin/python3", os.path.abspath(__file__), "--peer", base, cats, str(threads), str(trees),
               str(stopping), out]
    if together:
        proc = subprocess.Popen(command, env=env)
    try:
        ours_results, ours_seconds = ours(tool, base, cats, threads, trees, stopping, work)
    except BaseException:
        if together:
            proc.kill()
        raise
    print("ours %.2f s" % ours_seconds, file=sys.stderr, flush=True)
    if together:
        if proc.wait() != 0:
            sys.exit("xgboost failed")
    else:
        # Its progress lines go straight to standard error.
        if subprocess.run(command, env=env).returncode != 0:
            sys.exit("xgboost failed")
    with open(out + ".json") as f:
        peer_results = json.load(f)
    print("training sequence: %d training rows per type, at most %d iterations, early stopping after %d, %d threads%s"
          % (rows, trees, stopping, threads, "; both trainers at the same time" if together else ""))
    print("%-6s %-8s %10s %10s %14s %12s" % ("type", "trainer", "to best", "seconds", "multi_logloss",
                                             "multi_error"))
    xgb_seconds = 0.0
    for kind in TYPES:
        b = "%s.%s" % (base, kind)
        loss, error = metrics(b, ours_results[kind]["proba"])
        print("%-6s %-8s %10d %10s %14.5f %12.5f" % (kind, "ours", ours_results[kind]["iterations"], "-", loss,
                                                     error))
        p = peer_results[kind]
        loss, error = metrics(b, np.load("%s.%s.npy" % (out, kind)))
        print("%-6s %-8s %10d %10.2f %14.5f %12.5f   (text parsing %.2f s apart)" %
              (kind, "xgboost", p["iterations"], p["seconds"], loss, error, p["parse"]))
        xgb_seconds += p["seconds"]
    print("total seconds: ours %.2f (whole sequence), xgboost %.2f (DMatrix and training); ours / xgboost %.2f"
          % (ours_seconds, xgb_seconds, ours_seconds / xgb_seconds))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
