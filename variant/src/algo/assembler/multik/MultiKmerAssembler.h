#pragma once
// The multi-k-mer read-threading assembler: one k-mer graph at the smallest
// k, compressed into a k-mer path graph that is then re-derived for k + 1,
// k + 2, ... from its occurrence lists until its shape stops changing; the
// smallest k and the prune factor adapt to the region's depth. The last graph's
// source-to-sink sequences and the dangling sequences met on the way become
// haplotypes (HaplotypeSelection.cpp). One assembler per region, run once.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/graph/BestPaths.h"
#include "algo/assembler/graph/ReadSequence.h"
#include "algo/assembler/multik/AssemblyPruneParam.h"
#include "readdata/bam/BamRecord.h"

class AssemblyResultSet;
class Haplotype;
struct ReadSegment;

namespace GRAPH {
class KmerPathGraph;
}

// The outcome of one run: a graph unless FAILED (else the program stops).
struct MultiKmerAssemblyResult {
    enum Status : int32_t { FAILED = 0, VARIATION = 2 };

    MultiKmerAssemblyResult(int32_t status, std::unique_ptr<GRAPH::KmerPathGraph> graph,
                            std::unique_ptr<std::vector<PathHaplotype>> dangling);
    MultiKmerAssemblyResult(MultiKmerAssemblyResult&&) noexcept;
    ~MultiKmerAssemblyResult();

    int32_t status;
    std::unique_ptr<GRAPH::KmerPathGraph> pGraph_;
    std::unique_ptr<std::vector<PathHaplotype>> danglingHaps;  // null when no path graph was made
};

class MultiKmerAssembler : public AssemblerBase {
public:
    // Candidate suffixes kept per path-graph node, as a multiple of maxHaplotypes.
    static constexpr int32_t SUFFIXES_PER_HAPLOTYPE = 10;
    // Above this many read-sequence x candidate pairs the ranking is skipped.
    static constexpr uint64_t MAX_RANKING_PAIRS = 99999999;

    // kmerSize: the smallest k-mer size of the caller.
    MultiKmerAssembler(int32_t kmerSize, bool cleanNoCallBases, bool coalignHaplotypes);
    ~MultiKmerAssembler() override;

    // Copies the thresholds and the region's depth as the caller states it.
    void setPruneParam(const AssemblyPruneParam& param, int32_t depth);

    // Adds the reference haplotype, then the haplotypes of the final graph.
    // Raises minKmerSize, maxKmerSize and pruneFactor as the region needs.
    void runLocalAssembly_(ReadSequenceSet& sequences, const Haplotype& refHaplotype,
                           AssemblyResultSet& result) override;

    // The single-k assembler's read sequences (caller owns) with no-call
    // cleaning: with cleanNoCallBases, read bases that differ from the
    // reference at a window position whose score (windowScores[i] for window
    // base i; missing entries count 0) is at least cleanThreshold get
    // quality 0 and so cut the read. With `debugOut` the clips and the
    // low-score window positions are listed on it.
    ReadSequenceSet* buildReadSequences(const std::vector<ReadSegment>& segments, const Haplotype& refHaplotype,
                                        const std::vector<const Haplotype*>& givenHaplotypes, FILE* debugOut,
                                        int32_t minLength, const std::vector<double>& windowScores) const;

    // Raises minKmerSize in steps of 5 while the depth still makes losing a
    // real haplotype's k-mers unlikely, then the prune factor on deep regions
    // (capped at maxPruneFactor). Nothing below pruneParam.minDp.
    void adaptToDepth(int32_t avgReadLen);
    // The path graph extended until its shape stops changing; FAILED when
    // the reference is too short for the k-mer range, the pruned graph has
    // too many junctions, or a cycle survives to the reference length.
    MultiKmerAssemblyResult assembleMultiKmer(const ReadSequenceSet& sequences, const Haplotype& refHaplotype);

    int32_t minKmerSize;
    int32_t maxKmerSize;
    int32_t longIndelTolerance = 100;
    int32_t maxHaplotypes = 16;
    int32_t maxNonPathVertices = 100000;
    int32_t depth = 10;
    AssemblyPruneParam pruneParam;
    double cleanThreshold;
    bool cleanNoCallBases;
    bool keepDanglingClips = false;
    bool coalignHaplotypes;

    bool debugDumps() const { return (debugFlags & 4) != 0; }
};

// Keeps in `selected` at most about coverageCap x (windowLength + longest
// read) / longest read segments, the same share of every start position
// (start relative to the first read, one bucket per window base), chosen by
// a Fisher-Yates shuffle from a minimal-standard Lehmer generator seeded 1 on
// every call: the same input gives the same choice. Order within a bucket
// is kept; buckets follow in position order.
void downsampleReadsForAssembly(const std::vector<ReadSegment>& segments, std::vector<ReadSegment>& selected,
                                int32_t windowLength, int32_t coverageCap);

// One haplotype's read support in the greedy ranking of evaluateHaps.
struct HapCoverInfo {
    int32_t hapIndex = 0;
    int32_t totalCover = 0;          // weight of the read sequences it contains
    int32_t initialUniqueCover = 0;  // of those, contained in no other haplotype, before any drop
    int32_t uniqueCover = 0;         // the same when it was dropped
    int32_t cumulativeCover = 0;     // running sum of uniqueCover from the first record
};

// Ranks the haplotypes by dropping, one at a time, the one with the least
// uniquely contained read weight (then the least total, then the lower
// index); `ordered` gets one record per haplotype, the best first.
void evaluateHaps(const ReadSequenceSet& sequences, const std::vector<const char*>& haplotypeBases,
                  std::vector<HapCoverInfo>& ordered);
// evaluateHaps over the bases of `haplotypes`; the first argument is unused.
void evaluateHapsOfHaplotypes(const void* ignored, const ReadSequenceSet& sequences,
                              const std::vector<Haplotype*>& haplotypes, std::vector<HapCoverInfo>& ordered);

// Turns the run's candidates into haplotypes of `result` (which holds the
// reference already): ranked down to maxHaplotypes, dangling ones placed on
// the reference, CIGARs by computeCigar or, with coalignHaplotypes,
// computeCigarIterative.
void selectHaplotypes(const MultiKmerAssembler& assembler, const MultiKmerAssemblyResult& run,
                      const Haplotype& refHaplotype, AssemblyResultSet& result, const ReadSequenceSet& sequences);

// Rewrites `cigar` (of haplotype bases against reference bases from
// refOffset) so that identical runs are M and each region of differences is
// M(min) plus I or D, with differences before the first and after the last
// identical base as S; refOffset moves to the first identical base. N, H and
// P stop the program.
void normalizeHapCigar(const char* hapBases, const char* refBases, int32_t& refOffset, std::vector<CigarOp>& cigar);
