// The two transformations that make k-mer path graphs: the compression of a
// pruned k-mer graph at the smallest k, and the extension of a path graph
// from k to k + 1 from its paths and occurrence lists alone.

#include "algo/assembler/multik/KmerPathGraph.h"

#include <array>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "algo/assembler/graph/KmerStore.h"
#include "algo/assembler/graph/ReadSequence.h"
#include "algo/assembler/haplotype/Haplotype.h"
#include "base/Check.h"

namespace GRAPH {

namespace {

using KV = SeqKmerGraph::Vertex;

// A vertex that is not a junction has exactly one way in and one way out, so a walk can pass
// through it without a choice. The reference ends count as junctions at any degree because the
// path graph needs a node for each. A cycle made only of non-junctions gets no node and no path.
bool isJunction(const SeqKmerGraph& g, KV v) {
    const int32_t id = g.data(v).kmerId;
    return boost::out_degree(v, g) != 1 || boost::in_degree(v, g) != 1 || id == g.refSourceKmerId ||
           id == g.refSinkKmerId;
}

// The result indexes inByBase_ and outByBase_, which have five slots, so codes must stay within 0
// to 4.
int32_t code(char c) {
    return baseToCode[static_cast<unsigned char>(c)];
}

}  // namespace

void convertKmerGraphToKmerPathGraph(const SeqKmerGraph& g, const ReadSequenceKmerGraphBuilder& builder,
                                     int32_t kmerCount, KmerPathGraph& out, bool debug) {
    // Maps a k-mer id to its node index; -1 marks k-mers that end up inside a path or outside the
    // graph.
    std::vector<int32_t> kmerToNode(size_t(kmerCount), -1);
    std::vector<KV> junctions;
    for (auto [it, end] = boost::vertices(g); it != end; ++it) {
        if (!isJunction(g, *it)) continue;
        kmerToNode[size_t(g.data(*it).kmerId)] = int32_t(junctions.size());
        junctions.push_back(*it);
    }
    const int32_t n = int32_t(junctions.size());
    VARIANT_CHECK(n > 0, "non_path_vertex_num > 0");

    out.reset(g.kmerSize);
    // Entries 0 to n - 1 receive the reference occurrences and entries n to 2n - 1 the read
    // occurrences of the same junctions.
    std::vector<KmerEvidence> collected(size_t(2 * n));
    builder.collectKmerEvidence(kmerToNode, collected, n);
    std::vector<int32_t> slot(size_t(2 * n));
    for (int32_t i = 0; i < 2 * n; ++i) {
        slot[size_t(i)] = out.takeEvidence(g.kmerSize);
        std::swap(out.evidence[size_t(slot[size_t(i)])].occurrences, collected[size_t(i)].occurrences);
    }
    // The graph was just reset, so node i is junction i. kmerToNode and the addPath calls below
    // rely on these equal indices.
    for (int32_t i = 0; i < n; ++i) {
        const bool ref = g.data(junctions[size_t(i)]).onRefPath;
        const int32_t node = out.addKmer(ref, false, false);
        out.kmers[size_t(node)].refEvidence = ref ? slot[size_t(i)] : -1;
        out.kmers[size_t(node)].readEvidence = slot[size_t(n + i)];
    }
    out.ref_source = g.refSourceKmerId >= 0 ? kmerToNode[size_t(g.refSourceKmerId)] : -1;
    out.ref_sink = g.refSinkKmerId >= 0 ? kmerToNode[size_t(g.refSinkKmerId)] : -1;
    VARIANT_CHECK(out.ref_source >= 0, "kmerPathGraph.ref_source>=0");
    VARIANT_CHECK(out.ref_sink >= 0, "kmerPathGraph.ref_sink>=0");

    for (int32_t i = 0; i < n; ++i) {
        const KV v = junctions[size_t(i)];
        const Kmer& vk = *g.data(v).kmer;
        // Each out-edge of a junction starts one path, and each further vertex adds only its last
        // base. At k = 3, ACG, CGT, GTA gives ACG + T + A = ACGTA.
        for (auto [e, eend] = boost::out_edges(v, g); e != eend; ++e) {
            std::string seq(vk.bases, size_t(vk.length));
            KV w = boost::target(*e, g);
            seq += g.data(w).kmer->bases[g.data(w).kmer->length - 1];
            // The walk must end: returning to a vertex inside the chain would need a second
            // in-edge, which would make that vertex a junction.
            while (!isJunction(g, w)) {
                w = boost::target(*boost::out_edges(w, g).first, g);
                seq += g.data(w).kmer->bases[g.data(w).kmer->length - 1];
            }
            // The first edge's reference flag stands for the whole path, as the reference ends are
            // junctions and the reference cannot begin or end inside a chain.
            out.addPath(i, kmerToNode[size_t(g.data(w).kmerId)], seq, g[*e].data.isRef);
        }
    }
    out.set_refidx_start_end();
    if (debug) {
        std::fputs("Converted ", stderr);
        out.dump(stderr);
    }
}

namespace {

// The extension of one old graph into a new one.
class Extension {
public:
    Extension(KmerPathGraph& old, KmerPathGraph& next, bool forced, bool debug)
        : old_(old), new_(next), K_(old.k), forced_(forced), debug_(debug) {}

