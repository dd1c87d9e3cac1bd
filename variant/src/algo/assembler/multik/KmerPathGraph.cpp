/*
 * Holds a graph whose nodes are k-mers and whose edges are the sequences between them, simplifies
 * and checks it, and spells out the sequences that run through it. Nodes, paths and evidence sit
 * in vectors and refer to one another by index, so dropped items are only flagged and indices stay
 * valid until reset. Adjoining path sequences overlap by k bases, so joining two skips the first k
 * of the second. markLoops and hasLongIndel both use visitState and clear it first; hasLongIndel
 * also relies on reference offsets that set_refidx_start_end takes from the evidence.
 * enumeratePathHaplotypes builds suffix lists from the end nodes back to the start nodes.
 */
#include "algo/assembler/multik/KmerPathGraph.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "base/Check.h"

namespace GRAPH {

KmerPathGraph::~KmerPathGraph() = default;

void KmerPathGraph::reset(int32_t kmerSize) {
    k = kmerSize;
    ref_source = -1;
    ref_sink = -1;
    kmers.clear();
    paths.clear();
    // Evidence entries outlive a reset for reuse. freeEvidence is the number of reusable entries
    // minus one, so -1 means none are left.
    freeEvidence = int32_t(evidence.size()) - 1;
}

// Returns an index rather than a reference, because a later emplace_back may move the whole
// vector.
int32_t KmerPathGraph::addKmer(bool isRef, bool atRefStart, bool atRefEnd) {
    Kmer& node = kmers.emplace_back();
    node.isRef = isRef;
    node.atRefStart = atRefStart;
    node.atRefEnd = atRefEnd;
    return int32_t(kmers.size() - 1);
}

int32_t KmerPathGraph::takeEvidence(int32_t kmerSize) {
    int32_t index;
    if (freeEvidence >= 0) {
        // Old entries are handed out from the front. With three entries freeEvidence starts at 2,
        // giving indices 0, 1 and 2 as it falls to -1; after that the vector grows.
        index = int32_t(evidence.size()) - 1 - freeEvidence;
        --freeEvidence;
        // Reset leaves old occurrences in place, so they must be dropped here before the entry
        // serves another k-mer.
        evidence[size_t(index)].occurrences.clear();
    } else {
        evidence.emplace_back();
        index = int32_t(evidence.size() - 1);
    }
    evidence[size_t(index)].kmerSize = kmerSize;
    return index;
}

void KmerPathGraph::addPath(int32_t startKmer, int32_t endKmer, std::string& seq, bool isRef) {
    // A path must add at least one base beyond its first k. This also keeps every later append
    // from offset k within the string.
    VARIANT_CHECK(int(seq.size()) > k, "(int)curr.seq.size()>k");
    VARIANT_CHECK(startKmer >= 0 && startKmer < int(kmers.size()),
                  "start_kmer_id >= 0 && start_kmer_id < (int)kmers.size()");
    VARIANT_CHECK(endKmer >= 0 && endKmer < int(kmers.size()), "end_kmer_id >= 0 && end_kmer_id < (int)kmers.size()");
    Path& p = paths.emplace_back();
    p.seq = std::move(seq);
    // A moved-from string has unspecified content; clearing it hands the caller a buffer that is
    // reliably empty.
    seq.clear();
    p.start_kmer_id = startKmer;
    p.end_kmer_id = endKmer;
    p.isRef = isRef;
    const int32_t index = int32_t(paths.size() - 1);
    // A path from a k-mer to itself is entered in both lists of that one node.
    kmers[size_t(startKmer)].outPaths.push_back(index);
    kmers[size_t(endKmer)].inPaths.push_back(index);
}

void KmerPathGraph::set_refidx_start_end() {
    VARIANT_CHECK(ref_source >= 0, "ref_source >= 0");
    VARIANT_CHECK(ref_sink >= 0, "ref_sink >= 0");
    VARIANT_CHECK(!kmers[size_t(ref_source)].notValid, "!kmers[ref_source].not_valid");
    VARIANT_CHECK(!kmers[size_t(ref_sink)].notValid, "!kmers[ref_sink].not_valid");
    // Reference nodes take the position of their first occurrence. Nodes without reference
    // evidence or occurrences keep the refidx they had.
    for (Kmer& node : kmers) {
        if (!node.isRef || node.refEvidence < 0) continue;
        const KmerEvidence& e = evidence[size_t(node.refEvidence)];
        if (!e.occurrences.empty()) node.refidx = e.occurrences.front().second;
    }
    // A source or sink k-mer that occurs more than once in the reference does not pin down one
    // position, so it gets no start or end mark.
    auto once = [&](const Kmer& node) {
        return node.refEvidence >= 0 && evidence[size_t(node.refEvidence)].occurrences.size() == 1;
    };
    if (once(kmers[size_t(ref_source)])) kmers[size_t(ref_source)].atRefStart = true;
    if (once(kmers[size_t(ref_sink)])) kmers[size_t(ref_sink)].atRefEnd = true;
}

namespace {

// One level of an explicit depth-first search: the node and its next out-path.
struct Frame {
    int32_t node;
    size_t next = 0;
    // Set when a loop edge was met at this node or below it; used by markLoops only.
    bool found = false;
};

}  // namespace

// Depth-first search with an explicit stack, so long graphs cannot exhaust the call stack.
// visitState is 0 for unseen, 1 for on the current search path and 2 for finished. A path into a
// state 1 node closes a cycle: in A to B to C to A, searched from A, the path from C to A is
// marked.
bool KmerPathGraph::markLoops() {
    for (Path& p : paths) p.loopEdge = false;
    for (Kmer& node : kmers) node.visitState = 0;
    bool any = false;
    std::vector<Frame> stack;
    for (size_t s = 0; s < kmers.size(); ++s) {
        if (kmers[s].notValid || kmers[s].visitState != 0) continue;
        kmers[s].visitState = 1;
        stack.push_back(Frame{int32_t(s)});
        while (!stack.empty()) {
            Frame& f = stack.back();
            Kmer& v = kmers[size_t(f.node)];
            if (f.next == v.outPaths.size()) {
                v.visitState = 2;
                // Copied out first, since pop_back ends the lifetime of the frame that f refers
                // to.
                const bool found = f.found;
                stack.pop_back();
                if (stack.empty())
                    any = any || found;
                else if (found)
                    stack.back().found = true;
                continue;
            }
            // The position advances before any push, because push_back may reallocate the stack
            // and leave f dangling.
            Path& p = paths[size_t(v.outPaths[f.next++])];
            Kmer& w = kmers[size_t(p.end_kmer_id)];
            if (w.visitState == 1) {
                p.loopEdge = true;
                f.found = true;
            } else if (w.visitState == 0) {
                w.visitState = 1;
                stack.push_back(Frame{p.end_kmer_id});
            }
        }
    }
    return any;
}

// Compares the length of non-reference routes with the reference distance they bridge, starting at
// ref_source. As a side effect it assigns refidx to the non-reference nodes it reaches; an early
// return leaves the rest unassigned.
bool KmerPathGraph::hasLongIndel(int32_t tolerance) {
    for (Kmer& node : kmers) node.visitState = 0;
    if (ref_source < 0) return false;
    std::vector<Frame> stack;
    kmers[size_t(ref_source)].visitState = 1;
    stack.push_back(Frame{ref_source});
    while (!stack.empty()) {
        Frame& f = stack.back();
        Kmer& v = kmers[size_t(f.node)];
        if (f.next == v.outPaths.size()) {
            v.visitState = 2;
            stack.pop_back();
            continue;
        }
        const Path& p = paths[size_t(v.outPaths[f.next++])];
        Kmer& w = kmers[size_t(p.end_kmer_id)];
        // Distance between the start positions of the two end k-mers, since seq includes the first
        // k bases.
        const int64_t span = int64_t(p.seq.size()) - k;
        // A finished non-reference node already has a refidx from an earlier route, so a second
        // route into it can be compared too. One still on the search path is skipped unless it is
        // a reference node.
        if (!p.isRef && (w.isRef || w.visitState == 2)) {
            const int64_t d = int64_t(w.refidx) - v.refidx;
            // With k 25 and tolerance 10, a 65-base path has span 40. Between refidx 100 and 120
            // the distance is 20, and 40 exceeds 30, so the result is true.
            if (span > d + tolerance || span < d - tolerance) return true;
        }
        if (w.visitState != 0) continue;
        if (!w.isRef) w.refidx = int32_t(v.refidx + span);
        w.visitState = 1;
        stack.push_back(Frame{p.end_kmer_id});
    }
    return false;
}

// Removes nodes with exactly one path in and one out by joining the two paths. The source and sink
// stay, as their indices are held outside the node list.
void KmerPathGraph::mergeLinearKmers() {
    for (size_t i = 0; i < kmers.size(); ++i) {
        Kmer& node = kmers[i];
        if (node.notValid || int32_t(i) == ref_source || int32_t(i) == ref_sink) continue;
        if (node.inPaths.size() != 1 || node.outPaths.size() != 1) continue;
        const int32_t ci = node.inPaths[0], ei = node.outPaths[0];
        if (ci == ei) continue;  // a node whose only path loops back onto it
        Path& c = paths[size_t(ci)];
        Path& e = paths[size_t(ei)];
        // With k 3, ACGT followed by CGTA becomes ACGTA.
        c.seq.append(e.seq, size_t(k), std::string::npos);
        // The lower-numbered path survives. The far node's list must be repointed to it, or that
        // node would still name the removed path.
        if (ci < ei) {
            e.removed = true;
            c.end_kmer_id = e.end_kmer_id;
            c.isRef = c.isRef && e.isRef;
            for (int32_t& x : kmers[size_t(e.end_kmer_id)].inPaths)
                if (x == ei) x = ci;
        } else {
            // Here the out-path survives, so it takes over the joined sequence that was built in
            // c.
            std::swap(c.seq, e.seq);
            c.removed = true;
            e.start_kmer_id = c.start_kmer_id;
            e.isRef = e.isRef && c.isRef;
            for (int32_t& x : kmers[size_t(c.start_kmer_id)].outPaths)
                if (x == ci) x = ei;
        }
        node.notValid = true;
    }
}

int KmerPathGraph::countValidKmers() const {
    return int(std::count_if(kmers.begin(), kmers.end(), [](const Kmer& n) { return !n.notValid; }));
}

void KmerPathGraph::dump(FILE* file) const {
    const int validPaths = int(std::count_if(paths.begin(), paths.end(), [](const Path& p) { return !p.removed; }));
    std::fprintf(file, "PathGraph_K%d_KC%d_EC%d_RS%d_RE%d{\n", int(k), countValidKmers(), validPaths, int(ref_source),
                 int(ref_sink));
    for (size_t i = 0; i < paths.size(); ++i) {
        const Path& p = paths[i];
        if (p.removed) continue;
        std::fprintf(file, "P%d[%d(%d) ", int(i), int(p.start_kmer_id), int(kmers[size_t(p.start_kmer_id)].refidx));
        std::fputs(p.seq.c_str(), file);
        std::fprintf(file, " %d(%d)]%c%c\n", int(p.end_kmer_id), int(kmers[size_t(p.end_kmer_id)].refidx),
                     p.isRef ? 'R' : ' ', p.loopEdge ? 'L' : ' ');
    }
    for (size_t i = 0; i < kmers.size(); ++i) {
        const Kmer& n = kmers[i];
        if (n.notValid) continue;
        for (int32_t p : n.inPaths) std::fprintf(file, "%d ", int(p));
        std::fprintf(file, "> V%d(%d)[%d,%d]%s%s%s >", int(i), int(n.refidx), int(n.refEvidence), int(n.readEvidence),
                     n.isRef ? "R" : "", n.atRefStart ? "S" : "", n.atRefEnd ? "E" : "");
        for (int32_t p : n.outPaths) std::fprintf(file, " %d", int(p));
        std::fputc('\n', file);
    }
    std::fputs("}\n", file);
    // Second pass, to stderr: confirms that each path listed by a valid node is still present and
    // names that node as its matching end.
    for (size_t i = 0; i < kmers.size(); ++i) {
        const Kmer& n = kmers[i];
        if (n.notValid) continue;
        for (int32_t p : n.inPaths) {
            if (paths[size_t(p)].removed)
                std::fprintf(stderr, "error : in edge %d of kmer %d is not valid\n", int(p), int(i));
            else if (paths[size_t(p)].end_kmer_id != int32_t(i))
                std::fprintf(stderr, "error : in edge %d of kmer %d , end kmer id is %d\n", int(p), int(i),
                             int(paths[size_t(p)].end_kmer_id));
        }
        for (int32_t p : n.outPaths) {
            if (paths[size_t(p)].removed)
                std::fprintf(stderr, "error : in edge %d of kmer %d is not valid\n", int(p), int(i));
            else if (paths[size_t(p)].start_kmer_id != int32_t(i))
                std::fprintf(stderr, "error : in edge %d of kmer %d , start kmer id is %d\n", int(p), int(i),
                             int(paths[size_t(p)].start_kmer_id));
        }
    }
}

namespace {

// The memoised suffix lists of one enumeration; a list is released once
// every path into its node has read it.
class SuffixEnumeration {
public:
    SuffixEnumeration(KmerPathGraph& g, bool debug, size_t maxPerNode)
        : g_(g),
          debug_(debug),
          maxPerNode_(std::max<size_t>(maxPerNode, 1)),
          lists_(g.kmers.size()),
          readersLeft_(g.kmers.size(), 0),
          state_(g.kmers.size(), 0) {
        for (const KmerPathGraph::Kmer& n : g.kmers) {
            if (n.notValid) continue;
            // Counts paths, not nodes, so two parallel paths into one node are two readers.
            for (int32_t p : n.outPaths) ++readersLeft_[size_t(g.paths[size_t(p)].end_kmer_id)];
        }
    }

