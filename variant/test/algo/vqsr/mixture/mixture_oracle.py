#!/usr/bin/python3
"""Independent models for the recalibration mixture tests.

  mixture_oracle.py random              the 48-bit generator over the mixed draw script
  mixture_oracle.py state SEED STEPS    the state after setSeed(SEED) and STEPS steps
  mixture_oracle.py chunkseeds          evaluation chunk seeds for d in 0, 1, -1 and n in 0, 1, 2
  mixture_oracle.py density             random SPD components: log10 densities and normalisers
  mixture_oracle.py train FILE          sklearn's variational mixture on FILE's points (K = 4)
  mixture_oracle.py score FILE          ROC AUC of FILE's scores and of the same contrast from sklearn

Exit status 77 when numpy, scipy or sklearn is missing.
"""
import math
import struct
import sys

MASK48 = (1 << 48) - 1
MASK32 = (1 << 32) - 1
SEEDS = [0, 1, -1, 47382911, (1 << 48) + 5]
DRAWS = 10000


def signed(value, bits):
    value &= (1 << bits) - 1
    return value - (1 << bits) if value >> (bits - 1) else value


class JavaRandom:
    """The published 48-bit linear congruential generator, from its definition."""

    def __init__(self, seed):
        self.set_seed(seed)

    def set_seed(self, seed):
        self.seed = (seed ^ 0x5DEECE66D) & MASK48
        self.cached = None

    def next(self, bits):
        self.seed = (self.seed * 0x5DEECE66D + 0xB) & MASK48
        return signed(self.seed >> (48 - bits), 32)

    def next_double(self):
        return ((self.next(26) << 27) + self.next(27)) * 2.0 ** -53

    def next_boolean(self):
        return self.next(1) != 0

    def next_long(self):
        return signed((self.next(32) << 32) + self.next(32), 64)

    def next_int(self, n):
        if n & -n == n:
            return (n * self.next(31)) >> 31
        while True:
            bits = self.next(31)
            val = bits % n
            if bits - val + (n - 1) < (1 << 31):
                return val

    def next_gaussian(self):
        if self.cached is not None:
            value, self.cached = self.cached, None
            return value
        while True:
            x1 = 2 * self.next_double() - 1
            x2 = 2 * self.next_double() - 1
            s = x1 * x1 + x2 * x2
            if 0 < s < 1:
                break
        multiplier = math.sqrt(math.log(s) * (-2.0) / s)
        self.cached = x2 * multiplier
        return x1 * multiplier


def double_bits(value):
    return "%016x" % struct.unpack("<Q", struct.pack("<d", value))[0]


