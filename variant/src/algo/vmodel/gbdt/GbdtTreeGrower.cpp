/*
 * Grows one gradient-boosted decision tree at a time over rows whose feature values are 8-bit
 * bins. grow() sizes buffers that last from tree to tree and passes them to an Impl, whose run()
 * keeps splitting the leaf with the largest gain until the leaf limit is reached or no split is
 * left. A split partitions the leaf's rows in place, builds a histogram for the smaller child and
 * subtracts it from the parent's to get the larger child's. Tasks divide the work by feature or by
 * fixed row chunk, so sums are added in the same order whatever the number of tasks.
 */
#include "algo/vmodel/gbdt/GbdtTreeGrower.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>

#include "algo/vmodel/gbdt/GbdtDataset.h"
#include "base/TaskWait.h"
#include "base/ThreadCoop.h"

// Tasks draw the next index from a shared counter, so a slow item holds up one task while the
// others take the rest. With n = 10 and tasks_ = 4, four tasks share the indices 0 to 9; with n =
// 3 only three are submitted.
void GbdtWorkers::forEach(int64_t n, const std::function<void(int64_t)>& fn) const {
    const int64_t tasks = std::min<int64_t>(tasks_, n);
    if (!pool_ || tasks <= 1) {
        for (int64_t i = 0; i < n; ++i) fn(i);
        return;
    }
    std::atomic<int64_t> next{0};
    std::vector<std::future<void>> done;
    done.reserve(size_t(tasks));
    for (int64_t t = 0; t < tasks; ++t)
        done.push_back(pool_->submit([&] {
            for (int64_t i = next.fetch_add(1); i < n; i = next.fetch_add(1)) fn(i);
        }));
    // The submitted lambdas refer to next, fn and n on this stack frame, so the function must not
    // return while a task still runs.
    waitForTasks(*pool_, done);
}

// Leaf numbers are stored complemented to tell them from node indices: leaf 0 is -1 and leaf 3 is
// -4. The first negative child therefore ends the walk, and ~ restores the leaf number.
int32_t gbdtLeafOf(const std::vector<GbdtBinNode>& nodes, const GbdtDataset& data, int64_t row) {
    if (nodes.empty()) return 0;
    int32_t node = 0;
    do {
        const GbdtBinNode& n = nodes[size_t(node)];
        node = n.goesLeft(data.binColumn(n.feature)[row]) ? n.left : n.right;
    } while (node >= 0);
    return ~node;
}

namespace {

// Categorical splits: one category against the rest up to this many
// categories; above, categories with at least CAT_MIN_ROWS rows sorted by
// G / (H + CAT_SMOOTH), and at most CAT_MAX_LEFT of them on the left.
constexpr int32_t CAT_ONE_VS_REST = 4;
// Categories below this row count are left out of the sorted search and so stay on the right of
// the splits it tries.
constexpr int64_t CAT_MIN_ROWS = 10;
// Used in the sort key only, not in the gain. It draws categories with little hessian towards
// zero: G = 2 with H = 1 sorts as 0.18 rather than 2.
constexpr double CAT_SMOOTH = 10.0;
constexpr int32_t CAT_MAX_LEFT = 32;
// Rows per task when rows are gathered or partitioned.
constexpr int64_t GROW_CHUNK_ROWS = 32768;
// Features whose histograms one pass over a leaf's rows builds together.
constexpr int64_t MAX_GROUP_FEATURES = 4;
// How far ahead of a pass over a leaf's rows the bins of a row are fetched.
constexpr int64_t PREFETCH_ROWS = 24;

// One histogram bin, or the total of a leaf. The count is an integer and stays exact under
// subtraction, so tests for emptiness use n, while g and h may keep rounding residue.
struct Sums {
    double g = 0.0;
    double h = 0.0;
    int64_t n = 0;
    void add(const Sums& o) {
        g += o.g;
        h += o.h;
        n += o.n;
    }
    Sums minus(const Sums& o) const { return {g - o.g, h - o.h, n - o.n}; }
};

// Starts with feature -1 and a gain of minus infinity; a leaf whose best stays like this is passed
// over by run(). The sums of both sides are kept so that split() can hand them to the children
// without adding up rows again.
struct Candidate {
    double gain = -INFINITY;
    int32_t feature = -1;
    // Numerical: the last bin on the left (NaN aside).
    int32_t bin = -1;
    bool defaultLeft = false;
    bool categorical = false;
    std::vector<int32_t> catBins;
    Sums left, right;
    bool valid() const { return feature >= 0; }
};

// A leaf owns the range [begin, end) of out.rows, and the ranges of all leaves are disjoint and
// cover every grown row. parent and parentLeft locate the child field that split() must overwrite
// when this leaf becomes a node.
struct Leaf {
    int64_t begin = 0;
    int64_t end = 0;
    Sums sums;
    int32_t depth = 0;
    // The node whose child this leaf is, -1 for the root leaf.
    int32_t parent = -1;
    bool parentLeft = false;
    Candidate best;
};

// Shrinks g towards zero by alpha: with alpha = 1, -3 becomes -2 and 0.5 becomes 0.
double thresholdL1(double g, double alpha) {
    const double a = std::fabs(g) - alpha;
    return a > 0.0 ? std::copysign(a, g) : 0.0;
}

}  // namespace

