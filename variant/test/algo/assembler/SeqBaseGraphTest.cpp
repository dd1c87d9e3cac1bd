/*
 * Checks edge counting, reference queries, vertex removal, dot output and graph searches on small
 * hand-built graphs. The edge tests add observations, close the sample with flushSample() and then
 * read the kept totals directly. The graph tests build vertices and edges through KmerGraph or
 * SeqGraph, call an operation and compare its result or the state it leaves. Ids follow creation
 * order, so the order in which a test makes its vertices shows up in the expected texts.
 */
#include "algo/assembler/graph/SeqBaseGraph.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "GraphTestKit.h"
#include "algo/assembler/haplotype/Haplotype.h"

namespace {

using graphkit::KmerGraph;
using graphkit::SeqGraph;

// The kept totals, smallest first (a copy of the edge would start afresh).
std::vector<uint64_t> totals(const GRAPH::MultiSampleEdge& e) {
    return std::vector<uint64_t>(e.sampleTotals.data(), e.sampleTotals.data() + e.sampleTotals.size());
}

struct TotalsCase {
    const char* name;
    uint64_t capacity;
    std::vector<std::vector<int32_t>> samples;  // observations added per sample, after a creation of 3
    int32_t multiplicity;
    // Must not be empty, because the test takes front() as the expected pruning multiplicity.
    std::vector<uint64_t> kept;  // smallest first
};

class EdgeTotals : public testing::TestWithParam<TotalsCase> {};

TEST_P(EdgeTotals, KeepTheLargestSampleTotals) {
    const TotalsCase& c = GetParam();
    GRAPH::MultiSampleEdge edge(false, 3, c.capacity);
    for (const auto& sample : c.samples) {
        // The creation count belongs to the first sample: 3 at creation and an added 2 close as
        // one total of 5.
        for (int32_t n : sample) edge.add(n);
        // An empty sample is flushed too. After the first sample its total is 0, which must not
        // push out a larger one.
        edge.flushSample();
    }
    EXPECT_EQ(edge.multiplicity, c.multiplicity);
    EXPECT_EQ(totals(edge), c.kept);
    EXPECT_EQ(edge.pruningMultiplicity(), int32_t(c.kept.front()));
    EXPECT_EQ(edge.toString(), std::to_string(c.multiplicity) + "/" + std::to_string(c.kept.front()));
}

// In capacity2_three_samples the creation leaves 3, the first flush adds 3 + 2 = 5, the second
// adds 4 and drops the 3, and the last total of 1 is too small to stay. That keeps {4, 5}, while
// the multiplicity counts everything: 3 + 2 + 4 + 1 = 10.
INSTANTIATE_TEST_SUITE_P(
    Cases, EdgeTotals,
    testing::Values(TotalsCase{"capacity1", 1, {{2}}, 5, {5}},
                    TotalsCase{"capacity2_keeps_creation", 2, {{2}}, 5, {3, 5}},
                    TotalsCase{"capacity1_two_samples", 1, {{2}, {1}}, 6, {5}},
                    TotalsCase{"capacity1_unused_sample", 1, {{}, {}}, 3, {3}},
                    TotalsCase{"capacity2_three_samples", 2, {{2}, {4}, {1}}, 10, {4, 5}},
                    // More totals than the edge holds in itself, kept whole or cut back.
                    TotalsCase{"capacity6_five_samples", 6, {{2}, {9}, {1}, {4}, {1}}, 20, {1, 1, 3, 4, 5, 9}},
                    TotalsCase{"capacity4_six_samples", 4, {{2}, {9}, {1}, {4}, {1}, {7}}, 27, {4, 5, 7, 9}},
                    TotalsCase{"capacity5_then_small", 5, {{6}, {6}, {6}, {6}, {}, {}}, 27, {3, 6, 6, 6, 9}}),
    [](const testing::TestParamInfo<TotalsCase>& info) { return std::string(info.param.name); });

TEST(EdgeCopy, StartsAFreshHistory) {
    GRAPH::MultiSampleEdge edge(true, 3, 2);
    edge.add(4);
    edge.flushSample();
    // The source holds the totals 3 and 7 by now. The copy keeps the reference flag and the
    // multiplicity 3 + 4 = 7, but begins with that 7 as its single total.
    const GRAPH::MultiSampleEdge copy(edge);
    EXPECT_TRUE(copy.isRef);
    EXPECT_EQ(copy.multiplicity, 7);
    EXPECT_EQ(copy.sampleMultiplicity, 7);
    EXPECT_EQ(totals(copy), (std::vector<uint64_t>{7}));
}

TEST(SeqBaseGraph, AddOrMergeEdgeMergesIntoTheFirstEdge) {
    KmerGraph k;
    auto a = k.v("ACG"), b = k.v("CGT"), c = k.v("GTA");
    auto first = k.e(a, b, 3, true);
    auto merged = k.e(a, b, 2, true);
    EXPECT_EQ(first, merged);
    EXPECT_EQ(boost::num_edges(k.g), 1u);
    EXPECT_EQ(k.g[first].data.multiplicity, 5);
    // No sample was flushed, so the merged 2 raises the multiplicity to 5 and leaves the kept
    // total at the creation's 3.
    EXPECT_EQ(totals(k.g[first].data), (std::vector<uint64_t>{3}));
    EXPECT_TRUE(k.g.data(a).onRefPath && k.g.data(b).onRefPath);

    auto plain = k.e(b, c, 1);
    k.e(b, c, 1, true);  // a reference template makes the edge a reference edge
    EXPECT_TRUE(k.g[plain].data.isRef);
    // Merging a reference template into an existing edge flags the edge, while its target c stays
    // off the reference path.
    EXPECT_FALSE(k.g.data(c).onRefPath);
    EXPECT_EQ(k.g.data(c).id, 2);
}

TEST(SeqBaseGraph, ReferenceSourceAndSinkQueries) {
    SeqGraph s;
    // A lone vertex without edges counts as both source and sink.
    auto only = s.v("ACG");
    EXPECT_EQ(s.g.get_ref_source(), only);
    EXPECT_EQ(s.g.get_ref_sink(), only);

    auto t = s.v("T"), a = s.v("A"), branch = s.v("C");
    // This non-reference edge enters t before the reference one does, so the source query has to
    // go by the reference flag and not by the first incoming edge.
    s.e(branch, t, 1);
    s.e(only, t, 1, true);
    s.e(t, a, 1, true);
    EXPECT_EQ(s.g.get_ref_source(), only);
    EXPECT_EQ(s.g.get_ref_sink(), a);
    // The two flags include or leave out the end vertices: ACG + T + A with both, just the inner T
    // with neither. A null start gives an empty string.
    EXPECT_EQ(GRAPH::referenceBases(s.g, only, a, true, true), "ACGTA");
    EXPECT_EQ(GRAPH::referenceBases(s.g, only, a, false, false), "T");
    EXPECT_EQ(GRAPH::referenceBases(s.g, GRAPH::SeqStringGraph::null_vertex(), a, false, true), "");

    const std::string same = "ACGTA", other = "ACGTC";
    Haplotype ref(same.c_str(), same.size(), GenomeLoc{0, 5, "chr1"}, true, 0, {});
    Haplotype wrong(other.c_str(), other.size(), GenomeLoc{0, 5, "chr1"}, true, 0, {});
    // An empty string means that the path spells the haplotype; otherwise the text names the graph
    // and both sequences.
    EXPECT_EQ(GRAPH::sanityCheckReferenceGraph(s.g, ref), "");
    EXPECT_EQ(GRAPH::sanityCheckReferenceGraph(s.g, wrong),
              "Mismatch between the reference haplotype and the reference path. for graph "
              "SeqBaseGraph_kmerSize=3_ graph = ACGTA haplotype = ACGTC");
    // Still only, t, a and branch: the queries and checks have added nothing to the graph.
    EXPECT_EQ(boost::num_vertices(s.g), 4u);
}

TEST(SeqBaseGraph, RemoveVertexDropsItsEdgesAndRecordedEnds) {
    KmerGraph k;
    auto a = k.v("AAA"), b = k.v("AAC"), c = k.v("ACC");
    // The self loop, a->b and c->a all touch a, so removing a must leave b->c as the one edge.
    k.e(a, a, 1);
    k.e(a, b, 1, true);
    k.e(b, c, 1, true);
    k.e(c, a, 1);
    k.g.refSource = a;
    k.g.refSink = c;
    // A null vertex is refused with false and changes nothing.
    EXPECT_FALSE(k.g.removeVertex(GRAPH::SeqKmerGraph::null_vertex()));
    EXPECT_EQ(boost::num_vertices(k.g), 3u);
    EXPECT_TRUE(k.g.removeVertex(a));
    EXPECT_EQ(boost::num_vertices(k.g), 2u);
    EXPECT_EQ(boost::num_edges(k.g), 1u);
    // The recorded source is gone: the query searches by the rule.
    EXPECT_EQ(k.g.refSource, GRAPH::SeqKmerGraph::null_vertex());
    // With a gone, b has no incoming edge left and becomes the source.
    EXPECT_EQ(k.g.get_ref_source(), b);
    EXPECT_EQ(k.g.get_ref_sink(), c);
    EXPECT_TRUE(k.g.removeVertex(c));
    EXPECT_EQ(k.g.refSink, GRAPH::SeqKmerGraph::null_vertex());
}

TEST(WriteDot, KmerGraphText) {
    KmerGraph k;
    auto a = k.v("ACG"), b = k.v("CGT"), c = k.v("GTA");
    k.e(a, b, 1, true);
    k.e(b, c, 3);
    // An edge of multiplicity 0 is expected without the dotted style, although 0 is below the
    // prune factor of 2 used here.
    k.e(a, c, 0);
    k.g.data(b).mark = '+';
    // The reference edge takes two lines, its label and a red one, and is dotted because its 1 is
    // below 2. The source vertex is labelled with its whole k-mer, the later ones with their last
    // base, followed by the mark if one is set.
    const std::string text = GRAPH::dotText(k.g, 2, true);
    EXPECT_EQ(text,
              "digraph assemblyGraphs {\n"
              "\tMV_0_ACG -> MV_1_CGT [style=dotted,color=grey,label=\"1/1\"];\n"
              "\tMV_0_ACG -> MV_1_CGT [color=red];\n"
              "\tMV_1_CGT -> MV_2_GTA [label=\"3/3\"];\n"
              "\tMV_0_ACG -> MV_2_GTA [label=\"0/0\"];\n"
              "\tMV_0_ACG [label=\"ACG\",shape=box]\n"
              "\tMV_1_CGT [label=\"T+\",shape=box]\n"
              "\tMV_2_GTA [label=\"A\",shape=box]\n"
              "}\n");
    graphkit::expectDotParses(text);
    std::ostringstream out;
    GRAPH::writeDot(k.g, out, 0, false);  // pruneFactor 0: nothing dotted
    EXPECT_EQ(out.str().find("dotted"), std::string::npos);
    EXPECT_EQ(out.str().find("digraph"), std::string::npos);
    // Without the header flag only the body is written, so it needs a wrapper before it can be
    // parsed.
    graphkit::expectDotParses("digraph g {\n" + out.str() + "}\n");
}

TEST(WriteDot, SequenceGraphText) {
    SeqGraph s;
    auto a = s.v("ACGT"), b = s.v("T");
    s.e(a, b, 4, true);
    s.e(b, a, 1);
    // Both 4 and 1 are below the prune factor 5, so both edges are dotted. Labels here hold one
    // number, and each vertex shows its full sequence.
    const std::string text = GRAPH::dotText(s.g, 5, true);
    EXPECT_EQ(text,
              "digraph assemblyGraphs {\n"
              "\tSV_0_ACGT -> SV_1_T [style=dotted,color=grey,label=\"4\"];\n"
              "\tSV_0_ACGT -> SV_1_T [color=red];\n"
              "\tSV_1_T -> SV_0_ACGT [style=dotted,color=grey,label=\"1\"];\n"
              "\tSV_0_ACGT [label=\"ACGT\",shape=box]\n"
              "\tSV_1_T [label=\"T\",shape=box]\n"
              "}\n");
    graphkit::expectDotParses(text);
}

// The dot texts above, read by Graphviz itself.
TEST(WriteDot, GraphvizReadsTheTexts) {
    // FAIL() also returns from the test, so a missing tool counts as a failure and not as a skip.
    if (!testkit::haveTool("dot")) FAIL() << "dot is not installed";
    KmerGraph k;
    auto a = k.v("ACG"), b = k.v("CGT");
    k.e(a, b, 1, true);
    k.e(b, b, 3);
    k.g.data(b).mark = '+';
    graphkit::expectDotParses(GRAPH::dotText(k.g, 2, true));
    SeqGraph s;
    // The two vertices may be created in either order, as C++ leaves the evaluation order of
    // arguments open. Only parsing is checked here, so the ids may swap.
    s.e(s.v("ACGT"), s.v("T"), 4, true);
    graphkit::expectDotParses(GRAPH::dotText(s.g, 5, true));
}

struct CycleCase {
    const char* name;
    std::vector<std::pair<int, int>> edges;  // over vertices 0..3
    bool cyclic;
};

class HasCycle : public testing::TestWithParam<CycleCase> {};

TEST_P(HasCycle, FindsBackEdges) {
    KmerGraph k;
    std::vector<KmerGraph::V> v = {k.v("AAA"), k.v("AAC"), k.v("AAG"), k.v("AAT")};
    for (auto [from, to] : GetParam().edges) k.e(v[size_t(from)], v[size_t(to)], 1);
    EXPECT_EQ(GRAPH::hasCycle(k.g), GetParam().cyclic);
    // Vertices without edges must end up black as well, and so must the rest when a cycle is
    // found.
    for (auto x : v) EXPECT_EQ(k.g[x].color, GRAPH::BLACK);
}

// The bubble reaches vertex 3 by two paths without being cyclic: meeting a finished vertex again
// is no back edge. Adding 3->0 closes the loop.
INSTANTIATE_TEST_SUITE_P(Cases, HasCycle,
                         testing::Values(CycleCase{"self_loop", {{0, 1}, {1, 1}}, true},
                                         CycleCase{"two_vertex_cycle", {{2, 0}, {0, 1}, {1, 0}}, true},
                                         CycleCase{"bubble", {{0, 1}, {0, 2}, {1, 3}, {2, 3}}, false},
                                         CycleCase{
                                             "cycle_after_a_bubble", {{0, 1}, {0, 2}, {1, 3}, {2, 3}, {3, 0}}, true},
                                         CycleCase{"no_edges", {}, false}),
                         [](const testing::TestParamInfo<CycleCase>& info) { return std::string(info.param.name); });

TEST(MarkReachable, FollowsTheChosenDirections) {
    SeqGraph s;
    auto a = s.v("A"), b = s.v("C"), c = s.v("G"), d = s.v("T");
    s.e(a, b, 1);
    s.e(c, b, 1);
    s.e(b, d, 1);
    auto colours = [&] {
        std::string out;
        for (auto x : {a, b, c, d}) out += s.g[x].color == GRAPH::BLACK ? 'B' : 'W';
        return out;
    };
    // The flags select incoming and outgoing edges. Going out from a reaches b and d, but c only
    // points into b and stays white.
    GRAPH::markReachable(s.g, a, false, true);
    EXPECT_EQ(colours(), "BBWB");
    // Each call starts from fresh colours: d was black after the previous one and is white now.
    GRAPH::markReachable(s.g, b, true, false);
    EXPECT_EQ(colours(), "BBBW");
    // With both directions, c is reached by going from a out to b and then back along c->b.
    GRAPH::markReachable(s.g, a, true, true);
    EXPECT_EQ(colours(), "BBBB");
}

}  // namespace
