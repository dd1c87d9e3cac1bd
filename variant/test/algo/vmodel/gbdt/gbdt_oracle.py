#!/usr/bin/python3
"""Reader and predictor of gradient-boosted tree model texts, written apart
from the C++ library as the reference its predictions are checked against,
and a seeded generator of model texts and matrices to check it on.

  gbdt_oracle.py score MODEL MATRIX RAW [PROBA]
      MATRIX: rows of max_feature_idx + 1 little-endian doubles. Writes the raw
      scores (rows x trees per iteration doubles) to RAW and, for a multiclass
      model, the softmax probabilities to PROBA.
  gbdt_oracle.py predict DIR
      score for every DIR/model_N.txt the first max_feature_idx + 1 columns of
      DIR/matrix.bin (rows of MAX_FEATURES doubles) into DIR/raw_N.bin and
      DIR/proba_N.bin.
  gbdt_oracle.py generate [--seed S] [--count N] [--rows R] DIR
      N model texts DIR/model_N.txt (up to MAX_FEATURES features; numerical
      nodes of every missing type and default side, categorical nodes over one
      to three bitset words, one-leaf trees, multiclass and raw-score
      objectives) and one matrix of R rows, DIR/matrix.bin, whose values hit
      the thresholds, their neighbours, NaN, +-inf, +-0, 1e-36 and categories
      in and beyond the sets.

Only the standard library is used.
"""
import array
import math
import os
import random
import sys

ZERO_BAND = 1e-35
MAX_FEATURES = 12


class Tree:
    pass


class Model:
    def __init__(self, text):
        if text.endswith("\0"):
            text = text[:-1]
        lines = text.split("\n")
        if lines[0].rstrip("\r") != "tree":
            raise ValueError("not a tree model")
        header = {}
        blocks = []
        block = None
        for raw in lines[1:]:
            line = raw.rstrip("\r")
            if line == "end of trees":
                break
            if line.startswith("Tree="):
                block = {}
                blocks.append(block)
                continue
            if "=" not in line:
                continue
            key, value = line.split("=", 1)
            (block if block is not None else header)[key] = value
        else:
            raise ValueError("no end of trees")
        self.num_class = int(header["num_class"])
        self.per_iteration = int(header["num_tree_per_iteration"])
        self.features = int(header["max_feature_idx"]) + 1
        self.multiclass = header["objective"].split(" ")[0] == "multiclass"
        self.trees = [self._tree(b) for b in blocks]

    @staticmethod
    def _tree(b):
        def ints(key):
            return [int(v) for v in b.get(key, "").split()]

        def floats(key):
            return [float(v) for v in b.get(key, "").split()]

        t = Tree()
        t.leaves = int(b["num_leaves"])
        t.feature = ints("split_feature")
        t.threshold = floats("threshold")
        t.decision = ints("decision_type")
        t.left = ints("left_child")
        t.right = ints("right_child")
        t.value = floats("leaf_value")
        bounds = ints("cat_boundaries")
        words = ints("cat_threshold")
        # Categorical node -> the set of its categories.
        t.sets = {}
        for n, d in enumerate(t.decision):
            if d & 1:
                k = int(t.threshold[n])
                cats = set()
                for w in range(bounds[k], bounds[k + 1]):
                    for bit in range(32):
                        if words[w] >> bit & 1:
                            cats.add(32 * (w - bounds[k]) + bit)
                t.sets[n] = cats
        return t

    @staticmethod
    def split(t, n, col, rows):
        """The rows of `rows` (indexes into the column `col` of node n's
        feature) that go left, and those that go right."""
        d = t.decision[n]
        if d & 1:
            cats = t.sets[n]
            left = [r for r in rows if col[r] >= 0 and not math.isinf(col[r]) and int(col[r]) in cats]
        else:
            missing = (d >> 2) & 3
            default_left = bool(d & 2)
            thr = t.threshold[n]
            isnan = math.isnan
            if missing == 0:  # NaN reads as 0
                left = [r for r in rows if (0.0 if isnan(col[r]) else col[r]) <= thr]
            elif missing == 1:  # NaN reads as 0, the zero band takes the default side
                left = [r for r in rows
                        if (default_left if isnan(col[r]) or abs(col[r]) <= ZERO_BAND else col[r] <= thr)]
            else:  # NaN takes the default side
                left = [r for r in rows if (default_left if isnan(col[r]) else col[r] <= thr)]
        taken = set(left)
        return left, [r for r in rows if r not in taken]

    def raw(self, columns, count):
        """Scores of `count` rows given as feature columns, tree by tree."""
        k = self.per_iteration
        scores = [[0.0] * k for _ in range(count)]
        for i, t in enumerate(self.trees):
            c = i % k
            # (node or ~leaf, the rows that reach it)
            todo = [(0 if t.leaves > 1 else -1, list(range(count)))]
            while todo:
                n, rows = todo.pop()
                if n < 0:
                    v = t.value[~n]
                    for r in rows:
                        scores[r][c] += v
                    continue
                left, right = self.split(t, n, columns[t.feature[n]], rows)
                todo.append((t.left[n], left))
                todo.append((t.right[n], right))
        return scores


