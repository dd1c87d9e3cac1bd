// One component of the recalibration mixture: mean and covariance over the D
// annotations, the Cholesky inverse and normaliser (base/math), and the log10
// density. BayesianMultivariateGaussian adds the hyper-parameters' updates
// and the per-chunk accumulators of the variational maximisation step.
//
// Matrices are row-major arrays of D*D doubles (entry (i, j) at i*D + j).
// Writers run on one thread between parallel passes; logDensity and
// squaredDistance only read and may be called from many threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// -log10(e) / 2: a squared distance times this is the log10 of its Gaussian
// factor.
inline constexpr double MINUS_HALF_LOG10_E = -0.21714724095162588;

namespace JavaUtil {
struct Random;
}

class MultivariateGaussian {
public:
    explicit MultivariateGaussian(int32_t d);
    virtual ~MultivariateGaussian();
    MultivariateGaussian(const MultivariateGaussian&) = delete;
    MultivariateGaussian& operator=(const MultivariateGaussian&) = delete;

    // Mean uniform in [-4, 4) per dimension (one nextDouble each).
    void randomizeMean(JavaUtil::Random& random);
    // sigma = M * M^T for a random lower-triangular M whose entries have
    // magnitudes in [0.55, 1.8) (one nextDouble and one nextBoolean each).
    void randomizeCovariance(JavaUtil::Random& random);
    // Sum over the dimensions of (mu - x)^2.
    [[nodiscard]] double squaredDistance(const double* x) const;

    // Inverts sigma through its Cholesky factor into sigmaInverse. Throws
    // std::domain_error "Singular matrix" when the factorisation fails and
    // "Failed matrix inverse" when the inversion does; the previous inverse
    // is then kept.
    void computeInverse();
    // computeInverse, then cachedDenomLog10 = plainLog10Normalizer().
    void prepareEvaluation();
    // computeInverse scaled by hp_a, then cachedDenomLog10 = the variational
    // normaliser, which includes the expected log mixing weight
    // digamma(hp_lambda) - digamma(sumLambda).
    void prepareVariational(double sumLambda);
    // cachedDenomLog10 - (log10 e / 2) * the Mahalanobis distance^2 of x.
    // Allocates nothing.
    [[nodiscard]] double logDensity(const double* x) const;
    // Adds eps to the diagonal until sigma factorises (at most D attempts;
    // first resets sigma to eps * I when probSum < 1e-10), then
    // computeInverse. False when no attempt succeeded.
    bool ensurePositiveDefinite(double eps);

    // -(D/2) log10(2 pi) - (1/2) log10 det(sigma). A failed factorisation
    // prints "Cholesky factorization failed (info = %d)" on stderr and uses
    // the determinant of the smallest normal double.
    [[nodiscard]] double plainLog10Normalizer() const;
    // ln det(sigma) by Cholesky, with the same report and substitute.
    [[nodiscard]] double lnDeterminant() const;

    // Appends the text form (hyper-parameters, det, mean and sigma rows),
    // every line beginning with `prefix`.
    void dump(std::string& out, const std::string& prefix) const;

    int32_t dim;
    std::vector<double> mu;
    std::vector<double> sigma;
    std::vector<double> sigmaInverse;
    std::vector<const double*> inverseRows;  // row starts of sigmaInverse
    double probSum = 0.0;
    double hp_a = 0.0;
    double hp_b = 0.0;
    double hp_lambda = 0.0;
    double cachedDenomLog10 = 0.0;

protected:
    void refreshInverseRows();
};

class BayesianMultivariateGaussian : public MultivariateGaussian {
public:
    BayesianMultivariateGaussian(int32_t d, double a, double b, double lambda);

    // The priors of one maximisation step.
    struct Prior {
        const double* mu0;     // D values
        const double* sigma0;  // D*D values
        double beta0;          // shrinkage of the mean
        double lambda0;        // Dirichlet count
        double nu0;            // degrees of freedom
        bool finalStep;        // maximum-likelihood step after training
    };

    // Clears the sums and sizes the accumulators for `chunks` chunks.
    void startMaximization(bool finalStep, size_t chunks);
    // Joins the chunks' responsibility and mean sums into probSum and the
    // data mean (kept in mu), and builds the shrinkage term.
    void finishMean(const Prior& prior);
    // Joins the chunks' scatter into sigma, shrinks the mean and updates
    // the hyper-parameters (or, in the final step, divides sigma by probSum).
    void finishCovariance(const Prior& prior);

    std::vector<double> shrinkageTerm;
    std::vector<double> covarianceSum;
    double meanWeight = 0.0;
    double priorWeight = 0.0;
    std::vector<double> chunkProbSums;        // one per chunk
    std::vector<double> chunkMeanSums;        // D per chunk
    std::vector<double> chunkCovarianceSums;  // D*D per chunk, upper triangle
};