    // The order matters. All branch nodes must exist before junctions are linked, reference
    // coordinates need the lists that linking hands out, and merging comes last because it spares
    // the reference ends and may rewrite the sequences nodeSeq_ points into.
    void run() {
        new_.reset(K_ + 1);
        splitPaths();
        if (debug_) {
            std::fputs("After kmerpth add path:\n", stderr);
            new_.dump(stderr);
        }
        for (size_t v = 0; v < old_.kmers.size(); ++v)
            if (!old_.kmers[v].notValid) linkJunction(int32_t(v));
        new_.set_refidx_start_end();
        if (debug_) {
            std::fputs("After kmerpath add connect path:\n", stderr);
            new_.dump(stderr);
        }
        new_.mergeLinearKmers();
    }

    // The K + 1 bases of a node made here.
    const char* nodeBases(int32_t node) const { return nodeSeq_[size_t(node)]; }

private:
    // Keeps nodeSeq_ parallel to the new graph's nodes, so every node of this extension must be
    // created here.
    int32_t addNode(bool isRef, bool atStart, bool atEnd, const char* bases) {
        nodeSeq_.push_back(bases);
        return new_.addKmer(isRef, atStart, atEnd);
    }

    // Every old path becomes its first and last (K + 1)-mer, joined by the
    // path itself when it is longer than K + 1.
    void splitPaths() {
        pathToNodes_.assign(old_.paths.size(), {-1, -1});
        for (size_t i = 0; i < old_.paths.size(); ++i) {
            KmerPathGraph::Path& p = old_.paths[i];
            if (p.removed) continue;
            const bool atStart = old_.kmers[size_t(p.start_kmer_id)].atRefStart;
            const bool atEnd = old_.kmers[size_t(p.end_kmer_id)].atRefEnd;
            const size_t L = p.seq.size();
            int32_t first, last;
            // With K = 3, ACGT is a single 4-mer and becomes one node without a path. Its bases
            // stay in the old path, so the old graph must outlive any use of nodeBases. ACGTTA
            // instead gives the nodes ACGT and GTTA, joined by the unchanged sequence.
            if (L == size_t(K_) + 1) {
                first = last = addNode(p.isRef, atStart, atEnd, p.seq.data());
            } else {
                // The base pointers are filled in after addPath, which moves the sequence out of
                // the old path. They stay valid while more paths are added because the deque does
                // not relocate its elements.
                first = addNode(p.isRef, atStart, false, nullptr);
                last = addNode(p.isRef, false, atEnd, nullptr);
                new_.addPath(first, last, p.seq, p.isRef);
                const std::string& s = new_.paths.back().seq;
                nodeSeq_[size_t(first)] = s.data();
                nodeSeq_[size_t(last)] = s.data() + (L - size_t(K_) - 1);
            }
            pathToNodes_[i] = {first, last};
            // The reference ends move to the outer (K + 1)-mers of the reference paths.
            // splitOccurrences sets them again when it meets the occurrence at the very start or
            // stop of the reference.
            if (p.isRef && p.start_kmer_id == old_.ref_source) new_.ref_source = first;
            if (p.isRef && p.end_kmer_id == old_.ref_sink) new_.ref_sink = last;
        }
    }

