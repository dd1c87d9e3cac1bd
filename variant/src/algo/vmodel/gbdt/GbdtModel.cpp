/*
 * Checks a model's trees, flattens them into a few contiguous arrays and scores dense rows by
 * walking those arrays. The constructor validates each tree first (array lengths, split features,
 * category bounds, then shape); only then does layOut copy them, turning tree-local child numbers
 * into global ones. Prediction leans on those checks: child, walk and predictBlock index without
 * bounds tests. predictRaw and predictProba both go through predict, which scores on the calling
 * thread or cuts the rows into pool tasks. Scoring only reads the model, and each task writes its
 * own range of the output.
 */
#include "algo/vmodel/gbdt/GbdtModel.h"

#include <algorithm>
#include <cmath>
#include <future>

#include "base/Exception.h"
#include "base/TaskWait.h"
#include "base/ThreadCoop.h"

// How a node decides. PLAIN covers every numerical node whose zero band, if
// it has one, falls on the side that the threshold gives it anyway: a NaN
// goes to `nanLeft`, any other x left when x <= threshold.
enum : uint8_t { NODE_PLAIN = 0, NODE_ZERO_BAND = 1, NODE_CATEGORICAL = 2 };

struct GbdtNode {
    // Numerical nodes: the threshold; categorical ones: their words of
    // catWords_.
    union {
        // Shares its eight bytes with `cat`; `kind` tells which of the two is live, so test it
        // before reading either.
        double threshold;
        struct {
            // A position among the words of all trees, not within the tree's own catThreshold.
            uint32_t catBegin;
            uint32_t catCount;
        } cat;
    };
    int32_t feature;
    // Global node index, or ~global leaf index.
    int32_t left;
    int32_t right;
    uint8_t kind;
    // Read for plain nodes only, where it settles the NaN case.
    uint8_t nanLeft;
    // Prediction reads this for zero-band nodes only; setNumerical folds it into nanLeft for plain
    // ones.
    uint8_t defaultLeft;
};
// 8 bytes of union, three 4-byte integers and three single bytes make 23, padded to 24 by the
// alignment of the double. One more byte fits free; a wider field would grow each node to 32.
static_assert(sizeof(GbdtNode) == 24);

