/*
 * Holds one Gaussian of the mixture and moves it between two states, raw sums and ready-to-score
 * form. A maximisation step runs startMaximization, finishMean and finishCovariance in that order,
 * each reading what the one before left in probSum, mu and the weights. One of the two prepare
 * methods must then turn sigma into sigmaInverse and cachedDenomLog10, which are all that
 * logDensity reads besides mu. Any later change to sigma leaves those two stale until a prepare
 * method runs again.
 */
#include "algo/vqsr/mixture/MultivariateGaussian.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "base/JavaUtilRandom.h"
#include "base/StringUtils.h"
#include "base/math/LinearAlgebra.h"
#include "base/math/Log10.h"
#include "base/math/SpecialFunctions.h"

namespace {

constexpr double LOG10_2PI = 0.798179868358115;
constexpr double LN_2 = 0.6931471805599453;
// Half the log10, and the ln, of the smallest normal double: the
// determinant used when a normaliser's factorisation fails.
constexpr double FAILED_HALF_LOG10_DET = -153.8263277842944;
constexpr double FAILED_LN_DET = -708.3964185322641;
// Dimensions up to this many keep logDensity's difference vector on the stack.
constexpr int32_t STACK_DIM = 64;

// The column-major factorisation reads the row-major symmetric matrix as the
// same matrix; its lower triangle is our upper one.
int32_t choleskyInPlace(std::vector<double>& a, int32_t d) {
    return choleskyFactor(d, a.data());
}

// Cholesky of a copy of sigma; the factor's diagonal sits at i*D + i in
// either storage order. Prints the failure report on a nonzero INFO.
bool choleskyDiagonal(const std::vector<double>& sigma, int32_t d, std::vector<double>& factor) {
    // Factorising a copy keeps sigma intact for the const callers. After a failure the copy is
    // only partly factored, so callers return before reading it.
    factor = sigma;
    const int32_t info = choleskyInPlace(factor, d);
    if (info != 0) {
        fprintf(stderr, "Cholesky factorization failed (info = %d)\n", static_cast<int>(info));
        return false;
    }
    return true;
}

}  // namespace

MultivariateGaussian::MultivariateGaussian(int32_t d)
    : dim(d),
      mu(static_cast<size_t>(d), 0.0),
      sigma(static_cast<size_t>(d) * d, 0.0),
      sigmaInverse(static_cast<size_t>(d) * d, 0.0),
      inverseRows(static_cast<size_t>(d), nullptr) {
    refreshInverseRows();
}

MultivariateGaussian::~MultivariateGaussian() = default;

// The row pointers aim into sigmaInverse's buffer, so they dangle as soon as that vector gets
// another buffer. Call this after every such replacement and before the next logDensity.
void MultivariateGaussian::refreshInverseRows() {
    inverseRows.resize(static_cast<size_t>(dim));
    for (int32_t i = 0; i < dim; ++i) inverseRows[i] = sigmaInverse.data() + static_cast<size_t>(i) * dim;
}

void MultivariateGaussian::randomizeMean(JavaUtil::Random& random) {
    for (int32_t j = 0; j < dim; ++j) mu[j] = random.nextDouble() * 8.0 + (-4.0);
}

void MultivariateGaussian::randomizeCovariance(JavaUtil::Random& random) {
    const size_t d = static_cast<size_t>(dim);
    std::vector<double> m(d * d, 0.0);
    for (size_t i = 0; i < d; ++i) {
        for (size_t j = i; j < d; ++j) {
            // The double is drawn before the sign, column by column; another order would give
            // another matrix for the same seed.
            const double u = random.nextDouble();
            const bool negative = random.nextBoolean();
            // A draw of 0.2 gives 0.8, or -0.8 with the sign set. No diagonal entry comes closer
            // to zero than 0.55, so M is invertible and M * M^T is positive definite.
            m[j * d + i] = (u * 1.25 + 0.55) * (negative ? -1.0 : 1.0);
            if (j > i) m[i * d + j] = 0.0;
        }
    }
    for (size_t a = 0; a < d; ++a) {
        for (size_t b = 0; b < d; ++b) {
            double sum = 0.0;
            // Entry (a, b) is row a of M times row b: rows (1, 0) and (-1, 1.5) give sigma rows
            // (1, -1) and (-1, 3.25).
            for (size_t k = 0; k < d; ++k) sum += m[a * d + k] * m[b * d + k];
            sigma[a * d + b] = sum;
        }
    }
}

double MultivariateGaussian::squaredDistance(const double* x) const {
    double sum = 0.0;
    for (int32_t j = 0; j < dim; ++j) {
        const double diff = mu[j] - x[j];
        sum += diff * diff;
    }
    return sum;
}

void MultivariateGaussian::computeInverse() {
    // All work happens on a copy that replaces sigmaInverse only at the end, which is how a throw
    // leaves the old inverse usable.
    std::vector<double> a = sigma;
    const int32_t d = dim;
    if (choleskyInPlace(a, d) != 0) throw std::domain_error("Singular matrix");
    if (choleskyInverse(d, a.data()) != 0) throw std::domain_error("Failed matrix inverse");
    const size_t n = static_cast<size_t>(d);
    // The inversion's result is taken from the upper triangle and mirrored, because logDensity
    // multiplies by whole rows.
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < i; ++j) a[i * n + j] = a[j * n + i];
    sigmaInverse = std::move(a);
    refreshInverseRows();
}