    // Starts from nodes without in-paths, so a component that is one closed cycle yields nothing.
    // Works once per object, because the start lists are released as they are copied out. Returns
    // true if the cap dropped any suffix.
    bool run(std::vector<PathHaplotype>& out) {
        out.clear();
        for (size_t s = 0; s < g_.kmers.size(); ++s) {
            const KmerPathGraph::Kmer& n = g_.kmers[s];
            if (n.notValid || !n.inPaths.empty()) continue;
            solve(int32_t(s));
            for (const PathHaplotype& h : *lists_[s]) out.push_back(h);
            lists_[s].reset();
        }
        return cut_;
    }

private:
    void solve(int32_t start) {
        if (state_[size_t(start)] != 0) return;
        std::vector<std::pair<int32_t, size_t>> stack{{start, 0}};
        state_[size_t(start)] = 1;
        while (!stack.empty()) {
            auto& [v, next] = stack.back();
            const KmerPathGraph::Kmer& node = g_.kmers[size_t(v)];
            if (next < node.outPaths.size()) {
                // Copied before emplace_back, which may invalidate the references v and next; the
                // loop binds them afresh on each turn.
                const int32_t w = g_.paths[size_t(node.outPaths[next++])].end_kmer_id;
                if (state_[size_t(w)] == 0) {
                    state_[size_t(w)] = 1;
                    stack.emplace_back(w, 0);
                }
                continue;
            }
            // By now each out-path has been followed, so its end node is either finished, with its
            // list ready, or still on the search path.
            build(v);
            state_[size_t(v)] = 2;
            stack.pop_back();
        }
    }

