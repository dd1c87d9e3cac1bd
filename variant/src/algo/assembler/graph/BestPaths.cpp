/*
 * Finds the top-scoring source-to-sink paths by solving each vertex after its children.
 * PathSearch::run first renumbers the vertices so that their ids index `paths_` and `done_`, then
 * solve recurses from the source and merges the children's sorted path lists through a PathHeap.
 * Each vertex's finished list is reused whenever another edge leads to it. The source's list
 * becomes the result.
 */
#include "algo/assembler/graph/BestPaths.h"

#include <cmath>
#include <cstdio>
#include <utility>

using GRAPH::SeqStringGraph;

namespace {

// Stands for one out-edge combined with the child's path number `index`; `key` is the score of
// that combination. The pointer stays valid because `paths_` is sized once and a solved child's
// list no longer changes.
struct HeapEntry {
    bool isRef;
    double weight;
    const std::vector<PathHaplotype>* paths;  // the child's
    int32_t index;
    double key;
};

// Scores that round to the same integer count as ties, so tiny floating-point differences do not
// decide the order. log10(0.5) becomes -30103000.
long long roundedKey(double key) { return std::llround(key * 1e8); }

// Binary max-heap on the rounded keys; its swap order fixes the order of ties.
class PathHeap {
public:
    bool empty() const { return entries_.empty(); }
    void push(const HeapEntry& e) {
        entries_.push_back(e);
        size_t i = entries_.size() - 1;
        while (i > 0) {
            const size_t parent = (i - 1) / 2;
            // An entry equal to its parent stays below it; changing this to a strict comparison
            // would reorder ties.
            if (roundedKey(entries_[parent].key) >= roundedKey(entries_[i].key)) break;
            std::swap(entries_[parent], entries_[i]);
            i = parent;
        }
    }
    // Needs a non-empty heap. Of two equal children the left one moves up, and an entry equal to
    // its larger child stays where it is.
    HeapEntry pop() {
        HeapEntry top = entries_.front();
        entries_.front() = entries_.back();
        entries_.pop_back();
        size_t i = 0;
        for (;;) {
            const size_t l = 2 * i + 1, r = 2 * i + 2;
            if (l >= entries_.size()) break;
            size_t child = l;
            if (r < entries_.size() && roundedKey(entries_[r].key) > roundedKey(entries_[l].key)) child = r;
            if (roundedKey(entries_[child].key) <= roundedKey(entries_[i].key)) break;
            std::swap(entries_[child], entries_[i]);
            i = child;
        }
        return top;
    }

private:
    std::vector<HeapEntry> entries_;
};

class PathSearch {
public:
    PathSearch(SeqStringGraph& g, int maxPaths, bool debug) : g_(g), maxPaths_(maxPaths), debug_(debug) {}

    void run(std::vector<PathHaplotype>& out) {
        int32_t id = 0;
        for (auto [it, end] = boost::vertices(g_); it != end; ++it) {
            oldIds_.push_back(g_.data(*it).id);
            g_.data(*it).id = id++;
        }
        paths_.assign(size_t(id), {});
        done_.assign(size_t(id), false);
        source_ = g_.get_ref_source();
        sink_ = g_.get_ref_sink();
        out.clear();
        // Without a reference source `out` stays empty, though the ids have already been
        // renumbered.
        if (source_ == SeqStringGraph::null_vertex()) return;
        solve(source_);
        out = std::move(paths_[size_t(g_.data(source_).id)]);
    }

private:
    // `done_` is set only once a vertex is finished, so a cycle would recurse without end. The
    // recursion goes as deep as the longest path.
    void solve(SeqStringGraph::Vertex v) {
        const size_t vid = size_t(g_.data(v).id);
        if (done_[vid]) return;
        std::vector<PathHaplotype>& mine = paths_[vid];
        if (boost::out_degree(v, g_) == 0) {
            // A dead end other than the sink keeps an empty list, which tells its parents that no
            // path leads on from there.
            if (v == sink_) mine.push_back(PathHaplotype{0, g_.data(v).sequence, true, true, true});
            done_[vid] = true;
            return;
        }
        std::vector<HeapEntry> entries;
        size_t total = 0;
        double weightSum = 0;
        for (auto [it, end] = boost::out_edges(v, g_); it != end; ++it) {
            const SeqStringGraph::Vertex w = boost::target(*it, g_);
            solve(w);
            const std::vector<PathHaplotype>& child = paths_[size_t(g_.data(w).id)];
            // Edges that cannot reach the sink are left out before the sum, so the weights are
            // normalised among the usable edges alone.
            if (child.empty()) continue;
            // The floor of 0.5 keeps log10 finite for an edge of multiplicity 0. Two usable edges
            // of multiplicity 3 and 1 end up with log10(3/4) = -0.125 and log10(1/4) = -0.602.
            const double m = std::max(double(g_[*it].data.multiplicity), 0.5);
            const double weight = std::log10(m);
            entries.push_back(HeapEntry{g_[*it].data.isRef, weight, &child, 0, weight + child[0].score});
            total += child.size();
            weightSum += m;
        }
        PathHeap heap;
        // With no usable edge this is minus infinity, but then there is no entry to apply it to
        // and `n` is 0.
        const double norm = std::log10(weightSum);
        for (HeapEntry& e : entries) {
            e.weight -= norm;
            e.key -= norm;
            heap.push(e);
        }
        // Capping at `total` guarantees that no pop meets an empty heap; a negative maxPaths
        // counts as 0.
        const size_t n = std::min(size_t(std::max(maxPaths_, 0)), total);
        for (size_t i = 0; i < n; ++i) {
            HeapEntry e = heap.pop();
            const PathHaplotype& child = (*e.paths)[size_t(e.index)];
            mine.push_back(PathHaplotype{e.weight + child.score, g_.data(v).sequence + child.bases,
                                         e.isRef && child.isRef, true, true});
            // Child lists are sorted best first, so just the next path of the same edge has to
            // enter the heap. For the same reason maxPaths paths per vertex are enough for its
            // parents.
            if (size_t(e.index) + 1 < e.paths->size()) {
                ++e.index;
                e.key = e.weight + (*e.paths)[size_t(e.index)].score;
                heap.push(e);
            }
        }
        done_[vid] = true;
        if (debug_) trace(vid);
    }

    void trace(size_t vid) const {
        std::string text = "id v" + std::to_string(oldIds_[vid]) + "\n";
        const std::vector<PathHaplotype>& mine = paths_[vid];
        for (size_t i = 0; i < mine.size(); ++i) {
            const PathHaplotype& p = mine[i];
            text += std::to_string(i) + " bases=" + p.bases + "," + (p.isRef ? "R" : "") +
                    (p.startsAtRefSource ? "S" : "") + (p.endsAtRefSink ? "E" : "") +
                    ",score=" + std::to_string(roundedKey(p.score)) + "*.00000001\n";
        }
        std::fputs(text.c_str(), stderr);
    }

    SeqStringGraph& g_;
    int maxPaths_;
    bool debug_;
    SeqStringGraph::Vertex source_ = SeqStringGraph::null_vertex();
    SeqStringGraph::Vertex sink_ = SeqStringGraph::null_vertex();
    // The ids from before the renumbering, by new id, so that the trace can name vertices as the
    // caller knew them.
    std::vector<int32_t> oldIds_;
    std::vector<std::vector<PathHaplotype>> paths_;
    std::vector<bool> done_;
};

}  // namespace

void findKBestPaths(SeqStringGraph& graph, int maxPaths, std::vector<PathHaplotype>& out, bool debug) {
    PathSearch(graph, maxPaths, debug).run(out);
}
