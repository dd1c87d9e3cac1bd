#pragma once
// The compressed graph of the multi-k-mer assembler: nodes are only the
// junction k-mers (where paths meet or split, and the two reference ends),
// edges are paths spelling their whole sequence. Every node keeps the
// reference and read occurrences of its k-mer, so that the graph for k + 1 is
// derived from the graph for k without hashing the reads again. Nodes, paths
// and occurrence lists never move once created and are flagged rather than
// removed. One graph belongs to one assembly on one thread; a violated graph
// invariant stops the program (VARIANT_CHECK).

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "algo/assembler/graph/BestPaths.h"
#include "algo/assembler/graph/ReadSequenceKmerGraphBuilder.h"

namespace GRAPH {

class KmerPathGraph {
public:
    struct Kmer {
        std::vector<int32_t> inPaths;   // paths ending here, in the order added
        std::vector<int32_t> outPaths;  // paths starting here, in the order added
        int32_t refEvidence = -1;       // index in `evidence`, -1 for none
        int32_t readEvidence = -1;
        int32_t refidx = -1;  // 0-based position of the k-mer in the reference window
        bool isRef = false;
        bool notValid = false;
        bool atRefStart = false;  // the reference's first k-mer, occurring once
        bool atRefEnd = false;    // the reference's last k-mer, occurring once
        uint8_t visitState = 0;   // searches: 0 unvisited, 1 on the search path, 2 finished
    };

    struct Path {
        std::string seq;  // start node's k-mer through end node's k-mer; longer than k
        int32_t start_kmer_id = -1;
        int32_t end_kmer_id = -1;
        bool isRef = false;
        bool removed = false;   // merged into another path
        bool loopEdge = false;  // closes a cycle (markLoops)
    };

    KmerPathGraph() = default;
    KmerPathGraph(const KmerPathGraph&) = delete;
    KmerPathGraph& operator=(const KmerPathGraph&) = delete;
    virtual ~KmerPathGraph();

    // Empties nodes and paths for a new use at k-mer size `kmerSize`; every
    // occurrence list becomes recyclable.
    void reset(int32_t kmerSize);
    // Index of a fresh node with the given flags.
    int32_t addKmer(bool isRef, bool atRefStart, bool atRefEnd);
    // Index of an empty occurrence list for k-mers of `kmerSize`, recycled
    // from the pool when one is free.
    int32_t takeEvidence(int32_t kmerSize);

    // Appends a path (seq is moved in and left empty) and links it to both
    // nodes. A sequence of k bases or fewer, or a node index outside `kmers`,
    // stops the program.
    void addPath(int32_t startKmer, int32_t endKmer, std::string& seq, bool isRef);
    // Reference coordinates of the reference nodes from their first
    // reference occurrence; atRefStart / atRefEnd on the reference ends whose
    // k-mer occurs once. Both ends must be set and valid.
    void set_refidx_start_end();
    // True when the valid part has a directed cycle; flags the closing paths.
    bool markLoops();
    // True when a non-reference detour from the reference source differs
    // from the reference distance it spans by more than `tolerance` bases.
    bool hasLongIndel(int32_t tolerance);
    // Folds every valid node other than the reference ends that has exactly
    // one in-path and one out-path into one path (the smaller index stays).
    void mergeLinearKmers();
    int countValidKmers() const;
    // The graph's text form on `file`, then its consistency errors on
    // standard error (nothing is changed).
    void dump(FILE* file) const;

    int32_t k = 0;
    int32_t ref_source = -1;
    int32_t ref_sink = -1;
    std::deque<Kmer> kmers;
    std::deque<Path> paths;
    std::deque<KmerEvidence> evidence;
    int32_t freeEvidence = -1;  // pool: evidence[size - 1 - freeEvidence] is the next free one
};

// Replaces `out` by every sequence from a source node (valid, no in-paths,
// in index order) to a sink node, score 0. Every node keeps at most
// `maxPerNode` suffixes (the first ones in path order); true when a node had
// to drop some. A path closing a cycle contributes nothing. With `debug` the
// suffix lists go to standard error.
bool enumeratePathHaplotypes(KmerPathGraph& graph, std::vector<PathHaplotype>& out, bool debug, size_t maxPerNode);

// Fills the empty `pathGraph` from the pruned k-mer graph that `builder`
// built with `buildMultiKmer` (kmerCount: the store's nextId); the graph must
// have a junction. With `debug` the result is dumped on standard error.
void convertKmerGraphToKmerPathGraph(const SeqKmerGraph& kmerGraph, const ReadSequenceKmerGraphBuilder& builder,
                                     int32_t kmerCount, KmerPathGraph& pathGraph, bool debug);

// Rebuilds `next` (cleared first) at k + 1 from `old` at k: each junction is
// split by the bases around it and an in-branch is linked to an out-branch
// where a reference or read occurrence spans both (or, with
// allowForcedLinks, where the junction has one branch on a side). Isolated
// (k + 1)-mers are dropped, and appended to `danglingOut` when k + 1 is at
// least maxKmerSize / 3. `old` loses its long path sequences.
void fixupKmerPathGraph(KmerPathGraph& old, KmerPathGraph& next, bool allowForcedLinks, int32_t maxKmerSize,
                        std::vector<PathHaplotype>& danglingOut, bool debug);

}  // namespace GRAPH
