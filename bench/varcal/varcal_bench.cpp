// Recalibration mixture benchmark: makes a seeded matrix of annotation
// values and times the mixture's training on it.
//
//   varcal_bench generate FILE N D K SEED   N x D doubles (raw, native order)
//                                           from K normal clusters
//   varcal_bench train FILE D K THREADS ITERS
//       trains twice (1 and 1 + ITERS iterations, same seed) on a pool of
//       THREADS threads and prints the seconds per iteration (the difference
//       of the two, so the random start cancels), then one line per
//       component of the longer run, heaviest first: weight and mean.
//   varcal_bench stages IN OUT SEED THREADS
//       VarCal's training on a normalised matrix (IN, from
//       bench/varcal/quality.py: "N D", then per call its training flag,
//       outlier flag, log10 prior, D values and D missing flags): the
//       positive model on the training sites that are no outliers, every
//       call's positive log10 likelihood, the negative set (no outlier,
//       finite and below -5), the negative model and the VQSLOD, with the
//       default parameters and a generator seeded with SEED. OUT: both
//       models ("model", then per component its log10 weight, mean and
//       covariance, row-major) and per call "positive-lod negative-flag
//       vqslod", all in %.17g.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "algo/vqsr/mixture/Datum.h"
#include "algo/vqsr/mixture/GaussianMixtureModel.h"
#include "base/JavaUtilRandom.h"
#include "base/ThreadCoop.h"