    void build(int32_t v) {
        const KmerPathGraph::Kmer& node = g_.kmers[size_t(v)];
        auto list = std::make_unique<std::vector<PathHaplotype>>();
        const bool startsAtSource = node.isRef && node.atRefStart;
        if (node.outPaths.empty()) {
            // An end node contributes one entry with empty bases, which gives the paths into it
            // something to extend.
            list->push_back(PathHaplotype{0, std::string(), node.isRef, startsAtSource, node.isRef && node.atRefEnd});
        }
        for (int32_t pi : node.outPaths) {
            const KmerPathGraph::Path& p = g_.paths[size_t(pi)];
            const size_t w = size_t(p.end_kmer_id);
            // A path back onto the search path closes a cycle: no suffix through it.
            if (state_[w] != 2) continue;
            for (const PathHaplotype& r : *lists_[w]) {
                // Tested before adding, so exactly reaching the cap is not a cut. With cap 4 and
                // two paths of three suffixes each, the second path adds one and cut_ is set. The
                // break leaves only the inner loop, so the reader count below is still updated.
                if (list->size() == maxPerNode_) {
                    cut_ = true;
                    break;
                }
                // The start flag comes from this node and the end flag from the suffix, while
                // isRef holds only if every piece is reference.
                PathHaplotype h{0, p.seq, p.isRef && r.isRef, startsAtSource, r.endsAtRefSink};
                // Empty bases mean the path ends at an end node, and its own sequence is already
                // complete.
                if (!r.bases.empty()) h.bases.append(r.bases, size_t(g_.k), std::string::npos);
                list->push_back(std::move(h));
            }
            if (--readersLeft_[w] == 0) lists_[w].reset();
        }
        if (debug_) print(v, *list);
        lists_[size_t(v)] = std::move(list);
    }

