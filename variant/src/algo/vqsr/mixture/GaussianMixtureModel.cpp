/*
 * Builds and trains the mixture. The train method runs randomInit for a k-means start, then
 * repeats expectation, maximizeComponents and normalizeWeights until the weights settle, and
 * closes with finalizeModel. The steps meet in two places: expectation fills responsibilities,
 * which maximizeComponents reads, and that leaves in each component the probSum from which
 * normalizeWeights derives the weights. Passes over the data go through forEachChunk, where a task
 * writes just the slots of its own chunk or data, so no locks are needed. Joins and random draws
 * stay on the calling thread, which keeps results independent of scheduling.
 */
#include "algo/vqsr/mixture/GaussianMixtureModel.h"

#include <cfloat>
#include <cmath>
#include <future>
#include <stdexcept>

#include "algo/vqsr/mixture/Datum.h"
#include "base/Check.h"
#include "base/JavaUtilRandom.h"
#include "base/ThreadCoop.h"
#include "base/math/Log10.h"

namespace {

// Floor of a component's responsibility sum before it divides.
constexpr double MIN_PROB_SUM = 1e-10;
// The prior covariance term is the identity divided by this.
constexpr double EMPIRICAL_SIGMA_DIVISOR = 200.0;
// Regularisation of the components after the final step.
constexpr double FINAL_EPSILON = 0.0001;

}  // namespace

// Weights start equal in log10, so k = 4 gives four entries of -0.602. The generator is kept by
// reference, hence its draws here and elsewhere advance one shared sequence.
GaussianMixtureModel::GaussianMixtureModel(int32_t k, int32_t d, const GaussianMixtureParams& modelParams,
                                           JavaUtil::Random& generator)
    : componentCount(k),
      params(modelParams),
      empiricalMu(static_cast<size_t>(d), 0.0),
      empiricalSigma(static_cast<size_t>(d) * d, 0.0),
      mixtureWeightLog10(static_cast<size_t>(k), std::log10(1.0 / k)),
      responsibilities(static_cast<size_t>(k)),
      random(generator) {
    VARIANT_CHECK(k >= 1 && d >= 0, "a mixture has at least one component and no negative dimension");
    VARIANT_CHECK(params.partsize >= 1, "the mixture's chunks hold at least one datum");
    // Only the diagonal is set, to 1 / 200 = 0.005; the initialiser has already zeroed the rest.
    for (int32_t i = 0; i < d; ++i) empiricalSigma[static_cast<size_t>(i) * d + i] = 1.0 / EMPIRICAL_SIGMA_DIVISOR;
    components.reserve(static_cast<size_t>(k));
    for (int32_t g = 0; g < k; ++g)
        components.push_back(
            std::make_unique<BayesianMultivariateGaussian>(d, params.priorCounts, params.shrinkage, params.dirichlet));
}

GaussianMixtureModel::~GaussianMixtureModel() = default;

// With partsize 131072, n = 131072 gives 1 chunk and n = 131073 gives 2. Integer division
// truncates toward zero, so n = 0 still gives one empty chunk, except with partsize 1, where -1 /
// 1 + 1 is 0. Callers that size buffers by it clamp at 0.
int32_t GaussianMixtureModel::chunkCount(size_t n) const {
    return (static_cast<int32_t>(n) - 1) / params.partsize + 1;
}

