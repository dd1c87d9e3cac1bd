// The tree trainer: multiclass gradient boosting of leaf-wise trees over a
// binned training set, with validation sets scored as it goes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class GbdtDataset;
class thread_coop;

class GbdtBooster {
public:
    // `parameters` is the booster parameter text ("key=value" pairs separated
    // by blanks). `train` and `pool` (may be null: everything runs on the
    // calling thread) must outlive the booster; the work runs as tasks of
    // `pool`, `num_threads` of them at a time (0: the pool's thread count).
    // Throws RuntimeError "tree trainer: ..." naming the parameter, or the
    // file and line of a label outside 0 .. num_class - 1.
    GbdtBooster(const GbdtDataset& train, const std::string& parameters, thread_coop* pool = nullptr);
    ~GbdtBooster();
    GbdtBooster(const GbdtBooster&) = delete;
    GbdtBooster& operator=(const GbdtBooster&) = delete;

    // Adds a set binned by the training set's bins (data index 1, 2, ... in
    // the order of the calls; the training set is index 0) and scores it with
    // the kept iterations. `data` must outlive the booster. Throws
    // RuntimeError on a label outside the classes or other bins.
    void addValidData(const GbdtDataset& data);
    // One iteration: one tree per class. Returns true ("finished") when no
    // tree of the iteration could split; that iteration is then not kept.
    bool updateOneIter();
    // Drops the last kept iteration from the model and every set's scores.
    // Throws InvalidArgument when no iteration is kept.
    void rollbackOneIter();

    int32_t numClasses() const;
    int32_t numIterations() const;
    // The metric names in their order ("multi_logloss", "multi_error").
    const std::vector<std::string>& evalNames() const;
    // The metrics of data set `data` (0 training, then the validation sets),
    // weighted by the rows' weights. Throws InvalidArgument for another index.
    std::vector<double> eval(int32_t data) const;
    // The raw scores of data set `data`: numRows x numClasses, row-major,
    // kept incrementally tree by tree.
    const std::vector<double>& scores(int32_t data) const;
    // The model text of all kept iterations; the first iteration's leaves
    // hold the starting scores, so the text alone predicts the scores above.
    // Without a kept iteration, one iteration of one-leaf trees holds them.
    // The parameter lines are the given pairs except num_threads, so the
    // text is the same for any thread count.
    std::string modelText() const;

private:
    struct State;
    std::unique_ptr<State> s_;
};
