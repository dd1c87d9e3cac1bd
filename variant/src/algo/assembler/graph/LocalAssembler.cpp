/*
 * Assembles the haplotypes of one region. runLocalAssembly_ stores the reference, then has one
 * sequence graph made per k-mer size: buildGraphForKmerSize threads the sequences into a k-mer
 * graph, prunes and repairs it, converts it and hands it to cleanSequenceGraph. Graphs with status
 * VARIATION whose reference path matches the reference haplotype go on to findBestPaths, which
 * aligns their paths and adds the accepted ones to the result. The vertex id counters and
 * regionText_ are members shared by the sizes, and regionText_ must be set before the graphs are
 * built, since dump names and warnings use it.
 */
#include "algo/assembler/graph/LocalAssembler.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <utility>

#include "algo/assembler/graph/BestPaths.h"
#include "algo/assembler/graph/GraphCleanup.h"
#include "algo/assembler/graph/KmerStore.h"
#include "algo/assembler/graph/ReadSequenceKmerGraphBuilder.h"
#include "algo/assembler/graph/SeqKmerGraphUtil.h"
#include "algo/assembler/graph/SeqStringGraphUtil.h"
#include "algo/assembler/haplotype/CigarUtils.h"
#include "algo/assembler/haplotype/Haplotype.h"
#include "base/Check.h"
#include "base/Exception.h"
#include "base/Logger.h"
#include "readdata/read/Read.h"

namespace {

const Logger& logger() {
    static const Logger log("HCAssembler");
    return log;
}

// Name of a per-k dump: "<region>-sequenceGraph.<k>.<step>".
std::string kmerDumpName(const std::string& region, int32_t k, const char* step) {
    char name[1024];
    std::snprintf(name, sizeof name, "%s-sequenceGraph.%d.%s", region.c_str(), int(k), step);
    return name;
}

// Why a finished graph cannot give haplotypes, "" when it can: its reference
// path must spell exactly the reference haplotype.
std::string referenceMismatch(const GRAPH::SeqStringGraph& graph, const Haplotype& ref) {
    std::string text = GRAPH::sanityCheckReferenceGraph(graph, ref);
    if (!text.empty()) return text;
    const std::string path = GRAPH::referenceBases(graph, graph.get_ref_source(), graph.get_ref_sink(), true, true);
    if (path.size() == ref.len) return "";
    return "Reference path of " + std::to_string(path.size()) + " bases against a reference haplotype of " +
           std::to_string(ref.len) + " for graph " + graph.describe();
}

bool hasSkip(const std::vector<CigarOp>& cigar) {
    return std::any_of(cigar.begin(), cigar.end(), [](CigarOp op) { return cigarOpCode(op) == CIGAR_REF_SKIP; });
}

}  // namespace

ReadSequenceSet* HCLocalAssembler::buildReadSequences(const std::vector<ReadSegment>& clips,
                                                      const Haplotype& refHaplotype,
                                                      const std::vector<const Haplotype*>& givenHaplotypes,
                                                      FILE* debugOut, int32_t minLength) const {
    return buildReadSequenceSet(clips, refHaplotype, givenHaplotypes, debugOut, minLength, minBaseQual, "", {});
}

AssemblyResult::AssemblyResult(int32_t s, std::unique_ptr<GRAPH::SeqStringGraph> graph)
    : status(s), pGraph_(std::move(graph)) {
    // The check reads pGraph_ because graph has already been moved from and is null here.
    VARIANT_CHECK(status == FAILED || pGraph_ != nullptr, "status == FAILED || pGraph_ != NULL");
}

HCLocalAssembler::HCLocalAssembler(const std::vector<int32_t>& sizes) : kmerSizes(sizes) {}

HCLocalAssembler::~HCLocalAssembler() = default;

void HCLocalAssembler::dump(const GRAPH::SeqStringGraph& graph, const std::string& name) const {
    if (!debugDumps()) return;
    std::cerr << "C " << name << '\n' << std::flush;
    GRAPH::writeDot(graph, std::cerr, pruneFactor, true);
    std::cerr << std::flush;
}

