/*
 * Trains a multiclass model by gradient boosting, one tree per class and iteration. The
 * constructor parses the parameter text, checks the labels and starts the scores at the log class
 * shares. An iteration then draws rows and features, turns the scores into gradients, grows the
 * trees and adds their leaf values to the scores of the training and validation sets. Those
 * running scores are the shared state that gradients, metrics and rollback work on. Data sets are
 * held by reference and must outlive the booster.
 */
#include "algo/vmodel/gbdt/GbdtBooster.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <sstream>

#include "algo/vmodel/gbdt/GbdtDataset.h"
#include "algo/vmodel/gbdt/GbdtModel.h"
#include "algo/vmodel/gbdt/GbdtTreeGrower.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "base/ThreadCoop.h"

namespace {

// Rows per task of the per-row work; sums over rows add the chunks' sums
// in chunk order, so no result depends on the task count.
constexpr int64_t SCORE_CHUNK_ROWS = 16384;
// Probabilities below this count as this in multi_logloss.
constexpr double LOGLOSS_FLOOR = 1e-15;

[[noreturn]] void trainerFault(const std::string& what) {
    throw RuntimeError("tree trainer: " + what);
}

// Parses the whole of value as a T within low and high, both included, and throws with the key and
// the range otherwise. Text left over after the number, as in "0.1x", is refused too.
template <class T>
T parameterNumber(const std::string& key, const std::string& value, T low, T high) {
    T n{};
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
    // The range test is written as a negation so that a parsed NaN, which fails both comparisons,
    // is refused.
    if (value.empty() || error != std::errc() || end != value.data() + value.size() || !(n >= low && n <= high)) {
        std::ostringstream range;
        range << " is not a number from " << low << " to " << high;
        trainerFault("parameter " + key + "=" + value + range.str());
    }
    return n;
}

struct BoosterParameters {
    // The default lies below the accepted minimum of 2, so a text without num_class is caught at
    // the end of parsing.
    int32_t numClass = 1;
    std::vector<std::string> metrics{"multi_logloss"};
    GbdtGrowParams grow;
    double featureFraction = 1.0;
    int32_t baggingFreq = 0;
    double baggingFraction = 1.0;
    int64_t seed = 0;
    int32_t numThreads = 0;
    // "[key: value]" per pair, as given.
    std::vector<std::string> lines;
};

// Keys of the training tables that take no part in the boosting.
bool ignoredKey(const std::string& key) {
    // These keys are accepted without effect on training, but their pairs still reach the
    // parameter lines of the model text.
    static const char* const KEYS[] = {
        "num_trees", "early_stopping_round", "verbosity",          "header", "label_column",
        "two_round", "subsample_for_bin",    "categorical_feature"};
    return std::find(std::begin(KEYS), std::end(KEYS), key) != std::end(KEYS);
}

// Reads pairs separated by white space. A key given twice takes its last value, while both pairs
// stay in lines.
BoosterParameters readBoosterParameters(const std::string& text) {
    BoosterParameters p;
    constexpr double BIG = 1e300;
    std::istringstream in(text);
    std::string pair;
    while (in >> pair) {
        const size_t eq = pair.find('=');
        if (eq == std::string::npos) trainerFault("parameter \"" + pair + "\" has no '='");
        // Splits at the first '=', so a value may itself contain one.
        const std::string key = pair.substr(0, eq), value = pair.substr(eq + 1);
        // The thread count is the run's, not the model's: the text stays the
        // same for any count.
        if (key != "num_threads") p.lines.push_back("[" + key + ": " + value + "]");
        if (key == "objective") {
            if (value != "multiclass") trainerFault("objective " + value + " is not supported (multiclass only)");
        } else if (key == "boosting") {
            if (value != "gbdt") trainerFault("boosting " + value + " is not supported (gbdt only)");
        } else if (key == "num_class") {
            p.numClass = parameterNumber<int32_t>(key, value, 2, 1 << 16);
        } else if (key == "metric") {
            // The given list replaces the default metric instead of extending it.
            p.metrics.clear();
            std::vector<std::string> names;
            splitToStrings(value.c_str(), ",", names);
            for (const std::string& m : names) {
                if (m != "multi_logloss" && m != "multi_error") trainerFault("metric " + m + " is not supported");
                p.metrics.push_back(m);
            }
        } else if (key == "learning_rate") {
            p.grow.learningRate = parameterNumber<double>(key, value, 1e-300, BIG);
        } else if (key == "num_leaves") {
            p.grow.numLeaves = parameterNumber<int32_t>(key, value, 2, 1 << 17);
        } else if (key == "feature_fraction") {
            p.featureFraction = parameterNumber<double>(key, value, 1e-300, 1.0);
        } else if (key == "bagging_freq") {
            p.baggingFreq = parameterNumber<int32_t>(key, value, 0, INT32_MAX);
        } else if (key == "bagging_fraction") {
            p.baggingFraction = parameterNumber<double>(key, value, 1e-300, 1.0);
        } else if (key == "min_data_in_leaf") {
            p.grow.minDataInLeaf = parameterNumber<int64_t>(key, value, 0, INT64_MAX);
        } else if (key == "min_child_weight") {
            p.grow.minChildWeight = parameterNumber<double>(key, value, 0.0, BIG);
        } else if (key == "max_depth") {
            p.grow.maxDepth = parameterNumber<int32_t>(key, value, INT32_MIN, INT32_MAX);
        } else if (key == "min_split_gain") {
            p.grow.minSplitGain = parameterNumber<double>(key, value, 0.0, BIG);
        } else if (key == "reg_alpha") {
            p.grow.alpha = parameterNumber<double>(key, value, 0.0, BIG);
        } else if (key == "reg_lambda") {
            p.grow.lambda = parameterNumber<double>(key, value, 0.0, BIG);
        } else if (key == "seed") {
            p.seed = parameterNumber<int64_t>(key, value, INT64_MIN, INT64_MAX);
        } else if (key == "num_threads") {
            p.numThreads = parameterNumber<int32_t>(key, value, 0, 1 << 16);
        } else if (!ignoredKey(key)) {
            trainerFault("unknown parameter " + key);
        }
    }
    // Also keeps the divisor k - 1 in gradients from being zero.
    if (p.numClass < 2) trainerFault("the multiclass objective needs num_class of at least 2");
    return p;
}

// The splitmix64 step: a one-to-one scrambling of 64 bits that makes neighbouring inputs, such as
// successive row numbers, give unrelated outputs.
uint64_t mix(uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// A uniform double in [0, 1) from the stream (seed, stream) at position i.
double uniform(int64_t seed, uint64_t stream, uint64_t i) {
    // The shift keeps the top 53 bits, as many as a double holds exactly, so the largest result is
    // 1 - 2^-53. The draw is a pure function of its arguments, which lets threads draw rows in any
    // order with the same outcome.
    return double(mix(mix(mix(uint64_t(seed)) ^ stream) ^ i) >> 11) * 0x1.0p-53;
}

// Streams of the seeded draws.
constexpr uint64_t BAG_STREAM = 0x6261670000000000ULL;
// The two constants differ in their high bits and leave the low 32 bits zero for the round or tree
// number, so bag round 3 and tree 3 draw from different streams.
constexpr uint64_t FEATURE_STREAM = 0x6665617400000000ULL;

// The probabilities of one row's scores.
void softmax(const double* s, int32_t k, double* p) {
    // gbdtSoftmaxRows works in place, so the scores are copied first and stay raw.
    std::copy(s, s + k, p);
    gbdtSoftmaxRows(p, 1, k);
}

// Runs before labels are used as class indices into the score and probability arrays. The line
// number in the message counts from 1.
void checkLabels(const GbdtDataset& data, int32_t numClass) {
    const std::vector<int32_t>& labels = data.labels();
    for (size_t r = 0; r < labels.size(); ++r)
        if (labels[r] >= numClass)
            throw RuntimeError("tree trainer: label " + std::to_string(labels[r]) + " outside 0 to " +
                               std::to_string(numClass - 1) + " at line " + std::to_string(r + 1) + " of " +
                               data.path());
}

// One kept tree: its text, its bins and the value each leaf added to the scores.
struct KeptTree {
    // In the first iteration's trees the leaf and internal values here include the class's
    // starting score; those in added do not.
    GbdtTree text;
    std::vector<GbdtBinNode> nodes;
    // Route uses these values both to add a tree and to take it out, so a rollback leaves the
    // starting scores in place.
    std::vector<double> added;
};

}  // namespace

// The booster's whole working state. Declaration order matters: grower is built from p and
// workers, so both must come before it.
struct GbdtBooster::State {
    const GbdtDataset& train;
    BoosterParameters p;
    GbdtWorkers workers;
    GbdtTreeGrower grower;
    int32_t k;
    // Entry 0 is the training set, later entries are validation sets in the order they were added;
    // scores runs parallel to it.
    std::vector<const GbdtDataset*> sets;
    // Raw scores per set, row by row: class cls of row r is at r * k + cls.
    std::vector<std::vector<double>> scores;
    std::vector<double> start;
    // Holds k trees per iteration in class order, so tree t belongs to class t % k.
    std::vector<KeptTree> trees;
    // Features that can split (a bin sample that gave something to split).
    std::vector<int32_t> usable;
    // Laid out class by class, unlike the scores: row r of class cls is at cls * n + r, which
    // gives the grower one contiguous slice per class.
    std::vector<double> grad, hess;
    std::vector<int32_t> bag, outOfBag;
    // The round the current bag was drawn for; -1 matches no round and forces a new draw.
    int64_t bagRound = -1;