struct GbdtTreeGrower::Buffers {
    // Per leaf slot: the histogram over all bins of all features.
    std::vector<std::vector<Sums>> hist;
    // The gradients and hessians of the grown rows, in their order.
    std::vector<double> orderedG, orderedH;
    // Each chunk's left and right rows while a leaf is partitioned.
    std::vector<int32_t> spareLeft, spareRight;
};

// The state of one grow() call, which fills it by position: the order of the fields must match the
// initializer there.
struct GbdtTreeGrower::Impl {
    const GbdtTreeGrower& g;
    const GbdtGrowParams& p;
    const double* grad;
    const double* hess;
    const std::vector<int32_t>& features;
    GbdtGrownTree& out;
    std::vector<Leaf> leaves;
    std::vector<std::vector<Sums>>& hist;
    std::vector<double>& orderedG;
    std::vector<double>& orderedH;
    std::vector<int32_t>& spareLeft;
    std::vector<int32_t>& spareRight;

    // With g = -3, alpha = 1, h = 7 and lambda = 1 the score is 4 / 8 = 0.5, and leafOutput gives
    // 2 / 8 = 0.25. Testing d avoids a division by zero when the hessian sum and lambda are both
    // 0.
    double leafScore(const Sums& s) const {
        const double t = thresholdL1(s.g, p.alpha);
        const double d = s.h + p.lambda;
        return d > 0.0 ? t * t / d : 0.0;
    }
    double leafOutput(const Sums& s) const {
        const double d = s.h + p.lambda;
        return d > 0.0 ? -thresholdL1(s.g, p.alpha) / d : 0.0;
    }
    // The n > 0 test matters when minDataInLeaf is 0 or less: a child needs at least one row in
    // any case.
    bool childFits(const Sums& s) const { return s.n >= p.minDataInLeaf && s.n > 0 && s.h >= p.minChildWeight; }
    // Rules a leaf out before any histogram is built, since two children need twice the minimum.
    // With minDataInLeaf = 20 a leaf of 39 rows is not searched.
    bool maySplit(const Leaf& l) const {
        return (p.maxDepth <= 0 || l.depth < p.maxDepth) && l.sums.n >= std::max<int64_t>(2, 2 * p.minDataInLeaf);
    }

    // Tries the split left/right of a leaf with sums `total`.
    template <class Describe>
    void consider(const Sums& total, double parentScore, const Sums& left, Candidate& best,
                  const Describe& describe) const {
        const Sums right = total.minus(left);
        if (!childFits(left) || !childFits(right)) return;
        const double gain = leafScore(left) + leafScore(right) - parentScore;
        // The negated comparisons also refuse a NaN gain. An equal gain does not replace the
        // earlier split, so the fixed order of trials decides ties.
        if (!(gain > p.minSplitGain) || !(gain > best.gain)) return;
        best.gain = gain;
        best.left = left;
        best.right = right;
        describe(best);
    }

