/*
 * Assembles a region's reads into a path graph by starting at a small k and lengthening it one
 * base at a time. The starting k and the pruning threshold are first fitted to read length and
 * depth, then a k-mer graph is built, pruned and compressed. Two path graphs take turns as source
 * and target of each extension until the shape can no longer change or a length limit is reached.
 * A graph that still has a cycle fails; otherwise haplotypes are selected from it. The rest
 * prepares the input, by blanking unlikely mismatches and by thinning deep coverage evenly over
 * start positions.
 */
#include "algo/assembler/multik/MultiKmerAssembler.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <utility>

#include "algo/assembler/graph/GraphCleanup.h"
#include "algo/assembler/graph/KmerStore.h"
#include "algo/assembler/graph/ReadSequenceKmerGraphBuilder.h"
#include "algo/assembler/graph/SeqBaseGraphUtil.h"
#include "algo/assembler/haplotype/Haplotype.h"
#include "algo/assembler/multik/KmerPathGraph.h"
#include "base/Check.h"
#include "base/Logger.h"
#include "base/math/Log10.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadSegment.h"

namespace {

const Logger& multiKmerLogger() {
    static const Logger log("HCAssembler");
    return log;
}

// Poisson(e) quantile: the smallest n whose cumulative probability reaches `rate`.
int64_t poissonCount(double e, double rate) {
    // Both sides of the comparison are multiplied by exp(e), so the terms start at 1. For e = 2
    // and rate = 0.5 the target is 3.69; the sums run 1, 3, 5, so the result is 2.
    const double target = rate * std::exp(e);
    // At a target of 1 or less, zero events already reach the rate.
    if (!(target > 1)) return 0;
    double term = 1, sum = 1;
    int64_t n = 0;
    // The cap on n ends the loop even when rounding keeps the sum below the target, as with a rate
    // of 1 or more.
    while (sum < target && n < 100000) {
        ++n;
        term = term * e / double(n);
        sum += term;
    }
    return n;
}

// The minimal-standard Lehmer generator (48271, 2^31 - 1) by Schrage's method.
class Lehmer {
public:
    uint32_t operator()() {
        // Q and R are the quotient and remainder of M / A, which keeps both products small. From a
        // non-zero state the results run from 1 to M - 1; a state of 0 would repeat for good.
        constexpr int64_t A = 48271, M = 2147483647, Q = 44488, R = 3399;
        int64_t s = A * (state_ % Q) - R * (state_ / Q);
        if (s < 0) s += M;
        state_ = s;
        return uint32_t(s);
    }

private:
    int64_t state_ = 1;
};

void shuffle(std::vector<const ReadSegment*>& items, Lehmer& g) {
    constexpr uint32_t RANGE = 2147483646u;  // values g - 1 can take
    // Fisher-Yates from the back. The list must not be empty, or size() - 1 wraps around.
    for (size_t i = items.size() - 1; i >= 1; --i) {
        const uint32_t n = uint32_t(i + 1);
        uint32_t x;
        // Redraws the lowest RANGE % n values so that the rest divide evenly among the n
        // remainders. For n = 4, RANGE % 4 is 2, so 0 and 1 are drawn again.
        do {
            x = g() - 1;
        } while (x < RANGE % n);
        std::swap(items[i], items[x % n]);
    }
}

// "C <name>" and the graph's dot text on standard error.
void dumpKmerGraph(const GRAPH::SeqKmerGraph& graph, const std::string& name, int32_t pruneFactor) {
    std::cerr << "C " << name << '\n' << std::flush;
    GRAPH::writeDot(graph, std::cerr, pruneFactor, true);
    std::cerr << std::flush;
}

// Removes the edges of the chains markKeptChains does not keep, then the
// vertices left without edges (the reference source stays).
void pruneToKeptChains(GRAPH::SeqKmerGraph& graph, int32_t pruneFactor) {
    if (pruneFactor < 1) return;
    // Whatever is not black after marking is dropped, so colours left from earlier work must be
    // cleared first.
    for (auto [it, end] = boost::edges(graph); it != end; ++it) graph[*it].color = GRAPH::WHITE;
    GRAPH::markKeptChains(graph, pruneFactor);
    // Edges are collected before removal because removing one during the scan would invalidate the
    // iterators.
    std::vector<GRAPH::SeqKmerGraph::Edge> drop;
    for (auto [it, end] = boost::edges(graph); it != end; ++it)
        if (graph[*it].color != GRAPH::BLACK) drop.push_back(*it);
    for (const auto& e : drop) boost::remove_edge(e, graph);
    GRAPH::removeSingletonOrphanVertices(graph);
}

// Must use the same test as isJunction in the conversion, so that the count equals the number of
// nodes the path graph would get.
int32_t countJunctions(const GRAPH::SeqKmerGraph& g) {
    int32_t n = 0;
    for (auto [it, end] = boost::vertices(g); it != end; ++it) {
        const int32_t id = g.data(*it).kmerId;
        if (boost::out_degree(*it, g) != 1 || boost::in_degree(*it, g) != 1 || id == g.refSourceKmerId ||
            id == g.refSinkKmerId)
            ++n;
    }
    return n;
}

// The k at which the graph's shape can next change (see assembleMultiKmer).
int32_t nextShapeChange(const GRAPH::KmerPathGraph& g, int32_t maxKmerSize) {
    // A node with several ways in and out may be resolved by the very next extension, so the shape
    // has to be examined again at once.
    for (const auto& node : g.kmers)
        if (!node.notValid && node.inPaths.size() >= 2 && node.outPaths.size() >= 2) return g.k;
    int64_t top = maxKmerSize;
    // A path entered from several sides and left to several sides keeps its length while k grows.
    // At k equal to that length it shrinks to one node with several ways in and out: a 40-base
    // path at k = 25 matters again at k = 40.
    for (const auto& p : g.paths) {
        if (p.removed) continue;
        if (g.kmers[size_t(p.start_kmer_id)].inPaths.size() >= 2 && g.kmers[size_t(p.end_kmer_id)].outPaths.size() >= 2)
            top = std::min<int64_t>(top, int64_t(p.seq.size()));
    }
    return int32_t(top);
}

}  // namespace

