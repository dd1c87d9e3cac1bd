/*
 * Loads row and weight files into data sets, builds a booster over them and runs boosting rounds
 * until the tree limit, a finished round or the stopping rule ends them. The constructor does all
 * the loading, so train() only loops: one update, then checkEarlyStopping, which evaluates the
 * validation metrics and undoes the last rounds on a stop. Booster and data set calls made while
 * loading and training run inside step(), which replaces a std::exception with a fixed message.
 * The model text is read from whatever rounds the booster still holds.
 */
#include "algo/vmodel/train/GbdtTrainer.h"

#include <climits>
#include <cmath>
#include <cstdlib>

#include "algo/vmodel/gbdt/GbdtBooster.h"
#include "algo/vmodel/gbdt/GbdtDataset.h"
#include "base/Exception.h"
#include "readdata/io/TextTableReader.h"

const std::map<std::string, int32_t> MetricDirections = {
    {"multi_error", -1},
    {"multi_logloss", -1},
};

namespace {

[[noreturn]] void trainingFault(const char* step) {
    throw RuntimeError(std::string("Model Training: ") + step);
}

// Runs `call`; any fault of the tree trainer becomes the step's message.
template <class Call>
auto step(const char* what, Call&& call) -> decltype(call()) {
    try {
        return call();
    } catch (const std::exception&) {
        trainingFault(what);
    }
}

// The leading decimal integer of `text`, as atoi reads it (clamped to 32 bits).
int32_t leadingInt(const std::string& text) {
    // Text without a leading number gives 0, which train() takes as no rounds and the stopping
    // rule as switched off. "100x" gives 100, and 3000000000 is clamped to 2147483647.
    const long long n = strtoll(text.c_str(), nullptr, 10);
    return int32_t(std::max<long long>(INT32_MIN, std::min<long long>(INT32_MAX, n)));
}

}  // namespace

std::string parameterText(const GbdtTrainingParams& table) {
    std::string text;
    for (const auto& [key, value] : table) text += key + "=" + value + " ";
    return text;
}

void loadWeights(const std::string& path, std::vector<float>& weights) {
    // The weights end at the end of the file or at the first empty line.
    TextTableFormat format;
    format.comment = "";
    // The loop below ends on an empty line, so blank lines have to reach it.
    format.keepEmpty = true;
    format.dropCarriageReturn = false;
    TextTableReader in(path, format);
    if (!in.isOpen()) trainingFault("Error loading weights");
    while (in.next() && !in.line().empty()) weights.push_back(float(atof(in.lineText())));
}

// Members initialise in declaration order, so names already holds the moved-in list when the two
// vectors take their size from it. Declaring either vector ahead of names would break this.
GbdtEarlyStopping::GbdtEarlyStopping(int32_t stoppingRound, std::vector<std::string> metricNames)
    : round(stoppingRound),
      names(std::move(metricNames)),
      bestScores(names.size(), -INFINITY),
      bestIterations(names.size(), 0) {}

bool GbdtEarlyStopping::check(int32_t r, const std::function<std::vector<double>()>& evaluate) {
    if (round <= 0) return false;
    const std::vector<double> values = evaluate();
    for (size_t i = 0; i < names.size() && i < values.size(); ++i) {
        const auto direction = MetricDirections.find(names[i]);
        if (direction == MetricDirections.end()) trainingFault("Evaluation metrics do not exist.");
        // A log loss falling from 0.9 to 0.8 scores -0.9, then -0.8, which is a new best. A NaN
        // compares false and so counts as a round without improvement.
        const double score = direction->second * values[i];
        if (score > bestScores[i]) {
            bestScores[i] = score;
            bestIterations[i] = r;
        } else if (r - bestIterations[i] >= round) {
            return true;
        }
    }
    return false;
}

GbdtTrainer::GbdtTrainer(const GbdtTrainingParams& params, const GbdtTrainingParams& datasetParams,
                         const GbdtTrainerFiles& files, thread_coop* pool) {
    const std::string boosterText = parameterText(params);
    const std::string datasetText = parameterText(datasetParams);
    const auto trees = params.find("num_trees"), stopping = params.find("early_stopping_round");
    // Checked before any file is read, as both iterators are dereferenced further down.
    if (trees == params.end() || stopping == params.end()) trainingFault("Hyperparameters are missing");
    std::vector<float> trainWeights, validWeights, testWeights;
    loadWeights(files.trainWeights, trainWeights);
    loadWeights(files.validWeights, validWeights);
    // This file must open even when no test set is wanted; a file without weights is what switches
    // the test set off.
    loadWeights(files.testWeights, testWeights);
    numTrees_ = leadingInt(trees->second);
    const int32_t round = leadingInt(stopping->second);
    // Taken now because testWeights is moved from further down.
    hasTest_ = !testWeights.empty();

    // The training set comes first: the validation and test sets are built against it.
    trainData_ = step("Import training data.",
                      [&] { return std::make_unique<GbdtDataset>(files.trainRows, datasetText, nullptr, pool); });
    step("Setting weights for training", [&] { trainData_->setWeights(std::move(trainWeights)); });
    validData_ = step("Import validation data.",
                      [&] { return std::make_unique<GbdtDataset>(files.validRows, datasetText, trainData_.get(), pool); });
    step("Setting weights for validation data", [&] { validData_->setWeights(std::move(validWeights)); });
    booster_ =
        step("Model Initialization.", [&] { return std::make_unique<GbdtBooster>(*trainData_, boosterText, pool); });
    // Registered ahead of the test set, since checkEarlyStopping asks for eval(1) as the
    // validation result.
    step("Add validation data.", [&] { booster_->addValidData(*validData_); });
    if (hasTest_) {
        testData_ = step("Import testing data.",
                         [&] { return std::make_unique<GbdtDataset>(files.testRows, datasetText, trainData_.get(), pool); });
        step("Setting weights for testing", [&] { testData_->setWeights(std::move(testWeights)); });
        step("Add testing data.", [&] { booster_->addValidData(*testData_); });
    }
    numClasses_ = step("Get number of classes.", [&] { return booster_->numClasses(); });
    std::vector<std::string> names = step("Get evaluation metrics names.", [&] { return booster_->evalNames(); });
    stopping_ = GbdtEarlyStopping(round, std::move(names));
}

GbdtTrainer::~GbdtTrainer() = default;

void GbdtTrainer::train() {
    // The loop tests the limit only after an update, so without this guard a limit of 0 would
    // still run one round.
    if (numTrees_ <= 0) return;
    for (int32_t r = 0;; ++r) {
        finished_ = step("Error updating.", [&] { return booster_->updateOneIter(); });
        const bool stop = finished_ || checkEarlyStopping(r);
        if (stop || r + 1 >= numTrees_) break;
    }
}

bool GbdtTrainer::checkEarlyStopping(int32_t r) {
    const bool stop = stopping_.check(
        r, [&] { return step("Get evaluation result for validation.", [&] { return booster_->eval(1); }); });
    // With round 3 and the deciding metric's best at iteration 4, the stop comes at 7; undoing 7,
    // 6 and 5 leaves iteration 4 as the last one kept.
    if (stop)
        for (int32_t i = 0; i < stopping_.round; ++i) step("Error rolling back.", [&] { booster_->rollbackOneIter(); });
    return stop;
}

std::string GbdtTrainer::modelText() const {
    // The stored text counts its terminating NUL.
    return booster_->modelText() + '\0';
}

int32_t GbdtTrainer::numIterations() const {
    return booster_->numIterations();
}
