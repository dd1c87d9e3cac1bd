#!/usr/bin/python3
"""Tree-model prediction speed: GbdtModel (gbdt_bench) against xgboost's
inplace_predict on the same trees.

  compare.py GBDT_BENCH WORKDIR [COPIES ...]

xgboost trains 100 rounds of a four-class model (400 trees of 21 leaves,
lossguide) on seeded data. For each number of copies (default 1 10 100:
400, 4,000 and 40,000 trees) the trees are repeated that many times in
xgboost's own model and in our text form, which has the same splits (x < c
becomes x <= the double below c, the missing side becomes the NaN default
side), so training stays short; then both predict the same 10,000 rows at
1 and 8 threads. Node visits per row come from xgboost's leaf indexes and
the leaf depths, and are the same for both.
"""
import json
import math
import os
import subprocess
import sys
import time

import numpy as np
import xgboost as xgb

CLASSES = 4
FEATURES = 40
LEAVES = 21
ROWS = 10000


def data(seed, rows):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(rows, FEATURES))
    x[rng.random(size=x.shape) < 0.05] = np.nan
    signal = np.nan_to_num(x[:, 0]) + np.sin(np.nan_to_num(x[:, 1]) * 2) + np.nan_to_num(x[:, 2]) * np.nan_to_num(x[:, 3])
    y = np.clip(np.floor(signal + rng.normal(size=rows)) + 2, 0, CLASSES - 1).astype(int)
    return x, y


ROUNDS = 100


def to_text(booster, copies):
    """The booster's trees in our model text form, and each tree's leaf depths."""
    dumps = [json.loads(d) for d in booster.get_dump(dump_format="json")]
    blocks, depths = [], []
    for index, root in enumerate(dumps * copies):
        feature, threshold, decision, left, right, values = [], [], [], [], [], []
        leaf_depth = {}

        def visit(node, depth):
            if "leaf" in node:
                leaf = len(values)
                values.append(node["leaf"])
                leaf_depth[node["nodeid"]] = depth
                return ~leaf
            me = len(feature)
            feature.append(int(node["split"][1:]))
            threshold.append(math.nextafter(float(node["split_condition"]), -math.inf))
            children = {c["nodeid"]: c for c in node["children"]}
            decision.append(8 | (2 if node["missing"] == node["yes"] else 0))
            left.append(0)
            right.append(0)
            left[me] = visit(children[node["yes"]], depth + 1)
            right[me] = visit(children[node["no"]], depth + 1)
            return me

        visit(root, 0)
        depths.append(leaf_depth)
        n = len(values)
        fmt = lambda xs: " ".join(repr(float(v)) for v in xs)
        blocks.append("Tree=%d\nnum_leaves=%d\nnum_cat=0\nsplit_feature=%s\nthreshold=%s\ndecision_type=%s\n"
                      "left_child=%s\nright_child=%s\nleaf_value=%s\nis_linear=0\nshrinkage=1\n\n\n" % (
                          index, n, " ".join(map(str, feature)), fmt(threshold), " ".join(map(str, decision)),
                          " ".join(map(str, left)), " ".join(map(str, right)), fmt(values)))
    head = ("tree\nversion=v3\nnum_class=%d\nnum_tree_per_iteration=%d\nlabel_index=0\nmax_feature_idx=%d\n"
            "objective=multiclass num_class:%d\nfeature_names=%s\nfeature_infos=%s\n\n" % (
                CLASSES, CLASSES, FEATURES - 1, CLASSES, " ".join("Column_%d" % f for f in range(FEATURES)),
                " ".join(["none"] * FEATURES)))
    return head + "".join(blocks) + "end of trees\n\nparameters:\nend of parameters\n", depths


def repeated(booster, copies):
    """xgboost's model with its trees repeated `copies` times."""
    m = json.loads(booster.save_raw("json"))
    model = m["learner"]["gradient_booster"]["model"]
    trees = []
    for _ in range(copies):
        for t in model["trees"]:
            t = dict(t)
            t["id"] = len(trees)
            trees.append(t)
    model["trees"] = trees
    model["tree_info"] = model["tree_info"] * copies
    model["gbtree_model_param"]["num_trees"] = str(len(trees))
    m["learner"]["attributes"] = {}
    out = xgb.Booster()
    out.load_model(bytearray(json.dumps(m).encode()))
    return out


def best_time(call, repeats=3):
    best = math.inf
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    bench, work = argv[0], argv[1]
    copies_list = [int(r) for r in argv[2:]] or [1, 10, 100]
    os.makedirs(work, exist_ok=True)
    x_train, y_train = data(1, 5000)
    x, _ = data(2, ROWS)
    matrix = os.path.join(work, "matrix.bin")
    x.astype("<f8").tofile(matrix)
    print("%8s %7s %7s %14s %14s %14s %14s" % ("trees", "leaves", "threads", "ours rows/s", "ours visits/s",
                                              "xgb rows/s", "xgb visits/s"))
    params = {"objective": "multi:softprob", "num_class": CLASSES, "tree_method": "hist", "max_bin": 64,
              "grow_policy": "lossguide", "max_leaves": LEAVES, "max_depth": 0, "eta": 0.1,
              "min_child_weight": 0, "lambda": 1, "nthread": 2, "seed": 1}
    trained = xgb.train(params, xgb.DMatrix(x_train, label=y_train), num_boost_round=ROUNDS)
    leaves = trained.predict(xgb.DMatrix(x), pred_leaf=True).astype(int).reshape(ROWS, -1)
    _, depths = to_text(trained, 1)
    visits_once = sum(int(np.sum(np.vectorize(depths[t].get)(leaves[:, t]))) for t in range(leaves.shape[1]))
    mean_leaves = sum(len(d) for d in depths) / len(depths)
    for copies in copies_list:
        booster = repeated(trained, copies)
        text, _ = to_text(trained, copies)
        model = os.path.join(work, "model_%d.txt" % copies)
        with open(model, "w") as f:
            f.write(text)
        visits = visits_once * copies
        for threads in (1, 8):
            booster.set_param({"nthread": threads})
            xgb_seconds = best_time(lambda: booster.inplace_predict(x, predict_type="margin"))
            out = subprocess.run([bench, model, matrix, str(threads)], check=True, capture_output=True,
                                 text=True).stdout.split()
            ours = float(out[out.index("seconds") + 1])
            print("%8d %7.1f %7d %14.0f %14.4g %14.0f %14.4g" % (
                len(depths) * copies, mean_leaves, threads, ROWS / ours, visits / ours, ROWS / xgb_seconds,
                visits / xgb_seconds))
        sys.stdout.flush()


if __name__ == "__main__":
    main(sys.argv[1:])
