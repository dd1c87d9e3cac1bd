// The feature-thread graph of a region: one vertex per candidate allele of a
// site (a feature), an edge a -> b weighted by the read threads that carry a
// immediately followed by b. FeatureThreadPhaser builds it from the region's
// features and threads, indexes where each feature occurs in the threads,
// prunes the weak edges and writes the graph as a dot digraph. One object
// per region, on the engine's worker thread. Broken invariants of the graph
// stop the process (VARIANT_CHECK with the tested expression).
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace PHASER {

// One candidate allele at one site; allele -1: undetermined.
struct Feature {
    int32_t locus = 0;
    int32_t allele = -1;

    bool operator==(const Feature& o) const { return locus == o.locus && allele == o.allele; }
    bool operator<(const Feature& o) const { return locus != o.locus ? locus < o.locus : allele < o.allele; }
};

// One read of the region: its feature at each consecutive site it covers.
struct ReadThread {
    std::vector<Feature> features;
    std::string name;  // debug output only
};

// A bidirectional graph with dense vertex numbers whose out- and in-edge
// lists and whole edge list keep insertion order; at most one edge u -> v.
class FeatureThreadGraph {
public:
    FeatureThreadGraph();
    ~FeatureThreadGraph();
    FeatureThreadGraph(const FeatureThreadGraph&) = delete;
    FeatureThreadGraph& operator=(const FeatureThreadGraph&) = delete;

    // A new vertex of `feature` with zero weights; its number.
    int64_t addNode(const Feature& feature);
    // Adds `w` to the edge u -> v (made with weight 0 when absent) and to
    // outWeight[u] and inWeight[v].
    void addEdge(int64_t u, int64_t v, int32_t w);
    // Removes the edge u -> v; the vertex weights stay.
    void removeEdge(int64_t u, int64_t v);

    size_t vertexCount() const { return v2features.size(); }
    size_t inDegree(int64_t v) const;
    size_t outDegree(int64_t v) const;
    // The i-th out-edge's target and the i-th in-edge's source, in list order.
    int64_t outTarget(int64_t v, size_t i) const;
    int64_t inSource(int64_t v, size_t i) const;
    bool hasEdge(int64_t u, int64_t v) const;
    // The weight of u -> v; 0 without the edge.
    int32_t weight(int64_t u, int64_t v) const;
    struct Edge {
        int64_t source, target;
        int32_t weight;
    };
    // Every edge in insertion order.
    std::vector<Edge> edges() const;

    std::vector<Feature> v2features;  // per vertex
    std::vector<int32_t> inWeight;    // per vertex, every weight ever added on edges into it
    std::vector<int32_t> outWeight;   // per vertex, every weight ever added on edges out of it

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One haplotype's path in a DP state: its vertex per site so far and the
// threads whose every entry agreed with it, both as the last node of a list
// shared with the paths it grew from (the phaser's pools; -1 empty), the
// threads that agree so far with entries left ((thread, entry at the
// current site)), and the penalties of its unsupported jumps. Extending a
// path costs the step, not the path's length.
struct HaplotypeInfo {
    int32_t path = -1;
    int32_t sites = 0;
    Feature last;  // the feature at the current site
    int32_t ended = -1;
    int32_t endedCount = 0;
    std::vector<int32_t> newlyEnded;  // the threads the last step ended, not yet in `ended`
    std::vector<std::pair<int32_t, int32_t>> active;
    int32_t penalty = 0;
};

// An unordered pair of vertices of one site with a path per haplotype; the
// threads ended in both paths (a thread ends at the same step in both).
struct DiploidState {
    std::pair<int64_t, int64_t> vs;
    std::pair<HaplotypeInfo, HaplotypeInfo> haps;
    int32_t endedBoth = 0;
    bool hasPath = false;
};

// A chain where two haplotypes' paths meet and part again: its first vertex
// has two or more in-edges, every later one exactly one, every one but the
// last exactly one out-edge and the last two or more. `links` counts, per
// (in branch, out branch), the threads that run through the whole chain
// from that branch to that branch.
struct XShape {
    struct Link {
        int32_t count = 0;
        bool linked = false;
    };
    std::vector<int64_t> vertices;
    std::vector<Feature> features;
    int64_t len = 0;    // locus of the last feature - locus of the first
    int32_t stage = 0;  // 1 after one failed split
    double priority = 0;
    size_t nIn = 0, nOut = 0;
    std::vector<int64_t> in_vs, out_vs;
    std::vector<std::vector<Link>> links;  // nIn rows of nOut cells
};

class FeatureThreadPhaser {
public:
    // Keeps references to the region's features (every candidate allele of
    // every site, site by site, alleles in index order) and read threads.
    FeatureThreadPhaser(std::vector<Feature>& features, std::vector<ReadThread>& threads, int32_t pruneFactor,
                        double pruneRatio);
    ~FeatureThreadPhaser();

    // Builds `graph`: a vertex per feature with an allele, an edge per pair
    // of consecutive determined entries of a thread. Only without a graph.
    void initFtGraph();
    // Fills featureIndex and occurrences (per feature, its (thread, entry)
    // places in thread and entry order).
    void indexFeatureOccurrences();
    // Copies `source` into the empty `target` without the edges weighing
    // below `factor` and below `ratio` times both the out- and the in-weight
    // of their source vertex. Every vertex stays.
    static void pruneGraph(const FeatureThreadGraph& source, int32_t factor, FeatureThreadGraph& target, double ratio);
    // `graph` as a dot digraph.
    void writeGraphDot(FILE* file) const;
    // With `debug`: writes `graph` to the file named by `format` (one %s:
    // `name`, then `counter` when the format has a %d), relative to the
    // working directory; a name too long or a file that cannot be opened is
    // skipped.
    void dumpGraph(const char* format, int counter = 0) const;

    // The region's sequence up to the DP: build, index, prune (replacing
    // `graph`) and split, with the dumps "split_%s_init.dot",
    // "split_%s_prune.dot" and "split_%s_done.dot" when `debug` is set.
    void prepareFtGraph();

    // X-shape splitting (FeatureThreadSplit.cpp): resolves, shortest chains
    // first, every x shape of `graph` whose threads show which in branch
    // continues into which out branch, by giving each linked pairing a copy
    // of the chain. Changes `graph` in place.
    void splitByReadThread();
    // The x shape whose chain starts at `a`; false when there is none.
    bool findXShape(int64_t a, XShape& shape) const;
    // The branches and a zeroed link matrix from the current graph; false
    // when the chain no longer has two in and two out branches.
    bool prepareXShape(XShape& shape) const;
    // Counts the threads per (in, out) branch pair.
    void countXShapeLinks(XShape& shape) const;
    // The numbers of v's out-edges (forward) or in-edges whose far side
    // thread t follows from entry pos on, looking further along the thread
    // while two or more remain.
    std::vector<int64_t> match(int64_t v, int64_t t, int64_t pos, bool forward) const;
    // Every in branch and every out branch has a linked cell.
    static bool isCompleteSplit(const XShape& shape);
    // The shape as debug text on standard error.
    void printXShape(const XShape& shape) const;

    // The diploid DP over `graph`: two allele paths of one feature per site,
    // 1 per site where both use the same vertex, and the threads agreeing
    // with each path. False (haps emptied, the rest untouched) when no final
    // state scores above 0 or the threads are not split between the paths
    // clearly enough.
    bool callDipoldyByDP(std::vector<std::vector<Feature>>& haps, std::vector<uint8_t>& sameVertex,
                         std::vector<std::set<int32_t>>& threadSets);
    // `previous` extended by vertex v of feature f: the active threads that
    // end (into out.newlyEnded) or agree move on, the others drop out.
    void updateHaplotypeInfo(const HaplotypeInfo& previous, int64_t v, const Feature& f, HaplotypeInfo& out) const;
    // The vertex per site of a path, and the threads of a haplotype (ended
    // and active), from the pools.
    std::vector<int64_t> pathVertices(const HaplotypeInfo& h) const;
    std::set<int32_t> haplotypeThreads(const HaplotypeInfo& h) const;
    // Whether the entries of thread t from d on can be followed from v
    // along out-edges.
    bool fullMatch(int64_t v, int64_t t, int64_t d) const;
    // Number of distinct threads that agree with either path.
    int32_t totalMatch(const DiploidState& x) const;
    // One state on standard error.
    void debugPrint(const DiploidState& x) const;

    std::vector<Feature>& features;
    std::vector<ReadThread>& threads;
    int32_t prune_factor;
    double prune_ratio;
    bool debug = false;
    std::string name;  // the region's label in dump names
    std::map<Feature, int64_t> featureIndex;
    std::vector<std::vector<std::pair<int64_t, int64_t>>> occurrences;
    std::unique_ptr<FeatureThreadGraph> graph;
    // What the last callDipoldyByDP chose, for the region's trace: the best
    // final score (0 when none scored above 0) and the threads agreeing
    // with only one of its paths.
    struct DpOutcome {
        int32_t score = 0;
        int32_t only0 = 0, only1 = 0;
    } dpOutcome;

private:
    mutable int dumpCount_ = 0;  // numbers the dumps made while splitting
    // totalMatch's marks: per thread the stamp of the last count that saw it.
    mutable std::vector<uint32_t> seen_;
    mutable uint32_t stamp_ = 0;
    // The DP's shared lists: (vertex, previous node) and (thread, previous node).
    mutable std::vector<std::pair<int64_t, int32_t>> pathPool_;
    std::vector<std::pair<int32_t, int32_t>> endedPool_;
    // Moves h.newlyEnded into h.ended.
    void commitEnded(HaplotypeInfo& h);
    // A new stamp for the marks of totalMatch.
    uint32_t nextStamp() const;

    // callDipoldyByDP's steps. The sites with their threads and vertices
    // (listed on standard error with `debug`).
    struct DpSites;
    DpSites indexDpSites() const;
    // State x (number xi) of a site from the best linked state of
    // `previous` (each tried both ways round; restored after), the threads
    // starting at the site (`starts`) deciding the jump penalties.
    void linkDiploidState(const std::vector<int32_t>& starts, std::vector<DiploidState>& previous, size_t xi,
                          DiploidState& x);
    // The site's states without a path dropped, the threads they ended in
    // both paths counted and those starting at the site attached.
    void closeDiploidSite(size_t s, int32_t locus, const std::vector<int32_t>& starts,
                          std::vector<DiploidState>& current);
    // callDipoldyByDP's outcome from the states of the last site.
    bool chooseDiploidPaths(const std::vector<DiploidState>& last, size_t sites,
                            std::vector<std::vector<Feature>>& haps, std::vector<uint8_t>& sameVertex,
                            std::vector<std::set<int32_t>>& threadSets);

    // splitByReadThread's steps. The queue of shapes waiting to be split;
    // the shape whose chain starts at v joins it unless one waits there.
    struct XShapeQueue;
    void queueXShapeAt(XShapeQueue& queue, int64_t v, const char* heading) const;
    // The shape and its branches on standard error.
    void printXShapeBranches(const XShape& x) const;
    // Counts x's links and marks the pairings the threads support; whether
    // the shape splits.
    bool linkXShapeBranches(XShape& x) const;
    // Rewires `graph`: each linked pairing gets the chain (the first the
    // chain itself, the others a copy) with its threads' weight; returns the
    // branch vertices.
    std::set<int64_t> spliceXShape(const XShape& x);
    // Queues the shapes the branch vertices of a split now end or start.
    void queueAffectedXShapes(XShapeQueue& queue, const std::set<int64_t>& affected) const;
    // The debug check after a split: the shapes of the graph against the
    // queue (requeueing from `affected` on a mismatch), then a graph dump.
    void checkXShapeQueue(XShapeQueue& queue, const std::set<int64_t>& affected) const;
};

}  // namespace PHASER