    State(const GbdtDataset& data, BoosterParameters params, thread_coop* pool)
        : train(data),
          p(std::move(params)),
          workers(pool, p.numThreads > 0 ? p.numThreads : (pool ? std::max(1, pool->threadCount()) : 1)),
          grower(data, p.grow, workers),
          k(p.numClass) {}

    // Rounds up: 16384 rows make one chunk, 16385 make two and 0 rows make none.
    int64_t chunks(int64_t rows) const { return (rows + SCORE_CHUNK_ROWS - 1) / SCORE_CHUNK_ROWS; }

    // Adds `sign` times the leaves' values of `tree` to the scores of set `s`
    // (all rows, or only `rows` when given).
    void route(const KeptTree& tree, int32_t cls, size_t s, double sign, const std::vector<int32_t>* rows) {
        const GbdtDataset& data = *sets[s];
        std::vector<double>& score = scores[s];
        const int64_t n = rows ? int64_t(rows->size()) : data.numRows();
        workers.forEach(chunks(n), [&](int64_t c) {
            for (int64_t i = c * SCORE_CHUNK_ROWS; i < std::min(n, (c + 1) * SCORE_CHUNK_ROWS); ++i) {
                const int64_t row = rows ? (*rows)[size_t(i)] : i;
                // A row belongs to one chunk, so tasks write to separate elements and need no
                // lock.
                score[size_t(row * k + cls)] += sign * tree.added[size_t(gbdtLeafOf(tree.nodes, data, row))];
            }
        });
    }