MultiKmerAssemblyResult::MultiKmerAssemblyResult(int32_t s, std::unique_ptr<GRAPH::KmerPathGraph> graph,
                                                 std::unique_ptr<std::vector<PathHaplotype>> dangling)
    : status(s), pGraph_(std::move(graph)), danglingHaps(std::move(dangling)) {
    // Only a failed result may come without a graph, so callers can use pGraph_ after checking the
    // status.
    VARIANT_CHECK(status == FAILED || pGraph_ != nullptr, "status == FAILED || pGraph_ != NULL");
}

MultiKmerAssemblyResult::MultiKmerAssemblyResult(MultiKmerAssemblyResult&&) noexcept = default;
MultiKmerAssemblyResult::~MultiKmerAssemblyResult() = default;

// Both k limits start equal; a run raises them to suit its reads. cleanNoCallBases is computed
// from cleanThreshold, so cleanThreshold must be declared first in the class.
MultiKmerAssembler::MultiKmerAssembler(int32_t kmerSize, bool clean, bool coalign)
    : minKmerSize(kmerSize),
      maxKmerSize(kmerSize),
      cleanThreshold(clean ? 90.0 : 0.0),
      cleanNoCallBases(cleanThreshold > 0),
      coalignHaplotypes(coalign) {}

MultiKmerAssembler::~MultiKmerAssembler() = default;

void MultiKmerAssembler::setPruneParam(const AssemblyPruneParam& param, int32_t regionDepth) {
    pruneParam = param;
    depth = regionDepth;
}

// Raises the starting k in steps of 5 while it is below 60% of the read length and the risk of
// losing a variant stays acceptable. With 150-base reads the climb ends at 90 or just above. An
// early return leaves pruneFactor as it was; it is raised only when k has reached that bound.
void MultiKmerAssembler::adaptToDepth(int32_t avgReadLen) {
    if (depth < pruneParam.minDp) return;
    const double len = avgReadLen;
    while (0.6 * len > minKmerSize) {
        // Chance that a read carries the variant and covers a given k-mer with 5 bases to spare.
        // For length 150, k = 25 and af = 0.1 it is 120 * 0.1 / 150 = 0.08. The floor of 0 keeps
        // the logarithm from a negative argument.
        const double p = std::max(0.0, (len - 5 - minKmerSize) * pruneParam.af / len);
        if (log10BinomialLowerTail(depth, pruneFactor, std::log10(p)) > pruneParam.log10MissingRate) return;
        minKmerSize += 5;
    }
    const double c = (len - minKmerSize) * pruneParam.af / len;
    // Expected number of reads supporting a variant k-mer. Below 100 the Poisson quantile is used,
    // above it a normal approximation: e = 200, c = 0.04 and zScore = 2 give 200 - 2 * 13.86, cut
    // to 172.
    const double e = depth * c;
    int64_t count;
    if (e < 100)
        count = poissonCount(e, pruneParam.missingRate);
    else
        count = int64_t(e - std::sqrt((1 - c) * e) * pruneParam.zScore);
    // The threshold is never lowered here, and the computed count is capped before it is narrowed
    // to 32 bits.
    pruneFactor = std::max<int32_t>(pruneFactor, int32_t(std::min<int64_t>(count, maxPruneFactor)));
}