    void numericalSplit(int32_t f, const Sums* h, const Sums& total, double parentScore, Candidate& best) const {
        const GbdtFeatureBins& bins = g.data_.bins(f);
        // Bins 0 to nb - 1 hold numbers, and bin nb holds NaN if there is such a bin. With nb = 3
        // and a NaN bin, the first pass tries b = 0, 1, 2 and the second, with NaN on the left, b
        // = 0, 1, because b = 2 would leave the right side empty.
        const int32_t nb = int32_t(bins.bounds.size());
        const Sums nan = bins.nanBin ? h[nb] : Sums{};
        // NaN right first, so a leaf without NaN keeps them right.
        for (int pass = 0; pass < (bins.nanBin ? 2 : 1); ++pass) {
            const bool nanLeft = pass == 1;
            Sums left = nanLeft ? nan : Sums{};
            // With NaN right, all numbers left against NaN is a split too.
            const int32_t last = bins.nanBin && !nanLeft ? nb - 1 : nb - 2;
            for (int32_t b = 0; b <= last; ++b) {
                left.add(h[b]);
                if (h[b].n == 0 && b < last) continue;
                consider(total, parentScore, left, best, [&](Candidate& c) {
                    c.feature = f;
                    c.bin = b;
                    c.defaultLeft = nanLeft;
                    c.categorical = false;
                });
            }
        }
    }