void GaussianMixtureModel::forEachChunk(size_t n, const std::function<void(int32_t, size_t, size_t)>& body,
                                        bool serial) const {
    const int32_t chunks = chunkCount(n);
    const size_t size = static_cast<size_t>(params.partsize);
    auto begin = [&](int32_t c) { return static_cast<size_t>(c) * size; };
    // The last chunk is cut at n: with size 4 and n = 10 the ranges are 0-4, 4-8 and 8-10, ends
    // excluded.
    auto end = [&](int32_t c) { return std::min(begin(c) + size, n); };
    if (!pool || serial) {
        for (int32_t c = 0; c < chunks; ++c) body(c, begin(c), end(c));
        return;
    }
    std::vector<std::future<void>> futures;
    futures.reserve(static_cast<size_t>(chunks));
    for (int32_t c = 0; c < chunks; ++c) {
        // The bounds are computed before the submit and copied into the task, because c moves on
        // while earlier tasks may still be running.
        const size_t from = begin(c);
        const size_t to = end(c);
        futures.push_back(pool->submit([&body, c, from, to] { body(c, from, to); }));
    }
    // Every task reads the caller's state: wait for all before rethrowing.
    for (std::future<void>& done : futures) {
        pool->help(0);
        done.wait();
    }
    for (std::future<void>& done : futures) done.get();
}

// Runs a fixed kmeansIter rounds with no early stop. Each round assigns data to means in parallel,
// then rebuilds the means serially. Draws from the shared generator happen in component order, so
// reordering the loops would change the trained model.
void GaussianMixtureModel::randomInit(const std::vector<Datum*>& data) {
    const size_t k = components.size();
    const size_t d = empiricalMu.size();
    const size_t chunks = static_cast<size_t>(std::max(chunkCount(data.size()), 0));
    for (auto& component : components) component->randomizeMean(random);
    // Flat layout: the sum for chunk c, component g and annotation j sits at (c * k + g) * d + j.
    // With k = 2 and d = 3, chunk 1, component 1, annotation 2 is at (2 + 1) * 3 + 2 = 11.
    std::vector<double> sums(chunks * k * d);
    std::vector<int64_t> counts(chunks * k);
    for (int32_t iteration = 0; iteration < params.kmeansIter; ++iteration) {
        std::fill(sums.begin(), sums.end(), 0.0);
        std::fill(counts.begin(), counts.end(), 0);
        // Assignment to the nearest mean, counted and summed per chunk.
        forEachChunk(data.size(), [&](int32_t c, size_t from, size_t to) {
            double* sum = sums.data() + static_cast<size_t>(c) * k * d;
            int64_t* count = counts.data() + static_cast<size_t>(c) * k;
            for (size_t i = from; i < to; ++i) {
                Datum& datum = *data[i];
                double best = DBL_MAX;
                // The value k stands for "no component". A NaN distance fails the comparison
                // below, so such a datum gets a null assignment and stays out of the counts and
                // sums. On equal distances the lower index wins.
                size_t chosen = k;
                for (size_t g = 0; g < k; ++g) {
                    const double distance = components[g]->squaredDistance(datum.values.data());
                    if (distance < best) {
                        best = distance;
                        chosen = g;
                    }
                }
                datum.assignedComponent = chosen < k ? components[chosen].get() : nullptr;
                if (chosen == k) continue;
                ++count[chosen];
                for (size_t j = 0; j < d; ++j) sum[chosen * d + j] += datum.values[j];
            }
        });
        std::vector<int64_t> total(k, 0);
        // The means can be cleared only now, after the pass that measured distances to them has
        // ended.
        for (auto& component : components) std::fill(component->mu.begin(), component->mu.end(), 0.0);
        // Adding in chunk order matters: floating-point sums depend on their order, and a fixed
        // one gives the same means for any number of threads.
        for (size_t c = 0; c < chunks; ++c) {
            for (size_t g = 0; g < k; ++g) {
                total[g] += counts[c * k + g];
                for (size_t j = 0; j < d; ++j) components[g]->mu[j] += sums[(c * k + g) * d + j];
            }
        }
        for (size_t g = 0; g < k; ++g) {
            // A component that attracted no datum would divide by zero; it gets a new random mean
            // instead and competes again in the next round.
            if (total[g] == 0) {
                components[g]->randomizeMean(random);
                continue;
            }
            for (size_t j = 0; j < d; ++j) components[g]->mu[j] /= static_cast<double>(total[g]);
        }
    }
    for (auto& component : components) {
        component->probSum = 1.0 / static_cast<double>(k);
        component->randomizeCovariance(random);
    }
}

