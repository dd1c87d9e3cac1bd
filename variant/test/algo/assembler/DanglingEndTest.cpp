#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GraphTestKit.h"
#include "algo/assembler/graph/KmerStore.h"
#include "algo/assembler/graph/SeqKmerGraphUtil.h"

namespace {

using graphkit::KmerGraph;
using V = GRAPH::SeqKmerGraph::Vertex;

// A k-mer graph of k 3 with the reference threaded as a chain of reference
// edges; branches are added by hand.
struct RecoveryGraph : KmerGraph {
    explicit RecoveryGraph(const std::string& reference) {
        for (size_t i = 0; i + 3 <= reference.size(); ++i) ref.push_back(v(reference.substr(i, 3)));
        for (size_t i = 1; i < ref.size(); ++i) e(ref[i - 1], ref[i], 2, true);
    }
    // Vertices for the k-mers, chained from `from` (when given) with the multiplicities.
    std::vector<V> chain(const std::vector<std::string>& kmers, V from, int32_t multiplicity = 2) {
        std::vector<V> out;
        for (const std::string& k : kmers) {
            out.push_back(v(k));
            if (from != GRAPH::SeqKmerGraph::null_vertex()) e(from, out.back(), multiplicity);
            from = out.back();
        }
        return out;
    }
    bool hasEdge(V a, V b) const { return boost::edge(a, b, g).second; }
    std::string bases(V x) const { return std::string(g.data(x).kmer->bases, g.data(x).kmer->length); }

