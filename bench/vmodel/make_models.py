#!/usr/bin/python3
"""Seeded four-class SNP and INDEL models of TREES trees over the default
feature lists, and the parameter file that packs them.

    make_models.py [--leaves L] [--seed S] TREES OUTDIR

Writes OUTDIR/snp.txt, OUTDIR/indel.txt and OUTDIR/param.json (model_ID
empty, so any VCF takes the model). Every tree has L leaves (default 15;
1 gives constant models, which leave only the featurisation to time), its
splits on random features at thresholds drawn around typical values, NaN
sent to a random side.
"""
import json
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "variant", "test", "algo", "vmodel"))
import check_apply  # noqa: E402
import vmodel_oracle as oracle  # noqa: E402


def random_tree(rng, leaves, features):
    if leaves == 1:
        return rng.gauss(0, 0.1)
    left = rng.randint(1, leaves - 1)
    threshold = rng.choice([0.0, 0.5, 1.0, 5.0, 20.0, 30.0, 60.0, 100.0, 500.0]) * rng.uniform(0.5, 1.5)
    return ("num", rng.randrange(features), threshold, 2, rng.random() < 0.5, random_tree(rng, left, features),
            random_tree(rng, leaves - left, features))


def main(argv):
    opts = {"--leaves": 15, "--seed": 7}
    while len(argv) > 2 and argv[0] in opts:
        opts[argv[0]] = int(argv[1])
        argv = argv[2:]
    if len(argv) != 2:
        sys.exit(__doc__)
    trees, out = int(argv[0]), argv[1]
    rng = random.Random(opts["--seed"])
    os.makedirs(out, exist_ok=True)
    names = {}
    for kind, label in ((0, "snp"), (1, "indel")):
        names[kind] = [n for n, _ in oracle.default_columns(kind)]
        forest = [random_tree(rng, opts["--leaves"], len(names[kind])) for _ in range(max(4, trees // 4 * 4))]
        with open(os.path.join(out, label + ".txt"), "w") as f:
            f.write(check_apply.model_text(forest, names[kind]))
    with open(os.path.join(out, "param.json"), "w") as f:
        json.dump({"model_ID": "", "algo_name": "Helicaro", "algo_param": "", "SNP_features": names[0],
                   "INDEL_features": names[1], "SNP_model": os.path.join(out, "snp.txt"),
                   "INDEL_model": os.path.join(out, "indel.txt")}, f)


if __name__ == "__main__":
    main(sys.argv[1:])
