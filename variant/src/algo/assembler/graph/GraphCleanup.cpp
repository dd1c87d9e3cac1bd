/*
 * Strips a graph of vertices and edges that do not serve the assembly and turns a k-mer graph into
 * a sequence graph. The connectivity functions first mark vertices through markReachable and then
 * delete by colour, so the marks must be complete before the first removal. The chain functions
 * choose their victims over the whole graph before removing them. Trimming and chain pruning
 * finish with removeOrphans, since removing edges can leave vertices bare.
 */
#include "algo/assembler/graph/GraphCleanup.h"

#include <set>
#include <unordered_map>
#include <vector>

#include "algo/assembler/graph/KmerStore.h"
#include "algo/assembler/graph/SeqBaseGraphUtil.h"
#include "base/Check.h"

namespace GRAPH {

namespace {

// One pass is enough: an orphan has no edges, so removing it cannot make another vertex an orphan.
// The reference sink gets no exemption, unlike the source.
template <class G>
void removeOrphans(G& g) {
    auto [it, end] = boost::vertices(g);
    while (it != end) {
        const auto v = *it++;
        if (boost::in_degree(v, g) == 0 && boost::out_degree(v, g) == 0 && !g.isRefSource(v)) g.removeVertex(v);
    }
}

// Removes every vertex that `drop` selects, walking the vertex list.
template <class G, class Pred>
void removeVerticesIf(G& g, Pred drop) {
    auto [it, end] = boost::vertices(g);
    while (it != end) {
        // The iterator moves on before the vertex it pointed at may be removed.
        const auto v = *it++;
        if (drop(v)) g.removeVertex(v);
    }
}

template <class G>
void keepSourceToSink(G& g) {
    const auto source = g.get_ref_source();
    const auto sink = g.get_ref_sink();
    VARIANT_CHECK(source != G::null_vertex(), "refSourceVertex != graph.null_vertex()");
    VARIANT_CHECK(sink != G::null_vertex(), "refSinkVertex != graph.null_vertex()");
    markReachable(g, source, false, true);
    // Both passes report through `color`, so the result of the forward pass is saved in `index`
    // before the second one overwrites it. This replaces whatever `index` held.
    for (auto [it, end] = boost::vertices(g); it != end; ++it) g[*it].index = g[*it].color == BLACK ? 1 : 0;
    markReachable(g, sink, true, false);
    // A branch that leaves the source but dies out has index 1 without BLACK, and one that only
    // runs into the sink has BLACK with index 0; both go.
    removeVerticesIf(g, [&](auto v) { return g[v].index != 1 || g[v].color != BLACK; });
}

}  // namespace

void removeSingletonOrphanVertices(SeqStringGraph& g) { removeOrphans(g); }
void removeSingletonOrphanVertices(KmerGraphBase& g) { removeOrphans(g); }

void keepRefConnectedVertices(SeqStringGraph& g) {
    const auto source = g.get_ref_source();
    // A missing source is a normal case here, whereas keepSourceToSink stops on it.
    if (source == SeqStringGraph::null_vertex()) {
        removeVerticesIf(g, [](auto) { return true; });
        return;
    }
    markReachable(g, source, true, true);
    removeVerticesIf(g, [&](auto v) { return g[v].color != BLACK; });
}

void removePathsNotConnectedToRef(SeqStringGraph& g) { keepSourceToSink(g); }
void removePathsNotConnectedToRef(KmerGraphBase& g) { keepSourceToSink(g); }

void trimNonRefEnds(SeqStringGraph& g) {
    const auto source = g.get_ref_source();
    const auto sink = g.get_ref_sink();
    if (source == SeqStringGraph::null_vertex() || sink == SeqStringGraph::null_vertex()) return;
    // Handled edges by the address of their record: no edge is made here, so
    // a removed edge's address never names a live unhandled one.
    std::set<const void*> handled;
    auto trim = [&](SeqStringGraph::Vertex from, bool backwards) {
        std::vector<SeqStringGraph::Edge> work;
        auto addEdges = [&](SeqStringGraph::Vertex v) {
            if (backwards)
                for (auto [it, end] = boost::in_edges(v, g); it != end; ++it) work.push_back(*it);
            else
                for (auto [it, end] = boost::out_edges(v, g); it != end; ++it) work.push_back(*it);
        };
        addEdges(from);
        while (!work.empty()) {
            const SeqStringGraph::Edge e = work.back();
            work.pop_back();
            // An edge can be queued twice when its vertex is reached along two edges. This test
            // must come before `g[e]`, because the second copy may name an edge that is already
            // removed; it compares the stored address without reading the record.
            if (!handled.insert(e.get_property()).second) continue;
            // A reference edge stays and also stops the walk, so nothing beyond it is reached
            // through it.
            if (g[e].data.isRef) continue;
            // The edges further on are queued while `e` still exists.
            addEdges(backwards ? boost::source(e, g) : boost::target(e, g));
            boost::remove_edge(e, g);
        }
    };
    // With non-reference edges X to Y and Y to the source, both edges go here and X and Y then
    // fall to removeOrphans.
    trim(source, true);
    trim(sink, false);
    removeOrphans(g);
}

void pruneLowWeightChains(SeqKmerGraph& g, int32_t pruneFactor) {
    std::vector<Chain> prunable;
    for (Chain& c : findChains(g)) {
        // A single reference edge or well-supported edge saves the whole chain. With pruneFactor
        // 2, pruning multiplicities 1, 1, 1 are removed while 1, 2, 1 stay.
        bool prune = true;
        for (const auto& e : c.edges)
            if (g[e].data.isRef || g[e].data.pruningMultiplicity() >= pruneFactor) prune = false;
        if (prune) prunable.push_back(std::move(c));
    }
    removeChains(g, prunable);
    removeOrphans(g);
}

void pruneAdaptiveChains(SeqKmerGraph& g, int32_t maxVariants, double errorRate, double logOdds,
                         double seedLogOdds) {
    const std::vector<Chain> chains = findChains(g);
    removeChains(g, adaptiveErrorChains(g, chains, maxVariants, errorRate, logOdds, seedLogOdds));
    removeOrphans(g);
}

SeqStringGraph* toSequenceGraph(const SeqKmerGraph& g, int32_t& vertexIdCounter) {
    auto* seq = new SeqStringGraph(g.kmerSize, vertexIdCounter);
    std::unordered_map<SeqKmerGraph::Vertex, SeqStringGraph::Vertex> vertexOf;
    for (auto [it, end] = boost::vertices(g); it != end; ++it) {
        const MultiSampleKmerVertex& kv = g.data(*it);
        SeqStringVertex sv;
        // Neighbouring k-mers overlap in all but one base, so joining the vertex texts along a
        // path spells its sequence once. ACG, CGT, GTA become ACG, T, A, which reads ACGTA.
        if (boost::in_degree(*it, g) == 0)
            sv.sequence.assign(kv.kmer->bases, size_t(kv.kmer->length));
        else
            sv.sequence.assign(1, kv.kmer->bases[kv.kmer->length - 1]);
        sv.mark = kv.mark;
        vertexOf[*it] = seq->addVertex(sv);
    }
    // Edges come in a second pass because both of their end vertices must already be in
    // `vertexOf`.
    for (auto [it, end] = boost::edges(g); it != end; ++it) {
        const MultiSampleEdge& e = g[*it].data;
        seq->addOrMergeEdge(vertexOf[boost::source(*it, g)], vertexOf[boost::target(*it, g)],
                            SimpleEdge(e.isRef, e.multiplicity));
    }
    return seq;
}

}  // namespace GRAPH
