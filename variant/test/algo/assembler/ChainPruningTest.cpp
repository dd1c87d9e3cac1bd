/*
 * Checks how a k-mer graph is split into chains, how chains are scored and which of them are
 * pruned. The tests build tiny graphs by hand with KmerGraph, whose edges carry a multiplicity and
 * a reference flag, then call findChains and pass its result on to the scoring, selection and
 * removal functions. Bubble is the shared graph with a reference path and one alternative branch.
 * Two helpers of the scoring, the quantised error rate and digamma, are checked by value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "GraphTestKit.h"
#include "algo/assembler/graph/SeqBaseGraphUtil.h"
#include "base/math/SpecialFunctions.h"

namespace {

using graphkit::KmerGraph;

// The chain that starts with edge `e`.
const GRAPH::Chain& chainOf(const std::vector<GRAPH::Chain>& chains, GRAPH::SeqKmerGraph::Edge e) {
    // Compares first edges only, so an edge from the middle of a chain is not found and ends in
    // the throw. The result refers into the given vector, which must outlive it.
    for (const GRAPH::Chain& c : chains)
        if (c.edges.front() == e) return c;
    throw std::runtime_error("no chain");
}

// total is the sum over all out-edges of the branching vertex, the branch itself included; left is
// the expected log-odds.
struct OddsCase {
    const char* name;
    int32_t m, total;
    double left;
};

class ChainOdds : public testing::TestWithParam<OddsCase> {};

// A branch of multiplicity m leaves p, whose out-edges sum to `total`.
TEST_P(ChainOdds, LeftLogOddsAtPhred30) {
    const OddsCase& c = GetParam();
    KmerGraph k;
    auto s = k.v("AAC"), p = k.v("ACG"), x = k.v("CGT"), y = k.v("CGA"), t = k.v("GTT");
    k.e(s, p, 1);
    auto branch = k.e(p, x, c.m);
    // The sibling edge takes the rest of the total: for m2_of_32 the branch has 2 and the sibling
    // 30.
    k.e(p, y, c.total - c.m);
    k.e(x, t, 1);
    // Gives three chains, s-p, p-x-t and p-y, because a chain stops at p, where the path divides.
    const auto chains = GRAPH::findChains(k.g);
    const auto [left, right] = GRAPH::chainOdds(k.g, chainOf(chains, branch), GRAPH::quantisedErrorRate(0.001));
    EXPECT_NEAR(left, c.left, 1e-3);
    EXPECT_EQ(right, 0);  // the chain ends in a sink
    // The chain from the source has left log-odds 0.
    EXPECT_EQ(GRAPH::chainOdds(k.g, chains.front(), 0.001).first, 0);
}

// With about 30 on the sibling edge, the score climbs with each extra observation: just below 0
// for one, 1.766 for two, 3.711 for three.
INSTANTIATE_TEST_SUITE_P(Cases, ChainOdds,
                         testing::Values(OddsCase{"m1_of_31", 1, 31, -0.015}, OddsCase{"m2_of_32", 2, 32, 1.766},
                                         OddsCase{"m3_of_33", 3, 33, 3.711}, OddsCase{"m15_of_30", 15, 30, 35.302}),
                         [](const testing::TestParamInfo<OddsCase>& info) { return std::string(info.param.name); });

// The rate is rounded to a whole Phred value: 0.0123 is about Phred 19.1, becomes 19, and returns
// as 10^-1.9. A rate of 0 has no finite Phred value and stays 0.
TEST(ChainPruning, ErrorRateIsQuantisedToPhred) {
    EXPECT_NEAR(GRAPH::quantisedErrorRate(0.001), 1e-3, 1e-15);
    EXPECT_NEAR(GRAPH::quantisedErrorRate(0.0123), std::pow(10, -1.9), 1e-15);
    EXPECT_NEAR(GRAPH::quantisedErrorRate(0.05), std::pow(10, -1.3), 1e-15);
    EXPECT_EQ(GRAPH::quantisedErrorRate(0), 0);
}

// The value at 1 is minus the Euler-Mascheroni constant. Near 0 the function follows -1/x minus
// that constant, which the last case checks at 1e-6.
TEST(ChainPruning, Digamma) {
    EXPECT_NEAR(digamma(1), -0.5772156649015329, 1e-12);
    EXPECT_NEAR(digamma(0.5), -1.9635100260214235, 1e-12);
    EXPECT_NEAR(digamma(100), 4.600161852738087, 1e-12);
    EXPECT_NEAR(digamma(1e-6), -1e6 - 0.5772156649015329, 1e-6);
}

// The chain a-b-c ends at c because c has two out-edges, and each of those starts a chain of its
// own. The vertex without edges adds none, neither here nor alone in a graph.
TEST(ChainPruning, FindChainsSplitsAtBranches) {
    KmerGraph k;
    auto a = k.v("AAA"), b = k.v("AAC"), c = k.v("ACG"), d = k.v("CGT"), e = k.v("CGA"), lone = k.v("TTT");
    k.e(a, b, 1);
    k.e(b, c, 1);
    k.e(c, d, 1);
    k.e(c, e, 1);
    (void)lone;
    const auto chains = GRAPH::findChains(k.g);
    ASSERT_EQ(chains.size(), 3u);
    EXPECT_EQ(chains[0].edges.size(), 2u);
    EXPECT_EQ(chains[0].lastVertex, c);
    EXPECT_EQ(chains[1].lastVertex, d);
    EXPECT_EQ(chains[2].lastVertex, e);

    KmerGraph single;
    single.v("ACG");
    EXPECT_TRUE(GRAPH::findChains(single.g).empty());
}

// Reference path s-a-b-t of multiplicity 30 with a bubble a-x-t of multiplicity m.
struct Bubble {
    KmerGraph k;
    KmerGraph::V s, a, b, x, t;
    explicit Bubble(int32_t m) {
        s = k.v("AAC"), a = k.v("ACG"), b = k.v("CGT"), x = k.v("CGA"), t = k.v("GTT");
        // The edge a-b is added before a-x, and RemoveChainsLeavesVertices relies on it being the
        // first out-edge of a.
        k.e(s, a, 30, true);
        k.e(a, b, 30, true);
        k.e(b, t, 30, true);
        k.e(a, x, m);
        k.e(x, t, m);
    }
};

TEST(ChainPruning, AdaptivePruningRemovesWeakBranchesOnly) {
    for (int32_t m : {1, 10}) {
        Bubble g(m);
        const auto chains = GRAPH::findChains(g.k.g);
        ASSERT_EQ(chains.size(), 3u);
        // With m = 1 the branch holds 1 of 31 at both a and t and is reported; with m = 10 it
        // holds 10 of 40 and is kept.
        const auto errors = GRAPH::adaptiveErrorChains(g.k.g, chains, 100, 0.001, 1.0, 4.0);
        if (m == 1) {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].lastVertex, g.t);
            EXPECT_EQ(errors[0].edges.size(), 2u);
            EXPECT_FALSE(g.k.g[errors[0].edges[0]].data.isRef);
        } else {
            EXPECT_TRUE(errors.empty());
        }
        // Without growth nothing is accepted; reference chains stay out of the adaptive result.
        EXPECT_EQ(GRAPH::errorChains(g.k.g, chains, 0.001, 1.0, 4.0, -1).size(), 3u);
        // With the limit at -1 even the branch of multiplicity 10 is reported, yet only that one:
        // the two reference chains, which errorChains lists above, are left out.
        EXPECT_EQ(GRAPH::adaptiveErrorChains(g.k.g, chains, -1, 0.001, 1.0, 4.0).size(), 1u);
    }
}

TEST(ChainPruning, OneReferencePathIsKept) {
    KmerGraph k;
    auto a = k.v("AAC"), b = k.v("ACG"), c = k.v("CGT");
    k.e(a, b, 1, true);
    k.e(b, c, 1, true);
    const auto chains = GRAPH::findChains(k.g);
    ASSERT_EQ(chains.size(), 1u);
    EXPECT_TRUE(GRAPH::errorChains(k.g, chains, 0.001, 1.0, 4.0, 100).empty());
    // The edges have multiplicity 1, below the limit of 2, so they are kept for being reference
    // edges and not for their weight.
    GRAPH::markKeptChains(k.g, 2);
    for (auto [it, end] = boost::edges(k.g); it != end; ++it) EXPECT_EQ(k.g[*it].color, GRAPH::BLACK);
}

TEST(ChainPruning, RemoveChainsLeavesVertices) {
    Bubble g(1);
    const auto chains = GRAPH::findChains(g.k.g);
    // The first out-edge of a is a-b, so the chain a-b-t is removed. Two of the five edges go, and
    // b stays behind without edges.
    GRAPH::removeChains(g.k.g, {chainOf(chains, *boost::out_edges(g.a, g.k.g).first)});
    EXPECT_EQ(boost::num_edges(g.k.g), 3u);  // a-b and b-t went
    EXPECT_EQ(boost::num_vertices(g.k.g), 5u);
    EXPECT_EQ(boost::out_degree(g.a, g.k.g), 1u);
    EXPECT_EQ(boost::target(*boost::out_edges(g.a, g.k.g).first, g.k.g), g.x);
}

TEST(ChainPruning, MarkKeptChainsNeedsOneHeavyEdge) {
    // The branch has multiplicities 1, 1 and last. A single edge that reaches 2 keeps the whole
    // chain black, while with three ones every edge of it turns white.
    for (int32_t last : {2, 1}) {
        KmerGraph k;
        auto s = k.v("AAC"), a = k.v("ACG"), b = k.v("CGT");
        auto x1 = k.v("CGA"), x2 = k.v("GAT"), x3 = k.v("ATT");
        k.e(s, a, 1, true);
        k.e(a, b, 1, true);
        std::vector<GRAPH::SeqKmerGraph::Edge> branch = {k.e(a, x1, 1), k.e(x1, x2, 1), k.e(x2, x3, last)};
        GRAPH::markKeptChains(k.g, 2);
        for (auto e : branch) EXPECT_EQ(k.g[e].color, last == 2 ? GRAPH::BLACK : GRAPH::WHITE) << last;
        // The reference edge out of s stays black in both rounds, although its multiplicity is
        // only 1.
        for (auto [it, end] = boost::out_edges(s, k.g); it != end; ++it) EXPECT_EQ(k.g[*it].color, GRAPH::BLACK);
    }
}

}  // namespace