namespace {

[[noreturn]] void treeFault(size_t tree, const std::string& what) {
    throw RuntimeError("tree model: " + what + " in tree " + std::to_string(tree));
}

// `wanted` decides; `count` and `unit` only word the message. The two can differ: 3 split gains
// for a tree of 5 leaves are reported as "3 values for 5 leaves", though 4 were wanted.
template <class T>
void checkLength(size_t tree, const char* key, const std::vector<T>& values, size_t wanted, const char* unit,
                 int64_t count) {
    if (values.size() != wanted)
        treeFault(tree, std::string(key) + " holds " + std::to_string(values.size()) + " values for " +
                            std::to_string(count) + " " + unit);
}

// Optional arrays: absent ones are filled with zeros.
template <class T>
void fillOrCheck(size_t tree, const char* key, std::vector<T>& values, size_t wanted, int32_t leaves) {
    // An array given with no values counts as absent too. Filling it here means that the writer
    // later puts out zeros for it.
    if (values.empty()) values.assign(wanted, T{});
    checkLength(tree, key, values, wanted, "leaves", leaves);
}

// Every internal node and every leaf of `t` is reached exactly once from the
// root: no child outside the tree, no cycle, no shared subtree.
void checkShape(size_t tree, const GbdtTree& t) {
    // A binary tree of n leaves has n - 1 internal nodes, so a one-leaf tree has no child arrays
    // to follow.
    const int32_t internal = t.numLeaves - 1;
    if (internal == 0) return;
    // 0 unseen, 1 on the path from the root, 2 finished.
    std::vector<uint8_t> state(size_t(internal), 0);
    std::vector<uint8_t> leafSeen(size_t(t.numLeaves), 0);
    // Nodes on the path with the next child to descend (0 left, 1 right, 2 done).
    std::vector<std::pair<int32_t, int32_t>> path;
    // An explicit stack instead of recursion, so a very deep, chain-like tree cannot exhaust the
    // call stack.
    path.emplace_back(0, 0);
    state[0] = 1;
    while (!path.empty()) {
        auto& [node, side] = path.back();
        if (side == 2) {
            state[size_t(node)] = 2;
            path.pop_back();
            continue;
        }
        const char* key = side == 0 ? "left_child" : "right_child";
        const int32_t child = side == 0 ? t.leftChild[size_t(node)] : t.rightChild[size_t(node)];
        // Advance before descending: the emplace_back below may reallocate `path`, after which
        // `node` and `side` refer to freed memory.
        ++side;
        if (child >= 0) {
            if (child >= internal)
                treeFault(tree, std::string(key) + " " + std::to_string(child) + " of node " + std::to_string(node) +
                                    " outside the tree");
            // State 1 means that the child is an ancestor of this node or the node itself; walk
            // would never leave such a loop.
            if (state[size_t(child)] == 1) treeFault(tree, "a cycle through node " + std::to_string(child));
            if (state[size_t(child)] == 2) treeFault(tree, "node " + std::to_string(child) + " reached twice");
            state[size_t(child)] = 1;
            path.emplace_back(child, 0);
        } else {
            // Leaves are coded by complement, so -1 is leaf 0 and -3 is leaf 2.
            const int64_t leaf = ~int64_t(child);
            if (leaf >= t.numLeaves)
                treeFault(tree, std::string(key) + " " + std::to_string(child) + " of node " + std::to_string(node) +
                                    " names no leaf");
            if (leafSeen[size_t(leaf)]) treeFault(tree, "leaf " + std::to_string(leaf) + " reached twice");
            leafSeen[size_t(leaf)] = 1;
        }
    }
    // Leaves need no such pass. With 3 internal nodes there are 6 child links; 2 of them lead to
    // the non-root nodes, so the other 4 name distinct leaves, which is all 4 of them.
    for (int32_t n = 0; n < internal; ++n)
        if (state[size_t(n)] != 2) treeFault(tree, "node " + std::to_string(n) + " not reached");
}

void checkCategories(size_t tree, const GbdtTree& t) {
    if (t.numCat < 0) treeFault(tree, "num_cat " + std::to_string(t.numCat));
    if (t.numCat == 0) return;
    // One bound more than there are splits: split i owns the words from bound i up to, not
    // including, bound i + 1.
    checkLength(tree, "cat_boundaries", t.catBoundaries, size_t(t.numCat) + 1, "categorical splits", t.numCat);
    if (t.catBoundaries[0] < 0) treeFault(tree, "cat_boundaries starts below 0");
    // Strictly increasing bounds give each split at least one word and keep the unsigned word
    // count in layOut from wrapping.
    for (size_t i = 1; i < t.catBoundaries.size(); ++i)
        if (t.catBoundaries[i] <= t.catBoundaries[i - 1]) treeFault(tree, "cat_boundaries not increasing");
    // Words past the last bound are accepted; no split refers to them.
    if (uint64_t(t.catBoundaries.back()) > t.catThreshold.size())
        treeFault(tree, "cat_boundaries beyond cat_threshold (" + std::to_string(t.catThreshold.size()) + " words)");
}

// The order matters: num_leaves is tested before anything is derived from it, and the lengths
// before the loops that index the arrays. The tree is changed as well, since absent optional
// arrays are filled in.
void checkTree(size_t tree, GbdtTree& t, int32_t features) {
    if (t.numLeaves < 1) treeFault(tree, "num_leaves " + std::to_string(t.numLeaves));
    const int32_t leaves = t.numLeaves;
    const size_t internal = size_t(leaves) - 1;
    checkLength(tree, "split_feature", t.splitFeature, internal, "leaves", leaves);
    checkLength(tree, "threshold", t.threshold, internal, "leaves", leaves);
    checkLength(tree, "decision_type", t.decisionType, internal, "leaves", leaves);
    checkLength(tree, "left_child", t.leftChild, internal, "leaves", leaves);
    checkLength(tree, "right_child", t.rightChild, internal, "leaves", leaves);
    checkLength(tree, "leaf_value", t.leafValue, size_t(leaves), "leaves", leaves);
    fillOrCheck(tree, "split_gain", t.splitGain, internal, leaves);
    fillOrCheck(tree, "leaf_weight", t.leafWeight, size_t(leaves), leaves);
    fillOrCheck(tree, "leaf_count", t.leafCount, size_t(leaves), leaves);
    fillOrCheck(tree, "internal_value", t.internalValue, internal, leaves);
    fillOrCheck(tree, "internal_weight", t.internalWeight, internal, leaves);
    fillOrCheck(tree, "internal_count", t.internalCount, internal, leaves);
    checkCategories(tree, t);
    for (size_t n = 0; n < internal; ++n) {
        if (t.splitFeature[n] < 0 || t.splitFeature[n] >= features)
            treeFault(tree, "split_feature " + std::to_string(t.splitFeature[n]) + " of node " + std::to_string(n) +
                                " outside the " + std::to_string(features) + " features");
        const int32_t type = t.decisionType[n];
        // Bit 0 marks a categorical split, bit 1 the default side, bits 2 and 3 the missing type.
        // So 10 (8 + 2) is numerical, default left, missing type NAN_VALUE. A missing type of 3
        // has no enumerator.
        if (type < 0 || type > 15 || (type >> GBDT_MISSING_SHIFT) == 3)
            treeFault(tree, "decision_type " + std::to_string(type) + " of node " + std::to_string(n));
        if (type & GBDT_CATEGORICAL) {
            const double index = t.threshold[n];
            // Written as a negated condition so that a NaN, for which each comparison is false, is
            // refused too. layOut casts this value to an index.
            if (!(index >= 0 && index < t.numCat && index == std::floor(index)))
                treeFault(tree,
                          "categorical threshold of node " + std::to_string(n) + " names no cat_boundaries entry");
        }
    }
    checkShape(tree, t);
}

// A NaN reads as 0 unless the missing type is NAN_VALUE; a node of missing
// type ZERO sends the zero band (a NaN included) to its default side, which
// only needs a test of its own when the threshold would not send it there.
void setNumerical(GbdtNode& node, GbdtMissing missing) {
    node.kind = NODE_PLAIN;
    if (missing == GbdtMissing::NONE) {
        node.nanLeft = 0.0 <= node.threshold;
        return;
    }
    node.nanLeft = node.defaultLeft;
    if (missing == GbdtMissing::ZERO) {
        // With default left and threshold 0.5 the whole band is below the threshold and goes left
        // already, so the node stays plain. With default right and the same threshold it would go
        // left wrongly, so the band needs its own test.
        const bool bandSideAnyway =
            node.defaultLeft ? node.threshold >= GBDT_ZERO_BAND : node.threshold < -GBDT_ZERO_BAND;
        if (!bandSideAnyway) node.kind = NODE_ZERO_BAND;
    }
}

}  // namespace