    std::vector<V> ref;
    KmerStore store;
    GRAPH::DanglingEndMerger merger{-1, &store, &g};
};

// Reference AACGTACC: a tail leaves at ACG with a mismatch in its second
// base; the alignment is 4M, the common suffix 2, so the edge runs from the
// mismatching vertex to GTA.
TEST(DanglingTail, MismatchThenMatchingSuffixJoinsTheReference) {
    RecoveryGraph t("AACGTACC");
    const auto tail = t.chain({"CGC", "GCA", "CAC"}, t.ref[1]);
    t.merger.recoverDanglingTails(2, 2);
    EXPECT_TRUE(t.hasEdge(tail[0], t.ref[3]));
    EXPECT_EQ(boost::num_edges(t.g), 5u + 3u + 1u);
}

TEST(DanglingTail, TailsThatAreNotJoined) {
    {  // the bases equal the reference: the reference index is 0
        RecoveryGraph t("AACGTACC");
        t.chain({"CGT", "GTA", "TAC"}, t.ref[1]);
        t.merger.recoverDanglingTails(2, 2);
        EXPECT_EQ(boost::num_edges(t.g), 5u + 3u);
    }
    {  // a low-weight edge cuts the branch below the length limit
        RecoveryGraph t("AACGTACC");
        const auto tail = t.chain({"CGC", "GCA"}, t.ref[1]);
        t.e(tail[1], t.v("CAC"), 1);
        t.merger.recoverDanglingTails(2, 3);
        EXPECT_EQ(boost::num_edges(t.g), 5u + 3u);
        t.merger.recoverDanglingTails(1, 3);  // the same branch at a lower prune factor
        EXPECT_TRUE(t.hasEdge(tail[0], t.ref[3]));
    }
    {  // a branch point at the reference source is never used
        RecoveryGraph t("ACGTACC");
        t.chain({"CGC", "GCA", "CAC"}, t.ref[0]);
        t.merger.recoverDanglingTails(2, 2);
        EXPECT_EQ(boost::num_edges(t.g), 4u + 3u);
    }
}

// The merge step on a hand-made candidate against the reference path GTACC.
TEST(DanglingTail, MergeStep) {
    struct Case {
        const char* name;
        std::vector<CigarOp> cigar;
        const char* branchBases;
        int32_t result;
        int32_t branchIndex, refIndex;  // of the edge added
    };
    const std::vector<Case> cases = {
        {"mismatch_then_suffix", {makeCigarOp(4, CIGAR_MATCH)}, "GCAC", 1, 1, 2},
        // a leading deletion plus the suffix covering the rest moves one further down
        {"leading_deletion", {makeCigarOp(1, CIGAR_DEL), makeCigarOp(3, CIGAR_MATCH)}, "TAC", 1, 0, 2},
        {"no_common_suffix", {makeCigarOp(4, CIGAR_MATCH)}, "GCAG", 0, 0, 0},
        {"all_insertion", {makeCigarOp(2, CIGAR_INS), makeCigarOp(1, CIGAR_MATCH)}, "AAG", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecoveryGraph t("AACGTACC");
        const auto tail = t.chain({"CGC", "GCA", "CAC"}, t.ref[1]);
        GRAPH::DanglingBranch b;
        b.branchPath = {t.ref[1], tail[0], tail[1], tail[2]};
        b.referencePath = {t.ref[1], t.ref[2], t.ref[3], t.ref[4], t.ref[5]};
        b.referenceBases = GRAPH::pathBases(t.g, b.referencePath, false);
        ASSERT_EQ(b.referenceBases, "GTACC");
        b.branchBases = c.branchBases;
        b.cigar = c.cigar;
        const size_t edges = boost::num_edges(t.g);
        EXPECT_EQ(t.merger.mergeDanglingTail(b), c.result);
        EXPECT_EQ(boost::num_edges(t.g), edges + size_t(c.result));
        if (c.result) {
            EXPECT_TRUE(t.hasEdge(b.branchPath[size_t(c.branchIndex)], b.referencePath[size_t(c.refIndex)]));
        }
    }
}

TEST(DanglingTail, AnExistingEdgeStaysAsItIs) {
    RecoveryGraph t("AACGTACC");
    const auto tail = t.chain({"CGC", "GCA", "CAC"}, t.ref[1]);
    t.e(tail[0], t.ref[3], 5);
    GRAPH::DanglingBranch b;
    b.branchPath = {t.ref[1], tail[0], tail[1], tail[2]};
    b.referencePath = {t.ref[1], t.ref[2], t.ref[3], t.ref[4], t.ref[5]};
    b.referenceBases = "GTACC";
    b.branchBases = "GCAC";
    b.cigar = {makeCigarOp(4, CIGAR_MATCH)};
    const size_t edges = boost::num_edges(t.g);
    EXPECT_EQ(t.merger.mergeDanglingTail(b), 1);
    EXPECT_EQ(boost::num_edges(t.g), edges);
    EXPECT_EQ(t.g.data(boost::edge(tail[0], t.ref[3], t.g).first).multiplicity, 5);
}

// Reference TTGACCATGGCA.
TEST(DanglingHead, MismatchNearTheMergeVertexIsJoinedAbove) {
    RecoveryGraph t("TTGACCATGGCA");
    const V cat = t.ref[5];
    const auto head = t.chain({"GAG", "AGC", "GCA"}, GRAPH::SeqKmerGraph::null_vertex());
    t.e(head.back(), cat, 2);
    t.merger.recoverDanglingHeads(2, 2);
    EXPECT_TRUE(t.hasEdge(t.ref[1], head[0]));  // TGA -> GAG
    EXPECT_EQ(boost::num_vertices(t.g), 10u + 3u);
}

TEST(DanglingHead, ShortHeadIsExtendedFromTheReference) {
    RecoveryGraph t("TTGACCATGGCA");
    const auto head = t.chain({"GTC", "TCC"}, GRAPH::SeqKmerGraph::null_vertex(), 3);
    t.e(head.back(), t.ref[4], 3);  // into CCA
    t.merger.recoverDanglingHeads(2, 2);
    ASSERT_EQ(boost::num_vertices(t.g), 10u + 2u + 2u);
    // The old head is left without edges; two new vertices chain above TCC.
    EXPECT_EQ(boost::in_degree(head[0], t.g) + boost::out_degree(head[0], t.g), 0u);
    V top = t.ref[0];
    ASSERT_EQ(boost::out_degree(t.ref[0], t.g), 2u);
    for (auto [it, end] = boost::out_edges(t.ref[0], t.g); it != end; ++it)
        if (!t.g.data(*it).isRef) top = boost::target(*it, t.g);
    EXPECT_EQ(t.bases(top), "TGT");
    const auto next = *boost::out_edges(top, t.g).first;
    const V second = boost::target(next, t.g);
    EXPECT_EQ(t.bases(second), "GTC");
    EXPECT_EQ(t.g.data(next).multiplicity, 3);
    EXPECT_TRUE(t.hasEdge(second, head[1]));
    EXPECT_EQ(t.g.data(boost::edge(second, head[1], t.g).first).multiplicity, 3);
    EXPECT_EQ(t.g.data(second).id, 12);
    EXPECT_EQ(t.g.data(top).id, 13);
    EXPECT_FALSE(t.g.data(top).onRefPath);
}

TEST(DanglingHead, HeadsThatAreNotJoined) {
    {  // the prefix equals the reference: merge index -1
        RecoveryGraph t("TTGACCATGGCA");
        const auto head = t.chain({"GAC", "ACC"}, GRAPH::SeqKmerGraph::null_vertex());
        t.e(head.back(), t.ref[4], 2);
        t.merger.recoverDanglingHeads(2, 1);
        EXPECT_EQ(boost::num_edges(t.g), 9u + 2u);
    }
    {  // two mismatches in a first match of 5 (allowance max(1, 5 / 3))
        RecoveryGraph t("TTGACCATGGCA");
        const auto head = t.chain({"GTG", "TGC"}, GRAPH::SeqKmerGraph::null_vertex());
        t.e(head.back(), t.ref[4], 2);
        t.merger.recoverDanglingHeads(2, 1);
        EXPECT_EQ(boost::num_edges(t.g), 9u + 2u);
        // An explicit allowance of 2 takes it: the head is extended by two
        // vertices (one edge goes, two come) and joined by one more.
        t.merger.maxMismatches = 2;
        t.merger.recoverDanglingHeads(2, 1);
        EXPECT_EQ(boost::num_edges(t.g), 9u + 2u + 2u);
    }
    {  // a branch path no longer than the minimum length
        RecoveryGraph t("TTGACCATGGCA");
        const auto head = t.chain({"GAG", "AGC", "GCA"}, GRAPH::SeqKmerGraph::null_vertex());
        t.e(head.back(), t.ref[5], 2);
        t.merger.recoverDanglingHeads(2, 4);
        EXPECT_EQ(boost::num_edges(t.g), 9u + 3u);
    }
}

}  // namespace