void HCLocalAssembler::dump(const GRAPH::KmerGraphBase& graph, const std::string& name) const {
    if (!debugDumps()) return;
    std::cerr << "C " << name << '\n' << std::flush;
    GRAPH::writeDot(graph, std::cerr, pruneFactor, true);
    std::cerr << std::flush;
}

void HCLocalAssembler::runLocalAssembly_(ReadSequenceSet& sequences, const Haplotype& refHaplotype,
                                         AssemblyResultSet& result) {
    result.add(&refHaplotype);
    regionText_ = refHaplotype.loc.contigName ? refHaplotype.loc.toString() : std::string();
    std::vector<AssemblyResult> results = buildGraphsForKmerSizes(sequences, refHaplotype);
    // These pointers are borrowed from results, which has to stay alive until findBestPaths
    // returns.
    std::vector<GRAPH::SeqStringGraph*> graphs;
    for (AssemblyResult& r : results) {
        // This test must come before the dereference below, since a FAILED result may hold no
        // graph. REFERENCE_ONLY graphs are left out here too, as the reference is already in the
        // result.
        if (r.status != AssemblyResult::VARIATION) continue;
        const std::string mismatch = referenceMismatch(*r.pGraph_, refHaplotype);
        if (!mismatch.empty()) {
            logger().warn(mismatch.c_str());
            continue;
        }
        graphs.push_back(r.pGraph_.get());
    }
    findBestPaths(graphs, refHaplotype, result);
}

std::vector<AssemblyResult> HCLocalAssembler::buildGraphsForKmerSizes(const ReadSequenceSet& sequences,
                                                                      const Haplotype& refHaplotype) {
    std::vector<AssemblyResult> results;
    for (int32_t k : kmerSizes) {
        std::optional<AssemblyResult> r =
            buildGraphForKmerSize(sequences, refHaplotype, k, fixedKmerSizes, allowRefRepeats, cycleTestAfterPruning);
        // A FAILED result is stored as well and so blocks the larger sizes below: with a reference
        // of 20 bases and sizes 10 and 25, size 25 gives FAILED, and nothing else is tried even if
        // size 10 was dropped.
        if (r) results.push_back(std::move(*r));
    }
    if (!results.empty() || fixedKmerSizes || kmerSizes.empty()) return results;
    // Sizes 10 and 25 lead to 35, 45, 55, 65, 75 and 85.
    int32_t k = *std::max_element(kmerSizes.begin(), kmerSizes.end()) + 10;
    for (int32_t attempt = 1; attempt <= 6 && results.empty(); ++attempt, k += 10) {
        // The sixth attempt skips the complexity test and accepts repeats in the reference, but a
        // cycle can still drop it.
        const bool last = attempt == 6;
        std::optional<AssemblyResult> r =
            buildGraphForKmerSize(sequences, refHaplotype, k, last, last || allowRefRepeats, cycleTestAfterPruning);
        if (r) results.push_back(std::move(*r));
    }
    return results;
}

