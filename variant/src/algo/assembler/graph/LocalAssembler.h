#pragma once
// The single-k read-threading assembler: per k-mer size a k-mer graph of the
// reference, the given haplotypes and the read pieces, pruned, its dangling
// ends recovered, turned into a sequence graph and simplified; the best
// source-to-sink paths of all usable graphs become haplotypes with CIGARs.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "algo/assembler/graph/ReadSequence.h"
#include "algo/assembler/graph/SeqBaseGraph.h"

class AssemblyResultSet;
class Haplotype;
struct ReadSegment;

// The outcome of one k-mer size. A status other than FAILED needs a graph
// (else the program stops).
struct AssemblyResult {
    enum Status : int32_t { FAILED = 0, REFERENCE_ONLY = 1, VARIATION = 2 };

    AssemblyResult(int32_t status, std::unique_ptr<GRAPH::SeqStringGraph> graph);

    int32_t status;
    std::unique_ptr<GRAPH::SeqStringGraph> pGraph_;
};

class HCLocalAssembler : public AssemblerBase {
public:
    // `kmerSizes` (not empty) is borrowed and must outlive the assembler.
    explicit HCLocalAssembler(const std::vector<int32_t>& kmerSizes);
    ~HCLocalAssembler() override;

    // Adds the reference haplotype, then the haplotypes of every usable
    // graph. A k-mer size whose graph is unusable is dropped; nothing is
    // reported to the caller.
    void runLocalAssembly_(ReadSequenceSet& sequences, const Haplotype& refHaplotype,
                           AssemblyResultSet& result) override;

    // A new set (caller owns) of the reference, the given haplotypes (count
    // 1000 each) and the pieces of every clip, in that order. With `debugOut`
    // every clip is listed on it with its bases and qualities.
    ReadSequenceSet* buildReadSequences(const std::vector<ReadSegment>& clips, const Haplotype& refHaplotype,
                                        const std::vector<const Haplotype*>& givenHaplotypes, FILE* debugOut,
                                        int32_t minLength) const;

    // The results of the listed sizes (a FAILED one counts); when there are
    // none and the sizes are not fixed, up to six larger sizes, max + 10 to
    // max + 60, until one gives a result.
    std::vector<AssemblyResult> buildGraphsForKmerSizes(const ReadSequenceSet& sequences,
                                                        const Haplotype& refHaplotype);
    // Nothing when the size is dropped: the builder refuses the graph, the
    // graph has a cycle, fails the complexity test, or its simplification
    // does not converge (one WARN line).
    std::optional<AssemblyResult> buildGraphForKmerSize(const ReadSequenceSet& sequences,
                                                        const Haplotype& refHaplotype, int32_t k, bool fixedSizes,
                                                        bool allowRepeats, bool cycleTestAfterPruning);
    // REFERENCE_ONLY or VARIATION; the loop guard's RuntimeError passes through.
    int32_t cleanSequenceGraph(GRAPH::SeqStringGraph& graph);
    // The haplotypes of the graphs' best paths, added to `result`.
    void findBestPaths(const std::vector<GRAPH::SeqStringGraph*>& graphs, const Haplotype& refHaplotype,
                       AssemblyResultSet& result);

    int32_t numBestPaths = 128;
    bool recoverDangling = true;
    int32_t minDanglingLength = 4;
    const std::vector<int32_t>& kmerSizes;
    bool fixedKmerSizes = false;
    int32_t pruningSamples = 1;
    bool trimToRefPaths = true;
    bool rawSequenceGraph = false;
    bool allowRefRepeats = false;
    bool cycleTestAfterPruning = false;
    int32_t kmerVertexIdCounter = 0;
    int32_t seqVertexIdCounter = 0;
    bool adaptivePruning = false;
    double adaptiveErrorRate = 0.001;
    double adaptiveLogOdds = 1.0;
    double adaptiveSeedLogOdds = 4.0;
    int32_t adaptiveMaxVariants = 100;

protected:
    // simplifyGraph with the clean-up's prefix; tests replace the passes.
    virtual void simplify(GRAPH::SeqStringGraph& graph, const std::string& prefix);

private:
    bool debugDumps() const { return (debugFlags & 4) != 0; }
    // "C <name>" and the graph's dot text on standard error, with debug dumps on.
    void dump(const GRAPH::SeqStringGraph& graph, const std::string& name) const;
    void dump(const GRAPH::KmerGraphBase& graph, const std::string& name) const;

    std::string regionText_;  // the reference haplotype's loc, for dump names and warnings
};
