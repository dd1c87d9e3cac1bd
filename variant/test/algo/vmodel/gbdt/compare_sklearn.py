#!/usr/bin/python3
"""The tree trainer against scikit-learn's HistGradientBoostingClassifier.

  compare_sklearn.py GBDT_TRAIN MAKE_MATRIX [ROWS [ITERATIONS]]

Makes a seeded matrix with make_matrix.py (default 20,000 training rows),
trains ours through gbdt_train and scikit-learn with matched settings
(learning rate 0.05, 21 leaves, 20 rows per leaf, L2 0.07, the categorical
columns, no early stopping, +-inf passed as +-1e300) for the same number of
iterations (default 150), and requires on the validation set: the weighted
AUC of class 0 against the rest within 0.005 of scikit-learn's and the
weighted multi_logloss within 3 %. Exit status 77 without scikit-learn.
"""
import os
import subprocess
import sys
import tempfile

# Two threads that sleep when idle, as CTest runs on small shared machines,
# set before numpy and scikit-learn start their thread pools.
os.environ.setdefault("OMP_NUM_THREADS", "2")
os.environ.setdefault("OMP_WAIT_POLICY", "passive")

try:
    import numpy as np
    from sklearn.ensemble import HistGradientBoostingClassifier
    from sklearn.metrics import log_loss, roc_auc_score
except ImportError:
    print("scikit-learn or numpy missing: skipped")
    sys.exit(77)

AUC_TOLERANCE = 0.005
LOGLOSS_TOLERANCE = 0.03


def read_rows(path):
    data = np.loadtxt(path, delimiter=",", dtype=np.float64)
    return data[:, 0].astype(int), data[:, 1:]


def read_weights(path):
    return np.loadtxt(path, dtype=np.float64)


def softmax(scores):
    e = np.exp(scores - scores.max(axis=1, keepdims=True))
    return e / e.sum(axis=1, keepdims=True)


def quality(labels, weights, proba):
    auc = roc_auc_score(labels == 0, proba[:, 0], sample_weight=weights)
    loss = log_loss(labels, np.clip(proba, 1e-15, 1.0), sample_weight=weights, labels=[0, 1, 2, 3])
    return auc, loss


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    tool, make_matrix = argv[0], argv[1]
    rows = argv[2] if len(argv) > 2 else "20000"
    iterations = int(argv[3]) if len(argv) > 3 else 150
    with tempfile.TemporaryDirectory() as work:
        base = os.path.join(work, "m")
        cats = subprocess.run(["/usr/bin/python3", make_matrix, "--seed", "3", "--rows", rows, base],
                              check=True, capture_output=True, text=True).stdout.strip()
        files = {s: base + ".SNP." + s for s in ("train", "valid")}
        params = ("objective=multiclass num_class=4 metric=multi_logloss,multi_error learning_rate=0.05 "
                  "num_leaves=21 min_data_in_leaf=20 min_child_weight=0.001 reg_lambda=0.07 "
                  "categorical_feature=%s num_threads=2" % cats)
        scores_path = os.path.join(work, "scores")
        subprocess.run([tool, "-e", "50", "-s", scores_path, files["train"], files["train"] + ".weight",
                        files["valid"], files["valid"] + ".weight", params, str(iterations),
                        os.path.join(work, "model")], check=True)
        ours = softmax(np.loadtxt(scores_path, delimiter=",", dtype=np.float64))

        y, x = read_rows(files["train"])
        w = read_weights(files["train"] + ".weight")
        vy, vx = read_rows(files["valid"])
        vw = read_weights(files["valid"] + ".weight")
        mask = np.zeros(x.shape[1], dtype=bool)
        mask[[int(c) for c in cats.split(",")]] = True
        model = HistGradientBoostingClassifier(
            learning_rate=0.05, max_iter=iterations, max_leaf_nodes=21, min_samples_leaf=20,
            l2_regularization=0.07, categorical_features=mask, early_stopping=False, random_state=0)
        model.fit(np.clip(x, -1e300, 1e300), y, sample_weight=w)
        theirs = model.predict_proba(np.clip(vx, -1e300, 1e300))

    our_auc, our_loss = quality(vy, vw, ours)
    their_auc, their_loss = quality(vy, vw, theirs)
    print("ours:         AUC %.5f  multi_logloss %.5f" % (our_auc, our_loss))
    print("scikit-learn: AUC %.5f  multi_logloss %.5f" % (their_auc, their_loss))
    failed = False
    if abs(our_auc - their_auc) > AUC_TOLERANCE:
        print("AUC more than %g from scikit-learn's" % AUC_TOLERANCE)
        failed = True
    if abs(our_loss - their_loss) > their_loss * LOGLOSS_TOLERANCE:
        print("multi_logloss more than %g %% from scikit-learn's" % (100 * LOGLOSS_TOLERANCE))
        failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