std::optional<AssemblyResult> HCLocalAssembler::buildGraphForKmerSize(const ReadSequenceSet& sequences,
                                                                      const Haplotype& refHaplotype, int32_t k,
                                                                      bool fixedSizes, bool allowRepeats,
                                                                      bool cycleTest) {
    // A reference shorter than k has no k-mer to thread. This is the one case that returns FAILED,
    // and in the retry loop it also ends the search.
    if (refHaplotype.len < size_t(k)) return AssemblyResult(AssemblyResult::FAILED, nullptr);
    // Vertices of the k-mer graph take their k-mer pointers from this store, so it is declared
    // first and destroyed after the graph.
    KmerStore store;
    // With recovery on, a read may start at a unique k-mer that has no vertex yet, which can leave
    // loose heads for the merger; with it off, a read starts where a unique vertex already exists.
    ReadSequenceKmerGraphBuilder builder(store, sequences, k, !recoverDangling, pruningSamples, allowRepeats);
    std::unique_ptr<GRAPH::SeqKmerGraph> graph(builder.build(kmerVertexIdCounter, debugFlags));
    if (!graph) return std::nullopt;
    dump(*graph, kmerDumpName(regionText_, k, "0.0.raw_readthreading_graph.dot"));
    // Testing here rejects cycles that pruning might have removed; with cycleTest set the test
    // waits until after the pruning.
    if (!cycleTest && GRAPH::hasCycle(*graph)) return std::nullopt;
    // The complexity test uses the vectors left by build, so it judges the graph as threaded,
    // before pruning. With 100 unique vertices, 25 repeated k-mers pass (100 > 100 is false) and
    // 26 drop the size.
    if (!fixedSizes) {
        const auto nonUnique = std::count_if(builder.nonUniqueCount.begin(), builder.nonUniqueCount.end(),
                                             [](int32_t n) { return n != 0; });
        const auto unique = std::count_if(builder.uniqueVertex.begin(), builder.uniqueVertex.end(),
                                          [](auto v) { return v != GRAPH::SeqKmerGraph::null_vertex(); });
        if (4 * nonUnique > unique) return std::nullopt;
    }
    if (adaptivePruning)
        GRAPH::pruneAdaptiveChains(*graph, adaptiveMaxVariants, adaptiveErrorRate, adaptiveLogOdds,
                                   adaptiveSeedLogOdds);
    else
        GRAPH::pruneLowWeightChains(*graph, pruneFactor);
    dump(*graph, kmerDumpName(regionText_, k, "0.0.pruneLowWeightChains.dot"));
    if (cycleTest && GRAPH::hasCycle(*graph)) return std::nullopt;
    if (recoverDangling) {
        GRAPH::DanglingEndMerger merger(-1, &store, graph.get());
        merger.recoverDanglingTails(pruneFactor, minDanglingLength);
        dump(*graph, kmerDumpName(regionText_, k, "0.0.recoverDanglingTails.dot"));
        merger.recoverDanglingHeads(pruneFactor, minDanglingLength);
        dump(*graph, kmerDumpName(regionText_, k, "0.0.recoverDanglingHeads.dot"));
    }
    if (trimToRefPaths) {
        GRAPH::removePathsNotConnectedToRef(*graph);
        dump(*graph, kmerDumpName(regionText_, k, "0.1.cleaned_readthreading_graph.dot"));
    }
    std::unique_ptr<GRAPH::SeqStringGraph> seq(GRAPH::toSequenceGraph(*graph, seqVertexIdCounter));
    // The k-mer graph is no longer needed and is freed before the clean-up. The sequence graph is
    // returned while store dies here, so it must not point into store.
    graph.reset();
    dump(*seq, kmerDumpName(regionText_, k, "0.1.initial_seqgraph.dot"));
    if (rawSequenceGraph) return AssemblyResult(AssemblyResult::VARIATION, std::move(seq));
    dump(*seq, kmerDumpName(regionText_, k, "0.2.initial_seqgraph.dot"));
    GRAPH::trimNonRefEnds(*seq);
    try {
        // The status is computed in its own statement because the order of evaluating arguments is
        // not fixed in C++: seq could be moved away before it is dereferenced.
        const int32_t status = cleanSequenceGraph(*seq);
        return AssemblyResult(status, std::move(seq));
    } catch (const RuntimeError& e) {
        // Giving no result, unlike FAILED, leaves the larger sizes open when no other size
        // succeeded.
        const std::string text = regionText_ + ": " + e.what() + "; kmer size " + std::to_string(k) + " dropped";
        logger().warn(text.c_str());
        return std::nullopt;
    }
}

void HCLocalAssembler::simplify(GRAPH::SeqStringGraph& graph, const std::string& prefix) {
    GRAPH::simplifyGraph(debugDumps(), graph, prefix, 2147483647);
}

