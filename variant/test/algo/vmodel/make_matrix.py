#!/usr/bin/python3
"""Seeded feature matrix files for training tests of the variant model.

  make_matrix.py [--seed S] [--rows N] [--kind SNP|INDEL] BASE

Writes BASE.<KIND>.train, .valid and .test (N, N/4 and N/4 rows) and a
".weight" file beside each: one line per row, the class label (0 to 3) in
column 0, then the feature values, comma-separated, as an output stream
writes doubles (six significant digits; nan, inf, -inf). SNP rows have 71
features, INDEL rows 79. Columns hold Gaussian and skewed values, -999 for
missing annotations, ratios with NaN and +-inf, and two categorical columns
of 3 and 89 categories; the label follows a planted nonlinear score of a
few columns (thresholds, an interaction, a category effect) plus noise.
Weights are 1 or 2.5, by row. The categorical column indexes (0-based,
counting features only) are printed on standard output, comma-separated.
Only the standard library is used.
"""
import math
import random
import sys

FEATURES = {"SNP": 71, "INDEL": 79}
CATEGORIES = (3, 89)
# Class shares after the score is cut.
SHARES = (0.3, 0.35, 0.25, 0.1)


def layout(features):
    """Column kinds: the two categorical columns, the ratio columns and the rest."""
    kinds = ["gauss"] * features
    for c in range(1, features, 7):
        kinds[c] = "skew"
    for c in range(3, features, 11):
        kinds[c] = "ratio"
    for c in range(5, features, 13):
        kinds[c] = "missing"
    kinds[4] = "cat3"
    kinds[9] = "cat89"
    return kinds


def value(rng, kind):
    if kind == "gauss":
        return rng.gauss(0, 1)
    if kind == "skew":
        return math.floor(rng.expovariate(0.1))
    if kind == "missing":
        return -999.0 if rng.random() < 0.2 else rng.gauss(30, 10)
    if kind == "ratio":
        num, den = rng.choice([0.0, 1.0, 2.0, 3.0]), rng.choice([0.0, 1.0, 4.0])
        if den == 0.0:
            return math.nan if num == 0.0 else math.inf * (1 if rng.random() < 0.8 else -1)
        return num / den
    if kind == "cat3":
        return float(rng.randrange(CATEGORIES[0]))
    return float(rng.randrange(CATEGORIES[1]))


def score(row, rng):
    """The planted signal: a step, a smooth bend, an interaction, a category
    effect and a ratio effect, plus noise."""
    s = 1.2 * (row[0] > 0.3) + math.sin(2 * row[2]) + 0.8 * row[6] * row[7]
    s += (0.9, -0.6, 0.2)[int(row[4])] + (0.7 if int(row[9]) % 5 == 0 else -0.2)
    r = row[3]
    s += -0.8 if math.isnan(r) else (0.6 if math.isinf(r) else 0.3 * r)
    s += 0.02 * row[1] + (0.5 if row[5] == -999.0 else 0.0)
    return s + rng.gauss(0, 0.7)


def text(x):
    if math.isnan(x):
        return "nan"
    if math.isinf(x):
        return "inf" if x > 0 else "-inf"
    return "%g" % x


def write_split(path, rows, kinds, cuts, rng):
    with open(path, "w") as data, open(path + ".weight", "w") as weights:
        for _ in range(rows):
            row = [value(rng, k) for k in kinds]
            s = score(row, rng)
            label = sum(s > c for c in cuts)
            data.write(",".join([str(label)] + [text(v) for v in row]) + "\n")
            weights.write("2.5\n" if rng.random() < 0.3 else "1\n")


def cut_points(kinds, rng):
    """Score cuts that give the class shares on a sample."""
    sample = sorted(score([value(rng, k) for k in kinds], rng) for _ in range(20000))
    cuts, total = [], 0.0
    for share in SHARES[:-1]:
        total += share
        cuts.append(sample[int(total * len(sample))])
    return cuts


def main(argv):
    opts = {"--seed": "1", "--rows": "20000", "--kind": "SNP"}
    while len(argv) > 1 and argv[0] in opts:
        opts[argv[0]] = argv[1]
        argv = argv[2:]
    if len(argv) != 1 or opts["--kind"] not in FEATURES:
        sys.exit(__doc__)
    base, kind, rows = argv[0], opts["--kind"], int(opts["--rows"])
    rng = random.Random(int(opts["--seed"]))
    kinds = layout(FEATURES[kind])
    cuts = cut_points(kinds, rng)
    for split, count in (("train", rows), ("valid", rows // 4), ("test", rows // 4)):
        write_split("%s.%s.%s" % (base, kind, split), count, kinds, cuts, rng)
    print(",".join(str(c) for c, k in enumerate(kinds) if k.startswith("cat")))


if __name__ == "__main__":
    main(sys.argv[1:])
