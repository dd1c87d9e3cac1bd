#pragma once
// Whole-graph clean-ups of the read-threading assembler: orphan removal,
// reference connectivity, trimming of non-reference ends, chain pruning, and
// the conversion of a k-mer graph into a sequence graph.

#include <cstdint>

#include "algo/assembler/graph/SeqBaseGraph.h"

namespace GRAPH {

// Removes every vertex without edges except the reference source.
void removeSingletonOrphanVertices(SeqStringGraph& graph);
void removeSingletonOrphanVertices(KmerGraphBase& graph);
// Keeps the vertices connected to the reference source in either
// direction; without a source the graph becomes empty.
void keepRefConnectedVertices(SeqStringGraph& graph);
// Keeps the vertices on some path from the reference source to the sink;
// a missing source or sink stops the program.
void removePathsNotConnectedToRef(SeqStringGraph& graph);
void removePathsNotConnectedToRef(KmerGraphBase& graph);
// Removes the non-reference edges reached backwards from the reference
// source or forwards from the sink through non-reference edges, then the orphans.
void trimNonRefEnds(SeqStringGraph& graph);
// Removes the chains whose every edge is a non-reference edge of pruning
// multiplicity below pruneFactor, then the orphans.
void pruneLowWeightChains(SeqKmerGraph& graph, int32_t pruneFactor);
// Removes the chains that adaptiveErrorChains finds, then the orphans.
void pruneAdaptiveChains(SeqKmerGraph& graph, int32_t maxVariants, double errorRate, double logOdds,
                         double seedLogOdds);
// A new sequence graph (caller owns): a vertex per k-mer vertex in order
// (the whole k-mer at a vertex without in-edges, else its last base; ids
// from `vertexIdCounter`) and the edges merged with their total multiplicity.
SeqStringGraph* toSequenceGraph(const SeqKmerGraph& graph, int32_t& vertexIdCounter);

}  // namespace GRAPH