void MultiKmerAssembler::runLocalAssembly_(ReadSequenceSet& sequences, const Haplotype& refHaplotype,
                                           AssemblyResultSet& result) {
    // k may grow to the longest sequence but not past the reference: sequences of 150 bases on a
    // reference of 120 give 120.
    maxKmerSize = std::min<int32_t>(std::max(maxKmerSize, sequences.maxLength), int32_t(refHaplotype.len));
    const int32_t avgReadLen = sequences.count ? int32_t(sequences.totalLength / sequences.count) : 0;
    adaptToDepth(avgReadLen);
    if (debugDumps())
        std::fprintf(stderr,
                     "MultiKmerAssembler::runLocalAssembly_ minDp=%d af=%f avgReadLen=%d minKmerSize=%d "
                     "maxKmerSize=%d pruneFactor=%d\n",
                     int(depth), pruneParam.af, int(avgReadLen), int(minKmerSize), int(maxKmerSize), int(pruneFactor));
    // The reference goes in before assembly, so the result contains it even when assembly fails.
    result.add(&refHaplotype);
    const MultiKmerAssemblyResult run = assembleMultiKmer(sequences, refHaplotype);
    if (run.status == MultiKmerAssemblyResult::VARIATION) selectHaplotypes(*this, run, refHaplotype, result, sequences);
}