def softmax(scores):
    top = max(scores)
    e = [math.exp(s - top) for s in scores]
    total = 0.0
    for v in e:
        total += v
    return [v / total for v in e]


def read_columns(matrix_path, stride):
    """The columns of a matrix of rows of `stride` doubles, and its row count."""
    values = array.array("d")
    with open(matrix_path, "rb") as f:
        values.frombytes(f.read())
    if sys.byteorder != "little":
        values.byteswap()
    count = len(values) // stride
    return [values[f:count * stride:stride].tolist() for f in range(stride)], count


def write_doubles(path, rows):
    out = array.array("d", (v for row in rows for v in row))
    if sys.byteorder != "little":
        out.byteswap()
    with open(path, "wb") as f:
        f.write(out.tobytes())


def score_columns(model, columns, count, raw_path, proba_path):
    scores = model.raw(columns, count)
    write_doubles(raw_path, scores)
    if proba_path and model.multiclass:
        write_doubles(proba_path, map(softmax, scores))


def read_model(path):
    with open(path) as f:
        return Model(f.read())


def score(model_path, matrix_path, raw_path, proba_path=None):
    model = read_model(model_path)
    columns, count = read_columns(matrix_path, model.features)
    score_columns(model, columns, count, raw_path, proba_path)


def predict_dir(directory):
    columns, count = read_columns(os.path.join(directory, "matrix.bin"), MAX_FEATURES)
    for name in sorted(os.listdir(directory)):
        if name.startswith("model_") and name.endswith(".txt"):
            n = name[len("model_"):-len(".txt")]
            score_columns(read_model(os.path.join(directory, name)), columns, count,
                          os.path.join(directory, "raw_%s.bin" % n), os.path.join(directory, "proba_%s.bin" % n))


# ---- generator ----

SPECIAL = [float("nan"), float("inf"), float("-inf"), 0.0, -0.0, 1e-36, -1e-36, 1e-35, -1e-35, 1e300, -1e300]


def fmt(x):
    return repr(float(x)) if not math.isnan(x) else "nan"


def gen_tree(rng, features, cat_ok, cuts):
    leaves = 1 if rng.random() < 0.15 else rng.randint(2, 8)
    # Leaf l split: the new node takes its place, its left child keeps l and
    # its right child is the new leaf.
    left, right = [], []
    parent_of_leaf = {0: None}  # leaf -> (node, side)
    for new_leaf in range(1, leaves):
        l = rng.choice(sorted(parent_of_leaf))
        node = len(left)
        where = parent_of_leaf.pop(l)
        if where is not None:
            (left if where[1] == 0 else right)[where[0]] = node
        left.append(~l)
        right.append(~new_leaf)
        parent_of_leaf[l] = (node, 0)
        parent_of_leaf[new_leaf] = (node, 1)
    internal = leaves - 1
    feature, threshold, decision = [], [], []
    bounds, words = [0], []
    for n in range(internal):
        feature.append(rng.randrange(features))
        if cat_ok and rng.random() < 0.3:
            for _ in range(rng.randint(1, 3)):
                words.append(rng.getrandbits(32) if rng.random() < 0.8 else 0)
            threshold.append(float(len(bounds) - 1))
            bounds.append(len(words))
            decision.append(1 | (rng.randint(0, 2) << 2) | (2 if rng.random() < 0.5 else 0))
        else:
            threshold.append(rng.choice(cuts) if rng.random() < 0.8 else rng.gauss(0, 1))
            decision.append((rng.randint(0, 2) << 2) | (2 if rng.random() < 0.5 else 0))
    value = [rng.choice([0.0, rng.gauss(0, 0.3), rng.uniform(-1, 1) * 1e-3]) for _ in range(leaves)]
    lines = [
        "num_leaves=%d" % leaves,
        "num_cat=%d" % (len(bounds) - 1),
        "split_feature=" + " ".join(map(str, feature)),
        "split_gain=" + " ".join(fmt(rng.random() * 10) for _ in range(internal)),
        "threshold=" + " ".join(map(fmt, threshold)),
        "decision_type=" + " ".join(map(str, decision)),
        "left_child=" + " ".join(map(str, left)),
        "right_child=" + " ".join(map(str, right)),
        "leaf_value=" + " ".join(map(fmt, value)),
    ]
    if rng.random() < 0.5:
        lines += [
            "leaf_weight=" + " ".join(fmt(rng.random() * 50) for _ in range(leaves)),
            "leaf_count=" + " ".join(str(rng.randint(1, 900)) for _ in range(leaves)),
            "internal_value=" + " ".join(fmt(rng.gauss(0, 1)) for _ in range(internal)),
            "internal_weight=" + " ".join(fmt(rng.random() * 90) for _ in range(internal)),
            "internal_count=" + " ".join(str(rng.randint(2, 1800)) for _ in range(internal)),
        ]
    if len(bounds) > 1:
        lines += ["cat_boundaries=" + " ".join(map(str, bounds)), "cat_threshold=" + " ".join(map(str, words))]
    if rng.random() < 0.2:
        lines.append("some_later_key=1 2 3")
    lines += ["is_linear=0", "shrinkage=" + fmt(rng.choice([1.0, 0.05, 0.1]))]
    return "\n".join(lines) + "\n"