    // Expects the set and its empty score vector to be in place already. Kept trees are replayed,
    // so a set added in the middle of training catches up with the others.
    void startScores(size_t s) {
        std::vector<double>& score = scores[s];
        score.resize(size_t(sets[s]->numRows() * k));
        for (size_t i = 0; i < score.size(); ++i) score[i] = start[i % size_t(k)];
        for (size_t t = 0; t < trees.size(); ++t) route(trees[t], int32_t(t % size_t(k)), s, 1.0, nullptr);
    }

    // The log of each class's weighted share of the training rows.
    void startingScores() {
        // With class weights 30 and 10 the shares 0.75 and 0.25 give starts of about -0.288 and
        // -1.386. A class without rows gets the log of the floor, about -34.5, instead of minus
        // infinity.
        std::vector<double> byClass(size_t(k), 0.0);
        double total = 0.0;
        for (int64_t r = 0; r < train.numRows(); ++r) {
            byClass[size_t(train.labels()[size_t(r)])] += train.weights()[size_t(r)];
            total += train.weights()[size_t(r)];
        }
        start.resize(size_t(k));
        for (int32_t c = 0; c < k; ++c)
            start[size_t(c)] = std::log(std::max(byClass[size_t(c)] / total, LOGLOSS_FLOOR));
    }

