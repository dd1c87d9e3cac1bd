/*
 * Joins the loose ends of a k-mer graph back onto the reference path. One attempt fills a
 * DanglingBranch: it walks from the loose end to the vertex where branch and reference meet,
 * collects the reference path from that same vertex, spells both as bases and aligns them. The
 * merge step then turns the CIGAR into one index in each path and links the two vertices. Head
 * paths run against the edges, so their strings read backwards and both kinds of branch align
 * outwards from the shared vertex. The index arithmetic relies on base i of a string belonging to
 * vertex i of its path.
 */
#include "algo/assembler/graph/SeqKmerGraphUtil.h"

#include <algorithm>
#include <iterator>
#include <memory>

#include "algo/assembler/graph/KmerStore.h"
#include "algo/assembler/sw/SmithWaterman.h"
#include "base/Check.h"

namespace GRAPH {

namespace {

using Vertex = SeqKmerGraph::Vertex;
using Edge = SeqKmerGraph::Edge;

// Aligns the branch against the reference with both starts fixed and the
// branch fully consumed; a trailing deletion is dropped.
void alignBranch(DanglingBranch& b) {
    const SWParameters params(25, -50, -110, -6);
    b.cigar.clear();
    SWResult result(&b.cigar);
    SMITHWATERMAN::SWPairwiseAlignment aligner(SW_OVERHANG_GLOBAL_START);
    aligner.align(result, b.referenceBases.data(), int32_t(b.referenceBases.size()), b.branchBases.data(),
                  int32_t(b.branchBases.size()), params);
    // recoverDanglingTail demands a match as the last element, so 8M3D has to become 8M here.
    // mergeDanglingTail then takes its reference length from the shortened CIGAR, not from the
    // length of referenceBases.
    if (!b.cigar.empty() && cigarOpCode(b.cigar.back()) == CIGAR_DEL) b.cigar.pop_back();
}

// One to three elements, with a match at the named end.
bool simpleCigar(const std::vector<CigarOp>& cigar, bool matchLast) {
    // The empty case is refused first because back() and front() need an element.
    if (cigar.empty() || cigar.size() > 3) return false;
    return cigarOpCode(matchLast ? cigar.back() : cigar.front()) == CIGAR_MATCH;
}

// The vertex must have an in-edge, since the first position of the range is dereferenced untested;
// danglingTail calls this under an in-degree of 1.
Edge firstInEdge(const SeqKmerGraph& g, Vertex v) {
    return *boost::in_edges(v, g).first;
}
// As above for out-edges: the vertex must have one.
Edge firstOutEdge(const SeqKmerGraph& g, Vertex v) {
    return *boost::out_edges(v, g).first;
}

}  // namespace

std::string pathBases(const SeqKmerGraph& g, const std::vector<Vertex>& path, bool expanded) {
    std::string out;
    out.reserve(path.size());
    for (Vertex v : path) {
        const Kmer& k = *g.data(v).kmer;
        // In a head's path, which runs upwards, just the last vertex can lack in-edges, so its
        // extra k - 1 bases land at the end of the string and earlier positions still match their
        // vertices. With k = 3, the path CGT, ACG gives T and then GCA, the reverse of ACGT.
        if (expanded && boost::in_degree(v, g) == 0)
            out.append(std::make_reverse_iterator(k.bases + k.length), std::make_reverse_iterator(k.bases));
        else
            out.push_back(k.bases[k.length - 1]);
    }
    return out;
}

Edge DanglingEndMerger::addRecoveryEdge(Vertex source, Vertex target) {
    SeqKmerGraph& g = *graph;
    // An edge already there is returned with its weight untouched, so repeating a join neither
    // raises a multiplicity nor adds a parallel edge.
    for (auto [it, end] = boost::out_edges(source, g); it != end; ++it)
        if (boost::target(*it, g) == target) return *it;
    const std::unique_ptr<MultiSampleEdge> edge(g.createEdge(false, 1));
    return std::get<2>(g.addOrMergeEdge(source, target, *edge));
}

void DanglingEndMerger::recoverDanglingTails(int32_t pruneFactor, int32_t minDanglingBranchLength) {
    SeqKmerGraph& g = *graph;
    // Recovery adds edges, never vertices, so the list can be walked as it changes.
    for (auto [it, end] = boost::vertices(g); it != end; ++it)
        if (boost::out_degree(*it, g) == 0 && !g.isRefSink(*it))
            recoverDanglingTail(*it, pruneFactor, minDanglingBranchLength);
}

void DanglingEndMerger::recoverDanglingHeads(int32_t pruneFactor, int32_t minDanglingBranchLength) {
    SeqKmerGraph& g = *graph;
    // extendHead adds vertices and cuts the old head loose, so the candidates are gathered first
    // and vertices made by one attempt are not tried as heads in this call.
    std::vector<Vertex> heads;
    for (auto [it, end] = boost::vertices(g); it != end; ++it)
        if (boost::in_degree(*it, g) == 0 && !g.isRefSource(*it)) heads.push_back(*it);
    for (Vertex v : heads) recoverDanglingHead(v, pruneFactor, minDanglingBranchLength);
}

int32_t DanglingEndMerger::recoverDanglingTail(Vertex v, int32_t pruneFactor, int32_t minDanglingBranchLength) {
    VARIANT_CHECK(boost::out_degree(v, *graph) == 0, "graph.out_degree(vertex) == 0");
    DanglingBranch b;
    // Nothing in the graph has changed yet, so a refusal here has nothing to undo.
    if (!danglingTail(v, pruneFactor, minDanglingBranchLength, b) || !simpleCigar(b.cigar, true)) return 0;
    return mergeDanglingTail(b);
}

int32_t DanglingEndMerger::recoverDanglingHead(Vertex v, int32_t pruneFactor, int32_t minDanglingBranchLength) {
    DanglingBranch b;
    if (!danglingHead(v, pruneFactor, minDanglingBranchLength, b) || !simpleCigar(b.cigar, false)) return 0;
    return mergeDanglingHead(b);
}

// Climbs from the sink through unbranched vertices to the branch point, then descends along the
// reference from there. On false, `b` may hold a partial path and must not be merged.
bool DanglingEndMerger::danglingTail(Vertex v, int32_t pruneFactor, int32_t minDanglingBranchLength,
                                     DanglingBranch& b) {
    const SeqKmerGraph& g = *graph;
    Vertex cur = v;
    while (boost::in_degree(cur, g) == 1 && boost::out_degree(cur, g) <= 1) {
        const Edge in = firstInEdge(g, cur);
        // A low-weight edge cuts the branch: only the part next to the branch point counts.
        if (g.data(in).pruningMultiplicity() < pruneFactor)
            b.branchPath.clear();
        else
            b.branchPath.push_back(cur);
        cur = boost::source(in, g);
    }
    // The loop has not pushed `cur`, so the branch point goes in last and is first after the
    // reversal. Fewer than two out-edges mean that the climb ended at a source or a join, not at a
    // branch point.
    b.branchPath.push_back(cur);
    if (boost::out_degree(cur, g) < 2) return false;
    std::reverse(b.branchPath.begin(), b.branchPath.end());
    // Two vertices are demanded even for a minimum of 0, because branchPath[1] is read next. A
    // minimum of 4 needs five vertices, the branch point included.
    if (g.isRefSource(cur) || int32_t(b.branchPath.size()) <= std::max(1, minDanglingBranchLength)) return false;

    // The edges into the branch's second vertex never lead along the reference.
    std::vector<Edge> excluded;
    for (auto [it, end] = boost::in_edges(b.branchPath[1], g); it != end; ++it) excluded.push_back(*it);
    // A reference edge wins; without one, a sole edge outside `excluded` is followed, and none or
    // several end the path. The loop relies on the graph being acyclic to finish.
    while (true) {
        b.referencePath.push_back(cur);
        Vertex next = SeqKmerGraph::null_vertex();
        int32_t candidates = 0;
        Vertex only = SeqKmerGraph::null_vertex();
        for (auto [it, end] = boost::out_edges(cur, g); it != end; ++it) {
            if (g.data(*it).isRef) {
                next = boost::target(*it, g);
                break;
            }
            if (std::find(excluded.begin(), excluded.end(), *it) == excluded.end()) {
                ++candidates;
                only = boost::target(*it, g);
            }
        }
        if (next == SeqKmerGraph::null_vertex()) {
            if (candidates != 1) break;
            next = only;
        }
        cur = next;
    }
    b.referenceBases = pathBases(g, b.referencePath, false);
    b.branchBases = pathBases(g, b.branchPath, false);
    alignBranch(b);
    return true;
}

// Descends from the head to the first vertex on the reference path and fails if an out-degree
// other than 1 comes first. The reversal puts the join vertex at index 0, where the reference path
// starts too.
bool DanglingEndMerger::danglingHead(Vertex v, int32_t pruneFactor, int32_t minDanglingBranchLength,
                                     DanglingBranch& b) {
    const SeqKmerGraph& g = *graph;
    Vertex cur = v;
    while (!g.data(cur).onRefPath && boost::out_degree(cur, g) == 1) {
        const Edge out = firstOutEdge(g, cur);
        if (g.data(out).pruningMultiplicity() < pruneFactor)
            b.branchPath.clear();
        else
            b.branchPath.push_back(cur);
        cur = boost::target(out, g);
    }
    b.branchPath.push_back(cur);
    if (!g.data(cur).onRefPath) return false;
    std::reverse(b.branchPath.begin(), b.branchPath.end());
    if (g.isRefSink(cur) || int32_t(b.branchPath.size()) <= minDanglingBranchLength) return false;

    // Unlike a tail's reference path, this one follows reference edges alone and stops where they
    // do.
    while (true) {
        b.referencePath.push_back(cur);
        Vertex next = SeqKmerGraph::null_vertex();
        for (auto [it, end] = boost::in_edges(cur, g); it != end; ++it)
            if (g.data(*it).isRef) {
                next = boost::source(*it, g);
                break;
            }
        if (next == SeqKmerGraph::null_vertex()) break;
        cur = next;
    }
    b.referenceBases = pathBases(g, b.referencePath, true);
    b.branchBases = pathBases(g, b.branchPath, true);
    alignBranch(b);
    return true;
}

int32_t DanglingEndMerger::mergeDanglingTail(DanglingBranch& b) {
    VARIANT_CHECK(!b.cigar.empty() && cigarOpCode(b.cigar.back()) == CIGAR_MATCH,
                  "Cigar::getOp(lastElement) == CigarOperator::M");
    int64_t refLength = 0, queryLength = 0;
    for (CigarOp op : b.cigar) {
        if (cigarCodeConsumesReference(cigarOpCode(op))) refLength += cigarOpLength(op);
        if (cigarCodeConsumesQuery(cigarOpCode(op))) queryLength += cigarOpLength(op);
    }
    // Counts equal bases back from the end of the alignment, capped by the final match so that the
    // join cannot cross an indel. For 8M with branch ACGTACGT and reference ACGTTCGT, common is 3,
    // branchIndex 8 - 3 - 1 = 4 and refIndex 8 - 3 = 5: the edge leaves the last differing branch
    // base and enters the reference where the shared suffix begins.
    int64_t common = 0;
    for (int64_t r = refLength - 1, a = int64_t(b.branchBases.size()) - 1;
         r >= 0 && a >= 0 && r < int64_t(b.referenceBases.size()) &&
         b.referenceBases[size_t(r)] == b.branchBases[size_t(a)];
         --r, --a)
        ++common;
    common = std::min<int64_t>(common, cigarOpLength(b.cigar.back()));
    if (common == 0) return 0;
    const int64_t branchIndex = std::max<int64_t>(0, queryLength - common - 1);
    int64_t refIndex = refLength - common;
    const CigarOp first = b.cigar.front();
    // When all bases after a leading deletion match, branchIndex is clamped to 0 and that vertex
    // already stands for the first matched base, so the target moves on by one. For 2D5M with five
    // equal bases, refIndex goes from 2 to 3.
    if (cigarOpCode(first) == CIGAR_DEL && int64_t(cigarOpLength(first)) + common == refLength) ++refIndex;
    // An index past the reference path has no vertex to join.
    if (refIndex == 0 || refIndex >= int64_t(b.referencePath.size())) return 0;
    // Reference index 0 is the branch point itself; an edge from the branch back into it would
    // close a cycle, hence the test above.
    addRecoveryEdge(b.branchPath[size_t(branchIndex)], b.referencePath[size_t(refIndex)]);
    return 1;
}

int32_t DanglingEndMerger::mergeDanglingHead(DanglingBranch& b) {
    VARIANT_CHECK(!b.cigar.empty() && cigarOpCode(b.cigar.front()) == CIGAR_MATCH,
                  "Cigar::getOp(firstElement) == CigarOperator::M");
    const int64_t length = cigarOpLength(b.cigar.front());
    if (length == 0) return 0;
    // A limit above 0 is used as it is; otherwise one mismatch per k bases is allowed, and at
    // least one. With k = 25, 60 bases allow 2 and 20 bases allow 1.
    const int64_t allowed = maxMismatches > 0 ? maxMismatches : std::max<int64_t>(1, length / graph->kmerSize);
    // The strings run upwards, so mergeIndex ends at the mismatch farthest from the join. The
    // branch is kept up to that vertex and the reference takes over above it.
    int64_t mismatches = 0, mergeIndex = -1;
    for (int64_t j = 0; j < length; ++j) {
        if (b.referenceBases[size_t(j)] == b.branchBases[size_t(j)]) continue;
        if (++mismatches > allowed) return 0;
        mergeIndex = j;
    }
    // Without a mismatch mergeIndex is still -1 and there is nothing to join. The upper bound
    // keeps mergeIndex + 1 inside the reference path.
    if (mergeIndex <= 0 || mergeIndex >= int64_t(b.referencePath.size()) - 1) return 0;
    // The head spells its whole k-mer, so a mismatch can lie beyond the last path vertex. With 4
    // branch vertices and mergeIndex 5, n is 3: the head is dropped, three vertices are added, and
    // index 5 exists.
    if (mergeIndex >= int64_t(b.branchPath.size()) &&
        !extendHead(b, int32_t(mergeIndex - int64_t(b.branchPath.size()) + 2)))
        return 0;
    addRecoveryEdge(b.referencePath[size_t(mergeIndex + 1)], b.branchPath[size_t(mergeIndex)]);
    return 1;
}

// Replaces the head with a chain reaching n - 1 bases further up. The text is the first n bases of
// the reference k-mer followed by the head's k-mer; the k-mers at offsets n down to 1 become
// vertices, the first repeating the head's own k-mer.
bool DanglingEndMerger::extendHead(DanglingBranch& b, int32_t n) {
    SeqKmerGraph& g = *graph;
    const size_t r = b.branchPath.size() + size_t(n) - 1;
    // Tested before anything changes, so false leaves branch and graph as they were.
    if (r >= b.referencePath.size()) return false;
    const Vertex head = b.branchPath.back();
    b.branchPath.pop_back();
    const Kmer& refKmer = *g.data(b.referencePath[r]).kmer;
    const Kmer& headKmer = *g.data(head).kmer;
    auto text = std::make_unique<std::string>(refKmer.bases, size_t(n));
    text->append(headKmer.bases, headKmer.length);
    const char* bases = text->data();
    // The k-mers are inserted by pointer into this text, so the store takes it over. Moving the
    // unique_ptr does not move the string, and `bases` stays valid.
    store->own(std::move(text));

    const Edge out = firstOutEdge(g, head);
    // Weight and successor are read before the edge goes, since its descriptor is dead afterwards.
    // The old head vertex stays in the graph without this edge.
    const int32_t multiplicity = g.data(out).multiplicity;
    Vertex prev = boost::target(out, g);
    boost::remove_edge(out, g);
    const size_t k = size_t(g.kmerSize);
    for (int32_t i = n; i >= 1; --i) {
        const char* at = bases + i;
        const uint64_t id = store->insertOrFind(at, k, kmerHash(at, k));
        MultiSampleKmerVertex d;
        d.kmer = store->record(id).kmer;
        d.kmerId = int32_t(id);
        const Vertex v = g.addVertex(d);
        // Each link takes the weight of the removed edge in place of the 1 that a recovery edge
        // starts with.
        g.data(addRecoveryEdge(v, prev)).multiplicity = multiplicity;
        b.branchPath.push_back(v);
        prev = v;
    }
    return true;
}

}  // namespace GRAPH