// Turns each datum's log10 densities into shares that sum to 1 over the components. The array
// mixtureWeightLog10 is not read here; each component receives the sum of all hp_lambda instead.
void GaussianMixtureModel::expectation(const std::vector<Datum*>& data) {
    const size_t k = components.size();
    double sumLambda = 0.0;
    for (auto& component : components) sumLambda += component->hp_lambda;
    for (size_t g = 0; g < k; ++g) {
        // Preparation and resizing finish before any task starts, so the tasks read settled
        // components and write to distinct elements of vectors that no longer move.
        components[g]->prepareVariational(sumLambda);
        responsibilities[g].resize(data.size());
    }
    forEachChunk(data.size(), [&](int32_t, size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            const double* x = data[i]->values.data();
            double m = 0.0;
            for (size_t g = 0; g < k; ++g) {
                const double l = components[g]->logDensity(x);
                responsibilities[g][i] = l;
                if (g == 0 || l > m) m = l;
            }
            double s = 0.0;
            for (size_t g = 0; g < k; ++g) {
                // Subtracting the largest density m keeps the powers representable. For -1000 and
                // -1001 both plain powers would underflow to 0, while the shifted ones are 1 and
                // 0.1, so s = 1.1 and the shares are 0.909 and 0.091.
                const double p = tenToThe(responsibilities[g][i] - m);
                responsibilities[g][i] = p;
                s += p;
            }
            for (size_t g = 0; g < k; ++g) responsibilities[g][i] = responsibilities[g][i] / s;
        }
    });
}

// Re-estimates the components from the current responsibilities in two passes over the data, since
// the scatter of the second is measured around the means that the first one yields.
void GaussianMixtureModel::maximizeComponents(const std::vector<Datum*>& data,
                                              const BayesianMultivariateGaussian::Prior& prior) {
    const size_t k = components.size();
    const size_t d = empiricalMu.size();
    const size_t chunks = static_cast<size_t>(std::max(chunkCount(data.size()), 0));
    // The chunk count is passed on because the tasks index the components' per-chunk sums by chunk
    // number; it must match the chunks forEachChunk will run.
    for (auto& component : components) component->startMaximization(prior.finalStep, chunks);
    forEachChunk(data.size(), [&](int32_t c, size_t from, size_t to) {
        for (size_t g = 0; g < k; ++g) {
            BayesianMultivariateGaussian& component = *components[g];
            double& probSum = component.chunkProbSums[static_cast<size_t>(c)];
            double* meanSum = component.chunkMeanSums.data() + static_cast<size_t>(c) * d;
            const std::vector<double>& r = responsibilities[g];
            for (size_t i = from; i < to; ++i) {
                const double* x = data[i]->values.data();
                probSum += r[i];
                for (size_t j = 0; j < d; ++j) meanSum[j] += r[i] * x[j];
            }
        }
    });
    // Must come between the passes: the next one reads component.mu as the new mean.
    for (auto& component : components) component->finishMean(prior);
    forEachChunk(data.size(), [&](int32_t c, size_t from, size_t to) {
        std::vector<double> diff(d);
        for (size_t g = 0; g < k; ++g) {
            BayesianMultivariateGaussian& component = *components[g];
            double* scatter = component.chunkCovarianceSums.data() + static_cast<size_t>(c) * d * d;
            const double* mean = component.mu.data();
            const std::vector<double>& r = responsibilities[g];
            for (size_t i = from; i < to; ++i) {
                const double* x = data[i]->values.data();
                for (size_t j = 0; j < d; ++j) diff[j] = x[j] - mean[j];
                // Fills the diagonal and upper triangle only. With r = 0.5 and diff = (2, -1), row
                // 0 has h = 1 and adds 2 and -1; row 1 has h = -0.5 and adds 0.5 to its diagonal.
                // Entries below the diagonal are left alone.
                for (size_t j = 0; j < d; ++j) {
                    const double h = r[i] * diff[j];
                    scatter[j * d + j] += diff[j] * h;
                    for (size_t l = j + 1; l < d; ++l) scatter[j * d + l] += diff[l] * h;
                }
            }
        }
    });
    for (auto& component : components) component->finishCovariance(prior);
}

