// Times GbdtModel::predictRaw on a matrix at a given thread count.
// Usage: gbdt_bench MODEL MATRIX THREADS [REPEATS]
//   MATRIX: rows of the model's feature count of little-endian doubles.
// Prints "rows <n> trees <t> threads <k> seconds <best of the repeats>".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "algo/vmodel/gbdt/GbdtModel.h"
#include "base/ThreadCoop.h"

namespace {

// Loads a model and a raw matrix into memory, then times repeated predictions over the same
// buffers and keeps the fastest. Both inputs pass through slurp, which ends the process with
// status 1 when a file cannot be opened. The pool's spawn and join calls stay outside the timed
// loop.
std::string slurp(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fprintf(stderr, "cannot read %s\n", path);
        exit(1);
    }
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: gbdt_bench MODEL MATRIX THREADS [REPEATS]\n");
        return 2;
    }
    const GbdtModel model = GbdtModel::parse(slurp(argv[1]));
    const std::string bytes = slurp(argv[2]);
    const int threads = atoi(argv[3]);
    const int repeats = argc > 4 ? atoi(argv[4]) : 3;
    // Both divisions round down: with 2 features, 60 bytes give 7 doubles and 3 rows, and the
    // leftovers are ignored.
    std::vector<double> values(bytes.size() / sizeof(double));
    memcpy(values.data(), bytes.data(), values.size() * sizeof(double));
    const int64_t rows = int64_t(values.size()) / model.numFeatures();
    std::vector<double> out(size_t(rows * model.numOutputs()));
    thread_coop pool;
    GbdtPredictOptions options;
    if (threads > 1) {
        // The spawned functions are empty because the threads are there to run the pool's queued
        // tasks.
        for (int t = 0; t < threads; ++t) pool.spawn([] {});
        options.pool = &pool;
        // Rounds up to about two tasks per thread, with a floor of 64 rows: 1000 rows on 4 threads
        // give 125, 100 rows give 64.
        options.rowsPerTask = std::max<int64_t>(64, (rows + 2 * threads - 1) / (2 * threads));
    }
    double best = 1e30;
    for (int r = 0; r < repeats; ++r) {
        const auto start = std::chrono::steady_clock::now();
        model.predictRaw({values.data(), rows, model.numFeatures()}, out.data(), options);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    pool.join();
    double check = 0;
    for (double v : out) check += v;
    printf("rows %lld trees %zu threads %d seconds %.6f checksum %.6g\n", (long long)rows, model.spec().trees.size(),
           threads, best, check);
    return 0;
}