GbdtModel::GbdtModel(GbdtModelSpec spec) : spec_(std::move(spec)) {
    if (spec_.numClass < 1) throw RuntimeError("tree model: num_class " + std::to_string(spec_.numClass));
    if (spec_.numTreePerIteration < 1)
        throw RuntimeError("tree model: num_tree_per_iteration " + std::to_string(spec_.numTreePerIteration));
    if (spec_.maxFeatureIdx < 0)
        throw RuntimeError("tree model: max_feature_idx " + std::to_string(spec_.maxFeatureIdx));
    const std::string_view objective(spec_.objective);
    // Only the first word counts: "multiclass num_class:3" matches, while a longer word that
    // merely starts with "multiclass" does not.
    multiclass_ = objective.substr(0, objective.find(' ')) == "multiclass";
    if (multiclass_ && spec_.numTreePerIteration != spec_.numClass)
        throw RuntimeError("tree model: a multiclass model of " + std::to_string(spec_.numClass) + " classes with " +
                           std::to_string(spec_.numTreePerIteration) + " trees per iteration");
    const size_t features = size_t(numFeatures());
    if (spec_.featureNames.size() != features || spec_.featureInfos.size() != features)
        throw RuntimeError("tree model: " + std::to_string(spec_.featureNames.size()) + " feature names and " +
                           std::to_string(spec_.featureInfos.size()) + " feature infos for " +
                           std::to_string(features) + " features");
    if (spec_.trees.empty()) throw RuntimeError("tree model: no trees");
    // Output i % numTreePerIteration belongs to tree i, so a partial last iteration would leave
    // some outputs a tree short.
    if (spec_.trees.size() % size_t(spec_.numTreePerIteration) != 0)
        throw RuntimeError("tree model: " + std::to_string(spec_.trees.size()) + " trees are no whole number of " +
                           std::to_string(spec_.numTreePerIteration) + "-tree iterations");
    if (spec_.trees.size() > size_t(INT32_MAX)) throw RuntimeError("tree model: too many trees");
    // All trees are checked before layOut runs, because it uses their indices and bounds
    // unchecked.
    for (size_t i = 0; i < spec_.trees.size(); ++i) checkTree(i, spec_.trees[i], numFeatures());
    layOut();
}

// Defined here rather than in the header, where GbdtNode is only declared: destroying or moving
// the node vector needs the complete type.
GbdtModel::~GbdtModel() = default;
GbdtModel::GbdtModel(GbdtModel&&) noexcept = default;
GbdtModel& GbdtModel::operator=(GbdtModel&&) noexcept = default;

