// One variant model's training: the training, validation and optional test
// matrices of a model type and their weights loaded into the tree trainer
// (gbdt/), boosting rounds with early stopping on the validation metrics,
// and the model text of the kept iterations. Every fault throws
// RuntimeError "Model Training: <step>" with no further detail.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class GbdtBooster;
class GbdtDataset;
class thread_coop;

// A training table: key text to value text, yielded in key order.
using GbdtTrainingParams = std::map<std::string, std::string>;

// Metric name to direction: a metric's score is direction x value, so a
// larger score is better ("multi_logloss" and "multi_error" fall: -1).
extern const std::map<std::string, int32_t> MetricDirections;

// The text the tree trainer takes for `table`: "key=value " per entry, in
// the table's order.
std::string parameterText(const GbdtTrainingParams& table);

// Appends the weights of the file at `path` (one per line, read with atof,
// up to the end or the first empty line) to `weights`. Throws RuntimeError
// "Model Training: Error loading weights" when the file cannot be opened.
void loadWeights(const std::string& path, std::vector<float>& weights);

// The early-stopping rule: after each iteration the validation values of
// the metrics in `names` order; a metric's score that is strictly greater
// than its best so far is its new best, and the first metric that has gone
// `round` iterations without one stops the training.
struct GbdtEarlyStopping {
    GbdtEarlyStopping(int32_t round, std::vector<std::string> names);

    // Called after iteration `r`; `evaluate` gives the metrics' values in
    // `names` order. Returns whether to stop. With `round` 0 or less it
    // returns false without calling `evaluate`. Throws RuntimeError "Model
    // Training: Evaluation metrics do not exist." for a name missing from
    // MetricDirections; metrics after the deciding one are not examined.
    bool check(int32_t r, const std::function<std::vector<double>()>& evaluate);

    int32_t round;
    std::vector<std::string> names;
    std::vector<double> bestScores;       // -inf until a metric is scored
    std::vector<int32_t> bestIterations;  // 0 until a metric improves
};

// The six matrix files of one model type (the rows file and its weights
// file for each split).
struct GbdtTrainerFiles {
    std::string trainRows, trainWeights;
    std::string validRows, validWeights;
    std::string testRows, testWeights;
};

class GbdtTrainer {
public:
    // Loads the data sets (validation and test binned by the training set;
    // the test set only when its weights file holds a weight) and builds the
    // trainer from `params` (which must hold num_trees and
    // early_stopping_round). The work runs as tasks of `pool` (may be null:
    // on the calling thread), which must be idle and outlive the trainer.
    GbdtTrainer(const GbdtTrainingParams& params, const GbdtTrainingParams& datasetParams,
                const GbdtTrainerFiles& files, thread_coop* pool);
    ~GbdtTrainer();
    GbdtTrainer(const GbdtTrainer&) = delete;
    GbdtTrainer& operator=(const GbdtTrainer&) = delete;

    // Boosting iterations until num_trees, an iteration in which no tree
    // could split ("finished": kept nothing, no evaluation), or early stopping
    // (which rolls the last early_stopping_round iterations back).
    void train();
    // The stopping rule after iteration `r`, with the rollback on a stop.
    bool checkEarlyStopping(int32_t r);
    // The model text of the kept iterations, ending with one NUL character.
    std::string modelText() const;

    int32_t numClasses() const { return numClasses_; }
    bool hasTest() const { return hasTest_; }
    const std::vector<std::string>& evalNames() const { return stopping_.names; }
    const GbdtEarlyStopping& earlyStopping() const { return stopping_; }
    // Iterations kept, and whether the last iteration run was "finished".
    int32_t numIterations() const;
    bool finished() const { return finished_; }

private:
    int32_t numTrees_ = 0;
    int32_t numClasses_ = 0;
    bool hasTest_ = false;
    bool finished_ = false;
    std::unique_ptr<GbdtDataset> trainData_, validData_, testData_;
    // Declared after the data sets it reads, so it goes first.
    std::unique_ptr<GbdtBooster> booster_;
    GbdtEarlyStopping stopping_{0, {}};
};
