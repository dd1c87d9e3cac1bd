// GaussianMixtureModel: evaluation, marginalisation, culprits and the dump.
#include "algo/vqsr/mixture/GaussianMixtureModel.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "algo/vqsr/mixture/Datum.h"
#include "base/JavaUtilRandom.h"
#include "base/StringUtils.h"
#include "base/math/Log10.h"

namespace {

constexpr double SQRT_2PI = 2.5066282746310002;
constexpr uint32_t SEED_MIX = 0x9E3779B9u;
// Mixtures up to this many components keep their per-datum terms on the stack.
constexpr size_t STACK_COMPONENTS = 64;

// A per-component scratch row: on the stack for small K, else on the heap.
class ComponentTerms {
public:
    // The comma expression sizes the heap row first and then yields its address. Members are
    // initialised in declaration order, so data_ must stay declared after heap_. Stack entries
    // start uninitialised; users fill all k terms before reading them.
    explicit ComponentTerms(size_t k) : data_(k <= STACK_COMPONENTS ? stack_ : (heap_.resize(k), heap_.data())) {}
    double& operator[](size_t g) { return data_[g]; }
    double* data() { return data_; }

private:
    double stack_[STACK_COMPONENTS];
    std::vector<double> heap_;
    double* data_;
};

}  // namespace

// The arithmetic is unsigned so that it wraps instead of overflowing, while d >> 2 shifts the
// signed value. The cast to int32_t before widening sign-extends the result: d = 0, n = 0 gives
// -1640531527, and n = 1 gives -1640531526.
int64_t GaussianMixtureModel::chunkSeed(int32_t d, int32_t n) {
    const uint32_t bits = static_cast<uint32_t>(d);
    const uint32_t mix = SEED_MIX + (bits << 6) + static_cast<uint32_t>(d >> 2) + static_cast<uint32_t>(n);
    return static_cast<int32_t>(bits ^ mix);
}

// Sums the components as probabilities: two terms of -3 give log10(0.002) = -2.699.
double GaussianMixtureModel::mixtureLikelihood(const double* x) const {
    const size_t k = components.size();
    ComponentTerms v(k);
    for (size_t g = 0; g < k; ++g) v[g] = components[g]->logDensity(x) + mixtureWeightLog10[g];
    return sumInLog10(v.data(), v.data() + k);
}

// Averages the mixture's probability over random fill-ins and returns the log10 of that mean. The
// draws overwrite datum.values but the missing bits stay set, so a later evaluation draws again.
// At least one value must be missing, which evaluateDatum checks; with no draws the final division
// would be 0 / 0.
double GaussianMixtureModel::marginalLikelihood(Datum& datum, JavaUtil::Random& generator) const {
    const size_t k = components.size();
    const size_t a = datum.values.size();
    ComponentTerms v(k);
    double total = 0.0;
    int64_t draws = 0;
    // One draw: the mixture's likelihood at the datum's current values,
    // added as a probability.
    auto evaluateDraw = [&] {
        for (size_t g = 0; g < k; ++g) v[g] = components[g]->logDensity(datum.values.data()) + mixtureWeightLog10[g];
        double m = v[0];
        for (size_t g = 1; g < k; ++g)
            if (v[g] > m) m = v[g];
        double s = 0.0;
        for (size_t g = 0; g < k; ++g) s += tenToThe(v[g] - m);
        // The running total is a plain probability, not a logarithm. Draws whose m is around -400
        // add 0, and when all do, the result is minus infinity.
        total = total + tenToThe(m) * s;
        ++draws;
    };
    const int32_t rounds = params.iterForMarginal;
    if (params.iterForMarginalMode == 0) {
        // Only annotation i is redrawn in this mode: missing ones before it keep their last draw,
        // and those after it keep the value they came with. Two missing annotations and 20 rounds
        // make 40 evaluations.
        for (size_t i = 0; i < a; ++i) {
            if (!datum.missing[i]) continue;
            for (int32_t r = 0; r < rounds; ++r) {
                datum.values[i] = generator.nextGaussian();
                evaluateDraw();
            }
        }
    } else {
        const int64_t missing = std::count(datum.missing.begin(), datum.missing.end(), true);
        // Uses as many evaluations as the other mode, but each redraws every missing annotation: 2
        // missing and 20 rounds make 40 evaluations from 80 draws.
        for (int64_t r = 0; r < missing * rounds; ++r) {
            for (size_t i = 0; i < a; ++i)
                if (datum.missing[i]) datum.values[i] = generator.nextGaussian();
            evaluateDraw();
        }
    }
    return std::log10(total / static_cast<double>(draws));
}

double GaussianMixtureModel::evaluateDatum(Datum& datum, JavaUtil::Random& generator) const {
    if (datum.anyMissing()) return marginalLikelihood(datum, generator);
    return mixtureLikelihood(datum.values.data());
}

