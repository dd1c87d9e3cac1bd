#pragma once
// Threads the sequences of one assembly through a k-mer graph of one k-mer
// size: a k-mer that never repeats inside one sequence shares one vertex
// across sequences, a repeating k-mer gets a vertex per occurrence; edges
// count the sequences (by weight) that walked each step, with per-sample
// totals for pruning.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "algo/assembler/graph/SeqBaseGraph.h"

class KmerStore;
class ReadSequenceSet;
struct ReadSequence;
struct SequenceForKmers;

// One occurrence of a k-mer: the sequence and the k-mer position in its bases.
using KmerOccurrence = std::pair<const ReadSequence*, int32_t>;

struct KmerEvidence {
    int32_t kmerSize = 0;
    std::vector<KmerOccurrence> occurrences;
};

class ReadSequenceKmerGraphBuilder {
public:
    using Vertex = GRAPH::SeqKmerGraph::Vertex;

    // Groups the sequences of `reads` (those of at least k bases) by sample
    // pointer and interns their k-mers into `store`; both must outlive the
    // builder and its graphs. kmerSize below 1 stops the program.
    ReadSequenceKmerGraphBuilder(KmerStore& store, const ReadSequenceSet& reads, int32_t kmerSize,
                                 bool startAtKnownVertex, int32_t singleSampleCapacity, bool allowRefRepeats);
    ReadSequenceKmerGraphBuilder(const ReadSequenceKmerGraphBuilder&) = delete;
    ReadSequenceKmerGraphBuilder& operator=(const ReadSequenceKmerGraphBuilder&) = delete;
    ~ReadSequenceKmerGraphBuilder();

    // A new graph (caller owns), or null when the reference repeats a k-mer
    // and repeats are not allowed. Bit value 32 of debugFlags dumps the graph
    // on standard error after every threaded sequence. Build once.
    GRAPH::SeqKmerGraph* build(int32_t& vertexIdCounter, int32_t debugFlags);
    // Every k-mer counts as unique: one vertex per distinct k-mer, no
    // backward counting; leaves countBackwards false, mergeAnyUnique true.
    GRAPH::SeqKmerGraph* buildMultiKmer(int32_t& vertexIdCounter, int32_t debugFlags);

    // Appends (sequence, position) from each sequence's start to the evidence
    // record slotOf[id] of the reference, slotOf[id] + readOffset of any other
    // sequence; a negative slot is not wanted.
    void collectKmerEvidence(const std::vector<int32_t>& slotOf, std::vector<KmerEvidence>& evidence,
                             int32_t readOffset) const;
    // Every non-reference occurrence of a k-mer whose id is not in `wanted`.
    void getInvEvidence(const std::set<int32_t>& wanted, KmerEvidence& out) const;

    // "ReadThreadingAssembler{kmerSize=<k>}".
    std::string toString() const;

    int32_t kmerSize;
    int32_t singleSampleCapacity;
    KmerStore* store;
    bool built = false;
    int32_t dumpCounter = 0;
    const ReadSequenceSet* reads;
    std::vector<int32_t> nonUniqueCount;  // by k-mer id: sequences in which it repeats
    std::vector<Vertex> uniqueVertex;     // by k-mer id: the shared vertex, null when none
    bool countBackwards = true;
    bool countThroughBranches = false;
    int32_t refSourceIdx = -1;
    bool allowRefRepeats;
    bool startAtKnownVertex;
    bool mergeAnyUnique = false;

    struct SampleSequences {
        const char* sampleName;
        std::vector<std::unique_ptr<SequenceForKmers>> sequences;
    };
    std::vector<SampleSequences> samples;

private:
    GRAPH::SeqKmerGraph* run(int32_t& vertexIdCounter, int32_t debugFlags, bool findRepeats);
    // Counts the k-mers that repeat inside each sequence; true when the first sequence repeats one.
    bool countNonUnique();
    void handleReadSequence(GRAPH::SeqKmerGraph& graph, const SequenceForKmers& s);
    Vertex traceNextKmerNotFound(GRAPH::SeqKmerGraph& graph, Vertex v, const SequenceForKmers& s, int64_t x);
    // First start position of a non-reference sequence, -1 when none.
    int32_t findStart(const SequenceForKmers& s) const;
    void addCountsBackwards(GRAPH::SeqKmerGraph& graph, const SequenceForKmers& s, Vertex v, const char* kmer,
                            int32_t offset);
    Vertex makeVertex(GRAPH::SeqKmerGraph& graph, int64_t x);
    bool isUnique(int64_t x) const { return nonUniqueCount[size_t(x)] == 0; }

    std::vector<uint32_t> seenIn, countedIn;  // countNonUnique's marks by k-mer id
};