double MultivariateGaussian::plainLog10Normalizer() const {
    std::vector<double> factor;
    double halfLogDet = FAILED_HALF_LOG10_DET;
    if (choleskyDiagonal(sigma, dim, factor)) {
        double sum = 0.0;
        for (int32_t i = 0; i < dim; ++i) sum += std::log10(factor[static_cast<size_t>(i) * dim + i]);
        // The factor's diagonal multiplies to the square root of the determinant. For sigma =
        // diag(4, 9) it is 2 and 3, so this is log10(6) = 0.778, half of log10(36).
        halfLogDet = (2 * sum) * 0.5;
    }
    return (-dim) * 0.5 * LOG10_2PI - halfLogDet;
}

double MultivariateGaussian::lnDeterminant() const {
    // An empty matrix has determinant 1, whose logarithm is 0.
    if (dim < 1) return 0.0;
    std::vector<double> factor;
    if (!choleskyDiagonal(sigma, dim, factor)) return FAILED_LN_DET;
    double sum = 0.0;
    for (int32_t i = 0; i < dim; ++i) sum += std::log(factor[static_cast<size_t>(i) * dim + i]);
    return 2 * sum;
}

void MultivariateGaussian::prepareEvaluation() {
    computeInverse();
    cachedDenomLog10 = plainLog10Normalizer();
}

void MultivariateGaussian::prepareVariational(double sumLambda) {
    computeInverse();
    // Scaling the inverse here puts hp_a into each distance logDensity computes, so the scoring
    // loop needs no extra factor.
    for (double& v : sigmaInverse) v *= hp_a;
    refreshInverseRows();
    double a = 0.0;
    // With hp_a = 10 and three dimensions the arguments are 5, 4.5 and 4. They stay positive only
    // while hp_a exceeds dim - 1.
    for (int32_t j = 0; j < dim; ++j) a += DPSI((hp_a - j) * 0.5);
    const double lnDet = lnDeterminant();
    const double lambda = (dim * LN_2 + (a - lnDet)) * 0.5;
    // The terms are natural logs until the division by LN_10. No log(2 pi) term enters, unlike in
    // plainLog10Normalizer, so densities from the two preparations are not on one scale.
    cachedDenomLog10 = (-dim / (2 * hp_b) + (DPSI(hp_lambda) - DPSI(sumLambda) + lambda)) / LN_10;
}

double MultivariateGaussian::logDensity(const double* x) const {
    const double* const m = mu.data();
    double distance = 0.0;
    if (dim <= STACK_DIM) {
        double diff[STACK_DIM];
        for (int32_t j = 0; j < dim; ++j) diff[j] = x[j] - m[j];
        for (int32_t j = 0; j < dim; ++j) {
            const double* row = inverseRows[j];
            double t = 0.0;
            for (int32_t k = 0; k < dim; ++k) t += row[k] * diff[k];
            distance += t * diff[j];
        }
    } else {
        // The same sums with the differences recomputed: identical bits.
        for (int32_t j = 0; j < dim; ++j) {
            const double* row = inverseRows[j];
            double t = 0.0;
            for (int32_t k = 0; k < dim; ++k) t += row[k] * (x[k] - m[k]);
            distance += t * (x[j] - m[j]);
        }
    }
    // In base 10, a distance of 4 lowers the result by about 0.869 from cachedDenomLog10.
    return distance * MINUS_HALF_LOG10_E + cachedDenomLog10;
}

bool MultivariateGaussian::ensurePositiveDefinite(double eps) {
    const size_t d = static_cast<size_t>(dim);
    if (probSum < 1e-10) {
        probSum = 1e-10;
        std::fill(sigma.begin(), sigma.end(), 0.0);
        for (size_t i = 0; i < d; ++i) sigma[i * d + i] = eps;
    }
    bool success = false;
    // Each failed attempt adds eps once more, and the sum after the last one is tried only by
    // computeInverse. With two dimensions the loop tests sigma and sigma + eps, then
    // computeInverse takes sigma + 2 eps and throws if that fails too.
    for (int32_t attempt = 0; attempt < dim; ++attempt) {
        std::vector<double> a = sigma;
        const int32_t info = choleskyInPlace(a, dim);
        if (info == 0) {
            success = true;
            break;
        }
        if (info < 0) break;
        for (size_t i = 0; i < d; ++i) sigma[i * d + i] += eps;
    }
    computeInverse();
    return success;
}