    // Computes the softmax loss's derivatives from the training scores. For probabilities 0.2,
    // 0.5, 0.3, label 1 and weight 2, the gradients are 0.4, -1.0, 0.6 and, with factor 3 / 2, the
    // hessians are 0.48, 0.75, 0.63.
    void gradients() {
        const int64_t n = train.numRows();
        grad.resize(size_t(n * k));
        hess.resize(size_t(n * k));
        const double factor = double(k) / double(k - 1);
        const std::vector<double>& score = scores[0];
        workers.forEach(chunks(n), [&](int64_t c) {
            // Allocated per chunk so that threads do not share the buffer.
            std::vector<double> prob(static_cast<size_t>(k));
            for (int64_t r = c * SCORE_CHUNK_ROWS; r < std::min(n, (c + 1) * SCORE_CHUNK_ROWS); ++r) {
                softmax(score.data() + r * k, k, prob.data());
                const double w = train.weights()[size_t(r)];
                const int32_t label = train.labels()[size_t(r)];
                for (int32_t cls = 0; cls < k; ++cls) {
                    const double pc = prob[size_t(cls)];
                    grad[size_t(cls * n + r)] = w * (pc - (cls == label ? 1.0 : 0.0));
                    hess[size_t(cls * n + r)] = w * factor * pc * (1.0 - pc);
                }
            }
        });
    }

    // A new bag every bagging_freq iterations; without bagging, all rows.
    void bagFor(int32_t iteration) {
        const bool bagging = p.baggingFreq > 0 && p.baggingFraction < 1.0;
        // With a bagging_freq of 5, iterations 0 to 4 are round 0 and share one bag. Without
        // bagging the round stays 0, so the full bag is built once and reused.
        const int64_t round = bagging ? iteration / p.baggingFreq : 0;
        if (round == bagRound) return;
        bagRound = round;
        bag.clear();
        outOfBag.clear();
        const int64_t n = train.numRows();
        // Bytes rather than vector<bool>, whose packed bits would make threads working on
        // neighbouring rows write the same memory.
        std::vector<uint8_t> in(size_t(n), 1);
        if (bagging)
            workers.forEach(chunks(n), [&](int64_t c) {
                for (int64_t r = c * SCORE_CHUNK_ROWS; r < std::min(n, (c + 1) * SCORE_CHUNK_ROWS); ++r)
                    in[size_t(r)] = uniform(p.seed, BAG_STREAM ^ uint64_t(round), uint64_t(r)) < p.baggingFraction;
            });
        // A serial pass, so both lists are in ascending row order whatever the thread count.
        for (int64_t r = 0; r < n; ++r) (in[size_t(r)] ? bag : outOfBag).push_back(int32_t(r));
    }

    // The features one tree may split: a seeded choice of feature_fraction of
    // the usable ones, at least one.
    std::vector<int32_t> featuresFor(int64_t tree) const {
        // Works on a copy, because the shuffle below reorders the list and usable has to stay as
        // it is for the next tree.
        std::vector<int32_t> chosen = usable;
        if (p.featureFraction >= 1.0 || chosen.empty()) return chosen;
        // Rounded to the nearest count: 0.8 of 7 features is 5.6, so 6 are chosen.
        const auto want = size_t(std::max<int64_t>(1, std::llround(p.featureFraction * double(chosen.size()))));
        // A partial Fisher-Yates shuffle: step i swaps a random entry from position i onward into
        // place i, so no feature is chosen twice.
        for (size_t i = 0; i < want; ++i) {
            const auto j = i + size_t(uniform(p.seed, FEATURE_STREAM ^ uint64_t(tree), i) * double(chosen.size() - i));
            // The min guards against the product rounding up to one past the end.
            std::swap(chosen[i], chosen[std::min(j, chosen.size() - 1)]);
        }
        chosen.resize(want);
        // Restores ascending feature order, so the grower's input does not reflect the order of
        // the draws.
        std::sort(chosen.begin(), chosen.end());
        return chosen;
    }

    // Runs one boosting iteration and returns true when no class's tree could split, in which case
    // no tree is kept and the scores stay as they were.
    bool iterate() {
        const auto iteration = int32_t(trees.size() / size_t(k));
        bagFor(iteration);
        // Computed once before the class loop: the k trees of an iteration are all fitted to the
        // same scores.
        gradients();
        const int64_t n = train.numRows();
        // Trees wait here until every class is grown. One split is enough to keep all k,
        // single-leaf trees included, so that trees stays a multiple of k.
        std::vector<GbdtGrownTree> grown(static_cast<size_t>(k));
        bool split = false;
        for (int32_t cls = 0; cls < k; ++cls) {
            const std::vector<int32_t> features = featuresFor(int64_t(iteration) * k + cls);
            grower.grow(bag, grad.data() + cls * n, hess.data() + cls * n, features, grown[size_t(cls)]);
            split = split || grown[size_t(cls)].text.numLeaves > 1;
        }
        if (!split) return true;
        for (int32_t cls = 0; cls < k; ++cls) keep(std::move(grown[size_t(cls)]), cls, iteration == 0);
        return false;
    }

