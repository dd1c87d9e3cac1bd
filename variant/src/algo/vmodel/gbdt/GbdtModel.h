// Gradient-boosted tree models in their text form: the reader, the batch
// predictor and the writer. A parsed model is immutable and may be shared by
// any number of threads without locks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class thread_coop;
// One 24-byte node per internal node of all trees (GbdtModel.cpp).
struct GbdtNode;

// Bits of a node's decision type.
constexpr int32_t GBDT_CATEGORICAL = 1;
constexpr int32_t GBDT_DEFAULT_LEFT = 2;
constexpr int32_t GBDT_MISSING_SHIFT = 2;
enum class GbdtMissing : int32_t { NONE = 0, ZERO = 1, NAN_VALUE = 2 };
// |x| at most this counts as zero for a node whose missing type is ZERO.
constexpr double GBDT_ZERO_BAND = 1e-35;
// A categorical value names the category of its integer part when it lies
// in [0, this); any other value (NaN included) goes right.
constexpr double GBDT_CATEGORY_LIMIT = 2147483648.0;

// One tree as the text holds it. Internal nodes are 0 .. numLeaves - 2 (the
// root is node 0); a child c >= 0 names an internal node, c < 0 the leaf ~c.
// For a categorical node, `threshold` is the index into `catBoundaries`,
// which bounds the node's words of `catThreshold` (bit k of the bitset set:
// category k goes left). Gains, weights and counts are only carried.
struct GbdtTree {
    int32_t numLeaves = 1;
    int32_t numCat = 0;
    std::vector<int32_t> splitFeature;
    std::vector<double> splitGain;
    std::vector<double> threshold;
    std::vector<int8_t> decisionType;
    std::vector<int32_t> leftChild;
    std::vector<int32_t> rightChild;
    std::vector<double> leafValue;
    std::vector<double> leafWeight;
    std::vector<int64_t> leafCount;
    std::vector<double> internalValue;
    std::vector<double> internalWeight;
    std::vector<int64_t> internalCount;
    std::vector<int32_t> catBoundaries;
    std::vector<uint32_t> catThreshold;
    double shrinkage = 1.0;
};

// Everything a model text holds. Tree i scores output i % numTreePerIteration.
// `parameters` are the lines between "parameters:" and "end of parameters".
struct GbdtModelSpec {
    int32_t numClass = 1;
    int32_t numTreePerIteration = 1;
    int32_t labelIndex = 0;
    int32_t maxFeatureIdx = -1;
    std::string objective;
    std::vector<std::string> featureNames;
    std::vector<std::string> featureInfos;
    std::vector<GbdtTree> trees;
    std::vector<std::string> parameters;
};

// A dense row-major matrix: `rows` rows of `cols` doubles each.
struct GbdtMatrix {
    const double* values = nullptr;
    int64_t rows = 0;
    int32_t cols = 0;
};

struct GbdtPredictOptions {
    // The first `iterations` iterations; 0 (or more than the model has): all.
    int32_t iterations = 0;
    // When set, blocks of `rowsPerTask` rows run as tasks of this pool and the
    // call waits for them; the result is the same bits as without a pool.
    thread_coop* pool = nullptr;
    int64_t rowsPerTask = 2048;
};

// The softmax of each row's `k` scores, in place (as predictProba gives them).
void gbdtSoftmaxRows(double* scores, int64_t rows, int32_t k);

class GbdtModel {
public:
    // Checks `spec` and lays its trees out for prediction. Throws
    // RuntimeError "tree model: <what> in tree <i>" on a faulty tree.
    explicit GbdtModel(GbdtModelSpec spec);
    ~GbdtModel();
    GbdtModel(GbdtModel&&) noexcept;
    GbdtModel& operator=(GbdtModel&&) noexcept;
    GbdtModel(const GbdtModel&) = delete;
    GbdtModel& operator=(const GbdtModel&) = delete;

    // Reads a model text (one trailing NUL is ignored). Throws RuntimeError
    // "tree model: <what> at line <n>" or "... in tree <i>".
    static GbdtModel parse(std::string_view text);
    // The model text: header, every tree with all its arrays, tree sizes and
    // the trailer with the model's parameter lines; numbers with 17
    // significant digits, so the text parses back to the same bits. No NUL.
    std::string write() const;

    const GbdtModelSpec& spec() const { return spec_; }
    int32_t numFeatures() const { return spec_.maxFeatureIdx + 1; }
    // Scores per row: one per tree of an iteration.
    int32_t numOutputs() const { return spec_.numTreePerIteration; }
    int32_t numIterations() const;
    // Multiclass models give probabilities; the others raw scores only.
    bool multiclass() const { return multiclass_; }

    // `out` receives rows x numOutputs() values: each the sum of its trees'
    // leaves. Throws InvalidArgument when the matrix has another column count
    // than numFeatures(). Any thread may call, concurrently.
    void predictRaw(const GbdtMatrix& in, double* out, const GbdtPredictOptions& options = {}) const;
    // As predictRaw, then the softmax of each row's scores. Throws
    // InvalidArgument for a model that is not multiclass.
    void predictProba(const GbdtMatrix& in, double* out, const GbdtPredictOptions& options = {}) const;

private:
    void layOut();
    void predictBlock(const GbdtMatrix& in, int64_t begin, int64_t end, int32_t trees, bool proba, double* out) const;
    void predict(const GbdtMatrix& in, double* out, const GbdtPredictOptions& options, bool proba) const;

    GbdtModelSpec spec_;
    bool multiclass_ = false;
    std::vector<GbdtNode> nodes_;
    std::vector<double> leaves_;
    // Per tree: its root node, or ~leaf for a one-leaf tree.
    std::vector<int32_t> roots_;
    std::vector<uint32_t> catWords_;
};
