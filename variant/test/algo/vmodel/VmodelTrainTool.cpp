// vmodel_train: a test tool that runs the model-training sequence on the
// twelve matrix files of a base, as the training algo's finish does.
//
//   vmodel_train [-t THREADS] [-c CATEGORICAL] HYPER_PARAMS.json BASE OUTPUT.model
//
// BASE.SNP.train, BASE.SNP.train.weight, ... BASE.INDEL.test.weight are the
// matrix files; CATEGORICAL lists the categorical columns (0-based, counting
// features only, comma-separated) of both types. The hyper-parameter file is
// loaded and checked, both models are trained on a task pool of THREADS
// threads (default 1) and saved to OUTPUT.model. Then, on standard output,
// "<TYPE> iterations <kept>" per type and "seconds <wall time of the
// training and saving>"; OUTPUT.model.<TYPE>.proba holds the kept model's class probabilities of
// the validation rows, one row per line. Exit status 1 on any error.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "algo/vmodel/apply/ModelBundle.h"
#include "algo/vmodel/gbdt/GbdtModel.h"
#include "algo/vmodel/gbdt/GbdtTestRows.h"
#include "algo/vmodel/train/ModelTraining.h"
#include "base/Exception.h"
#include "base/ThreadCoop.h"
#include "base/Timer.h"

namespace {

const char* const USAGE = "Usage: vmodel_train [-t THREADS] [-c CATEGORICAL] HYPER_PARAMS.json BASE OUTPUT.model\n";
const char* const ALGO = "vmodel_train";

MatrixFileNames matrixFiles(const std::string& base, const std::string& type) {
    MatrixFileNames names;
    const char* const splits[] = {".train", ".valid", ".test"};
    for (size_t s = 0; s < 3; ++s) {
        names[2 * s] = base + "." + type + splits[s];
        names[2 * s + 1] = names[2 * s] + ".weight";
    }
    return names;
}

// Flags of the features of the rows file at `path`, 1 at `categorical`.
std::vector<int32_t> flags(const std::string& path, const std::string& categorical) {
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line)) throw RuntimeError(std::string(ALGO) + ": cannot read " + path);
    size_t features = 0;
    for (char c : line) features += c == ',';
    std::vector<int32_t> out(features, 0);
    std::istringstream list(categorical);
    for (std::string item; std::getline(list, item, ',');) {
        const auto column = size_t(atoi(item.c_str()));
        if (column >= features) throw InvalidArgument(std::string(ALGO) + ": no column " + item);
        out[column] = 1;
    }
    return out;
}

void writeProbabilities(const GbdtModel& model, const std::string& rowsPath, const std::string& out) {
    const GbdtTestRows rows = readTestRows(rowsPath);
    std::vector<double> p(size_t(rows.rows) * size_t(model.spec().numClass));
    model.predictProba(rows.matrix(), p.data());
    FILE* f = fopen(out.c_str(), "w");
    if (!f) throw RuntimeError(std::string(ALGO) + ": cannot write " + out);
    const auto k = size_t(model.spec().numClass);
    for (size_t i = 0; i < p.size(); ++i) fprintf(f, "%.17g%c", p[i], (i + 1) % k ? ',' : '\n');
    if (fclose(f) != 0) throw RuntimeError(std::string(ALGO) + ": cannot write " + out);
}

int run(int argc, char** argv) {
    int32_t threads = 1;
    std::string categorical;
    for (int c; (c = getopt(argc, argv, "t:c:")) != -1;) {
        if (c == 't')
            threads = std::max(1, atoi(optarg));
        else if (c == 'c')
            categorical = optarg;
        else
            throw InvalidArgument(USAGE);
    }
    if (argc - optind != 3) throw InvalidArgument(USAGE);
    const std::string hyperPath = argv[optind], base = argv[optind + 1], output = argv[optind + 2];

    ModelTrainingInputs in;
    in.algo = ALGO;
    loadHyperParams(ALGO, hyperPath, in.snpHyperParams, in.indelHyperParams);
    checkHyperParams(ALGO, in.snpHyperParams);
    checkHyperParams(ALGO, in.indelHyperParams);
    in.snpFiles = matrixFiles(base, "SNP");
    in.indelFiles = matrixFiles(base, "INDEL");
    in.snpCategorical = flags(in.snpFiles[0], categorical);
    in.indelCategorical = flags(in.indelFiles[0], categorical);
    in.outputPath = output;
    ModelBundle bundle;
    bundle.algoName = ALGO;

    thread_coop pool;
    for (int32_t t = 0; t < threads; ++t) pool.spawn([] {});
    in.pool = &pool;
    const double start = wallSeconds();
    try {
        trainModels(in, bundle);
    } catch (...) {
        pool.join();
        throw;
    }
    const double seconds = wallSeconds() - start;
    pool.join();

    const ModelBundle saved = readModelBundle(ALGO, output, true, ", ");
    const std::pair<const char*, const std::string*> types[] = {{"SNP", &*saved.snpModel},
                                                                {"INDEL", &*saved.indelModel}};
    for (const auto& [type, text] : types) {
        const GbdtModel model = GbdtModel::parse(*text);
        printf("%s iterations %d\n", type, model.numIterations());
        writeProbabilities(model, matrixFiles(base, type)[2], output + "." + type + ".proba");
    }
    printf("seconds %.3f\n", seconds);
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