void MultivariateGaussian::dump(std::string& out, const std::string& prefix) const {
    const size_t d = static_cast<size_t>(dim);
    double det = 1.0;
    if (dim >= 1) {
        std::vector<double> lu = sigma;
        std::vector<int32_t> pivot(d);
        (void)luFactor(dim, dim, lu.data(), pivot.data());
        // The pivots are 1-based, so pivot[0] = 2 records a row swap, and each swap flips the
        // determinant's sign.
        for (size_t i = 0; i < d; ++i)
            det = det * (lu[i * d + i] * (pivot[i] == static_cast<int32_t>(i + 1) ? 1.0 : -1.0));
    }
    appendFormat(out, "%shp_a = %g, hp_b = %g, hp_lambda = %g, probSum = %g, cachedDenomLog10 = %g, det = %g\n",
                 prefix.c_str(), hp_a, hp_b, hp_lambda, probSum, cachedDenomLog10, det);
    std::string line;
    appendFormat(line, "%smu = [ ", prefix.c_str());
    for (size_t j = 0; j < d; ++j) appendFormat(line, "%5.6f\t", mu[j]);
    line.pop_back();
    out += line;
    out += " ]\n";
    for (size_t i = 0; i < d; ++i) {
        line.clear();
        // Both openings have the same width, "sigma = " being eight characters, so the columns
        // line up.
        if (i == 0)
            appendFormat(line, "%ssigma = ", prefix.c_str());
        else
            appendFormat(line, "        %s", prefix.c_str());
        for (size_t j = 0; j < d; ++j) appendFormat(line, "%5.6f\t", sigma[i * d + j]);
        line.pop_back();
        out += line;
        out += '\n';
    }
}

BayesianMultivariateGaussian::BayesianMultivariateGaussian(int32_t d, double a, double b, double lambda)
    : MultivariateGaussian(d),
      shrinkageTerm(static_cast<size_t>(d) * d, 0.0),
      covarianceSum(static_cast<size_t>(d) * d, 0.0) {
    hp_a = a;
    hp_b = b;
    hp_lambda = lambda;
    cachedDenomLog10 = 0.0;
}

void BayesianMultivariateGaussian::startMaximization(bool finalStep, size_t chunks) {
    const size_t d = static_cast<size_t>(dim);
    probSum = finalStep ? 0.0 : 1e-10;
    std::fill(mu.begin(), mu.end(), 0.0);
    std::fill(sigma.begin(), sigma.end(), 0.0);
    std::fill(shrinkageTerm.begin(), shrinkageTerm.end(), 0.0);
    std::fill(covarianceSum.begin(), covarianceSum.end(), 0.0);
    chunkProbSums.assign(chunks, 0.0);
    chunkMeanSums.assign(chunks * d, 0.0);
    chunkCovarianceSums.assign(chunks * d * d, 0.0);
}

void BayesianMultivariateGaussian::finishMean(const Prior& prior) {
    const size_t d = static_cast<size_t>(dim);
    const size_t chunks = chunkProbSums.size();
    // Adding in chunk order makes the rounding independent of which thread finished first.
    for (size_t c = 0; c < chunks; ++c) {
        probSum += chunkProbSums[c];
        for (size_t j = 0; j < d; ++j) mu[j] += chunkMeanSums[c * d + j];
    }
    // The floor keeps the division below defined for a component that received no weight.
    if (probSum < 1e-10) probSum = 1e-10;
    for (size_t j = 0; j < d; ++j) mu[j] /= probSum;
    // With probSum = 30 and beta0 = 10 the weights are 0.75 and 0.25, and f is 7.5.
    meanWeight = probSum / (probSum + prior.beta0);
    priorWeight = 1 - meanWeight;
    const double f = meanWeight * prior.beta0;
    // This needs mu as the plain data mean; finishCovariance shrinks it later.
    for (size_t j = 0; j < d; ++j) {
        const double dj = mu[j] - prior.mu0[j];
        for (size_t k = 0; k < d; ++k) shrinkageTerm[j * d + k] = (mu[k] - prior.mu0[k]) * (dj * f);
    }
}

void BayesianMultivariateGaussian::finishCovariance(const Prior& prior) {
    const size_t d = static_cast<size_t>(dim);
    const size_t chunks = chunkProbSums.size();
    for (size_t c = 0; c < chunks; ++c) {
        const double* part = chunkCovarianceSums.data() + c * d * d;
        for (size_t e = 0; e < d * d; ++e) covarianceSum[e] += part[e];
    }
    // The chunks hold the upper triangle only, so the lower one is filled before sigma is formed
    // from all entries.
    for (size_t j = 0; j < d; ++j)
        for (size_t k = j + 1; k < d; ++k) covarianceSum[k * d + j] = covarianceSum[j * d + k];
    // The sum stays undivided in a training step; the factor hp_a in prepareVariational makes up
    // for it.
    for (size_t e = 0; e < d * d; ++e) sigma[e] = (covarianceSum[e] + prior.sigma0[e]) + shrinkageTerm[e];
    for (size_t j = 0; j < d; ++j) mu[j] = priorWeight * prior.mu0[j] + meanWeight * mu[j];
    if (prior.finalStep) {
        for (double& v : sigma) v /= probSum;
    } else {
        // These are set afresh from the priors, not accumulated: probSum = 30 and nu0 = 5 give 35
        // at every such step.
        hp_a = probSum + prior.nu0;
        hp_b = probSum + prior.beta0;
        hp_lambda = probSum + prior.lambda0;
    }
}