MultiKmerAssemblyResult MultiKmerAssembler::assembleMultiKmer(const ReadSequenceSet& sequences,
                                                              const Haplotype& refHaplotype) {
    const int32_t refLen = int32_t(refHaplotype.len);
    if (refLen < maxKmerSize || maxKmerSize < minKmerSize)
        return MultiKmerAssemblyResult(MultiKmerAssemblyResult::FAILED, nullptr, nullptr);
    const bool debug = debugDumps();
    const std::string region = refHaplotype.loc.contigName ? refHaplotype.loc.toString() : std::string();
    auto cur = std::make_unique<GRAPH::KmerPathGraph>();
    auto spare = std::make_unique<GRAPH::KmerPathGraph>();
    {
        // The k-mer store, builder and graph live only in this block and are freed before the
        // extension loop. The sequences must stay alive, since the occurrence lists point into
        // them.
        KmerStore store;
        ReadSequenceKmerGraphBuilder builder(store, sequences, minKmerSize, false, 1, true);
        int32_t vertexIds = 0;
        std::unique_ptr<GRAPH::SeqKmerGraph> graph(builder.buildMultiKmer(vertexIds, debugFlags));
        char name[1024];
        if (debug) {
            std::snprintf(name, sizeof name, "%s-sequenceGraph.%d.0.0.raw_readthreading_graph.dot", region.c_str(),
                          int(minKmerSize));
            dumpKmerGraph(*graph, name, pruneFactor);
        }
        pruneToKeptChains(*graph, pruneFactor);
        const int32_t nonPath = countJunctions(*graph);
        if (debug) {
            std::snprintf(name, sizeof name, "%s-sequenceGraph.%d.0.0.pruneLowWeightChains_%d_%d.dot", region.c_str(),
                          int(minKmerSize), int(pruneFactor), int(nonPath));
            dumpKmerGraph(*graph, name, pruneFactor);
        }
        // Gives up before conversion, as each junction becomes a node that every later extension
        // has to process.
        if (nonPath > maxNonPathVertices) {
            char line[1024];
            std::snprintf(line, sizeof line, "failed to assemble %s due to big non_path_vertex_num %d\n",
                          region.c_str(), int(nonPath));
            multiKmerLogger().warn(line);
            return MultiKmerAssemblyResult(MultiKmerAssemblyResult::FAILED, nullptr, nullptr);
        }
        GRAPH::convertKmerGraphToKmerPathGraph(*graph, builder, int32_t(store.nextId), *cur, debug);
    }
    auto dangling = std::make_unique<std::vector<PathHaplotype>>();
    int32_t k = minKmerSize;
    int32_t nextTop = 0;
    // The long-indel test starts only once the graph has no cycle. Each test is switched off after
    // it first finds nothing, so it is not repeated for larger k.
    bool hasLoop = true, hasLongIndel = false, loopCheck = true, indelCheck = false;
    std::unique_ptr<GRAPH::KmerPathGraph> final;
    for (;;) {
        // The reference has no k-mer longer than itself, so the current graph is final, even with
        // a cycle left.
        if (k >= refLen) {
            final = std::move(cur);
            break;
        }
        if (loopCheck) {
            hasLoop = cur->markLoops();
            if (hasLoop && debug) std::fputs("Graph has loop\n", stderr);
            if (!hasLoop) {
                loopCheck = false;
                indelCheck = true;
            }
        }
        if (!hasLoop && indelCheck) {
            hasLongIndel = cur->hasLongIndel(longIndelTolerance);
            if (!hasLongIndel) indelCheck = false;
            if (hasLongIndel && debug) std::fputs("Graph has long indel\n", stderr);
        }
        if (debug) {
            std::fputs("prev kmerpath graph:\n", stderr);
            cur->dump(stderr);
        }
        // While a cycle or long indel remains, links need an occurrence that spans them, which
        // lets a larger k break false connections. Forced links are allowed only after both are
        // gone.
        const bool flag = hasLoop || hasLongIndel;
        GRAPH::fixupKmerPathGraph(*cur, *spare, !flag, maxKmerSize, *dangling, debug);
        // The shape is examined again only when k reaches the last answer. An answer of 40 skips
        // the scan until k = 40; one at or above maxKmerSize means further extension would not
        // change the shape, so the new graph is taken early.
        if (k >= nextTop && !hasLoop && !hasLongIndel) {
            nextTop = nextShapeChange(*spare, maxKmerSize);
            if (debug) std::fprintf(stderr, "next_kmersize_top_change is %d\n", int(nextTop));
            if (nextTop >= maxKmerSize) {
                final = std::move(spare);
                break;
            }
        }
        ++k;
        // With a cycle or long indel still present the loop runs on past maxKmerSize, up to the
        // reference length.
        if (!flag && k >= maxKmerSize) {
            final = std::move(spare);
            break;
        }
        // The old graph has given up its long sequences, but it can serve as the next target
        // because the extension resets it first.
        std::swap(cur, spare);
    }
    if (hasLoop && debug) std::fputs("Failed to assemble, still has loop!\n", stderr);
    // A remaining long indel does not fail the assembly; only a cycle does.
    const int32_t status = hasLoop ? MultiKmerAssemblyResult::FAILED : MultiKmerAssemblyResult::VARIATION;
    return MultiKmerAssemblyResult(status, std::move(final), std::move(dangling));
}