// Log10 of a one-dimensional normal density per component, plus its weight, summed over
// components. With z = 0, s = 1 and weight 0 a term is -log10(2.5066) = -0.399. The NaN for a
// missing value is what findCulprits skips on.
double GaussianMixtureModel::evaluateDimension(const Datum& datum, size_t a) const {
    if (datum.missing[a]) return std::numeric_limits<double>::quiet_NaN();
    const size_t k = components.size();
    const size_t d = static_cast<size_t>(components[0]->dim);
    ComponentTerms v(k);
    for (size_t g = 0; g < k; ++g) {
        const MultivariateGaussian& component = *components[g];
        // The diagonal entry serves as the standard deviation as it is.
        const double s = component.sigma[a * d + a];
        const double z = (datum.values[a] - component.mu[a]) / s;
        v[g] = z * z * MINUS_HALF_LOG10_E - std::log10(s * SQRT_2PI) + mixtureWeightLog10[g];
    }
    return sumInLog10(v.data(), v.data() + k);
}

// The contrastive mode reads the score already in each datum, so a plain evaluation must have
// stored it first.
void GaussianMixtureModel::evaluate(const std::vector<Datum*>& data, bool contrastive) {
    // Done once, on the calling thread, before tasks share the components. If a preparation
    // throws, prepared stays false and the next call starts over.
    if (!prepared) {
        for (auto& component : components) component->prepareEvaluation();
        prepared = true;
    }
    if (params.debug) fprintf(stderr, "evaluating %lu variants\n", static_cast<unsigned long>(data.size()));
    const bool serial = params.consistent;
    std::vector<JavaUtil::Random> generators;
    if (!serial) {
        // Two steps of the shared generator per call, whatever the chunks.
        const int32_t draw = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(random.nextLong())));
        const int32_t chunks = chunkCount(data.size());
        generators.reserve(static_cast<size_t>(std::max(chunks, 0)));
        // One generator per chunk, seeded by chunk number, makes the draws independent of which
        // thread runs the chunk. A different partsize does change them.
        for (int32_t n = 0; n < chunks; ++n) generators.emplace_back(chunkSeed(draw, n));
    }
    forEachChunk(
        data.size(),
        [&](int32_t c, size_t from, size_t to) {
            // In serial mode the chunks run in order on the calling thread, so the shared
            // generator needs no lock and its draws follow the data order.
            JavaUtil::Random& generator = serial ? random : generators[static_cast<size_t>(c)];
            for (size_t i = from; i < to; ++i) {
                // Relaxed order is enough, as the flag guards no other data. Nothing here sets it
                // back to true, so after a NaN later calls leave the scores untouched.
                if (!ok.load(std::memory_order_relaxed)) return;
                Datum& datum = *data[i];
                const double likelihood = evaluateDatum(datum, generator);
                if (std::isnan(likelihood)) {
                    ok.store(false, std::memory_order_relaxed);
                    return;
                }
                // With minAcceptLod -2000 the random score lies between -4000 and -2000, since the
                // factor is at least 1 and below 2. Otherwise a score of -5, prior 0.5 and
                // likelihood -9 give -5 + 9.5 = 4.5.
                if (!contrastive)
                    datum.score = likelihood;
                else if (std::isinf(datum.score))
                    datum.score = (generator.nextDouble() + 1.0) * params.minAcceptLod;
                else
                    datum.score = datum.score + (datum.prior - likelihood);
            }
        },
        serial);
}

void findCulprits(const std::vector<Datum*>& data, const GaussianMixtureModel& positive,
                  const GaussianMixtureModel& negative) {
    positive.forEachChunk(data.size(), [&](int32_t, size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            Datum& datum = *data[i];
            int32_t culprit = -1;
            double best = DBL_MAX;
            for (size_t j = 0; j < datum.values.size(); ++j) {
                const double f = positive.evaluateDimension(datum, j);
                const double e = negative.evaluateDimension(datum, j);
                if (std::isnan(f) || std::isnan(e)) continue;
                // Differences of -0.5 and -2 for annotations 0 and 1 make 1 the culprit.
                if (f - e < best) {
                    best = f - e;
                    culprit = static_cast<int32_t>(j);
                }
            }
            datum.culprit = culprit;
        }
    });
}

std::string GaussianMixtureModel::dumpText() const {
    // Ascending by (weight, index), written from the last: a NaN weight
    // sorts below every number.
    std::vector<size_t> order(components.size());
    for (size_t g = 0; g < order.size(); ++g) order[g] = g;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const double wa = mixtureWeightLog10[a];
        const double wb = mixtureWeightLog10[b];
        // Comparing NaN with < would break the strict ordering std::sort requires, so NaN is
        // settled first. Weights -0.3, -0.6, -0.3 sort as 1, 0, 2 and print as 2, 0, 1.
        if (std::isnan(wa) != std::isnan(wb)) return std::isnan(wa);
        if (!std::isnan(wa) && wa != wb) return wa < wb;
        return a < b;
    });
    std::string out = "GaussianMixtureModel: \n";
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        appendFormat(out, "Gaussians[%d]:\n", static_cast<int>(*it));
        appendFormat(out, "    mixtureWeightLog10 = %f\n", mixtureWeightLog10[*it]);
        components[*it]->dump(out, "    ");
    }
    return out;
}

void GaussianMixtureModel::dump(FILE* f) const {
    const std::string text = dumpText();
    fwrite(text.data(), 1, text.size(), f);
}