// Replaces the weights by the normalised probSum values and returns the summed absolute change in
// log10. With k = 2 and equal weights of -0.301, sums of 30 and 10 give -0.125 and -0.602, so the
// result is 0.176 + 0.301 = 0.477.
double GaussianMixtureModel::normalizeWeights() {
    const size_t k = components.size();
    double total = 0.0;
    for (auto& component : components) total += component->probSum;
    std::vector<double> w(k);
    for (size_t g = 0; g < k; ++g) w[g] = std::log10(components[g]->probSum / total);
    double m = w[0];
    for (size_t g = 1; g < k; ++g)
        if (w[g] > m) m = w[g];
    double t = 0.0;
    for (size_t g = 0; g < k; ++g) {
        // Normalises a second time relative to the largest weight, so that the stored values sum
        // to 1 as probabilities up to rounding.
        w[g] = tenToThe(w[g] - m);
        t += w[g];
    }
    double delta = 0.0;
    for (size_t g = 0; g < k; ++g) {
        w[g] = std::log10(w[g] / t);
        delta += std::fabs(mixtureWeightLog10[g] - w[g]);
    }
    mixtureWeightLog10 = std::move(w);
    return delta;
}

// Repeats the maximisation with all prior terms at zero and finalStep set, so the data alone shape
// the estimate. The zero vectors are passed as raw pointers and must live through that call.
void GaussianMixtureModel::finalizeModel(const std::vector<Datum*>& data) {
    const std::vector<double> zeroMu(empiricalMu.size(), 0.0);
    const std::vector<double> zeroSigma(empiricalSigma.size(), 0.0);
    maximizeComponents(data, {zeroMu.data(), zeroSigma.data(), 0.0, 0.0, 0.0, true});
    // Without the prior covariance a component with few or collinear data can end up singular,
    // hence the regularisation before anything inverts it.
    for (auto& component : components) component->ensurePositiveDefinite(FINAL_EPSILON);
    (void)normalizeWeights();
}

void GaussianMixtureModel::train(const std::vector<Datum*>& data) {
    // The final step reads the responsibilities of the last expectation step.
    if (params.maxIter < 1)
        throw std::invalid_argument("GaussianMixtureModel::train: max_iter must be at least 1 (got " +
                                    std::to_string(params.maxIter) + ")");
    randomInit(data);
    if (params.debug) {
        fputs("Model after random init\n", stderr);
        dump(stderr);
    }
    // Holds pointers into empiricalMu and empiricalSigma, not copies, so those vectors must not be
    // resized while the loop runs.
    const BayesianMultivariateGaussian::Prior prior{empiricalMu.data(), empiricalSigma.data(), params.shrinkage,
                                                    params.dirichlet,   params.priorCounts,    false};
    for (int32_t i = 0; i < params.maxIter; ++i) {
        expectation(data);
        maximizeComponents(data, prior);
        const double delta = normalizeWeights();
        if (params.debug) fprintf(stderr, "iter %d: mixture weight delta %.5f\n", i, delta);
        // The index is zero-based: with minIter 2 the test first counts at i = 1, after two full
        // iterations. A delta of 0.0015 then stops a run with probTol 0.002. A maxIter below
        // minIter still ends the loop.
        if (i >= params.minIter - 1 && params.probTol > delta) break;
    }
    finalizeModel(data);
    if (params.debug) {
        fputs("Model after EM\n", stderr);
        dump(stderr);
    }
}