    // Stores a grown tree and brings the scores of the data sets up to date with it.
    void keep(GbdtGrownTree tree, int32_t cls, bool first) {
        KeptTree& kept = trees.emplace_back();
        // Has to be copied before text is moved away and before the starting score is added below.
        kept.added = tree.text.leafValue;
        kept.nodes = std::move(tree.nodes);
        kept.text = std::move(tree.text);
        // The scores already contain the starting values, but the model text has no other place
        // for them, so they are folded into the first tree of each class.
        if (first) {
            for (double& v : kept.text.leafValue) v += start[size_t(cls)];
            for (double& v : kept.text.internalValue) v += start[size_t(cls)];
        }
        // Training rows of the bag by their leaves (in chunks of the grown
        // rows, each row once), the others walked.
        std::vector<double>& score = scores[0];
        const auto grown = int64_t(tree.rows.size());
        workers.forEach(chunks(grown), [&](int64_t c) {
            const int64_t from = c * SCORE_CHUNK_ROWS, to = std::min(grown, from + SCORE_CHUNK_ROWS);
            // Finds the last leaf that begins at or before the chunk's first row. With leafBegin
            // 0, 5, 5, 9 and from = 5 this is leaf 2; the empty leaf 1 is passed over.
            auto l = size_t(std::upper_bound(tree.leafBegin.begin(), tree.leafBegin.end(), from) - tree.leafBegin.begin()) - 1;
            for (int64_t i = from; i < to; ++i) {
                while (i >= tree.leafBegin[l + 1]) ++l;
                score[size_t(tree.rows[size_t(i)] * k + cls)] += kept.added[l];
            }
        });
        // Rows outside the bag took no part in growing but still need the tree's value, since a
        // later bag or metric reads their scores.
        if (!outOfBag.empty()) route(kept, cls, 0, 1.0, &outOfBag);
        for (size_t s = 1; s < sets.size(); ++s) route(kept, cls, s, 1.0, nullptr);
    }

