#pragma once
// Chain pruning of a k-mer graph: the decomposition into maximal
// non-branching chains, the statistical test on a chain's two ends with an
// adaptively re-estimated error rate, the growth of good chains from the
// strongest ones, and the low-weight rule of a fixed prune factor.

#include <cstdint>
#include <utility>
#include <vector>

#include "algo/assembler/graph/SeqBaseGraph.h"

namespace GRAPH {

// A path of edges (never empty) through vertices of one way in and one way
// out; valid until the graph changes.
struct Chain {
    SeqKmerGraph::Vertex lastVertex;
    std::vector<SeqKmerGraph::Edge> edges;
};

// Every chain reachable from the graph's sources, sources in vertex-list
// order, breadth first over chain ends.
std::vector<Chain> findChains(const SeqKmerGraph& graph);
// (left, right) log10 odds that the chain's first and last edges are real
// rather than errors at error rate e; 0 at a source or a sink end.
std::pair<double, double> chainOdds(const SeqKmerGraph& graph, const Chain& chain, double errorRate);
// The chain of the largest edge multiplicity (then more edges, then the
// greater first k-mer); null for an empty list.
const Chain* heaviestChain(const SeqKmerGraph& graph, const std::vector<Chain>& chains);
// The error rate used for a given one: rounded to an integer phred score
// (0 for a rate of 0).
double quantisedErrorRate(double errorRate);
// The chains not accepted as good by growth from the heaviest chain and the
// seed vertices, in input order; the error rate is quantised to a phred score.
std::vector<Chain> errorChains(const SeqKmerGraph& graph, const std::vector<Chain>& chains, double errorRate,
                               double logOddsThreshold, double seedingLogOddsThreshold, int32_t maxVariants);
// errorChains at the initial rate, again at the rate it implies, then
// without the chains that have a reference edge.
std::vector<Chain> adaptiveErrorChains(const SeqKmerGraph& graph, const std::vector<Chain>& chains, int32_t maxVariants,
                                       double initialErrorRate, double logOddsThreshold,
                                       double seedingLogOddsThreshold);
// Removes every edge of the chains; vertices stay. Edge colours are reset.
void removeChains(SeqKmerGraph& graph, const std::vector<Chain>& chains);
// Colours BLACK every edge of every chain that holds an edge of pruning
// multiplicity at least pruneFactor or a reference edge; the caller has
// cleared the colours and removes the uncoloured edges.
void markKeptChains(SeqKmerGraph& graph, int32_t pruneFactor);

}  // namespace GRAPH