namespace {

int generate(const char* path, long n, int d, int k, long seed) {
    JavaUtil::Random rng(seed);
    std::vector<double> means(static_cast<size_t>(k) * d);
    for (double& m : means) m = rng.nextDouble() * 6.0 - 3.0;
    FILE* f = fopen(path, "wb");
    if (!f) {
        perror(path);
        return 1;
    }
    std::vector<double> row(static_cast<size_t>(d));
    for (long i = 0; i < n; ++i) {
        const int c = rng.nextInt(k);
        for (int j = 0; j < d; ++j) row[j] = means[static_cast<size_t>(c) * d + j] + 0.5 * rng.nextGaussian();
        fwrite(row.data(), sizeof(double), row.size(), f);
    }
    return fclose(f) == 0 ? 0 : 1;
}

double trainSeconds(const std::vector<Datum*>& data, int d, int k, thread_coop& pool, int iterations,
                    std::unique_ptr<GaussianMixtureModel>& model, JavaUtil::Random& rng) {
    GaussianMixtureParams params;
    params.minIter = iterations;
    params.maxIter = iterations;
    rng.setSeed(92);
    model = std::make_unique<GaussianMixtureModel>(k, d, params, rng);
    model->pool = &pool;
    const auto start = std::chrono::steady_clock::now();
    model->train(data);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int train(const char* path, int d, int k, int threads, int iterations) {
    FILE* f = fopen(path, "rb");
    if (!f) {
        perror(path);
        return 1;
    }
    std::vector<double> values;
    double buffer[4096];
    size_t got = 0;
    while ((got = fread(buffer, sizeof(double), 4096, f)) > 0) values.insert(values.end(), buffer, buffer + got);
    fclose(f);
    const size_t n = values.size() / static_cast<size_t>(d);
    std::vector<Datum> owned(n);
    std::vector<Datum*> data(n);
    for (size_t i = 0; i < n; ++i) {
        owned[i].values.assign(values.begin() + static_cast<long>(i * d),
                               values.begin() + static_cast<long>((i + 1) * d));
        owned[i].missing.assign(static_cast<size_t>(d), false);
        data[i] = &owned[i];
    }
    thread_coop pool;
    for (int t = 0; t < threads; ++t) pool.spawn([] {});
    JavaUtil::Random rng;
    std::unique_ptr<GaussianMixtureModel> model;
    const double one = trainSeconds(data, d, k, pool, 1, model, rng);
    const double more = trainSeconds(data, d, k, pool, 1 + iterations, model, rng);
    pool.join();
    printf("seconds_per_iteration %.4f\n", (more - one) / iterations);
    std::vector<int> order(static_cast<size_t>(k));
    for (int g = 0; g < k; ++g) order[g] = g;
    std::sort(order.begin(), order.end(),
              [&](int a, int b) { return model->mixtureWeightLog10[a] > model->mixtureWeightLog10[b]; });
    for (int g : order) {
        printf("%.4f", std::pow(10.0, model->mixtureWeightLog10[g]));
        for (double m : model->components[g]->mu) printf(" %.3f", m);
        printf("\n");
    }
    return 0;
}

void writeModel(FILE* out, const GaussianMixtureModel& model) {
    fprintf(out, "model %zu %d\n", model.components.size(), model.components[0]->dim);
    for (size_t g = 0; g < model.components.size(); ++g) {
        fprintf(out, "%.17g", model.mixtureWeightLog10[g]);
        for (double v : model.components[g]->mu) fprintf(out, " %.17g", v);
        for (double v : model.components[g]->sigma) fprintf(out, " %.17g", v);
        fprintf(out, "\n");
    }
}

int stages(const char* in, const char* outPath, long seed, int threads) {
    FILE* f = fopen(in, "r");
    if (!f) {
        perror(in);
        return 1;
    }
    long n = 0;
    int d = 0;
    if (fscanf(f, "%ld %d", &n, &d) != 2) return 1;
    std::vector<Datum> owned(static_cast<size_t>(n));
    std::vector<int> training(owned.size()), outlier(owned.size());
    for (size_t i = 0; i < owned.size(); ++i) {
        Datum& datum = owned[i];
        datum.values.resize(static_cast<size_t>(d));
        datum.missing.resize(static_cast<size_t>(d));
        if (fscanf(f, "%d %d %lf", &training[i], &outlier[i], &datum.prior) != 3) return 1;
        for (double& v : datum.values)
            if (fscanf(f, "%lf", &v) != 1) return 1;
        for (size_t j = 0; j < datum.missing.size(); ++j) {
            int bit = 0;
            if (fscanf(f, "%d", &bit) != 1) return 1;
            datum.missing[j] = bit != 0;
        }
    }
    fclose(f);
    std::vector<Datum*> all, positive, negative;
    for (size_t i = 0; i < owned.size(); ++i) {
        all.push_back(&owned[i]);
        if (training[i] && !outlier[i]) positive.push_back(&owned[i]);
    }
    thread_coop pool;
    for (int t = 0; t < threads; ++t) pool.spawn([] {});
    JavaUtil::Random rng(seed);
    const GaussianMixtureParams params;
    GaussianMixtureModel good(8, d, params, rng);
    good.pool = &pool;
    good.train(positive);
    good.evaluate(all, false);
    std::vector<double> positiveLod(owned.size());
    std::vector<int> negativeSite(owned.size());
    for (size_t i = 0; i < owned.size(); ++i) {
        positiveLod[i] = owned[i].score;
        negativeSite[i] = !outlier[i] && std::isfinite(owned[i].score) && owned[i].score < -5.0;
        if (negativeSite[i]) negative.push_back(&owned[i]);
    }
    GaussianMixtureModel bad(2, d, params, rng);
    bad.pool = &pool;
    bad.train(negative);
    bad.evaluate(all, true);
    pool.join();
    FILE* out = fopen(outPath, "w");
    if (!out) {
        perror(outPath);
        return 1;
    }
    writeModel(out, good);
    writeModel(out, bad);
    for (size_t i = 0; i < owned.size(); ++i)
        fprintf(out, "%.17g %d %.17g\n", positiveLod[i], negativeSite[i], owned[i].score);
    return fclose(out) == 0 && good.ok && bad.ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "generate" && argc == 7)
        return generate(argv[2], atol(argv[3]), atoi(argv[4]), atoi(argv[5]), atol(argv[6]));
    if (mode == "train" && argc == 7) return train(argv[2], atoi(argv[3]), atoi(argv[4]), atoi(argv[5]), atoi(argv[6]));
    if (mode == "stages" && argc == 6) return stages(argv[2], argv[3], atol(argv[4]), atoi(argv[5]));
    fprintf(stderr, "usage: varcal_bench generate FILE N D K SEED | train FILE D K THREADS ITERS | "
                    "stages IN OUT SEED THREADS\n");
    return 2;
}
