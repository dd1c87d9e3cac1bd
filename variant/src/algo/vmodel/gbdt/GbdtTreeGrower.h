// Leaf-wise growth of one tree on binned training data: histograms with
// sibling subtraction, split search and the row partition, inside the tree
// trainer (GbdtBooster); every result is the same for any task count.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "algo/vmodel/gbdt/GbdtModel.h"

class GbdtDataset;
class thread_coop;

// Runs work items as tasks of a pool, at most `tasks` at a time.
class GbdtWorkers {
public:
    // `pool` null or `tasks` <= 1: everything runs on the calling thread.
    GbdtWorkers(thread_coop* pool, int32_t tasks) : pool_(pool), tasks_(tasks) {}
    // Calls fn(i) once for every i in [0, n) and returns when all have run;
    // rethrows the first exception of an item. fn must not depend on which
    // thread runs it or in which order the items run.
    void forEach(int64_t n, const std::function<void(int64_t)>& fn) const;
    // Tasks at a time (1 when everything runs on the calling thread).
    int32_t tasks() const { return pool_ && tasks_ > 1 ? tasks_ : 1; }

private:
    thread_coop* pool_;
    int32_t tasks_;
};

struct GbdtGrowParams {
    int32_t numLeaves = 31;
    // <= 0: no limit.
    int32_t maxDepth = -1;
    int64_t minDataInLeaf = 20;
    // The least hessian sum of a leaf.
    double minChildWeight = 1e-3;
    double minSplitGain = 0.0;
    double alpha = 0.0;
    double lambda = 0.0;
    double learningRate = 0.1;
};

// One node of a tree in bins: bin b of `feature` goes left when bit b of
// `leftBins` is set. Children: node index, or ~leaf.
struct GbdtBinNode {
    int32_t feature = 0;
    int32_t left = 0;
    int32_t right = 0;
    std::array<uint64_t, 4> leftBins{};
    bool goesLeft(uint8_t bin) const { return (leftBins[bin >> 6] >> (bin & 63)) & 1u; }
};

struct GbdtGrownTree {
    // The tree as the model text holds it (leaf values times the learning rate).
    GbdtTree text;
    std::vector<GbdtBinNode> nodes;
    // The grown rows, leaf by leaf: leaf l holds rows[leafBegin[l] .. leafBegin[l + 1]).
    std::vector<int32_t> rows;
    std::vector<int64_t> leafBegin;
};

// The leaf that row `row` of `data` (binned by the training bins) reaches in
// the tree of `nodes` (none: the one leaf 0).
int32_t gbdtLeafOf(const std::vector<GbdtBinNode>& nodes, const GbdtDataset& data, int64_t row);

class GbdtTreeGrower {
public:
    // `data`, `params` and `workers` must outlive the grower.
    GbdtTreeGrower(const GbdtDataset& data, const GbdtGrowParams& params, const GbdtWorkers& workers);
    ~GbdtTreeGrower();
    GbdtTreeGrower(const GbdtTreeGrower&) = delete;
    GbdtTreeGrower& operator=(const GbdtTreeGrower&) = delete;
    // Grows a tree on `rows` (ascending) with per-row gradients `g` and
    // hessians `h` of the training set, splitting only the features listed in
    // `features` (ascending). A tree that cannot split has one leaf.
    void grow(const std::vector<int32_t>& rows, const double* g, const double* h, const std::vector<int32_t>& features,
              GbdtGrownTree& out);

private:
    struct Impl;
    // Histograms and row buffers, kept from tree to tree.
    struct Buffers;
    std::unique_ptr<Buffers> buffers_;
    std::vector<int32_t> offsets_;
    const GbdtDataset& data_;
    const GbdtGrowParams& params_;
    const GbdtWorkers& workers_;
    int32_t totalBins_ = 0;
};