def gen_model(rng, cuts):
    multiclass = rng.random() < 0.85
    classes = rng.randint(2, 4) if multiclass else 1
    features = rng.randint(1, MAX_FEATURES)
    cat_ok = rng.random() < 0.7
    blocks = ["Tree=%d\n%s\n\n" % (i, gen_tree(rng, features, cat_ok, cuts))
              for i in range(rng.randint(1, 3) * classes)]
    objective = "multiclass num_class:%d" % classes if multiclass else rng.choice(["regression", "binary sigmoid:1"])
    head = [
        "tree",
        "version=" + rng.choice(["v2", "v3", "v4"]),
        "num_class=%d" % classes,
        "num_tree_per_iteration=%d" % classes,
        "label_index=0",
        "max_feature_idx=%d" % (features - 1),
        "objective=" + objective,
        "feature_names=" + " ".join("Column_%d" % f for f in range(features)),
        "feature_infos=" + " ".join("[-3:3]" if rng.random() < 0.5 else "none" for _ in range(features)),
    ]
    if rng.random() < 0.5:
        head.append("tree_sizes=" + " ".join(str(len(b)) for b in blocks))
    text = "\n".join(head) + "\n\n" + "".join(blocks) + "end of trees\n\nparameters:\n[seed: 1]\nend of parameters\n"
    if rng.random() < 0.3:
        text += "\0"
    return text


def gen_value(rng, cuts):
    pick = rng.random()
    if pick < 0.35:
        c = rng.choice(cuts)
        return rng.choice([c, c, math.nextafter(c, math.inf), math.nextafter(c, -math.inf)])
    if pick < 0.5:
        return rng.choice(SPECIAL)
    if pick < 0.75:
        return float(rng.randint(-2, 100)) + rng.choice([0.0, 0.0, 0.5])
    return rng.gauss(0, 2)


def generate(directory, seed, count, rows):
    rng = random.Random(seed)
    os.makedirs(directory, exist_ok=True)
    # Thresholds come mostly from one list, which the matrix values hit.
    cuts = [0.0, -0.0, 1e-35, -1e-35, 1e-36, 1e-300, -2.5, 0.5, 1.5] + [round(rng.gauss(0, 2), rng.randint(0, 6))
                                                                      for _ in range(24)]
    for n in range(count):
        with open(os.path.join(directory, "model_%03d.txt" % n), "w") as f:
            f.write(gen_model(rng, cuts))
    values = array.array("d", (gen_value(rng, cuts) for _ in range(rows * MAX_FEATURES)))
    if sys.byteorder != "little":
        values.byteswap()
    with open(os.path.join(directory, "matrix.bin"), "wb") as f:
        f.write(values.tobytes())


def main(argv):
    if len(argv) >= 4 and argv[0] == "score":
        score(*argv[1:5])
    elif len(argv) == 2 and argv[0] == "predict":
        predict_dir(argv[1])
    elif argv and argv[0] == "generate":
        opts = {"--seed": 1, "--count": 200, "--rows": 10000}
        rest = argv[1:]
        while len(rest) > 1 and rest[0] in opts:
            opts[rest[0]] = int(rest[1])
            rest = rest[2:]
        if len(rest) != 1:
            sys.exit(__doc__)
        generate(rest[0], opts["--seed"], opts["--count"], opts["--rows"])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
