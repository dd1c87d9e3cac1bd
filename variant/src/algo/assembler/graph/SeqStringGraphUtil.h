#pragma once
// Simplification of an assembly's sequence graph: unbranched chains zipped
// into one vertex, the sequence shared by the middles of a diamond or by a
// fan of tails factored out, common suffixes split off a vertex's
// predecessors and equal predecessors merged, in passes until nothing
// changes. Every vertex made here takes the next id of the graph's counter.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algo/assembler/graph/SeqBaseGraph.h"

namespace GRAPH {

// The common prefix and suffix of sibling vertices, and their rewriting as
// prefix vertex, middle parts and suffix vertex. Lives for one attempt.
class SplitSharedSequence {
public:
    using Vertex = SeqStringGraph::Vertex;

    // At least two siblings (else the program stops); `toSplitsArg` must
    // outlive the object. Computes prefix and suffix, creates no vertex.
    SplitSharedSequence(SeqStringGraph& graph, const std::vector<Vertex>& toSplitsArg);
    virtual ~SplitSharedSequence();

    // (Re)builds splitGraph: prefix vertex, suffix vertex and the middles.
    void buildSplitGraph();
    // Replaces the siblings in the graph by the split graph's content, joined
    // to `top` and `bottom` (either may be null_vertex). Needs buildSplitGraph.
    void update(Vertex top, Vertex bottom);

    SeqStringGraph* graph;
    std::string prefix;
    std::string suffix;
    Vertex prefixVertex = SeqStringGraph::null_vertex();
    Vertex suffixVertex = SeqStringGraph::null_vertex();
    const std::vector<Vertex>& toSplits;
    std::unique_ptr<SeqStringGraph> splitGraph;
    std::vector<Vertex> middles;  // in splitGraph
};

// The steps of a pass; each returns whether it changed the graph.
// Factors the shared prefix and suffix out of the middles of a diamond below
// `top`; when they share nothing the id counter still advances by 2.
bool mergeDiamond(SeqStringGraph& graph, SeqStringGraph::Vertex top);
// Factors a shared prefix or suffix of at least 10 bases out of the tails below `top`.
bool mergeTails(SeqStringGraph& graph, SeqStringGraph::Vertex top);
// Gives each predecessor of v its own copy of their common suffix.
bool split(SeqStringGraph& graph, SeqStringGraph::Vertex v);
// split at every vertex whose id is not yet in `splitIds` (ids are added).
bool splitSuffixes(SeqStringGraph& graph, std::set<int32_t>& splitIds);
// Merges predecessors of v that carry one sequence, with v, into one vertex.
bool mergeSuffixes(SeqStringGraph& graph, SeqStringGraph::Vertex v);
// Zips every unbranched chain of vertices with equal reference flags.
bool zipChains(SeqStringGraph& graph);

// Applies `step` at each vertex in list order, restarting after every
// success, until a walk has none; true when any step succeeded.
bool untilComplete(SeqStringGraph& graph, bool (*step)(SeqStringGraph&, SeqStringGraph::Vertex));

// Same k-mer size, vertex ids position by position, and edges position by
// position (multiplicity, reference flag, corresponding ends). Sequences are not compared.
bool sameGraph(const SeqStringGraph& a, const SeqStringGraph& b);
// A copy (caller owns) sharing the id counter, with ids kept and vertices and
// edges in the same order.
std::unique_ptr<SeqStringGraph> cloneGraph(const SeqStringGraph& graph);

// One pass: normally the first step that changes something ends it; with
// `debug` all steps run and the graph is dumped on standard error before the
// first and after each of the first four.
bool simplifyGraphPass(SeqStringGraph& graph, int32_t pass, const std::string& prefix, bool debug);

// zipChains, then passes until one changes nothing or, from pass 6 on, the
// graph equals the previous pass's. Throws RuntimeError "Infinite loop
// detected in simplification routines for kmer graph <k>" instead of running
// pass 101 (with `debug` the graph is first dumped on standard error).
void simplifyGraph(bool debug, SeqStringGraph& graph, const std::string& prefix, int32_t maxPasses);

// The loop of simplifyGraph over any pass function (tests drive the guard with it).
using SimplifyPass = std::function<bool(SeqStringGraph&, int32_t pass)>;
void simplifyGraphLoop(bool debug, SeqStringGraph& graph, const std::string& prefix, int32_t maxPasses,
                       const SimplifyPass& pass);

}  // namespace GRAPH
