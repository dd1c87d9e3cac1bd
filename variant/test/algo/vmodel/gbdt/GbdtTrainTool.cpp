// gbdt_train: a test tool that trains a multiclass tree model.
//
//   gbdt_train [-e N] [-s SCORES] TRAIN TRAIN_WEIGHTS VALID VALID_WEIGHTS PARAMETERS ITERATIONS MODEL
//
// PARAMETERS is one parameter text ("key=value" pairs separated by blanks):
// the dataset keys go to the data sets, all of it to the booster, and
// num_threads (default 1) sizes the task pool. Runs ITERATIONS iterations (or
// until one cannot split) and writes the model text to MODEL; with -s, the
// validation set's raw scores, one row per line, to SCORES. On standard
// error: the load, binning and boosting seconds and the validation metrics
// every N iterations (-e, default 10) and after the last. Exit status 1 on
// any error, with no output left behind.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "algo/vmodel/gbdt/GbdtBooster.h"
#include "algo/vmodel/gbdt/GbdtDataset.h"
#include "base/Exception.h"
#include "base/ThreadCoop.h"
#include "base/Timer.h"

namespace {

const char* const USAGE =
    "Usage: gbdt_train [-e N] [-s SCORES] TRAIN TRAIN_WEIGHTS VALID VALID_WEIGHTS PARAMETERS ITERATIONS MODEL\n";

// One weight per line up to the end or the first empty line.
std::vector<float> readWeights(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw RuntimeError("gbdt_train: cannot read " + path);
    std::vector<float> weights;
    for (std::string line; std::getline(in, line) && !line.empty();) weights.push_back(float(atof(line.c_str())));
    return weights;
}

// The pairs of `text` whose key is a dataset key, and num_threads.
std::string datasetText(const std::string& text, int32_t& threads) {
    static const char* const KEYS[] = {"header",    "label_column",      "verbosity",
                                       "two_round", "subsample_for_bin", "categorical_feature"};
    std::istringstream in(text);
    std::string out;
    for (std::string pair; in >> pair;) {
        const std::string key = pair.substr(0, pair.find('='));
        if (key == "num_threads") threads = std::max(1, atoi(pair.c_str() + key.size() + 1));
        for (const char* k : KEYS)
            if (key == k) out += pair + " ";
    }
    return out;
}

void writeFile(const std::string& path, const std::string& text) {
    const std::string temp = path + ".part";
    {
        std::ofstream out(temp, std::ios::binary);
        out << text;
        out.close();
        if (!out) {
            std::remove(temp.c_str());
            throw RuntimeError("gbdt_train: cannot write " + path);
        }
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        throw RuntimeError("gbdt_train: cannot write " + path);
    }
}

std::string scoreText(const std::vector<double>& scores, int32_t k) {
    std::string out;
    char number[32];
    for (size_t i = 0; i < scores.size(); ++i) {
        snprintf(number, sizeof number, "%.17g", scores[i]);
        out += number;
        out += (i + 1) % size_t(k) ? ',' : '\n';
    }
    return out;
}

void report(const GbdtBooster& booster, int32_t iteration) {
    const std::vector<double> values = booster.eval(1);
    fprintf(stderr, "iteration %d", iteration);
    for (size_t i = 0; i < values.size(); ++i)
        fprintf(stderr, " valid %s %.6f", booster.evalNames()[i].c_str(), values[i]);
    fprintf(stderr, "\n");
}

int run(int argc, char** argv) {
    int32_t every = 10;
    std::string scoresPath;
    for (int c; (c = getopt(argc, argv, "e:s:")) != -1;) {
        if (c == 'e')
            every = std::max(1, atoi(optarg));
        else if (c == 's')
            scoresPath = optarg;
        else
            throw InvalidArgument(USAGE);
    }
    if (argc - optind != 7) throw InvalidArgument(USAGE);
    char** a = argv + optind;
    const std::string parameters = a[4];
    const int32_t iterations = atoi(a[5]);
    int32_t threads = 1;
    const std::string dataText = datasetText(parameters, threads);

    double t0 = wallSeconds();
    GbdtDataset train(a[0], dataText);
    train.setWeights(readWeights(a[1]));
    const double binning = wallSeconds() - t0;
    t0 = wallSeconds();
    GbdtDataset valid(a[2], dataText, &train);
    valid.setWeights(readWeights(a[3]));
    const double load = wallSeconds() - t0;
    fprintf(stderr, "training set read and binned: %.3f s; validation set read: %.3f s\n", binning, load);

    thread_coop pool;
    for (int32_t t = 0; t < threads; ++t) pool.spawn([] {});
    std::string model, scores;
    try {
        t0 = wallSeconds();
        GbdtBooster booster(train, parameters, &pool);
        booster.addValidData(valid);
        int32_t done = 0;
        while (done < iterations && !booster.updateOneIter())
            if (++done % every == 0) report(booster, done);
        const double boosting = wallSeconds() - t0;
        if (done % every != 0 || done == 0) report(booster, done);
        fprintf(stderr, "boosting: %d iterations, %.3f s, %.4f s per iteration\n", done, boosting,
                done ? boosting / done : 0.0);
        model = booster.modelText();
        scores = scoreText(booster.scores(1), booster.numClasses());
    } catch (...) {
        pool.join();
        throw;
    }
    pool.join();
    writeFile(a[6], model);
    if (!scoresPath.empty()) writeFile(scoresPath, scores);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
