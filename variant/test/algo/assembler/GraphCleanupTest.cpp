/*
 * Each test builds a small graph by hand, runs one operation on it and compares what is left:
 * vertex texts in list order, or vertex and edge counts. The cleanups change the graph in place,
 * so the same graph is read again after the call. The order of the v() calls matters, because
 * vertexTexts follows the vertex list. Later tests turn a k-mer graph into a sequence graph and
 * search sequence graphs for their best paths, checking bases, log10 scores, order and trace text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "GraphTestKit.h"
#include "algo/assembler/graph/BestPaths.h"
#include "algo/assembler/graph/GraphCleanup.h"

namespace {

using graphkit::KmerGraph;
using graphkit::SeqGraph;

// The vertex sequences in vertex-list order, joined by ",".
std::string vertexTexts(const GRAPH::SeqStringGraph& g) {
    std::string out;
    for (auto [it, end] = boost::vertices(g); it != end; ++it) out += (out.empty() ? "" : ",") + g.data(*it).sequence;
    return out;
}

TEST(GraphCleanup, OrphansGoButALoneReferenceSourceStays) {
    SeqGraph lone;
    lone.v("ACG");
    GRAPH::removeSingletonOrphanVertices(lone.g);
    EXPECT_EQ(vertexTexts(lone.g), "ACG");

    SeqGraph s;
    s.v("TTT");
    // Declarators run left to right, so the vertex list is TTT, ACG, T, GGG; with both edgeless
    // vertices gone, "ACG,T" remains in that order.
    auto a = s.v("ACG"), b = s.v("T");
    s.v("GGG");
    s.e(a, b, 1, true);
    GRAPH::removeSingletonOrphanVertices(s.g);
    EXPECT_EQ(vertexTexts(s.g), "ACG,T");

    KmerGraph k;
    auto r = k.v("AAA");
    k.v("CCC");
    k.g.refSource = r;  // a recorded source survives as an orphan
    GRAPH::removeSingletonOrphanVertices(k.g);
    EXPECT_EQ(boost::num_vertices(k.g), 1u);
}

TEST(GraphCleanup, KeepRefConnectedVertices) {
    SeqGraph s;
    auto a = s.v("ACG"), b = s.v("T"), c = s.v("A"), into = s.v("C"), x = s.v("GG"), y = s.v("CC");
    s.e(a, b, 1, true);
    s.e(b, c, 1, true);
    s.e(into, b, 1);  // joins the reference only by pointing into it
    // This pair has an edge, so it is no orphan, but no link in either direction ties it to the
    // reference.
    s.e(x, y, 1);
    GRAPH::keepRefConnectedVertices(s.g);
    EXPECT_EQ(vertexTexts(s.g), "ACG,T,A,C");

    SeqGraph noRef;
    // The two v() calls are arguments and may run in either order, which is harmless here because
    // only the count is checked.
    noRef.e(noRef.v("A"), noRef.v("C"), 1);
    GRAPH::keepRefConnectedVertices(noRef.g);
    EXPECT_EQ(boost::num_vertices(noRef.g), 0u);
}

TEST(GraphCleanup, RemovePathsNotConnectedToRef) {
    SeqGraph s;
    auto a = s.v("ACG"), b = s.v("T"), c = s.v("A"), tail = s.v("GG"), head = s.v("CC"), alt = s.v("C");
    s.e(a, b, 1, true);
    s.e(b, c, 1, true);
    s.e(b, tail, 1);  // leaves and never returns
    s.e(head, b, 1);  // joins but cannot be reached from the source
    s.e(a, alt, 1);   // a bubble stays
    s.e(alt, c, 1);
    GRAPH::removePathsNotConnectedToRef(s.g);
    EXPECT_EQ(vertexTexts(s.g), "ACG,T,A,C");
    // Of six edges, those of tail and head go; the two reference edges and the two of the bubble
    // remain.
    EXPECT_EQ(boost::num_edges(s.g), 4u);
}

TEST(GraphCleanup, TrimNonRefEnds) {
    SeqGraph s;
    auto a = s.v("ACG"), b = s.v("T"), c = s.v("A"), h1 = s.v("GG"), h2 = s.v("CC"), t1 = s.v("TT");
    s.e(a, b, 1, true);
    s.e(b, c, 1, true);
    s.e(h1, h2, 1);  // a two-vertex read branch into the source
    s.e(h2, a, 1);
    s.e(c, t1, 1);  // past the sink
    // This edge makes t1 both a successor of the sink and a predecessor of the source, so it
    // qualifies for removal from either end.
    s.e(t1, a, 1);  // and back to the source: taken once
    GRAPH::trimNonRefEnds(s.g);
    EXPECT_EQ(vertexTexts(s.g), "ACG,T,A");
    EXPECT_EQ(boost::num_edges(s.g), 2u);
}

TEST(GraphCleanup, PruneLowWeightChains) {
    struct Case {
        int32_t multiplicity;
        bool isRef;
        size_t edgesLeft;
    };
    // The limit is 2 and the side chain is a->x->y, with a first edge of weight 1. A second edge
    // of weight 1 leaves the whole chain below the limit, so both edges and the vertices x and y
    // go. One edge of weight 2, or one reference edge, saves the whole chain, including its weak
    // first edge.
    for (const Case& c : {Case{1, false, 2}, Case{2, false, 4}, Case{1, true, 4}}) {
        KmerGraph k;
        auto s = k.v("AAC"), a = k.v("ACG"), b = k.v("CGT"), x = k.v("CGA"), y = k.v("GAT");
        k.e(s, a, 5, true);
        k.e(a, b, 5, true);
        k.e(a, x, 1);
        k.e(x, y, c.multiplicity, c.isRef);
        GRAPH::pruneLowWeightChains(k.g, 2);
        EXPECT_EQ(boost::num_edges(k.g), c.edgesLeft);
        EXPECT_EQ(boost::num_vertices(k.g), c.edgesLeft == 2 ? 3u : 5u);
    }
}

TEST(GraphCleanup, AdaptivePruningDropsTheWeakBranchAndItsVertex) {
    KmerGraph k;
    auto s = k.v("AAC"), a = k.v("ACG"), b = k.v("CGT"), x = k.v("CGA"), t = k.v("GTT");
    k.e(s, a, 30, true);
    k.e(a, b, 30, true);
    k.e(b, t, 30, true);
    k.e(a, x, 1);
    k.e(x, t, 1);
    GRAPH::pruneAdaptiveChains(k.g, 100, 0.001, 1.0, 4.0);
    EXPECT_EQ(boost::num_edges(k.g), 3u);
    // Only x goes, since t still hangs on the reference edge from b.
    EXPECT_EQ(boost::num_vertices(k.g), 4u);
}

TEST(GraphCleanup, ToSequenceGraphKeepsOneBasePerVertex) {
    KmerGraph k;
    auto a = k.v("ACG"), b = k.v("CGT"), c = k.v("GTA");
    k.e(a, b, 1, true);
    // A repeated edge merges with the first one: 1 + 2 gives the multiplicity 3 expected below.
    k.e(a, b, 2, true);
    k.e(b, c, 4);
    k.g.data(b).mark = '+';
    std::unique_ptr<GRAPH::SeqStringGraph> seq(GRAPH::toSequenceGraph(k.g, k.counter));
    // The first vertex keeps its whole k-mer and the later ones only their last base, so ACG, CGT,
    // GTA become ACG, T, A.
    EXPECT_EQ(vertexTexts(*seq), "ACG,T,A");
    std::vector<int32_t> ids, mult;
    std::string marks;
    for (auto [it, end] = boost::vertices(*seq); it != end; ++it) {
        ids.push_back(seq->data(*it).id);
        // An unset mark is a zero character, shown as '.' to keep the text readable.
        marks += seq->data(*it).mark ? seq->data(*it).mark : '.';
    }
    for (auto [it, end] = boost::edges(*seq); it != end; ++it) mult.push_back((*seq)[*it].data.multiplicity);
    // The k-mer graph's counter is passed on, so the new ids continue after the three k-mer
    // vertices.
    EXPECT_EQ(ids, (std::vector<int32_t>{3, 4, 5}));
    EXPECT_EQ(marks, ".+.");
    EXPECT_EQ(mult, (std::vector<int32_t>{3, 4}));
    EXPECT_EQ(seq->refSource, GRAPH::SeqStringGraph::null_vertex());
    // The edge b->c is not a reference edge, so the reference ends at T and the final A is left
    // out.
    EXPECT_EQ(GRAPH::referenceBases(*seq, seq->get_ref_source(), seq->get_ref_sink(), true, true), "ACGT");
    graphkit::expectDotParses(GRAPH::dotText(*seq, 2, true));
}

// Sequence graph s -> (a | b | dead) -> t.
struct PathCase {
    const char* name;
    int32_t mA, mB;
    int maxPaths;
    std::vector<std::pair<std::string, double>> paths;
};

class BestPaths : public testing::TestWithParam<PathCase> {};

TEST_P(BestPaths, ScoresAndOrder) {
    const PathCase& c = GetParam();
    SeqGraph s;
    // Starting away from 0 makes the closing id check meaningful: the search has to leave ids 0 to
    // 4 in list order.
    s.counter = 10;
    auto src = s.v("ACG"), a = s.v("T"), b = s.v("C"), dead = s.v("G"), sink = s.v("AA");
    s.e(src, a, c.mA, true);
    s.e(a, sink, c.mA, true);
    s.e(src, b, c.mB);
    s.e(b, sink, c.mB);
    // If this weight counted, the first path of three_to_one would score 3/54 and not 3/4.
    s.e(src, dead, 50);  // a dead end: no path, no weight
    // The three stale entries show that the search replaces the contents of the vector.
    std::vector<PathHaplotype> out(3);
    findKBestPaths(s.g, c.maxPaths, out, false);
    ASSERT_EQ(out.size(), c.paths.size());
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].bases, c.paths[i].first);
        EXPECT_NEAR(out[i].score, c.paths[i].second, 1e-12);
        EXPECT_EQ(out[i].isRef, out[i].bases == "ACGTAA");
        EXPECT_TRUE(out[i].startsAtRefSource && out[i].endsAtRefSink);
    }
    int32_t id = 0;
    for (auto [it, end] = boost::vertices(s.g); it != end; ++it) EXPECT_EQ(s.g.data(*it).id, id++);
}

// A path's score is the log10 of its share at the branch; an only way onward adds nothing. Weights
// 3 and 1 give 3/4 and 1/4. A weight of 0 counts as 0.5, so 1 and 0 give 1/1.5 and 0.5/1.5. The
// path limit keeps the best first, even over the reference path, and a limit of 0 gives an empty
// result.
INSTANTIATE_TEST_SUITE_P(
    Cases, BestPaths,
    testing::Values(PathCase{"three_to_one", 3, 1, 128, {{"ACGTAA", std::log10(0.75)}, {"ACGCAA", std::log10(0.25)}}},
                    PathCase{"zero_weighs_half", 1, 0, 128, {{"ACGTAA", std::log10(1 / 1.5)}, {"ACGCAA", std::log10(0.5 / 1.5)}}},
                    PathCase{"one_path", 1, 3, 1, {{"ACGCAA", std::log10(0.75)}}},
                    PathCase{"no_path", 1, 3, 0, {}}),
    [](const testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

TEST(BestPathsSearch, SingleVertexAndTiesAndTrace) {
    SeqGraph one;
    one.v("ACGT");
    std::vector<PathHaplotype> out;
    findKBestPaths(one.g, 128, out, false);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].bases, "ACGT");
    EXPECT_EQ(out[0].score, 0);
    EXPECT_TRUE(out[0].isRef);

    // Equal weights: the heap's swap order decides; the first out-edge's path leaves first.
    SeqGraph s;
    auto src = s.v("A"), x = s.v("C"), y = s.v("G"), sink = s.v("T");
    s.e(src, x, 2, true);
    s.e(x, sink, 2, true);
    s.e(src, y, 2);
    s.e(y, sink, 2);
    testing::internal::CaptureStderr();
    findKBestPaths(s.g, 128, out, true);
    const std::string trace = testing::internal::GetCapturedStderr();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].bases, "ACT");
    EXPECT_EQ(out[1].bases, "AGT");
    // Paths grow backwards from the sink, so both middle vertices print before the source. Scores
    // print in units of 1e-8: log10(0.5) is about -0.30103, hence -30103000.
    EXPECT_EQ(trace,
              "id v1\n0 bases=CT,RSE,score=0*.00000001\n"
              "id v2\n0 bases=GT,SE,score=0*.00000001\n"
              "id v0\n0 bases=ACT,RSE,score=-30103000*.00000001\n1 bases=AGT,SE,score=-30103000*.00000001\n");
}

}  // namespace
