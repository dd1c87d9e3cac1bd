/*
 * Implements the directed graphs of local assembly: new vertices draw ids from a shared counter,
 * repeated edges merge into one, and the reference ends come from a recorded vertex or, failing
 * that, from a rule on reference edges. Two explicit instantiations supply the template's code for
 * sequence vertices and k-mer vertices. Free functions then walk a graph to spell its reference
 * path, mark reachable vertices, detect cycles or print dot text. Marking and cycle detection
 * share the vertices' colour field, so each resets it to white first and wipes what the other left
 * there.
 */
#include "algo/assembler/graph/SeqBaseGraph.h"

#include <boost/graph/depth_first_search.hpp>
#include <cstring>
#include <ostream>
#include <vector>

#include "algo/assembler/graph/KmerStore.h"
#include "algo/assembler/haplotype/Haplotype.h"
#include "base/Check.h"

namespace GRAPH {

// Both reference ends start as null, which makes the queries use the edge rule until a caller
// records a vertex. The counter is held by reference, so adding vertices advances the caller's
// variable.
template <class V, class E>
SeqBaseGraph<V, E>::SeqBaseGraph(int32_t k, int32_t& counter)
    : kmerSize(k), refSource(null_vertex()), refSink(null_vertex()), vertexIdCounter(counter) {
    VARIANT_CHECK(k >= 1, "kmerSize >= 1");
}

template <class V, class E>
SeqBaseGraph<V, E>::~SeqBaseGraph() = default;

template <class V, class E>
bool SeqBaseGraph<V, E>::removeVertex(Vertex v) {
    if (v == null_vertex()) return false;
    // Boost expects a vertex to have no edges left when it is removed, so both edge lists are
    // emptied first. Fetching the first edge anew on each pass avoids keeping an iterator across a
    // removal. A self-loop goes in the first loop and is then gone from the out-edges too.
    Base& g = *this;
    while (boost::in_degree(v, g) > 0) boost::remove_edge(*boost::in_edges(v, g).first, g);
    while (boost::out_degree(v, g) > 0) boost::remove_edge(*boost::out_edges(v, g).first, g);
    boost::remove_vertex(v, g);
    // Only the handle's value is compared, since the vertex no longer exists. A stale handle left
    // here would be returned as a live reference end; null brings the edge rule back.
    if (refSource == v) refSource = null_vertex();
    if (refSink == v) refSink = null_vertex();
    return true;
}

template <class V, class E>
typename SeqBaseGraph<V, E>::Vertex SeqBaseGraph<V, E>::addVertex(const V& d) {
    // Any id inside `d` is overwritten: with the counter at 7 the vertex gets id 7 and the counter
    // moves to 8, so graphs sharing a counter hand out distinct ids.
    Vertex v = boost::add_vertex(*this);
    (*this)[v].data = d;
    (*this)[v].data.id = vertexIdCounter++;
    return v;
}

template <class V, class E>
std::tuple<typename SeqBaseGraph<V, E>::Vertex, typename SeqBaseGraph<V, E>::Vertex,
           typename SeqBaseGraph<V, E>::Edge>
SeqBaseGraph<V, E>::addOrMergeEdge(Vertex source, Vertex target, const E& edge) {
    Base& g = *this;
    // The adjacency list permits parallel edges, so this scan is what keeps one edge per ordered
    // vertex pair. Adding multiplicity 2 to an edge that holds 3 leaves a single edge with 5, and
    // a non-reference template does not clear an isRef already set.
    for (auto [it, end] = boost::out_edges(source, g); it != end; ++it) {
        if (boost::target(*it, g) != target) continue;
        E& found = g[*it].data;
        found.multiplicity += edge.multiplicity;
        found.isRef = found.isRef || edge.isRef;
        return {source, target, *it};
    }
    EdgeRec<E> rec;
    rec.data = edge;
    Edge e = boost::add_edge(source, target, rec, g).first;
    if (edge.isRef) {
        g[source].data.onRefPath = true;
        g[target].data.onRefPath = true;
    }
    return {source, target, e};
}

namespace {

// Whether an edge of `edges` is a reference edge.
template <class G, class Range>
bool anyRef(const G& g, Range edges) {
    for (auto it = edges.first; it != edges.second; ++it)
        if (g[*it].data.isRef) return true;
    return false;
}

// The reference source (sink) rule: no reference in-edge (out-edge), and a
// reference out-edge (in-edge) or v the graph's only vertex.
template <class G>
bool refEndByRule(const G& g, typename G::Vertex v, bool source) {
    const bool refIn = anyRef(g, boost::in_edges(v, g)), refOut = anyRef(g, boost::out_edges(v, g));
    if (source ? refIn : refOut) return false;
    return (source ? refOut : refIn) || boost::num_vertices(g) == 1;
}

template <class G>
typename G::Vertex firstRefEnd(const G& g, typename G::Vertex recorded, bool source) {
    // A recorded vertex is returned without testing it against the rule. Otherwise the first match
    // in insertion order wins, which keeps the answer repeatable when several vertices qualify.
    if (recorded != G::null_vertex()) return recorded;
    for (auto [it, end] = boost::vertices(g); it != end; ++it)
        if (refEndByRule(g, *it, source)) return *it;
    return G::null_vertex();
}

}  // namespace

// While no source is recorded, several vertices may answer true, whereas get_ref_source settles on
// the first. v must be a vertex of this graph, because the rule reads its edges.
template <class V, class E>
bool SeqBaseGraph<V, E>::isRefSource(Vertex v) const {
    return refSource != null_vertex() ? v == refSource : refEndByRule(*this, v, true);
}

template <class V, class E>
bool SeqBaseGraph<V, E>::isRefSink(Vertex v) const {
    return refSink != null_vertex() ? v == refSink : refEndByRule(*this, v, false);
}

template <class V, class E>
typename SeqBaseGraph<V, E>::Vertex SeqBaseGraph<V, E>::get_ref_source() const {
    return firstRefEnd(*this, refSource, true);
}

template <class V, class E>
typename SeqBaseGraph<V, E>::Vertex SeqBaseGraph<V, E>::get_ref_sink() const {
    return firstRefEnd(*this, refSink, false);
}

template <class V, class E>
std::string SeqBaseGraph<V, E>::describe() const {
    return "SeqBaseGraph_kmerSize=" + std::to_string(kmerSize) + "_";
}

// The member bodies are visible only here and the header declares these two instantiations extern,
// so a graph over another vertex and edge pair needs its own line here to link.
template class SeqBaseGraph<SeqStringVertex, SimpleEdge>;
template class SeqBaseGraph<MultiSampleKmerVertex, MultiSampleEdge>;

SeqKmerGraph::SeqKmerGraph(int32_t k, int32_t capacity, int32_t& counter)
    : KmerGraphBase(k, counter), singleSampleCapacity(capacity) {}

SeqKmerGraph::~SeqKmerGraph() = default;

MultiSampleEdge* SeqKmerGraph::createEdge(bool isRef, int32_t multiplicity) const {
    return new MultiSampleEdge(isRef, multiplicity, uint64_t(int64_t(singleSampleCapacity)));
}

std::string referenceBases(const SeqStringGraph& g, SeqStringGraph::Vertex from, SeqStringGraph::Vertex to,
                           bool includeStart, bool includeStop) {
    std::string bases;
    if (from == SeqStringGraph::null_vertex()) return bases;
    if (includeStart) bases += g.data(from).sequence;
    // Returns null_vertex when v has no reference out-edge, which is how the walk below learns
    // that the path has ended.
    auto step = [&](SeqStringGraph::Vertex v) {
        for (auto [it, end] = boost::out_edges(v, g); it != end; ++it)
            if (g[*it].data.isRef) return boost::target(*it, g);
        return SeqStringGraph::null_vertex();
    };
    // Stepping before the loop keeps the start out of it. When `from` and `to` are the same lone
    // vertex, the step gives null and its sequence is added once, by includeStart.
    SeqStringGraph::Vertex v = step(from);
    while (v != SeqStringGraph::null_vertex() && v != to) {
        bases += g.data(v).sequence;
        v = step(v);
    }
    // The walk may have ended without meeting `to`; its sequence is then left out even if
    // includeStop is set.
    if (includeStop && v == to && v != SeqStringGraph::null_vertex()) bases += g.data(to).sequence;
    return bases;
}

std::string sanityCheckReferenceGraph(const SeqStringGraph& g, const Haplotype& ref) {
    const auto source = g.get_ref_source();
    const auto sink = g.get_ref_sink();
    VARIANT_CHECK(source != SeqStringGraph::null_vertex(), "graph.get_ref_source() != graph.null_vertex()");
    VARIANT_CHECK(sink != SeqStringGraph::null_vertex(), "graph.get_ref_sink() != graph.null_vertex()");
    const std::string path = referenceBases(g, source, sink, true, true);
    const std::string hap(ref.bases, ref.len);
    // A path shorter than the haplotype ends in a zero byte that differs from the haplotype's base
    // there, so it is reported as a mismatch.
    if (std::strncmp(path.c_str(), hap.c_str(), ref.len) == 0) return "";
    return "Mismatch between the reference haplotype and the reference path. for graph " + g.describe() +
           " graph = " + path + " haplotype = " + hap;
}

namespace {

// Depth-first walk with an explicit stack, so a long chain of vertices does not deepen the call
// stack. With both directions on, it covers everything connected to `start` regardless of edge
// direction.
template <class G>
void markReachableIn(G& g, typename G::Vertex start, bool followIncoming, bool followOutgoing) {
    for (auto [it, end] = boost::vertices(g); it != end; ++it) g[*it].color = WHITE;
    std::vector<typename G::Vertex> stack;
    stack.reserve(std::max<size_t>(1, boost::num_vertices(g) / 2));
    stack.push_back(start);
    // Grey keeps an edge leading back to the start from pushing it a second time.
    g[start].color = GREY;
    while (!stack.empty()) {
        const auto v = stack.back();
        stack.pop_back();
        if (followOutgoing)
            for (auto [it, end] = boost::out_edges(v, g); it != end; ++it)
                if (g[boost::target(*it, g)].color == WHITE) stack.push_back(boost::target(*it, g));
        if (followIncoming)
            for (auto [it, end] = boost::in_edges(v, g); it != end; ++it)
                if (g[boost::source(*it, g)].color == WHITE) stack.push_back(boost::source(*it, g));
        // A vertex turns black only when popped, so it can wait on the stack more than once. A
        // later pop finds no white neighbours left and changes nothing, which is why the walk
        // still ends.
        g[v].color = BLACK;
    }
}

}  // namespace

void markReachable(SeqStringGraph& g, SeqStringGraph::Vertex start, bool followIncoming, bool followOutgoing) {
    markReachableIn(g, start, followIncoming, followOutgoing);
}

void markReachable(KmerGraphBase& g, KmerGraphBase::Vertex start, bool followIncoming, bool followOutgoing) {
    markReachableIn(g, start, followIncoming, followOutgoing);
}

namespace {

// Boost passes visitors by value, so the result goes through a pointer that all copies share. A
// back edge leads to a vertex still on the current search path; a self-loop counts as one.
struct BackEdgeSeen : boost::default_dfs_visitor {
    bool* cyclic;
    explicit BackEdgeSeen(bool* c) : cyclic(c) {}
    template <class Edge, class Graph>
    void back_edge(Edge, const Graph&) {
        *cyclic = true;
    }
};

}  // namespace

bool hasCycle(SeqKmerGraph& graph) {
    KmerGraphBase::Base& g = graph;
    // Boost's search writes its own colour values straight into this field, so WHITE, GREY and
    // BLACK must keep the numbers 0, 1 and 4 of its default colour type.
    auto color = boost::get(&VertexRec<MultiSampleKmerVertex>::color, g);
    for (auto [it, end] = boost::vertices(g); it != end; ++it) g[*it].color = WHITE;
    bool cyclic = false;
    BackEdgeSeen visitor(&cyclic);
    // One search covers only what its start can reach, so a new one begins at each vertex still
    // white.
    for (auto [it, end] = boost::vertices(g); it != end; ++it)
        if (g[*it].color == WHITE) boost::depth_first_visit(g, *it, visitor, color);
    return cyclic;
}

std::string vertexName(const SeqStringGraph& g, SeqStringGraph::Vertex v) {
    return "SV_" + std::to_string(g.data(v).id) + "_" + g.data(v).sequence;
}

std::string vertexName(const KmerGraphBase& g, KmerGraphBase::Vertex v) {
    const Kmer* k = g.data(v).kmer;
    return "MV_" + std::to_string(g.data(v).id) + "_" + std::string(k->bases, size_t(k->length));
}

namespace {

std::string vertexLabel(const SeqStringGraph& g, SeqStringGraph::Vertex v) { return g.data(v).sequence; }

std::string vertexLabel(const KmerGraphBase& g, KmerGraphBase::Vertex v) {
    const Kmer* k = g.data(v).kmer;
    // Neighbouring k-mers overlap in all but one base, so a vertex with a predecessor shows just
    // its last base: ACG followed by CGT is labelled "ACG" and then "T".
    if (boost::in_degree(v, g) > 0) return std::string(1, k->bases[k->length - 1]);
    return std::string(k->bases, size_t(k->length));
}

template <class G>
std::string dotTextOf(const G& g, int32_t pruneFactor, bool writeHeader) {
    std::string text;
    // Without the header and the closing brace the text is only a graph body, which must be placed
    // inside an enclosing digraph.
    if (writeHeader) text += "digraph assemblyGraphs {\n";
    for (auto [it, end] = boost::edges(g); it != end; ++it) {
        const auto& e = g[*it].data;
        const std::string from = vertexName(g, boost::source(*it, g));
        const std::string to = vertexName(g, boost::target(*it, g));
        text += "\t" + from + " -> " + to + " [";
        // With pruneFactor 2, an edge of multiplicity 1 is dotted, while one of 0 or 2 is drawn
        // normally.
        if (e.multiplicity > 0 && e.multiplicity < pruneFactor) text += "style=dotted,color=grey,";
        text += "label=\"" + e.toString() + "\"];\n";
        if (e.isRef) text += "\t" + from + " -> " + to + " [color=red];\n";
    }
    for (auto [it, end] = boost::vertices(g); it != end; ++it) {
        text += "\t" + vertexName(g, *it) + " [label=\"" + vertexLabel(g, *it);
        if (g.data(*it).mark) text += g.data(*it).mark;
        text += "\",shape=box]\n";
    }
    if (writeHeader) text += "}\n";
    return text;
}

}  // namespace

std::string dotText(const SeqStringGraph& g, int32_t pruneFactor, bool writeHeader) {
    return dotTextOf(g, pruneFactor, writeHeader);
}

std::string dotText(const KmerGraphBase& g, int32_t pruneFactor, bool writeHeader) {
    return dotTextOf(g, pruneFactor, writeHeader);
}

void writeDot(const SeqStringGraph& g, std::ostream& out, int32_t pruneFactor, bool writeHeader) {
    out << dotText(g, pruneFactor, writeHeader);
}

void writeDot(const KmerGraphBase& g, std::ostream& out, int32_t pruneFactor, bool writeHeader) {
    out << dotText(g, pruneFactor, writeHeader);
}

}  // namespace GRAPH