    void categoricalSplit(int32_t f, const Sums* h, const Sums& total, double parentScore, Candidate& best) const {
        const int32_t nc = int32_t(g.data_.bins(f).categories.size());
        if (nc <= CAT_ONE_VS_REST) {
            for (int32_t c = 0; c < nc; ++c)
                if (h[c].n > 0)
                    consider(total, parentScore, h[c], best, [&](Candidate& k) {
                        k.feature = f;
                        k.categorical = true;
                        k.catBins.assign(1, c);
                    });
            return;
        }
        std::vector<int32_t> order;
        for (int32_t c = 0; c < nc; ++c)
            if (h[c].n >= CAT_MIN_ROWS) order.push_back(c);
        auto key = [&](int32_t c) { return h[c].g / (h[c].h + CAT_SMOOTH); };
        // Ties are ordered by bin index, since std::sort alone does not fix the order of equal
        // keys and that order decides which split is found first.
        std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
            const double ka = key(a), kb = key(b);
            return ka < kb || (ka == kb && a < b);
        });
        const int32_t used = int32_t(order.size());
        // Prefixes are taken from both ends of the order, so half its length, rounded up, is
        // enough. With used = 5, most is 3: the left side grows over positions 0, 1, 2 and then,
        // from the other end, 4, 3, 2. With used = 0 nothing is tried.
        const int32_t most = std::min(CAT_MAX_LEFT, (used + 1) / 2);
        for (int dir = 0; dir < 2; ++dir) {
            Sums left;
            for (int32_t i = 0; i < most; ++i) {
                left.add(h[order[size_t(dir == 0 ? i : used - 1 - i)]]);
                consider(total, parentScore, left, best, [&](Candidate& k) {
                    k.feature = f;
                    k.categorical = true;
                    k.catBins.clear();
                    for (int32_t j = 0; j <= i; ++j) k.catBins.push_back(order[size_t(dir == 0 ? j : used - 1 - j)]);
                });
            }
        }
    }

    Candidate bestOfFeature(int32_t f, const Leaf& leaf, const std::vector<Sums>& slot) const {
        Candidate best;
        const Sums* h = slot.data() + g.offsets_[size_t(f)];
        const double parentScore = leafScore(leaf.sums);
        if (g.data_.bins(f).categorical)
            categoricalSplit(f, h, leaf.sums, parentScore, best);
        else
            numericalSplit(f, h, leaf.sums, parentScore, best);
        return best;
    }

    // The histograms of features fs[0 .. K) over the rows of `leaf`, in row
    // order: one pass over the rows for the K features, whose sums are
    // independent of each other.
    template <int K>
    void buildFeatures(const int32_t* fs, const Leaf& leaf, std::vector<Sums>& slot) const {
        // The feature's bins are cleared below before adding, because a slot may still hold the
        // sums of another leaf or of the previous tree.
        Sums* h[K];
        const uint8_t* column[K];
        for (int k = 0; k < K; ++k) {
            h[k] = slot.data() + g.offsets_[size_t(fs[k])];
            std::fill(h[k], h[k] + g.data_.bins(fs[k]).numBins(), Sums{});
            column[k] = g.data_.binColumn(fs[k]);
        }
        const int32_t* rows = out.rows.data();
        const double* og = orderedG.data();
        const double* oh = orderedH.data();
        for (int64_t i = leaf.begin; i < leaf.end; ++i) {
            const int32_t row = rows[i];
            // A deep leaf's rows lie far apart: their bins are fetched ahead.
            if (i + PREFETCH_ROWS < leaf.end)
                for (int k = 0; k < K; ++k) __builtin_prefetch(column[k] + rows[i + PREFETCH_ROWS]);
            // og and oh are indexed by position in out.rows, not by row number, so order() must
            // have run for this leaf after its rows last moved.
            const double gi = og[i], hi = oh[i];
            for (int k = 0; k < K; ++k) {
                Sums& s = h[k][column[k][row]];
                s.g += gi;
                s.h += hi;
                ++s.n;
            }
        }
    }

    void buildGroup(const int32_t* fs, int32_t count, const Leaf& leaf, std::vector<Sums>& slot) const {
        // The default case handles exactly four features. MAX_GROUP_FEATURES caps the count, so
        // raising it needs more cases here.
        switch (count) {
            case 1: return buildFeatures<1>(fs, leaf, slot);
            case 2: return buildFeatures<2>(fs, leaf, slot);
            case 3: return buildFeatures<3>(fs, leaf, slot);
            default: return buildFeatures<4>(fs, leaf, slot);
        }
    }

    // Works in place: `from` holds the parent before the call and the sibling after it, so this
    // may run only once per feature and split.
    void subtractFeature(int32_t f, std::vector<Sums>& from, const std::vector<Sums>& part) const {
        const int32_t at = g.offsets_[size_t(f)];
        for (int32_t b = at; b < at + g.data_.bins(f).numBins(); ++b)
            from[size_t(b)] = from[size_t(b)].minus(part[size_t(b)]);
    }

    // Runs fn(begin, end) over chunks of the rows [begin, end) of a leaf.
    template <class Fn>
    void chunked(int64_t begin, int64_t end, const Fn& fn) const {
        // Chunk bounds depend on the range alone: 70000 rows give chunks of 32768, 32768 and 4464
        // rows with any number of tasks.
        g.workers_.forEach((end - begin + GROW_CHUNK_ROWS - 1) / GROW_CHUNK_ROWS, [&](int64_t c) {
            const int64_t from = begin + c * GROW_CHUNK_ROWS;
            fn(c, from, std::min(end, from + GROW_CHUNK_ROWS));
        });
    }

    // Lays the gradients out in the leaf's row order, so that each feature group reads them
    // sequentially instead of jumping by row number.
    void order(const Leaf& leaf) {
        chunked(leaf.begin, leaf.end, [&](int64_t, int64_t from, int64_t to) {
            for (int64_t i = from; i < to; ++i) {
                if (i + PREFETCH_ROWS < to) {
                    __builtin_prefetch(grad + out.rows[size_t(i + PREFETCH_ROWS)]);
                    __builtin_prefetch(hess + out.rows[size_t(i + PREFETCH_ROWS)]);
                }
                orderedG[size_t(i)] = grad[out.rows[size_t(i)]];
                orderedH[size_t(i)] = hess[out.rows[size_t(i)]];
            }
        });
    }

    // Stable partition of the rows of `leaf` by node `n`: chunk by chunk
    // into the spare buffers, then back in chunk order. Returns the end of
    // the left rows.
    int64_t partition(const Leaf& leaf, const GbdtBinNode& n) {
        const uint8_t* column = g.data_.binColumn(n.feature);
        const int64_t chunks = (leaf.end - leaf.begin + GROW_CHUNK_ROWS - 1) / GROW_CHUNK_ROWS;
        std::vector<int64_t> lefts(size_t(chunks) + 1, 0), rights(size_t(chunks) + 1, 0);
        chunked(leaf.begin, leaf.end, [&](int64_t c, int64_t from, int64_t to) {
            // A chunk writes both spare buffers from its own offset, so chunks never overlap.
            // out.rows is only read in this pass; writing back has to wait until every chunk is
            // done.
            int64_t l = from, r = from;
            for (int64_t i = from; i < to; ++i) {
                const int32_t row = out.rows[size_t(i)];
                if (i + PREFETCH_ROWS < to) __builtin_prefetch(column + out.rows[size_t(i + PREFETCH_ROWS)]);
                if (n.goesLeft(column[row]))
                    spareLeft[size_t(l++)] = row;
                else
                    spareRight[size_t(r++)] = row;
            }
            lefts[size_t(c) + 1] = l - from;
            rights[size_t(c) + 1] = r - from;
        });
        // Turns the counts per chunk into start offsets: left counts 5, 2, 4 become 0, 5, 7, 11.
        // Chunk 1 then writes its two left rows at begin + 5, and the right rows start at begin +
        // 11.
        for (size_t c = 1; c <= size_t(chunks); ++c) {
            lefts[c] += lefts[c - 1];
            rights[c] += rights[c - 1];
        }
        const int64_t middle = leaf.begin + lefts.back();
        chunked(leaf.begin, leaf.end, [&](int64_t c, int64_t from, int64_t) {
            const int64_t l = lefts[size_t(c) + 1] - lefts[size_t(c)], r = rights[size_t(c) + 1] - rights[size_t(c)];
            std::copy_n(spareLeft.begin() + from, l, out.rows.begin() + leaf.begin + lefts[size_t(c)]);
            std::copy_n(spareRight.begin() + from, r, out.rows.begin() + middle + rights[size_t(c)]);
        });
        return middle;
    }

    // The best split of every listed feature, then the first best one.
    Candidate reduce(const std::vector<Candidate>& perFeature) const {
        Candidate best;
        for (const Candidate& c : perFeature)
            if (c.valid() && c.gain > best.gain) best = c;
        return best;
    }

    // Histograms and best splits of leaves `a` (built from its rows) and,
    // when `b` >= 0, `b` (its parent's histogram in slot b minus a's).
    void histogramsAndSplits(int32_t a, int32_t b, bool searchA, bool searchB) {
        order(leaves[size_t(a)]);
        std::vector<Candidate> bestA(features.size()), bestB(features.size());
        const auto nf = int64_t(features.size());
        // Aims at two or more groups per task where there are enough features: 40 features and 8
        // tasks give 2 features per group and 20 groups.
        const int64_t per = std::clamp<int64_t>(nf / (2 * g.workers_.tasks()), 1, MAX_GROUP_FEATURES);
        g.workers_.forEach((nf + per - 1) / per, [&](int64_t group) {
            const int64_t first = group * per, last = std::min(nf, first + per);
            buildGroup(features.data() + first, int32_t(last - first), leaves[size_t(a)], hist[size_t(a)]);
            for (int64_t i = first; i < last; ++i) {
                const int32_t f = features[size_t(i)];
                if (searchA) bestA[size_t(i)] = bestOfFeature(f, leaves[size_t(a)], hist[size_t(a)]);
                if (b >= 0) {
                    // Slot b holds the parent's sums up to here, so the subtraction must come
                    // before the search in b. It can run at once because this task has just built
                    // feature f of slot a.
                    subtractFeature(f, hist[size_t(b)], hist[size_t(a)]);
                    if (searchB) bestB[size_t(i)] = bestOfFeature(f, leaves[size_t(b)], hist[size_t(b)]);
                }
            }
        });
        leaves[size_t(a)].best = searchA ? reduce(bestA) : Candidate{};
        if (b >= 0) leaves[size_t(b)].best = searchB ? reduce(bestB) : Candidate{};
    }

    GbdtBinNode binNode(const Candidate& c) const {
        GbdtBinNode n;
        n.feature = c.feature;
        // Bin 70 is bit 6 of word 1; the four words cover all 256 values of a bin.
        auto set = [&](int32_t b) { n.leftBins[size_t(b >> 6)] |= uint64_t(1) << (b & 63); };
        if (c.categorical) {
            for (int32_t b : c.catBins) set(b);
        } else {
            for (int32_t b = 0; b <= c.bin; ++b) set(b);
            const GbdtFeatureBins& bins = g.data_.bins(c.feature);
            if (bins.nanBin && c.defaultLeft) set(int32_t(bins.bounds.size()));
        }
        return n;
    }

    // The text form of split `c`, appended as the tree's next node.
    void textSplit(const Candidate& c, GbdtTree& t) {
        const GbdtFeatureBins& bins = g.data_.bins(c.feature);
        t.splitFeature.push_back(c.feature);
        t.splitGain.push_back(c.gain);
        if (c.categorical) {
            // catBins holds bin indices, while the text form needs category values. Categories 3
            // and 40 give top = 40 and two words, with bit 3 set in the first and bit 8 in the
            // second.
            int32_t top = 0;
            for (int32_t b : c.catBins) top = std::max(top, bins.categories[size_t(b)]);
            std::vector<uint32_t> words(size_t(top / 32 + 1), 0u);
            for (int32_t b : c.catBins) {
                const int32_t category = bins.categories[size_t(b)];
                words[size_t(category / 32)] |= 1u << (category % 32);
            }
            // Categorical split k owns the words from catBoundaries[k] up to catBoundaries[k + 1],
            // hence the leading 0; k itself is stored as its threshold.
            if (t.catBoundaries.empty()) t.catBoundaries.push_back(0);
            t.catThreshold.insert(t.catThreshold.end(), words.begin(), words.end());
            t.catBoundaries.push_back(int32_t(t.catThreshold.size()));
            t.threshold.push_back(double(t.numCat++));
            t.decisionType.push_back(int8_t(GBDT_CATEGORICAL));
        } else {
            t.threshold.push_back(bins.bounds[size_t(c.bin)]);
            const GbdtMissing missing = bins.nanBin ? GbdtMissing::NAN_VALUE : GbdtMissing::NONE;
            const int32_t type = (int32_t(missing) << GBDT_MISSING_SHIFT) |
                                 (bins.nanBin && c.defaultLeft ? GBDT_DEFAULT_LEFT : 0);
            t.decisionType.push_back(int8_t(type));
        }
    }

    // Splits leaf `l` into `l` (left) and a new leaf (right).
    void split(int32_t l) {
        Leaf& leaf = leaves[size_t(l)];
        const Candidate c = leaf.best;
        GbdtTree& t = out.text;
        const auto node = int32_t(out.nodes.size());
        const auto r = int32_t(leaves.size());
        GbdtBinNode n = binNode(c);
        // The left child keeps number l and the right one takes the next free number. The first
        // split makes node 0 with children -1 and -2. Splitting leaf 1 next makes node 1 with
        // children -2 and -3 and changes the right child of node 0 to 1.
        n.left = ~l;
        n.right = ~r;
        if (leaf.parent >= 0) {
            GbdtBinNode& up = out.nodes[size_t(leaf.parent)];
            (leaf.parentLeft ? up.left : up.right) = node;
            (leaf.parentLeft ? t.leftChild : t.rightChild)[size_t(leaf.parent)] = node;
        }
        textSplit(c, t);
        t.leftChild.push_back(~l);
        t.rightChild.push_back(~r);
        // These values describe the leaf before the split, so they are taken before leaf.sums
        // becomes the left child's.
        t.internalValue.push_back(leafOutput(leaf.sums) * p.learningRate);
        t.internalWeight.push_back(leaf.sums.h);
        t.internalCount.push_back(leaf.sums.n);
        // Both children keep their rows in row order.
        const int64_t keep = partition(leaf, n);
        out.nodes.push_back(n);
        Leaf right;
        right.begin = keep;
        right.end = leaf.end;
        right.sums = c.right;
        right.depth = leaf.depth + 1;
        right.parent = node;
        right.parentLeft = false;
        leaf.end = keep;
        leaf.sums = c.left;
        leaf.depth += 1;
        leaf.parent = node;
        leaf.parentLeft = true;
        leaf.best = Candidate{};
        leaves.push_back(right);
        // The parent's histogram (slot l) becomes the larger child's.
        const bool leftSmaller = leaves[size_t(l)].sums.n <= leaves[size_t(r)].sums.n;
        const int32_t small = leftSmaller ? l : r, large = leftSmaller ? r : l;
        const bool room = int32_t(leaves.size()) < p.numLeaves;
        const bool searchSmall = room && maySplit(leaves[size_t(small)]);
        const bool searchLarge = room && maySplit(leaves[size_t(large)]);
        if (!searchSmall && !searchLarge) return;
        // The subtraction expects the parent's histogram in the larger child's slot. It lies in
        // slot l, so it moves to r when the left child is the smaller one or both are equal.
        if (leftSmaller) std::swap(hist[size_t(l)], hist[size_t(r)]);
        // The smaller child's histogram is built even when only the larger child is searched,
        // because the larger one's is derived from it.
        histogramsAndSplits(small, searchLarge ? large : -1, searchSmall, searchLarge);
    }

    void run(const std::vector<int32_t>& rows) {
        out = GbdtGrownTree{};
        out.rows = rows;
        out.text.numLeaves = 1;
        Leaf root;
        root.end = int64_t(rows.size());
        for (int32_t row : rows) {
            root.sums.g += grad[row];
            root.sums.h += hess[row];
        }
        root.sums.n = root.end;
        leaves.push_back(root);
        // With one leaf allowed, too few rows or no features, the root keeps an invalid best and
        // the tree ends as a single leaf.
        if (p.numLeaves > 1 && maySplit(leaves[0]) && !features.empty()) histogramsAndSplits(0, -1, true, false);
        while (int32_t(leaves.size()) < p.numLeaves) {
            int32_t pick = -1;
            for (int32_t l = 0; l < int32_t(leaves.size()); ++l)
                if (leaves[size_t(l)].best.valid() && (pick < 0 || leaves[size_t(l)].best.gain > leaves[size_t(pick)].best.gain))
                    pick = l;
            if (pick < 0) break;
            split(pick);
        }
        finish();
    }

    void finish() {
        GbdtTree& t = out.text;
        t.numLeaves = int32_t(leaves.size());
        t.shrinkage = p.learningRate;
        // Leaves in index order, rows regrouped leaf by leaf.
        std::vector<int32_t> grouped;
        // Row ranges follow the tree, not the leaf numbers: splitting leaf 0 twice leaves the
        // leaves in the order 0, 2, 1. Copying by index makes leafBegin ascending, and one extra
        // entry closes the last leaf.
        grouped.reserve(out.rows.size());
        out.leafBegin.clear();
        for (const Leaf& leaf : leaves) {
            out.leafBegin.push_back(int64_t(grouped.size()));
            grouped.insert(grouped.end(), out.rows.begin() + leaf.begin, out.rows.begin() + leaf.end);
            t.leafValue.push_back(leafOutput(leaf.sums) * p.learningRate);
            t.leafWeight.push_back(leaf.sums.h);
            t.leafCount.push_back(leaf.sums.n);
        }
        out.leafBegin.push_back(int64_t(grouped.size()));
        out.rows = std::move(grouped);
    }
};