ReadSequenceSet* MultiKmerAssembler::buildReadSequences(const std::vector<ReadSegment>& segments,
                                                        const Haplotype& refHaplotype,
                                                        const std::vector<const Haplotype*>& givenHaplotypes,
                                                        FILE* debugOut, int32_t minLength,
                                                        const std::vector<double>& windowScores) const {
    // Positions outside the score list count as 0, which is below any positive threshold, so their
    // bases are left alone.
    auto score = [&](int64_t i) { return i >= 0 && size_t(i) < windowScores.size() ? windowScores[size_t(i)] : 0.0; };
    std::string header;
    if (debugOut) {
        header = "active locus in active region:\n";
        char item[64];
        for (size_t i = 0; i < refHaplotype.len; ++i) {
            if (!(score(int64_t(i)) < cleanThreshold)) continue;
            std::snprintf(item, sizeof item, "%lu:%f ", (unsigned long)(refHaplotype.loc.start + i), score(int64_t(i)));
            header += item;
        }
        header += '\n';
    }
    ClipQuals cleaned;
    if (cleanNoCallBases) {
        const uint32_t ws = uint32_t(refHaplotype.loc.start);
        const uint32_t we = uint32_t(refHaplotype.loc.start) + uint32_t(refHaplotype.len);
        // The callback captures locals by reference and is valid only until this method returns.
        cleaned = [&, ws, we](const ReadSegment& clip, uint8_t* scratch) -> const uint8_t* {
            const int32_t len = clip.readEnd - clip.readStart;
            const uint8_t* quals = ReadSegment::getQuals(scratch, clip);
            // getQuals may return a pointer other than the scratch buffer. Copying first makes
            // sure the zeroes below are written to scratch and not to the source qualities.
            if (quals != scratch) std::copy(quals, quals + len, scratch);
            const Read& read = *clip.read;
            const char* bases = read.getSeq();
            AlignmentBlockIterator it;
            AlignmentBlockIterator::init(read, it, ws, we, ALIGN_BLOCK_MATCH);
            while (AlignmentBlockIterator::next(read, it)) {
                for (uint32_t pos = it.refStart; pos < it.refEnd; ++pos) {
                    // Converts a reference position to a read offset: with a block at reference
                    // 100 and read 20, position 103 is offset 23. For a clip starting at 15 that
                    // is scratch[8].
                    const int32_t offset = it.readStart + int32_t(pos - it.refStart);
                    if (offset < clip.readStart || offset >= clip.readEnd) continue;
                    const int64_t w = int64_t(pos) - ws;
                    // A mismatch where the score reaches the threshold gets quality 0. Mismatches
                    // at lower-scoring positions, the ones the debug header lists, keep their
                    // quality.
                    if (bases[offset] != refHaplotype.bases[w] && score(w) >= cleanThreshold)
                        scratch[offset - clip.readStart] = 0;
                }
            }
            return scratch;
        };
    }
    return buildReadSequenceSet(segments, refHaplotype, givenHaplotypes, debugOut, minLength, minBaseQual, header,
                                cleaned);
}

// Groups reads by start position and limits each group to a common quota, so that crowded starts
// lose reads first. The two vectors must be distinct, as the output is cleared at once. Sampled
// output is ordered by start bucket, not by input order.
void downsampleReadsForAssembly(const std::vector<ReadSegment>& segments, std::vector<ReadSegment>& selected,
                                int32_t windowLength, int32_t coverageCap) {
    selected.clear();
    if (segments.empty()) return;
    int64_t maxReadLen = 0;
    uint32_t minStart = UINT32_MAX;
    for (const ReadSegment& s : segments) {
        maxReadLen = std::max<int64_t>(maxReadLen, std::max(s.read->length, 0));
        minStart = std::min(minStart, s.read->start);
    }
    if (maxReadLen == 0) return;
    // Reads touching the window can start over about windowLength + maxReadLen positions. A cap of
    // 200, a window of 300 and reads of 150 give 200 * 450 / 150 = 600 reads.
    int64_t target = int64_t(coverageCap) * (int64_t(windowLength) + maxReadLen) / maxReadLen;
    if (target >= int64_t(segments.size())) {
        selected = segments;
        return;
    }
    const size_t nBuckets = size_t(std::max(windowLength, 1));
    std::vector<std::vector<const ReadSegment*>> buckets(nBuckets);
    for (const ReadSegment& s : segments) {
        const uint32_t offset = s.read->start - minStart;
        // One bucket per window base, counted from the leftmost start; later starts share the last
        // bucket.
        buckets[std::min<size_t>(offset, nBuckets - 1)].push_back(&s);
    }
    std::vector<size_t> sizes;
    sizes.reserve(nBuckets);
    for (const auto& b : buckets) sizes.push_back(b.size());
    std::sort(sizes.begin(), sizes.end());
    int64_t n = int64_t(nBuckets);
    int64_t quota = target / n;
    // Buckets smaller than the quota pass their unused share to the larger ones, which needs
    // ascending sizes. For a target of 12 and sizes 1, 2, 9, 9 the quota goes 3, 3, 4, so 1 + 2 +
    // 4 + 4 = 11 reads stay. Keeping n above 1 avoids a division by zero.
    for (size_t i = 0; i < sizes.size() && n > 1 && int64_t(sizes[i]) < quota; ++i) {
        target -= int64_t(sizes[i]);
        --n;
        quota = target / n;
    }
    // Created anew with a fixed seed for each call, so the same input selects the same reads.
    Lehmer generator;
    for (auto& bucket : buckets) {
        size_t keep = bucket.size();
        if (int64_t(bucket.size()) > quota) {
            shuffle(bucket, generator);
            keep = size_t(quota);
        }
        for (size_t i = 0; i < keep; ++i) selected.push_back(*bucket[i]);
    }
}