    void print(int32_t v, const std::vector<PathHaplotype>& list) const {
        std::string text = "kmer " + std::to_string(v) + (g_.kmers[size_t(v)].inPaths.empty() ? "*" : "") + "\n";
        for (size_t i = 0; i < list.size(); ++i) {
            const PathHaplotype& h = list[i];
            text += std::to_string(i) + " bases=" + h.bases + "," + (h.isRef ? "R" : "") +
                    (h.startsAtRefSource ? "S" : "") + (h.endsAtRefSink ? "E" : "") +
                    ",score=" + std::to_string(std::llround(h.score * 1e8)) + "*.00000001\n";
        }
        std::fputs(text.c_str(), stderr);
    }

    KmerPathGraph& g_;
    bool debug_;
    size_t maxPerNode_;
    std::vector<std::unique_ptr<std::vector<PathHaplotype>>> lists_;
    std::vector<int64_t> readersLeft_;
    std::vector<uint8_t> state_;
    bool cut_ = false;
};

}  // namespace

// The cap applies per node and is raised to at least 1, so with several start nodes the output can
// hold more than maxPerNode entries.
bool enumeratePathHaplotypes(KmerPathGraph& graph, std::vector<PathHaplotype>& out, bool debug, size_t maxPerNode) {
    return SuffixEnumeration(graph, debug, maxPerNode).run(out);
}

}  // namespace GRAPH
