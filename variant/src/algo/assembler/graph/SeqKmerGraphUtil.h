#pragma once
// Dangling-end recovery on a pruned, acyclic k-mer graph: a branch that
// leaves the reference path and never returns (a tail) or joins it without
// having left it (a head) is aligned against the reference path next to it
// and, when the alignment is simple, joined to that path by one new edge.

#include <cstdint>
#include <string>
#include <vector>

#include "algo/assembler/graph/SeqBaseGraph.h"
#include "readdata/bam/BamRecord.h"

class KmerStore;

namespace GRAPH {

// One merge candidate of one attempt.
struct DanglingBranch {
    std::vector<SeqKmerGraph::Vertex> branchPath;     // from the vertex on the reference side
    std::vector<SeqKmerGraph::Vertex> referencePath;  // from the same vertex along the reference
    std::string branchBases;
    std::string referenceBases;
    std::vector<CigarOp> cigar;  // branchBases against referenceBases
};

// The working context of the recovery on one graph; the store and the graph
// are not owned and must outlive it. Runs on the thread that owns the graph.
struct DanglingEndMerger {
    using Vertex = SeqKmerGraph::Vertex;

    DanglingEndMerger(int32_t maxMismatches, KmerStore* store, SeqKmerGraph* graph)
        : maxMismatches(maxMismatches), store(store), graph(graph) {}

    // Tries every vertex without out-edges that is not the reference sink, once.
    void recoverDanglingTails(int32_t pruneFactor, int32_t minDanglingBranchLength);
    // Tries every vertex without in-edges that is not the reference source
    // (collected before the first attempt), once.
    void recoverDanglingHeads(int32_t pruneFactor, int32_t minDanglingBranchLength);
    // One attempt: 1 when an edge was added (or already joined the two
    // chosen vertices), 0 when the graph is unchanged. A tail must have no out-edges.
    int32_t recoverDanglingTail(Vertex v, int32_t pruneFactor, int32_t minDanglingBranchLength);
    int32_t recoverDanglingHead(Vertex v, int32_t pruneFactor, int32_t minDanglingBranchLength);
    // The merge step of an aligned candidate whose CIGAR ends (tail) or
    // starts (head) with M; 1 when an edge joins the branch, else 0. A head
    // merge may first extend the head with new vertices from the reference.
    int32_t mergeDanglingTail(DanglingBranch& branch);
    int32_t mergeDanglingHead(DanglingBranch& branch);

    // At most this many mismatches in a head's first match; below 1, the
    // allowance is max(1, match length / k).
    int32_t maxMismatches;
    KmerStore* store;  // receives the k-mers of head extensions
    SeqKmerGraph* graph;

private:
    bool danglingTail(Vertex v, int32_t pruneFactor, int32_t minDanglingBranchLength, DanglingBranch& out);
    bool danglingHead(Vertex v, int32_t pruneFactor, int32_t minDanglingBranchLength, DanglingBranch& out);
    // Chains `n` new vertices from the reference above the head's successor.
    bool extendHead(DanglingBranch& branch, int32_t n);
    // Adds a plain edge from `source` to `target` unless one exists.
    SeqKmerGraph::Edge addRecoveryEdge(Vertex source, Vertex target);
};

// The bases of a path, the last base of each vertex's k-mer; `expanded`
// writes a vertex without in-edges as its whole k-mer backwards.
std::string pathBases(const SeqKmerGraph& graph, const std::vector<SeqKmerGraph::Vertex>& path, bool expanded);

}  // namespace GRAPH
