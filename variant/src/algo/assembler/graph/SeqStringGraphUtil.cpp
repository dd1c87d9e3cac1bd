/*
 * Shrinks a sequence graph by moving shared prefixes and suffixes into vertices of their own and
 * by joining unbranched runs. A step examines one vertex and returns true once it has replaced
 * vertices, which leaves iterators stale, so the drivers rescan from the first vertex.
 * SplitSharedSequence has a fixed order of use: the constructor finds the common ends,
 * buildSplitGraph lays the pieces out in a separate graph, and update swaps them into the real
 * one. simplifyGraphLoop repeats passes until one reports no change, the graph stops differing, or
 * a limit is met.
 */
#include "algo/assembler/graph/SeqStringGraphUtil.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <unordered_map>

#include "base/Check.h"
#include "base/Exception.h"
#include "base/Logger.h"

namespace GRAPH {

namespace {

using StringVertex = SeqStringGraph::Vertex;
using StringEdge = SeqStringGraph::Edge;

const Logger& graphUtilLogger() {
    static const Logger log("SeqGraphUtil");
    return log;
}

StringVertex addSequenceVertex(SeqStringGraph& g, const std::string& sequence) {
    SeqStringVertex d;
    d.sequence = sequence;
    return g.addVertex(d);
}

// A copy of `from`'s vertex in `to`, keeping sequence, mark and id; the
// reference flag comes from the reference edges added later.
StringVertex copyVertex(SeqStringGraph& to, const SeqStringGraph& from, StringVertex v) {
    // Added through boost::add_vertex and not addVertex, since the id is carried over.
    const StringVertex c = boost::add_vertex(to);
    to.data(c).sequence = from.data(v).sequence;
    to.data(c).mark = from.data(v).mark;
    to.data(c).id = from.data(v).id;
    return c;
}

bool anyRefEdge(const SeqStringGraph& g,
                std::pair<SeqStringGraph::out_edge_iterator, SeqStringGraph::out_edge_iterator> r) {
    for (auto it = r.first; it != r.second; ++it)
        if (g.data(*it).isRef) return true;
    return false;
}

bool anyRefEdge(const SeqStringGraph& g,
                std::pair<SeqStringGraph::in_edge_iterator, SeqStringGraph::in_edge_iterator> r) {
    for (auto it = r.first; it != r.second; ++it)
        if (g.data(*it).isRef) return true;
    return false;
}

// Returns a snapshot with one entry per edge, so callers can change the graph without walking a
// live edge range.
std::vector<StringVertex> successors(const SeqStringGraph& g, StringVertex v) {
    std::vector<StringVertex> out;
    for (auto [it, end] = boost::out_edges(v, g); it != end; ++it) out.push_back(boost::target(*it, g));
    return out;
}

std::vector<StringVertex> predecessors(const SeqStringGraph& g, StringVertex v) {
    std::vector<StringVertex> out;
    for (auto [it, end] = boost::in_edges(v, g); it != end; ++it) out.push_back(boost::source(*it, g));
    return out;
}

// The edges to add, collected before any vertex goes.
struct PendingEdge {
    StringVertex source;
    StringVertex target;
    SimpleEdge edge;
};

void addAll(SeqStringGraph& g, const std::vector<PendingEdge>& edges) {
    for (const PendingEdge& p : edges) g.addOrMergeEdge(p.source, p.target, p.edge);
}

// The list must not be empty: its first entry gives the starting value.
size_t shortestSequence(const SeqStringGraph& g, const std::vector<StringVertex>& vs) {
    size_t shortest = g.data(vs[0]).sequence.size();
    for (StringVertex v : vs) shortest = std::min(shortest, g.data(v).sequence.size());
    return shortest;
}

// The number of trailing bytes, below `limit`, on which every sequence agrees with the first.
size_t commonSuffixLength(const SeqStringGraph& g, const std::vector<StringVertex>& vs, size_t limit) {
    const std::string& first = g.data(vs[0]).sequence;
    // `limit` must not exceed the shortest sequence, or the index seq.size() - 1 - s would wrap
    // around; callers derive it from shortestSequence.
    size_t s = 0;
    for (; s < limit; ++s) {
        bool same = true;
        for (StringVertex v : vs) {
            const std::string& seq = g.data(v).sequence;
            same = same && seq[seq.size() - 1 - s] == first[first.size() - 1 - s];
        }
        if (!same) break;
    }
    return s;
}

// `name` is printed as a heading line before the DOT text on standard error; no file is opened.
void dump(const SeqStringGraph& g, const char* name) {
    std::cerr << name << '\n' << dotText(g, 0, true) << std::flush;
}

}  // namespace

SplitSharedSequence::SplitSharedSequence(SeqStringGraph& g, const std::vector<StringVertex>& toSplitsArg)
    : graph(&g), toSplits(toSplitsArg) {
    VARIANT_CHECK(toSplitsArg.size() >= 2, "toSplitsArg.size() >= 2");
    const std::string& first = g.data(toSplits[0]).sequence;
    const size_t shortest = shortestSequence(g, toSplits);
    size_t p = 0;
    for (; p < shortest; ++p) {
        bool same = true;
        for (StringVertex v : toSplits) same = same && g.data(v).sequence[p] == first[p];
        if (!same) break;
    }
    // The suffix may use just what the prefix left of the shortest sequence, so the two never
    // overlap. ACGT and ACCT give prefix AC and suffix T; AAA and AA give prefix AA and an empty
    // suffix, although both also end in AA.
    const size_t s = commonSuffixLength(g, toSplits, shortest - p);
    prefix = first.substr(0, p);
    suffix = first.substr(first.size() - s);
}

SplitSharedSequence::~SplitSharedSequence() = default;

// Lays out prefix, middles and suffix in a graph of their own and leaves the vertices being split
// in place. The old split graph and its `middles` go together, because those descriptors belong to
// it.
void SplitSharedSequence::buildSplitGraph() {
    const SeqStringGraph& g = *graph;
    splitGraph.reset();
    splitGraph = std::make_unique<SeqStringGraph>(g.kmerSize, graph->vertexIdCounter);
    middles.clear();
    SeqStringGraph& s = *splitGraph;
    prefixVertex = addSequenceVertex(s, prefix);
    suffixVertex = addSequenceVertex(s, suffix);
    for (StringVertex x : toSplits) {
        const SimpleEdge in =
            boost::in_degree(x, g) == 1 ? g.data(*boost::in_edges(x, g).first) : SimpleEdge(g.data(x).onRefPath, 0);
        const SimpleEdge out =
            boost::out_degree(x, g) == 1 ? g.data(*boost::out_edges(x, g).first) : SimpleEdge(g.data(x).onRefPath, 0);
        const std::string& seq = g.data(x).sequence;
        // The length cannot wrap below zero, since prefix and suffix together are no longer than
        // the shortest sequence.
        const std::string middle = seq.substr(prefix.size(), seq.size() - prefix.size() - suffix.size());
        if (!middle.empty()) {
            const StringVertex m = addSequenceVertex(s, middle);
            middles.push_back(m);
            s.addOrMergeEdge(prefixVertex, m, in);
            s.addOrMergeEdge(m, suffixVertex, out);
        } else {
            // A sequence that is just prefix plus suffix has no middle, so both its edges collapse
            // into one: weights 3 and 2 become 5, and either reference flag is enough.
            s.addOrMergeEdge(prefixVertex, suffixVertex,
                             SimpleEdge(in.isRef || out.isRef, in.multiplicity + out.multiplicity));
        }
    }
}

// Swaps the split graph in for the vertices it was built from; buildSplitGraph must have run. A
// null `top` or `bottom` means that there is nothing to attach on that side.
void SplitSharedSequence::update(StringVertex top, StringVertex bottom) {
    VARIANT_CHECK(splitGraph != nullptr, "splitGraph != NULL");
    SeqStringGraph& g = *graph;
    const SeqStringGraph& s = *splitGraph;
    const StringVertex none = SeqStringGraph::null_vertex();
    // Their sequences and edge data are already in the split graph, so they can go first, taking
    // their edges to `top` and `bottom` with them.
    for (StringVertex v : toSplits) g.removeVertex(v);
    std::unordered_map<StringVertex, StringVertex> copies;
    for (StringVertex m : middles) copies[m] = copyVertex(g, s, m);

    const bool hasPrefixSuffixEdge = boost::edge(prefixVertex, suffixVertex, s).second;
    const bool onlyPrefixSuffixEdges = hasPrefixSuffixEdge && boost::out_degree(prefixVertex, s) == 1;
    // An empty end vertex is normally left out and the middles attach straight to `top` or
    // `bottom`. If that neighbour is null, the empty vertex is still made to hold the middles
    // together, unless the split graph is nothing but the direct prefix to suffix edge.
    const bool needPrefix = !prefix.empty() || (top == none && !onlyPrefixSuffixEdges);
    const bool needSuffix = !suffix.empty() || (bottom == none && !onlyPrefixSuffixEdges);

    // `above` and `below` are the vertices the middles finally hang from: the new end vertex, else
    // the outer neighbour, else null.
    StringVertex above = top;
    if (needPrefix) {
        above = copyVertex(g, s, prefixVertex);
        if (top != none) g.addOrMergeEdge(top, above, SimpleEdge(anyRefEdge(s, boost::out_edges(prefixVertex, s)), 1));
    }
    StringVertex below = bottom;
    if (needSuffix) {
        below = copyVertex(g, s, suffixVertex);
        if (bottom != none)
            g.addOrMergeEdge(below, bottom, SimpleEdge(anyRefEdge(s, boost::in_edges(suffixVertex, s)), 1));
    }
    if (above != none) {
        // The direct prefix to suffix edge has no entry in `copies`, so it is told apart here and
        // skipped in the loop over in-edges, which would otherwise add it twice.
        for (auto [it, end] = boost::out_edges(prefixVertex, s); it != end; ++it) {
            const StringVertex t = boost::target(*it, s);
            if (t != suffixVertex)
                g.addOrMergeEdge(above, copies.at(t), s.data(*it));
            else if (below != none)
                g.addOrMergeEdge(above, below, s.data(*it));
        }
    }
    if (below != none) {
        for (auto [it, end] = boost::in_edges(suffixVertex, s); it != end; ++it) {
            const StringVertex from = boost::source(*it, s);
            if (from != prefixVertex) g.addOrMergeEdge(copies.at(from), below, s.data(*it));
        }
    }
}

// Fits when the successors of `top` have no other way in, lead to one common bottom, and are its
// only predecessors. With middles ACGT and ACCT, the result is top, AC, then G or C, then T,
// bottom.
bool mergeDiamond(SeqStringGraph& g, StringVertex top) {
    const std::vector<StringVertex> middles = successors(g, top);
    if (middles.size() < 2) return false;
    StringVertex bottom = SeqStringGraph::null_vertex();
    for (StringVertex m : middles) {
        if (boost::out_degree(m, g) == 0 || boost::in_degree(m, g) != 1) return false;
        for (StringVertex t : successors(g, m)) {
            if (bottom == SeqStringGraph::null_vertex()) bottom = t;
            if (t != bottom) return false;
        }
    }
    if (boost::in_degree(bottom, g) != middles.size()) return false;
    SplitSharedSequence splitter(g, middles);
    if (splitter.prefix.empty() && splitter.suffix.empty()) {
        // Two ids are used up although no vertex is made, so the numbering of later vertices also
        // depends on attempts that changed nothing.
        g.vertexIdCounter += 2;
        return false;
    }
    splitter.buildSplitGraph();
    splitter.update(top, bottom);
    return true;
}

// Handles successors of `top` that are sinks with no other way in. As there is no bottom, update
// gives tails that still differ a common end vertex even if their shared suffix is empty.
bool mergeTails(SeqStringGraph& g, StringVertex top) {
    const std::vector<StringVertex> tails = successors(g, top);
    if (tails.size() < 2) return false;
    for (StringVertex t : tails)
        if (boost::out_degree(t, g) != 0 || boost::in_degree(t, g) > 1) return false;
    SplitSharedSequence splitter(g, tails);
    // One shared end of at least 10 bytes is enough; shorter agreement on both sides leaves the
    // tails alone.
    if (splitter.prefix.size() < 10 && splitter.suffix.size() < 10) return false;
    splitter.buildSplitGraph();
    splitter.update(top, SeqStringGraph::null_vertex());
    return true;
}

// Cuts the common suffix off the predecessors of `v`, giving each its own suffix vertex. ACGT and
// TTGT become AC to GT and TT to GT, both leading to `v`; mergeSuffixes can later fold the equal
// GT vertices into `v`.
bool split(SeqStringGraph& g, StringVertex v) {
    VARIANT_CHECK(v != SeqStringGraph::null_vertex(), "v != graph.null_vertex()");
    const std::vector<StringVertex> candidates = predecessors(g, v);
    if (candidates.size() < 2) return false;
    const std::vector<StringVertex> after = successors(g, v);
    for (StringVertex m : candidates) {
        // Each predecessor must lead to `v` and nowhere else, because it is removed and its single
        // out-edge is moved to the suffix vertex.
        if (m == v || boost::out_degree(m, g) != 1 || boost::target(*boost::out_edges(m, g).first, g) != v)
            return false;
        // A vertex both before and after `v` would form a cycle of two, so the split is refused.
        if (std::find(after.begin(), after.end(), m) != after.end()) return false;
    }
    const std::string& first = g.data(candidates[0]).sequence;
    const size_t s = commonSuffixLength(g, candidates, shortestSequence(g, candidates));
    ++g.vertexIdCounter;  // an id is drawn for the suffix before it is known to be needed
    if (s == 0) return false;
    // A reference source made up wholly of the shared suffix has no part left to stand before it,
    // so it blocks the split. The search ends at the first reference source found.
    for (StringVertex m : candidates)
        if (g.isRefSource(m)) {
            if (g.data(m).sequence.size() == s) return false;
            break;
        }
    // If every candidate equals the suffix, a split would just rebuild the same shape under new
    // ids and report progress each time.
    if (std::all_of(candidates.begin(), candidates.end(),
                    [&](StringVertex m) { return g.data(m).sequence.size() == s; }))
        return false;

    const std::string suffix = first.substr(first.size() - s);
    for (StringVertex m : candidates) {
        // Read while the candidate still exists: its flag and weight go to the edge into `v`, and
        // the new inner edge gets the same flag with weight 1.
        const SimpleEdge out = g.data(*boost::out_edges(m, g).first);
        const StringVertex suffixVertex = addSequenceVertex(g, suffix);
        const std::string& seq = g.data(m).sequence;
        // Incoming edges go to the vertex that now starts the candidate's sequence: the remainder
        // if there is one, else the suffix vertex itself.
        StringVertex entry = suffixVertex;
        if (seq.size() > s) {
            entry = addSequenceVertex(g, seq.substr(0, seq.size() - s));
            g.addOrMergeEdge(entry, suffixVertex, SimpleEdge(out.isRef, 1));
        }
        g.addOrMergeEdge(suffixVertex, v, out);
        std::vector<PendingEdge> in;
        for (auto [it, end] = boost::in_edges(m, g); it != end; ++it)
            in.push_back({boost::source(*it, g), entry, g.data(*it)});
        addAll(g, in);
    }
    // Removing a candidate removes its edges, the recorded ones among them.
    for (StringVertex m : candidates) g.removeVertex(m);
    return true;
}

bool splitSuffixes(SeqStringGraph& g, std::set<int32_t>& splitIds) {
    bool any = false;
    for (bool again = true; again;) {
        again = false;
        for (auto [it, end] = boost::vertices(g); it != end; ++it) {
            // The id is recorded before the attempt, so a vertex is tried once per set, whether or
            // not it splits. Vertices made by a split are tried when they carry ids not yet in the
            // set.
            if (!splitIds.insert(g.data(*it).id).second) continue;
            if (split(g, *it)) {
                any = again = true;
                break;
            }
        }
    }
    return any;
}

// Folds predecessors of equal sequence into `v`: two GT vertices before AA become one GTAA. A
// single predecessor qualifies too. One without in-edges blocks the merge, because the merged
// vertex is entered just through the predecessors' in-edges and that starting point would be lost.
bool mergeSuffixes(SeqStringGraph& g, StringVertex v) {
    const std::vector<StringVertex> preds = predecessors(g, v);
    if (preds.empty()) return false;
    const std::string& first = g.data(preds[0]).sequence;
    for (StringVertex p : preds) {
        // A self-loop would remove v twice.
        if (p == v || g.data(p).sequence != first || boost::out_degree(p, g) != 1 || boost::in_degree(p, g) == 0)
            return false;
    }
    const StringVertex merged = addSequenceVertex(g, first + g.data(v).sequence);
    // Edges are gathered while the old vertices still exist; those between the predecessors and
    // `v` are left out because the joined sequence replaces them.
    std::vector<PendingEdge> edges;
    for (StringVertex p : preds)
        for (auto [it, end] = boost::in_edges(p, g); it != end; ++it)
            edges.push_back({boost::source(*it, g), merged, g.data(*it)});
    for (auto [it, end] = boost::out_edges(v, g); it != end; ++it)
        edges.push_back({merged, boost::target(*it, g), g.data(*it)});
    addAll(g, edges);
    for (StringVertex p : preds) g.removeVertex(p);
    g.removeVertex(v);
    return true;
}

// Joins each unbranched run into one vertex, so AC, G, TT becomes ACGTT, and keeps just the edges
// at its two ends.
bool zipChains(SeqStringGraph& g) {
    std::vector<StringVertex> starts;
    for (auto [it, end] = boost::vertices(g); it != end; ++it) {
        const StringVertex v = *it;
        if (boost::out_degree(v, g) != 1) continue;
        // A start has no sole predecessor, or one that branches. The in-degree test comes first,
        // so the first in-edge is read just when it exists.
        if (boost::in_degree(v, g) != 1 || boost::out_degree(boost::source(*boost::in_edges(v, g).first, g), g) >= 2)
            starts.push_back(v);
    }
    bool any = false;
    for (StringVertex start : starts) {
        // The collected starts stay valid: a vertex joined below has one in-edge from a vertex
        // with one out-edge, so it is not itself a start, and zipping one chain removes no other
        // start.
        std::vector<StringVertex> chain{start};
        while (boost::out_degree(chain.back(), g) == 1) {
            const StringVertex t = boost::target(*boost::out_edges(chain.back(), g).first, g);
            // The reference flag must match that of the start, so a joined vertex never mixes
            // reference and other sequence.
            if (t == chain.back() || boost::in_degree(t, g) != 1 || g.data(t).onRefPath != g.data(start).onRefPath)
                break;
            chain.push_back(t);
        }
        if (chain.size() == 1) continue;
        std::string sequence;
        for (StringVertex c : chain) sequence += g.data(c).sequence;
        const StringVertex zipped = addSequenceVertex(g, sequence);
        std::vector<PendingEdge> edges;
        for (auto [it, end] = boost::out_edges(chain.back(), g); it != end; ++it)
            edges.push_back({zipped, boost::target(*it, g), g.data(*it)});
        for (auto [it, end] = boost::in_edges(chain.front(), g); it != end; ++it)
            edges.push_back({boost::source(*it, g), zipped, g.data(*it)});
        addAll(g, edges);
        for (StringVertex c : chain) g.removeVertex(c);
        any = true;
    }
    return any;
}

// Applies `step` until a full scan changes nothing. `step` must return true only after real
// progress, or the rescan would not end.
bool untilComplete(SeqStringGraph& g, bool (*step)(SeqStringGraph&, StringVertex)) {
    bool any = false;
    for (bool again = true; again;) {
        again = false;
        for (auto [it, end] = boost::vertices(g); it != end; ++it)
            if (step(g, *it)) {
                any = again = true;
                break;
            }
    }
    return any;
}

// Compares ids, edge data and edge ends position by position, so list order matters and sequences
// are not looked at. Equal counts are settled first, because the iterators of `b` advance without
// an end test of their own.
bool sameGraph(const SeqStringGraph& a, const SeqStringGraph& b) {
    if (a.kmerSize != b.kmerSize || boost::num_vertices(a) != boost::num_vertices(b) ||
        boost::num_edges(a) != boost::num_edges(b))
        return false;
    // Descriptors differ between two graphs, so edge ends are compared by place in the vertex
    // list.
    std::unordered_map<StringVertex, size_t> posA, posB;
    auto [ia, ea] = boost::vertices(a);
    auto ib = boost::vertices(b).first;
    for (size_t i = 0; ia != ea; ++ia, ++ib, ++i) {
        if (a.data(*ia).id != b.data(*ib).id) return false;
        posA[*ia] = i;
        posB[*ib] = i;
    }
    auto [xa, za] = boost::edges(a);
    auto xb = boost::edges(b).first;
    for (; xa != za; ++xa, ++xb) {
        const SimpleEdge &da = a.data(*xa), &db = b.data(*xb);
        if (da.multiplicity != db.multiplicity || da.isRef != db.isRef) return false;
        if (posA.at(boost::source(*xa, a)) != posB.at(boost::source(*xb, b)) ||
            posA.at(boost::target(*xa, a)) != posB.at(boost::target(*xb, b)))
            return false;
    }
    return true;
}

// Vertices and edges are copied in list order with their ids, which lets sameGraph match a clone
// against its source position by position.
std::unique_ptr<SeqStringGraph> cloneGraph(const SeqStringGraph& g) {
    auto copy = std::make_unique<SeqStringGraph>(g.kmerSize, g.vertexIdCounter);
    std::unordered_map<StringVertex, StringVertex> map;
    for (auto [it, end] = boost::vertices(g); it != end; ++it) map[*it] = copyVertex(*copy, g, *it);
    for (auto [it, end] = boost::edges(g); it != end; ++it)
        copy->addOrMergeEdge(map.at(boost::source(*it, g)), map.at(boost::target(*it, g)), g.data(*it));
    return copy;
}

bool simplifyGraphPass(SeqStringGraph& g, int32_t pass, const std::string& prefix, bool debug) {
    std::set<int32_t> splitIds;
    if (!debug) {
        // Short-circuit: the first step that changes something ends the pass, and later steps wait
        // for the next one. With `debug` set, every step runs in each pass, so the two modes can
        // go through different intermediate graphs.
        return untilComplete(g, mergeDiamond) || untilComplete(g, mergeTails) || splitSuffixes(g, splitIds) ||
               untilComplete(g, mergeSuffixes) || zipChains(g);
    }
    char name[1024];
    auto dumpAs = [&](const char* format) {
        // A longer name is cut to fit the buffer; each format takes the prefix and then the pass
        // number.
        std::snprintf(name, sizeof name, format, prefix.c_str(), pass);
        dump(g, name);
    };
    dumpAs("%ssimplifyGraph.%d.1.dot");
    bool changed = untilComplete(g, mergeDiamond);
    dumpAs("%ssimplifyGraph.%d.2.diamonds.dot");
    // The step stands to the left of ||, so it runs even if an earlier one has already changed the
    // graph.
    changed = untilComplete(g, mergeTails) || changed;
    dumpAs("%ssimplifyGraph.%d.2.tails.dot");
    changed = splitSuffixes(g, splitIds) || changed;
    dumpAs("%ssimplifyGraph.%d.3.split_suffix.dot");
    changed = untilComplete(g, mergeSuffixes) || changed;
    dumpAs("%ssimplifyGraph.%d.4.merge_suffix.dot");
    return zipChains(g) || changed;
}

void simplifyGraphLoop(bool debug, SeqStringGraph& g, const std::string& prefix, int32_t maxPasses,
                       const SimplifyPass& runPass) {
    // Chains are joined once even when no pass is allowed.
    zipChains(g);
    if (maxPasses < 1) return;
    std::unique_ptr<SeqStringGraph> snapshot;
    for (int32_t pass = 0; pass < maxPasses; ++pass) {
        // Reached when passes 0 to 100 have all reported a change, which needs a `maxPasses` above
        // 101.
        if (pass >= 101) {
            if (debug) {
                graphUtilLogger().warn(
                    "Infinite loop detected in simpliciation routines.  Writing current graph to debugMeMark.dot");
                dump(g, (prefix + "debugMeMark.dot").c_str());
            }
            throw RuntimeError("Infinite loop detected in simplification routines for kmer graph " +
                               std::to_string(g.kmerSize));
        }
        if (!runPass(g, pass)) break;
        // From pass 6 on, a copy of the graph is kept after each pass, so the first comparison
        // comes in pass 7. A pass that reports a change but leaves the graph equal to the previous
        // copy ends the loop early, without the exception.
        if (pass >= 6) {
            if (snapshot && sameGraph(*snapshot, g)) break;
            snapshot = cloneGraph(g);
        }
    }
}

void simplifyGraph(bool debug, SeqStringGraph& g, const std::string& prefix, int32_t maxPasses) {
    simplifyGraphLoop(debug, g, prefix, maxPasses, [&](SeqStringGraph& graph, int32_t pass) {
        return simplifyGraphPass(graph, pass, prefix, debug);
    });
}

}  // namespace GRAPH