    // Splits the occurrences of junction v by the base before and after its
    // k-mer into fresh lists of the branch nodes, marking the spanned pairs.
    void splitOccurrences(int32_t list, bool reference, const std::vector<int32_t>& inNode,
                          const std::vector<int32_t>& outNode, std::vector<uint8_t>& link) {
        const size_t nIn = inNode.size(), nOut = outNode.size();
        std::vector<int32_t> inRec(nIn), outRec(nOut);
        for (int32_t& r : inRec) r = new_.takeEvidence(K_ + 1);
        for (int32_t& r : outRec) r = new_.takeEvidence(K_ + 1);
        const std::vector<KmerOccurrence>& occ = old_.evidence[size_t(list)].occurrences;
        const uint8_t bit = reference ? 2 : 1;
        for (const KmerOccurrence& o : occ) {
            const ReadSequence& R = *o.first;
            const int32_t at = o.second;
            // Uses an occurrence only if the whole k-mer lies in the half-open range from start to
            // stop of its sequence.
            if (!(R.start <= at && at + K_ <= R.stop)) continue;
            int32_t in = -1, out = -1;
            // A branch stays -1 when the sequence ends here or when no path carries that base, for
            // example after pruning. The occurrence then counts for the other side alone.
            if (at > R.start) in = inByBase_[size_t(code(R.bases[at - 1]))];
            // The in-branch (K + 1)-mer starts one base earlier, the out-branch one at the same
            // position. With K = 3 and the read ACGTA, junction CGT at 1 yields ACGT at 0 and CGTA
            // at 1, and that pair is marked as spanned.
            if (in >= 0) new_.evidence[size_t(inRec[size_t(in)])].occurrences.emplace_back(o.first, at - 1);
            if (at + K_ < R.stop) out = outByBase_[size_t(code(R.bases[at + K_]))];
            if (out >= 0) new_.evidence[size_t(outRec[size_t(out)])].occurrences.emplace_back(o.first, at);
            if (in >= 0 && out >= 0) link[size_t(in) * nOut + size_t(out)] |= bit;
            if (!reference) continue;
            // The first reference k-mer has no base before it, so its out-branch alone gives the
            // new first (K + 1)-mer. A missing branch means the reference path is broken and stops
            // the program; the stop end below mirrors this.
            if (at == R.start) {
                VARIANT_CHECK(out >= 0, "out_idx >= 0");
                new_.ref_source = outNode[size_t(out)];
            }
            if (at + K_ == R.stop) {
                VARIANT_CHECK(in >= 0, "in_idx >= 0");
                new_.ref_sink = inNode[size_t(in)];
            }
        }
        // Branches without occurrences keep the list they had. The node of a path of K + 1 bases
        // is an out-branch of one junction and an in-branch of another, so it can be assigned
        // twice, and the later list replaces the earlier.
        for (size_t i = 0; i < nIn; ++i) {
            if (new_.evidence[size_t(inRec[i])].occurrences.empty()) continue;
            int32_t& target =
                reference ? new_.kmers[size_t(inNode[i])].refEvidence : new_.kmers[size_t(inNode[i])].readEvidence;
            target = inRec[i];
        }
        for (size_t j = 0; j < nOut; ++j) {
            if (new_.evidence[size_t(outRec[j])].occurrences.empty()) continue;
            int32_t& target =
                reference ? new_.kmers[size_t(outNode[j])].refEvidence : new_.kmers[size_t(outNode[j])].readEvidence;
            target = outRec[j];
        }
    }

