#pragma once
// The best-scoring paths from the reference source to the reference sink of
// a sequence graph: a memoised depth-first search that keeps every vertex's
// best paths to the sink, scored by the log10 of the product of the edge
// weights normalised among each vertex's out-edges.

#include <string>
#include <vector>

#include "algo/assembler/graph/SeqBaseGraph.h"

// One candidate path.
struct PathHaplotype {
    double score = 0;  // sum of normalised log10 edge weights
    std::string bases;
    bool isRef = false;  // every edge is a reference edge
    bool startsAtRefSource = true;
    bool endsAtRefSink = true;
};

// Replaces `out` by the source's best paths (at most maxPaths), best first;
// ties leave in the order of the per-vertex binary heaps, whose keys are
// rounded to 1e-8. The graph must be acyclic with a reference source and
// sink. Renumbers the vertex ids 0 .. V-1 in vertex-list order. With `debug`
// every solved vertex's paths are listed on standard error.
void findKBestPaths(GRAPH::SeqStringGraph& graph, int maxPaths, std::vector<PathHaplotype>& out, bool debug);