GbdtTreeGrower::GbdtTreeGrower(const GbdtDataset& data, const GbdtGrowParams& params, const GbdtWorkers& workers)
    : buffers_(std::make_unique<Buffers>()), data_(data), params_(params), workers_(workers) {
    // Bin counts 3, 5 and 2 give the offsets 0, 3 and 8 and a total of 10, the length of one
    // histogram slot.
    for (int32_t f = 0; f < data.numFeatures(); ++f) {
        offsets_.push_back(totalBins_);
        totalBins_ += data.bins(f).numBins();
    }
}

GbdtTreeGrower::~GbdtTreeGrower() = default;

void GbdtTreeGrower::grow(const std::vector<int32_t>& rows, const double* g, const double* h,
                          const std::vector<int32_t>& features, GbdtGrownTree& out) {
    Buffers& b = *buffers_;
    // One slot per possible leaf lets the leaf number serve as slot index. The buffers are shared
    // by all calls on this grower, so two calls must not overlap.
    b.hist.resize(size_t(std::max(params_.numLeaves, 1)));
    for (auto& slot : b.hist) slot.resize(size_t(totalBins_));
    b.orderedG.resize(rows.size());
    b.orderedH.resize(rows.size());
    b.spareLeft.resize(rows.size());
    b.spareRight.resize(rows.size());
    Impl impl{*this, params_, g, h, features, out, {}, b.hist, b.orderedG, b.orderedH, b.spareLeft, b.spareRight};
    impl.leaves.reserve(size_t(std::max(params_.numLeaves, 1)));
    impl.run(rows);
}