int32_t HCLocalAssembler::cleanSequenceGraph(GRAPH::SeqStringGraph& graph) {
    char prefix[256];
    std::snprintf(prefix, sizeof prefix, "sequenceGraph.%d.", int(graph.kmerSize));
    const std::string p = prefix;
    dump(graph, p + "1.dot");
    GRAPH::zipChains(graph);
    dump(graph, p + "2.zipped.dot");
    GRAPH::removeSingletonOrphanVertices(graph);
    dump(graph, p + "3.removeSingletonOrphanVertices.dot");
    GRAPH::keepRefConnectedVertices(graph);
    dump(graph, p + "3.pruned.dot");
    simplify(graph, p + "1_");
    dump(graph, p + "4.merged.dot");
    // Without both reference ends there is no reference path to compare with, so the graph is
    // given up as REFERENCE_ONLY and runLocalAssembly_ passes over it.
    if (graph.get_ref_source() == GRAPH::SeqStringGraph::null_vertex() ||
        graph.get_ref_sink() == GRAPH::SeqStringGraph::null_vertex())
        return AssemblyResult::REFERENCE_ONLY;
    GRAPH::removePathsNotConnectedToRef(graph);
    simplify(graph, p + "2_");
    // A graph reduced to one vertex has the same vertex as source and sink and no edge to follow.
    // The default vertex behind a reference edge of multiplicity 0 gives the two ends separate
    // vertices.
    if (boost::num_vertices(graph) == 1) {
        const auto only = *boost::vertices(graph).first;
        const auto end = graph.addVertex(GRAPH::SeqStringVertex{});
        graph.addOrMergeEdge(only, end, GRAPH::SimpleEdge(true, 0));
    }
    dump(graph, p + "5.final.dot");
    return AssemblyResult::VARIATION;
}

void HCLocalAssembler::findBestPaths(const std::vector<GRAPH::SeqStringGraph*>& graphs,
                                     const Haplotype& refHaplotype, AssemblyResultSet& result) {
    if (refHaplotype.len == 0) {
        logger().warn("Warning in Smith-Waterman: zero ref length");
        return;
    }
    const int32_t refLen = int32_t(refHaplotype.len);
    std::vector<PathHaplotype> paths;
    for (GRAPH::SeqStringGraph* graph : graphs) {
        findKBestPaths(*graph, numBestPaths, paths, false);
        // alts and altSeqs point into paths, so they are made anew for each graph, and paths must
        // stay unchanged until the loop round ends.
        std::vector<const PathHaplotype*> alts;
        std::vector<std::pair<const char*, int32_t>> altSeqs;
        for (const PathHaplotype& path : paths) {
            // The reference path needs no alignment: for 300 bases its CIGAR is one match of 300.
            if (path.isRef) {
                VARIANT_CHECK(refHaplotype.len == path.bases.size(), "refHaplotype.length() == hi.bases.size()");
                const Haplotype h(path.bases.c_str(), path.bases.size(), refHaplotype.loc, true, path.score,
                                  {makeCigarOp(uint32_t(refLen), CIGAR_MATCH)});
                result.add(&h);
                continue;
            }
            alts.push_back(&path);
            altSeqs.emplace_back(path.bases.c_str(), int32_t(path.bases.size()));
        }
        // A haplotype an earlier graph added would not be added again; its
        // CIGAR is needed only for the debug line.
        std::vector<bool> held(alts.size(), false);
        if (!debugDumps())
            for (size_t i = 0; i < alts.size(); ++i)
                held[i] = result.holds(alts[i]->bases.data(), alts[i]->bases.size());
        std::vector<std::vector<CigarOp>> cigars;
        computeHaplotypeCigars(cigars, refHaplotype.bases, refLen, altSeqs, &held);
        VARIANT_CHECK(altSeqs.size() == cigars.size(), "altSeqs.size() == cigars.size()");
        for (size_t i = 0; i < alts.size(); ++i) {
            const std::vector<CigarOp>& cigar = cigars[i];
            if (cigar.empty() || hasSkip(cigar)) continue;
            const int32_t span = cigarReferenceLength(cigar);
            // The alignment must cover the whole reference. Against 300 bases, 100 matched, 5
            // deleted and 195 matched span 300 and pass, while a span of 298 is dropped. A
            // reference under 30 bases gets no alternative haplotype from here.
            if (span < 30 || span != refLen) continue;
            const Haplotype h(alts[i]->bases.c_str(), alts[i]->bases.size(), refHaplotype.loc, false,
                              alts[i]->score, cigar);
            result.add(&h);
            if (debugDumps()) {
                char line[2048];
                std::snprintf(line, sizeof line, "Adding haplotype %s from graph with kmer %d",
                              cigarToString(cigar).c_str(), int(graph->kmerSize));
                logger().info(line);
            }
        }
    }
}