int32_t GbdtModel::numIterations() const {
    return int32_t(spec_.trees.size() / size_t(spec_.numTreePerIteration));
}

void GbdtModel::layOut() {
    size_t internal = 0, leaves = 0, words = 0;
    for (const GbdtTree& t : spec_.trees) {
        internal += size_t(t.numLeaves) - 1;
        leaves += size_t(t.numLeaves);
        words += t.catThreshold.size();
    }
    // Child links are signed 32-bit numbers with the negative half used for leaves, so nodes and
    // leaves must each fit the positive half.
    if (internal > size_t(INT32_MAX) || leaves > size_t(INT32_MAX) || words > size_t(UINT32_MAX))
        throw RuntimeError("tree model: too many nodes");
    nodes_.reserve(internal);
    leaves_.reserve(leaves);
    catWords_.reserve(words);
    roots_.reserve(spec_.trees.size());
    for (const GbdtTree& t : spec_.trees) {
        // The sizes before this tree is appended are the offsets of its first node, leaf and word,
        // so they must be taken before any push.
        const int32_t nodeBase = int32_t(nodes_.size());
        const int32_t leafBase = int32_t(leaves_.size());
        const uint32_t wordBase = uint32_t(catWords_.size());
        // With nodeBase 10 and leafBase 12, child 3 becomes node 13, and child -3 (leaf 2) becomes
        // ~14 = -15.
        auto global = [&](int32_t child) { return child >= 0 ? nodeBase + child : ~(leafBase + ~child); };
        roots_.push_back(t.numLeaves == 1 ? ~leafBase : nodeBase);
        for (size_t n = 0; n + 1 < size_t(t.numLeaves); ++n) {
            GbdtNode node{};
            const int32_t type = t.decisionType[n];
            const double threshold = t.threshold[n];
            node.feature = t.splitFeature[n];
            node.left = global(t.leftChild[n]);
            node.right = global(t.rightChild[n]);
            node.defaultLeft = (type & GBDT_DEFAULT_LEFT) != 0;
            if (type & GBDT_CATEGORICAL) {
                // Exact, since checkTree admitted only whole numbers in [0, numCat).
                const auto index = size_t(threshold);
                node.kind = NODE_CATEGORICAL;
                node.cat.catBegin = wordBase + uint32_t(t.catBoundaries[index]);
                node.cat.catCount = uint32_t(t.catBoundaries[index + 1] - t.catBoundaries[index]);
            } else {
                node.threshold = threshold;
                setNumerical(node, GbdtMissing(type >> GBDT_MISSING_SHIFT));
            }
            nodes_.push_back(node);
        }
        leaves_.insert(leaves_.end(), t.leafValue.begin(), t.leafValue.end());
        catWords_.insert(catWords_.end(), t.catThreshold.begin(), t.catThreshold.end());
    }
}

namespace {

// Rows scored together: each tree is walked for all of them before the next
// tree, so the tree stays in cache while the block's rows do too.
constexpr int64_t BLOCK_ROWS = 256;
inline bool categoryLeft(const GbdtNode& node, double x, const uint32_t* words) {
    // Must precede the cast, which is undefined for NaN and for values that uint32_t cannot hold.
    // -0.5 is turned away here too, rather than truncated to category 0.
    if (!(x >= 0.0 && x < GBDT_CATEGORY_LIMIT)) return false;
    const auto category = uint32_t(x);
    // Category 37 is bit 5 of word 1. A category beyond the node's words was not listed and goes
    // right.
    const uint32_t word = category / 32;
    return word < node.cat.catCount && ((words[node.cat.catBegin + word] >> (category % 32)) & 1u) != 0;
}

// The child of `n` that `row` goes to.
inline int32_t child(const GbdtNode& n, const double* row, const uint32_t* words) {
    const double x = row[n.feature];
    bool left;
    if (n.kind == NODE_PLAIN) [[likely]] {
        // Bitwise operators evaluate both sides without a branch. For a NaN the first comparison
        // is false, so nanLeft alone decides.
        left = (x <= n.threshold) | ((x != x) & (n.nanLeft != 0));
    } else if (n.kind == NODE_ZERO_BAND) {
        left = std::isnan(x) || std::fabs(x) <= GBDT_ZERO_BAND ? n.defaultLeft != 0 : x <= n.threshold;
    } else {
        left = categoryLeft(n, x, words);
    }
    return left ? n.left : n.right;
}

// The leaf (~index) that `row` reaches from `node`.
inline int32_t walk(const GbdtNode* nodes, int32_t node, const double* row, const uint32_t* words) {
    // The first step is taken untested, so `node` must be an internal node on entry. The walk ends
    // because checkShape ruled out cycles.
    do node = child(nodes[node], row, words);
    while (node >= 0);
    return node;
}

}  // namespace