    // Returns one weighted average per configured metric, in the order of the metric list, from
    // the running scores of set s.
    std::vector<double> evaluate(size_t s) const {
        const GbdtDataset& data = *sets[s];
        const std::vector<double>& score = scores[s];
        const int64_t n = data.numRows();
        // Per chunk: weight, weighted log loss, weighted errors.
        std::vector<std::array<double, 3>> sums(size_t(chunks(n)));
        workers.forEach(chunks(n), [&](int64_t c) {
            std::vector<double> prob(static_cast<size_t>(k));
            std::array<double, 3> sum{0.0, 0.0, 0.0};
            for (int64_t r = c * SCORE_CHUNK_ROWS; r < std::min(n, (c + 1) * SCORE_CHUNK_ROWS); ++r) {
                softmax(score.data() + r * k, k, prob.data());
                const double w = data.weights()[size_t(r)];
                const int32_t label = data.labels()[size_t(r)];
                // On equal probabilities max_element returns the first, so a tie goes to the
                // lowest class.
                const int32_t top = int32_t(std::max_element(prob.begin(), prob.end()) - prob.begin());
                sum[0] += w;
                // The floor limits a row's loss to about 34.5 times its weight when its class has
                // probability 0.
                sum[1] += w * -std::log(std::max(prob[size_t(label)], LOGLOSS_FLOOR));
                sum[2] += top == label ? 0.0 : w;
            }
            sums[size_t(c)] = sum;
        });
        // Summed in chunk order after the parallel part, because floating-point addition in order
        // of completion could change the last digits from run to run.
        std::array<double, 3> total{0.0, 0.0, 0.0};
        for (const auto& sum : sums)
            for (size_t i = 0; i < 3; ++i) total[i] += sum[i];
        std::vector<double> out;
        for (const std::string& m : p.metrics) out.push_back((m == "multi_logloss" ? total[1] : total[2]) / total[0]);
        return out;
    }
};

GbdtBooster::GbdtBooster(const GbdtDataset& train, const std::string& parameters, thread_coop* pool) {
    // Parameters and labels are checked before any state is built, and the starting scores below
    // index by label.
    BoosterParameters p = readBoosterParameters(parameters);
    checkLabels(train, p.numClass);
    s_ = std::make_unique<State>(train, std::move(p), pool);
    State& s = *s_;
    for (int32_t f = 0; f < train.numFeatures(); ++f)
        if (train.bins(f).info != "none") s.usable.push_back(f);
    s.startingScores();
    // The training set must go in first to become data set 0, and startScores needs both the set
    // and the starting values.
    s.sets.push_back(&train);
    s.scores.emplace_back();
    s.startScores(0);
}

// Defined here because destroying the owned State needs its complete type.
GbdtBooster::~GbdtBooster() = default;

// Adds a validation set, numbered from 1 in the order of the calls, and keeps a pointer to it.
void GbdtBooster::addValidData(const GbdtDataset& data) {
    State& s = *s_;
    checkLabels(data, s.k);
    // Trees are walked by bin, so a set with other bounds or categories would send rows to the
    // wrong leaves.
    bool same = data.numFeatures() == s.train.numFeatures();
    for (int32_t f = 0; same && f < data.numFeatures(); ++f)
        same = data.bins(f).numBins() == s.train.bins(f).numBins() && data.bins(f).bounds == s.train.bins(f).bounds &&
               data.bins(f).categories == s.train.bins(f).categories;
    if (!same) throw RuntimeError("tree trainer: " + data.path() + " is not binned by the bins of " + s.train.path());
    s.sets.push_back(&data);
    s.scores.emplace_back();
    s.startScores(s.sets.size() - 1);
}

bool GbdtBooster::updateOneIter() {
    return s_->iterate();
}

// Takes the last iteration's k trees out of the scores of all sets and drops them.
void GbdtBooster::rollbackOneIter() {
    State& s = *s_;
    if (s.trees.empty()) throw InvalidArgument("tree trainer: no iteration to roll back");
    // Runs from the last class down because the tree at the back belongs to class k - 1. Passing
    // no row list covers rows in and out of the bag alike, as both had received the tree.
    for (int32_t cls = s.k - 1; cls >= 0; --cls) {
        for (size_t set = 0; set < s.sets.size(); ++set) s.route(s.trees.back(), cls, set, -1.0, nullptr);
        s.trees.pop_back();
    }
    // The bag of the next iteration is drawn again for its round.
    s.bagRound = -1;
}

int32_t GbdtBooster::numClasses() const {
    return s_->k;
}

int32_t GbdtBooster::numIterations() const {
    return int32_t(s_->trees.size() / size_t(s_->k));
}

// The names are in the same order as the values eval returns.
const std::vector<std::string>& GbdtBooster::evalNames() const {
    return s_->p.metrics;
}

std::vector<double> GbdtBooster::eval(int32_t data) const {
    if (data < 0 || size_t(data) >= s_->sets.size())
        throw InvalidArgument("tree trainer: no data set " + std::to_string(data));
    return s_->evaluate(size_t(data));
}

// These are raw sums, before softmax. The reference points into the booster: later iterations
// change the values, and adding a data set may move the vector and invalidate it.
const std::vector<double>& GbdtBooster::scores(int32_t data) const {
    if (data < 0 || size_t(data) >= s_->sets.size())
        throw InvalidArgument("tree trainer: no data set " + std::to_string(data));
    return s_->scores[size_t(data)];
}

// Can be called at any point of training; the kept trees are copied into the spec, so boosting can
// go on afterwards.
std::string GbdtBooster::modelText() const {
    const State& s = *s_;
    GbdtModelSpec spec;
    spec.numClass = s.k;
    spec.numTreePerIteration = s.k;
    spec.maxFeatureIdx = s.train.numFeatures() - 1;
    spec.objective = "multiclass num_class:" + std::to_string(s.k);
    for (int32_t f = 0; f < s.train.numFeatures(); ++f) {
        spec.featureNames.push_back("Column_" + std::to_string(f));
        spec.featureInfos.push_back(s.train.bins(f).info);
    }
    for (const KeptTree& t : s.trees) spec.trees.push_back(t.text);
    if (spec.trees.empty())
        for (int32_t cls = 0; cls < s.k; ++cls) {
            GbdtTree& t = spec.trees.emplace_back();
            // Before the first iteration the text gets one single-leaf tree per class with its
            // starting score, so the model predicts the class shares.
            t.leafValue.push_back(s.start[size_t(cls)]);
        }
    spec.parameters = s.p.lines;
    return GbdtModel(std::move(spec)).write();
}
