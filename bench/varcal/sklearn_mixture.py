#!/usr/bin/python3
"""sklearn's variational mixture on the benchmark matrix, with the priors of
the recalibration mixture, timed as varcal_bench times ours.

  sklearn_mixture.py FILE D K ITERS

Fits 1 and 1 + ITERS iterations (tol 0, one k-means init, same seed) and
prints the seconds per iteration (the difference), then one line per
component, heaviest first: weight and mean.
"""
import sys
import time
import warnings

import numpy as np
from sklearn.exceptions import ConvergenceWarning
from sklearn.mixture import BayesianGaussianMixture


def fit(points, d, k, iterations):
    model = BayesianGaussianMixture(n_components=k, covariance_type="full",
                                    weight_concentration_prior_type="dirichlet_distribution",
                                    weight_concentration_prior=0.001, mean_precision_prior=1.0,
                                    degrees_of_freedom_prior=20.0, covariance_prior=0.005 * np.eye(d),
                                    mean_prior=np.zeros(d), tol=0.0, n_init=1, max_iter=iterations,
                                    random_state=92)
    start = time.monotonic()
    model.fit(points)
    return time.monotonic() - start, model


def main():
    path, d, k, iterations = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    points = np.fromfile(path, dtype=np.float64).reshape(-1, d)
    warnings.simplefilter("ignore", ConvergenceWarning)
    one, _ = fit(points, d, k, 1)
    more, model = fit(points, d, k, 1 + iterations)
    print("seconds_per_iteration %.4f" % ((more - one) / iterations))
    for g in np.argsort(-model.weights_):
        print("%.4f" % model.weights_[g], " ".join("%.3f" % m for m in model.means_[g]))


if __name__ == "__main__":
    main()