// Softmax of each row's `k` scores, in place.
void gbdtSoftmaxRows(double* out, int64_t rows, int32_t k) {
    for (int64_t r = 0; r < rows; ++r) {
        double* s = out + r * k;
        // Subtracting the top score makes the largest term exp(0) = 1, so nothing overflows.
        // Scores 1000 and 999 give 1 and 0.368, then 0.731 and 0.269; exp(1000) itself would be
        // infinite.
        double top = s[0];
        for (int32_t c = 1; c < k; ++c) top = std::max(top, s[c]);
        double sum = 0.0;
        for (int32_t c = 0; c < k; ++c) {
            s[c] = std::exp(s[c] - top);
            sum += s[c];
        }
        for (int32_t c = 0; c < k; ++c) s[c] /= sum;
    }
}

// `begin` and `end` are absolute rows, and `out` is the start of the whole output, not of this
// range.
void GbdtModel::predictBlock(const GbdtMatrix& in, int64_t begin, int64_t end, int32_t trees, bool proba,
                             double* out) const {
    const int32_t k = numOutputs();
    const GbdtNode* nodes = nodes_.data();
    const uint32_t* words = catWords_.data();
    const double* leaves = leaves_.data();
    for (int64_t first = begin; first < end; first += BLOCK_ROWS) {
        const int64_t last = std::min(end, first + BLOCK_ROWS);
        double* block = out + first * k;
        // Scores are accumulated, so the block is cleared first and the caller need not initialise
        // `out`.
        std::fill(block, out + last * k, 0.0);
        for (int32_t t = 0; t < trees; ++t) {
            const int32_t root = roots_[size_t(t)];
            // Tree t adds to column t % k of each row; with 3 outputs, tree 7 adds to column 1.
            double* score = block + t % k;
            // A one-leaf tree has no node to enter, and walk would index with a negative number.
            if (root < 0) {
                for (int64_t r = first; r < last; ++r, score += k) *score += leaves[~root];
                continue;
            }
            const double* row = in.values + first * in.cols;
            for (int64_t r = first; r < last; ++r, row += in.cols, score += k)
                *score += leaves[~walk(nodes, root, row, words)];
        }
        // Only after the last tree, since the softmax replaces the raw sums.
        if (proba) gbdtSoftmaxRows(block, last - first, k);
    }
}

void GbdtModel::predict(const GbdtMatrix& in, double* out, const GbdtPredictOptions& options, bool proba) const {
    if (in.cols != numFeatures())
        throw InvalidArgument("tree model: the matrix has " + std::to_string(in.cols) + " columns, the model reads " +
                              std::to_string(numFeatures()));
    if (proba && !multiclass_)
        throw InvalidArgument("tree model: the objective \"" + spec_.objective + "\" gives no probabilities");
    const int32_t all = numIterations();
    const int32_t iterations = options.iterations > 0 && options.iterations < all ? options.iterations : all;
    // Cannot overflow: the product is at most the tree count, which the constructor limits to
    // INT32_MAX.
    const int32_t trees = iterations * numOutputs();
    if (!options.pool || in.rows <= options.rowsPerTask) {
        predictBlock(in, 0, in.rows, trees, proba, out);
        return;
    }
    // A row count of 0 or less per task would keep the loop below from advancing. 5000 rows in
    // steps of 2048 make three tasks, the last of 904 rows.
    const int64_t step = std::max<int64_t>(1, options.rowsPerTask);
    std::vector<std::future<void>> done;
    done.reserve(size_t((in.rows + step - 1) / step));
    for (int64_t begin = 0; begin < in.rows; begin += step) {
        const int64_t end = std::min(in.rows, begin + step);
        // `in` is captured by reference, so the tasks must finish before this call returns; hence
        // the wait below. A row's trees are added in the same order whichever task holds it, which
        // keeps the sums bit-identical.
        done.push_back(options.pool->submit([=, this, &in] { predictBlock(in, begin, end, trees, proba, out); }));
    }
    waitForTasks(*options.pool, done);
}

void GbdtModel::predictRaw(const GbdtMatrix& in, double* out, const GbdtPredictOptions& options) const {
    predict(in, out, options, false);
}

void GbdtModel::predictProba(const GbdtMatrix& in, double* out, const GbdtPredictOptions& options) const {
    predict(in, out, options, true);
}