def mixed_draw(rng, i):
    """Draw i of the fixed script: every operation, both nextInt paths."""
    op = i % 10
    if op == 0:
        bits = 1 + (i // 10) % 32
        return "next(%d) %d" % (bits, rng.next(bits))
    if op == 1:
        return "nextDouble " + double_bits(rng.next_double())
    if op == 2:
        return "nextBoolean %d" % rng.next_boolean()
    if op == 3:
        return "nextLong %d" % rng.next_long()
    if op == 4:
        return "nextInt(10) %d" % rng.next_int(10)
    if op == 5:
        return "nextInt(16) %d" % rng.next_int(16)
    if op == 6:
        return "nextInt(1073741825) %d" % rng.next_int((1 << 30) + 1)
    if op in (7, 8):
        return "nextGaussian " + double_bits(rng.next_gaussian())
    n = (i * 7919) % 1000
    return "nextInt(%d) %d" % (n, rng.next_int(n))


def random_mode():
    for seed in SEEDS:
        rng = JavaRandom(seed)
        for i in range(DRAWS):
            print(seed, mixed_draw(rng, i))


def state_mode(seed, steps):
    rng = JavaRandom(seed)
    for _ in range(steps):
        rng.next(32)
    print(rng.seed)


def chunk_seed(d, n):
    mix = (0x9E3779B9 + ((d << 6) & MASK32) + ((d >> 2) & MASK32) + n) & MASK32
    return signed((d & MASK32) ^ mix, 32)


def chunkseeds_mode():
    for d in (0, 1, -1):
        for n in (0, 1, 2):
            print(d, n, chunk_seed(d, n))


def need_numeric():
    try:
        import numpy  # noqa: F401
        import scipy  # noqa: F401
        import sklearn  # noqa: F401
    except ImportError:
        sys.exit(77)


def density_mode():
    """Per case: D, mu, sigma, x, hp_a, hp_b, hp_lambda, sumLambda, then the
    log10 density and the variational normaliser, all as hex floats."""
    import numpy as np
    from scipy.special import digamma
    from scipy.stats import multivariate_normal

    rng = np.random.RandomState(9211)
    for case in range(20):
        d = 1 + case % 8
        a = rng.normal(size=(d, d))
        sigma = a @ a.T + 0.1 * np.eye(d)
        mu = rng.normal(size=d)
        x = mu + rng.normal(size=d)
        hp_a = d + 1.5 + 30 * rng.random_sample()
        hp_b = 0.5 + 100 * rng.random_sample()
        hp_lambda = 0.01 + 50 * rng.random_sample()
        sum_lambda = hp_lambda + 100 * rng.random_sample()
        log10_density = multivariate_normal(mean=mu, cov=sigma).logpdf(x) / math.log(10)
        ln_det = np.linalg.slogdet(sigma)[1]
        expected_log_det_precision = sum(digamma((hp_a - j) / 2) for j in range(d)) + d * math.log(2) - ln_det
        normaliser = (-d / (2 * hp_b) + digamma(hp_lambda) - digamma(sum_lambda) +
                      expected_log_det_precision / 2) / math.log(10)
        values = list(mu) + list(sigma.flatten()) + list(x) + [hp_a, hp_b, hp_lambda, sum_lambda,
                                                                log10_density, normaliser]
        print(d, " ".join(float(v).hex() for v in values))


def bayesian_mixture(k, seed, d=2, max_iter=100, tol=1e-3):
    import warnings

    import numpy as np
    from sklearn.exceptions import ConvergenceWarning
    from sklearn.mixture import BayesianGaussianMixture

    warnings.simplefilter("ignore", ConvergenceWarning)

    return BayesianGaussianMixture(n_components=k, covariance_type="full",
                                   weight_concentration_prior_type="dirichlet_distribution",
                                   weight_concentration_prior=0.001, mean_precision_prior=1.0,
                                   degrees_of_freedom_prior=20.0, covariance_prior=0.005 * np.eye(d),
                                   mean_prior=np.zeros(d), random_state=seed, max_iter=max_iter,
                                   tol=tol)


def train_mode(path):
    """One line per component, heaviest first: weight and mean."""
    import numpy as np

    points = np.loadtxt(path)
    model = bayesian_mixture(4, 92).fit(points)
    for g in np.argsort(-model.weights_):
        print(repr(model.weights_[g]), " ".join(repr(v) for v in model.means_[g]))


def score_mode(path):
    """FILE: one line per point: role (p: positive training, n: negative
    training, t: test), label (1 for the positive clusters), two values
    ("nan" when missing) and, for test points, our score."""
    import numpy as np
    from sklearn.metrics import roc_auc_score

    rows = [line.split() for line in open(path)]
    positive = np.array([[float(r[2]), float(r[3])] for r in rows if r[0] == "p"])
    negative = np.array([[float(r[2]), float(r[3])] for r in rows if r[0] == "n"])
    tests = [r for r in rows if r[0] == "t"]
    labels = np.array([int(r[1]) for r in tests])
    ours = np.array([float(r[4]) for r in tests])
    points = np.array([[float(r[2]), float(r[3])] for r in tests])
    imputer = np.random.RandomState(7)
    missing = np.isnan(points)
    points[missing] = 0.1 * imputer.normal(size=missing.sum())
    good = bayesian_mixture(4, 1).fit(positive)
    bad = bayesian_mixture(2, 2).fit(negative)
    contrast = (good.score_samples(points) - bad.score_samples(points)) / math.log(10)
    print(repr(roc_auc_score(labels, ours)), repr(roc_auc_score(labels, contrast)))


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else ""
    if mode == "random":
        random_mode()
    elif mode == "state":
        state_mode(int(sys.argv[2]), int(sys.argv[3]))
    elif mode == "chunkseeds":
        chunkseeds_mode()
    elif mode in ("density", "train", "score"):
        need_numeric()
        {"density": lambda: density_mode(), "train": lambda: train_mode(sys.argv[2]),
         "score": lambda: score_mode(sys.argv[2])}[mode]()
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