    // Around junction CGT (K = 3) an in-branch such as ACGT is identified by its first base and an
    // out-branch such as CGTC by its last, which is how an occurrence finds its branches from two
    // neighbouring bases.
    void linkJunction(int32_t v) {
        const KmerPathGraph::Kmer& node = old_.kmers[size_t(v)];
        const size_t nIn = node.inPaths.size(), nOut = node.outPaths.size();
        std::vector<int32_t> inNode(nIn), outNode(nOut);
        inByBase_.fill(-1);
        outByBase_.fill(-1);
        for (size_t i = 0; i < nIn; ++i) {
            inNode[i] = pathToNodes_[size_t(node.inPaths[i])].second;
            inByBase_[size_t(code(nodeSeq_[size_t(inNode[i])][0]))] = int32_t(i);
        }
        for (size_t j = 0; j < nOut; ++j) {
            outNode[j] = pathToNodes_[size_t(node.outPaths[j])].first;
            outByBase_[size_t(code(nodeSeq_[size_t(outNode[j])][K_]))] = int32_t(j);
        }
        // One cell per in/out pair, row by in-branch: bit 1 for read support, 2 for reference
        // support, 4 for a forced link.
        std::vector<uint8_t> link(nIn * nOut, 0);
        if (node.isRef && node.refEvidence != -1) splitOccurrences(node.refEvidence, true, inNode, outNode, link);
        if (node.readEvidence != -1) splitOccurrences(node.readEvidence, false, inNode, outNode, link);
        if (forced_ && v != old_.ref_source && v != old_.ref_sink && (nIn == 1 || nOut == 1))
            for (uint8_t& cell : link) cell |= 4;
        for (size_t i = 0; i < nIn; ++i) {
            for (size_t j = 0; j < nOut; ++j) {
                const uint8_t cell = link[i * nOut + j];
                if (cell == 0) continue;
                // The link spells the in-branch plus the last base of the out-branch: ACGT and
                // CGTC give ACGTC. That is K + 2 bases, just over the new k, as addPath requires.
                std::string seq(nodeSeq_[size_t(inNode[i])], size_t(K_) + 1);
                seq += nodeSeq_[size_t(outNode[j])][K_];
                new_.addPath(inNode[i], outNode[j], seq, (cell & 2) != 0);
                if (debug_)
                    std::fprintf(stderr, "link vertex %d to %d with flag %d\n", int(inNode[i]), int(outNode[j]),
                                 int(cell));
            }
        }
    }

    KmerPathGraph& old_;
    KmerPathGraph& new_;
    const int32_t K_;
    const bool forced_;
    const bool debug_;
    // First and last new node of each old path, equal for a path of K + 1 bases and -1 for removed
    // paths.
    std::vector<std::pair<int32_t, int32_t>> pathToNodes_;
    std::vector<const char*> nodeSeq_;  // K + 1 bases of each new node inside a path sequence
    // Branch index by base code for the junction being linked, -1 for none; refilled for each
    // junction.
    std::array<int32_t, 5> inByBase_{};
    std::array<int32_t, 5> outByBase_{};
};

}  // namespace

void fixupKmerPathGraph(KmerPathGraph& old, KmerPathGraph& next, bool allowForcedLinks, int32_t maxKmerSize,
                        std::vector<PathHaplotype>& danglingOut, bool debug) {
    Extension extension(old, next, allowForcedLinks, debug);
    extension.run();
    const int32_t size = old.k + 1;
    // Short leftovers are discarded: with maxKmerSize 150 they are kept from size 50 on.
    const bool keep = size >= maxKmerSize / 3;
    for (size_t i = 0; i < next.kmers.size(); ++i) {
        KmerPathGraph::Kmer& node = next.kmers[i];
        if (node.notValid || !node.inPaths.empty() || !node.outPaths.empty()) continue;
        // An isolated node is a path of exactly K + 1 bases of the old graph.
        const std::string bases(extension.nodeBases(int32_t(i)), size_t(size));
        if (keep) danglingOut.push_back(PathHaplotype{0, bases, false, false, false});
        if (debug) std::fprintf(stderr, "remove iso kmer : %s\n", bases.c_str());
        node.notValid = true;
    }
    if (debug) {
        std::fputs("After kmerpth merge path:\n", stderr);
        next.dump(stderr);
    }
}

}  // namespace GRAPH
