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
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "algo/vqsr/Datum.h"
#include "algo/vqsr/GaussianMixtureModel.h"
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

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "generate" && argc == 7)
        return generate(argv[2], atol(argv[3]), atoi(argv[4]), atoi(argv[5]), atol(argv[6]));
    if (mode == "train" && argc == 7) return train(argv[2], atoi(argv[3]), atoi(argv[4]), atoi(argv[5]), atoi(argv[6]));
    fprintf(stderr, "usage: varcal_bench generate FILE N D K SEED | train FILE D K THREADS ITERS\n");
    return 2;
}
