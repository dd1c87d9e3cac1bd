// GaussianMixtureModel: the variational Gaussian mixture of the variant
// recalibration. Training is a k-means start, variational Bayesian
// expectation-maximisation (Dirichlet prior on the weights, Gaussian-Wishart
// prior on each component) and a final maximum-likelihood step; evaluation
// scores data by their log10 likelihood, marginalising missing annotations
// with standard-normal draws, and findCulprits names the annotation that
// argues most against each datum.
//
// Every pass over the data runs in chunks of `partsize` data, one task per
// chunk on the owner's thread_coop (inline without a pool); chunk results are
// joined in chunk order, so models and scores do not depend on the number of
// threads. All calls are made from one thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "algo/vqsr/mixture/MultivariateGaussian.h"

class Datum;
class thread_coop;
namespace JavaUtil {
struct Random;
}

// The model parameters the mixture reads, copied whole at construction.
struct GaussianMixtureParams {
    double shrinkage = 1.0;           // prior strength of the mean; initial hp_b
    double dirichlet = 0.001;         // Dirichlet prior count; initial hp_lambda
    double priorCounts = 20.0;        // Wishart degrees of freedom; initial hp_a (must exceed D)
    int32_t kmeansIter = 100;         // k-means iterations of the random start
    int32_t maxIter = 150;            // most expectation-maximisation iterations
    int32_t minIter = 2;              // iterations before convergence may stop the loop
    double probTol = 0.002;           // convergence threshold on the weights' change
    int32_t partsize = 131072;        // data per chunk
    int32_t iterForMarginal = 20;     // draws per missing annotation
    int32_t iterForMarginalMode = 0;  // 0: one missing dimension at a time; else all together
    double minAcceptLod = -2000.0;    // base of the random score of infinite scores
    bool consistent = false;          // serial evaluation from the shared generator
    bool debug = false;               // dumps and progress lines on stderr
};

class GaussianMixtureModel {
public:
    // K components of dimension D with the parameters' priors; `random` is
    // the owner's generator and must outlive the model.
    GaussianMixtureModel(int32_t k, int32_t d, const GaussianMixtureParams& params, JavaUtil::Random& random);
    virtual ~GaussianMixtureModel();
    GaussianMixtureModel(const GaussianMixtureModel&) = delete;
    GaussianMixtureModel& operator=(const GaussianMixtureModel&) = delete;

    // Trains on `data` (not reordered; only their k-means assignment is
    // written). Throws std::invalid_argument when maxIter is below 1 and the
    // std::domain_error of MultivariateGaussian::computeInverse when a
    // covariance cannot be inverted; the model is then unusable.
    void train(const std::vector<Datum*>& data);

    // Scores every datum: its log10 likelihood, or in contrastive mode
    // score + (prior - likelihood) (a random score near minAcceptLod for an
    // infinite stored score). A NaN likelihood clears `ok` and ends the
    // scoring chunk by chunk without an exception. The first call may throw
    // the std::domain_error of computeInverse before any datum is scored.
    void evaluate(const std::vector<Datum*>& data, bool contrastive);
    // log10 likelihood of one datum, marginalised over its missing values
    // with draws from `random` (which it stores into the datum's values).
    double evaluateDatum(Datum& datum, JavaUtil::Random& random) const;
    // log10 likelihood of annotation a alone; NaN when it is missing.
    [[nodiscard]] double evaluateDimension(const Datum& datum, size_t a) const;

    // The text dump (components by decreasing weight, equal weights by
    // decreasing index); dump writes it to `f`.
    [[nodiscard]] std::string dumpText() const;
    void dump(FILE* f) const;

    // Runs body(chunk, begin, end) for the chunks of n data: on the pool one
    // task per chunk (submitted in chunk order, then waited for in order,
    // the first task exception rethrown after all have ended), inline in
    // chunk order without one or with `serial`.
    void forEachChunk(size_t n, const std::function<void(int32_t, size_t, size_t)>& body, bool serial = false) const;
    // Number of chunks of n data: (n - 1) / partsize + 1 in 32-bit integers.
    [[nodiscard]] int32_t chunkCount(size_t n) const;
    // Seed of the generator of evaluation chunk n from the draw d.
    [[nodiscard]] static int64_t chunkSeed(int32_t d, int32_t n);

    int32_t componentCount;
    GaussianMixtureParams params;
    std::vector<double> empiricalMu;
    std::vector<double> empiricalSigma;
    std::vector<std::unique_ptr<BayesianMultivariateGaussian>> components;
    std::vector<double> mixtureWeightLog10;
    std::vector<std::vector<double>> responsibilities;  // [component][datum]
    bool prepared = false;
    std::atomic<bool> ok{true};
    JavaUtil::Random& random;
    thread_coop* pool = nullptr;  // set by the owner; null runs every pass inline

private:
    void randomInit(const std::vector<Datum*>& data);
    void expectation(const std::vector<Datum*>& data);
    void maximizeComponents(const std::vector<Datum*>& data, const BayesianMultivariateGaussian::Prior& prior);
    double normalizeWeights();
    void finalizeModel(const std::vector<Datum*>& data);
    // log10 of the sum over components of 10^(logDensity + weight) at x.
    double mixtureLikelihood(const double* x) const;
    double marginalLikelihood(Datum& datum, JavaUtil::Random& random) const;
};

// Sets every datum's culprit: the annotation with the lowest positive minus
// negative one-dimensional likelihood (first on ties), -1 when none has both.
// Runs in the positive model's chunks on its pool.
void findCulprits(const std::vector<Datum*>& data, const GaussianMixtureModel& positive,
                  const GaussianMixtureModel& negative);
