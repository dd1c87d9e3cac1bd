// The region phasing core on hand-made threads: the read clustering, the
// feature-thread graph with its pruning and dot dump, and the diploid DP.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "algo/phaser/FeatureThreadPhaser.h"
#include "algo/phaser/ReadClustering.h"
#include "support/TestSupport.h"

namespace {

using namespace PHASER;

// ---- clustering ----

std::vector<AlleleVector> repeated(const std::vector<std::pair<AlleleVector, int>>& groups) {
    std::vector<AlleleVector> out;
    for (const auto& [v, n] : groups) out.insert(out.end(), size_t(n), v);
    return out;
}

TEST(ReadClustering, FindsTheGeneratingCentroids) {
    std::vector<AlleleVector> centroids;
    std::vector<int32_t> assignment, mismatch;
    clusterReads({}, repeated({{{0, 0, 0}, 6}, {{1, 1, 1}, 4}}), centroids, assignment, mismatch);
    EXPECT_EQ(centroids, (std::vector<AlleleVector>{{0, 0, 0}, {1, 1, 1}}));
    EXPECT_EQ(assignment, (std::vector<int32_t>{0, 0, 0, 0, 0, 0, 1, 1, 1, 1}));
    EXPECT_EQ(mismatch, std::vector<int32_t>(10, 0));

    // A lone read seeds a centroid that keeps under a tenth of the reads.
    clusterReads({}, repeated({{{0, 0, 0}, 30}, {{1, 1, 1}, 1}}), centroids, assignment, mismatch);
    EXPECT_EQ(centroids, (std::vector<AlleleVector>{{0, 0, 0}}));
    EXPECT_EQ(assignment, std::vector<int32_t>(31, 0));
    EXPECT_EQ(mismatch.back(), 3);

    // Identical reads: one centroid; gaps in the seed filled by the majority.
    clusterReads({}, repeated({{{-1, 1, 0}, 1}, {{1, 1, -1}, 3}}), centroids, assignment, mismatch);
    EXPECT_EQ(centroids, (std::vector<AlleleVector>{{1, 1, 0}}));
}

TEST(ReadClustering, TiedReadsAreUnassigned) {
    std::vector<int32_t> assignment, mismatch;
    assignReadsToCentroids({{0, 1}, {}, {1, 1}}, {{0, 0}, {1, 1}}, assignment, mismatch);
    EXPECT_EQ(assignment, (std::vector<int32_t>{-1, -1, 1}));
    EXPECT_EQ(mismatch, (std::vector<int32_t>{1, 0, 0}));
    assignReadsToCentroids({{}}, {{0, 0}}, assignment, mismatch);
    EXPECT_EQ(assignment, (std::vector<int32_t>{0}));
}

// ---- the graph ----

Feature F(int32_t locus, int32_t allele) {
    return {locus, allele};
}

// n copies of a thread over the given features.
void addThreads(std::vector<ReadThread>& threads, const std::vector<Feature>& features, int n) {
    for (int i = 0; i < n; ++i) threads.push_back({features, "r" + std::to_string(threads.size())});
}

std::string edgesText(const FeatureThreadGraph& g) {
    std::string out;
    for (const FeatureThreadGraph::Edge& e : g.edges())
        out += std::to_string(e.source) + ">" + std::to_string(e.target) + ":" + std::to_string(e.weight) + " ";
    return out;
}

TEST(FeatureThreadGraph, ConsecutiveDeterminedEntriesMakeTheEdges) {
    std::vector<Feature> features = {F(100, 0), F(100, 1), F(105, 0), F(105, 1), F(110, 0), F(110, 1), F(120, 1)};
    std::vector<ReadThread> threads;
    addThreads(threads, {F(100, 1), F(105, -1), F(110, 1)}, 1);             // no edge at all
    addThreads(threads, {F(100, 1), F(105, 0), F(110, -1), F(120, 1)}, 1);  // 100/1 -> 105/0 only
    addThreads(threads, {F(110, 0), F(120, 1)}, 2);                         // one edge of weight 2
    addThreads(threads, {F(105, 1)}, 1);                                    // one entry: nothing
    FeatureThreadPhaser p(features, threads, 3, 0.15);
    p.initFtGraph();
    EXPECT_EQ(p.graph->vertexCount(), 7u);
    EXPECT_EQ(edgesText(*p.graph), "1>2:1 4>6:2 ");
    p.indexFeatureOccurrences();
    EXPECT_EQ(p.occurrences[1], (std::vector<std::pair<int64_t, int64_t>>{{0, 0}, {1, 0}}));
    EXPECT_EQ(p.occurrences[6], (std::vector<std::pair<int64_t, int64_t>>{{1, 3}, {2, 1}, {3, 1}}));
    EXPECT_TRUE(p.occurrences[3].size() == 1);
}

TEST(FeatureThreadGraph, PruningKeepsEdgesStrongForTheirSource) {
    // An edge of weight 2 out of a vertex with 20 (then 10) in and out.
    for (const int32_t weight : {20, 10}) {
        SCOPED_TRACE(weight);
        FeatureThreadGraph g, pruned;
        for (int i = 0; i < 4; ++i) g.addNode(F(100 * i, 0));
        g.addEdge(0, 1, weight);
        g.addEdge(1, 2, 2);
        g.addEdge(1, 3, weight - 2);
        FeatureThreadPhaser::pruneGraph(g, 3, pruned, 0.15);
        EXPECT_EQ(pruned.vertexCount(), 4u);
        EXPECT_EQ(pruned.hasEdge(1, 2), weight == 10);
        EXPECT_TRUE(pruned.hasEdge(1, 3));
        EXPECT_EQ(pruned.weight(1, 3), weight - 2);
    }
    // The in-weight of the source counts too.
    FeatureThreadGraph g, pruned;
    for (int i = 0; i < 3; ++i) g.addNode(F(100 * i, 0));
    g.addEdge(0, 1, 10);
    g.addEdge(1, 2, 2);
    for (int i = 0; i < 18; ++i) {
        g.addEdge(1, 0, 1);
        g.removeEdge(1, 0);
    }
    EXPECT_EQ(g.outWeight[1], 20);
    FeatureThreadPhaser::pruneGraph(g, 3, pruned, 0.15);
    EXPECT_TRUE(pruned.hasEdge(1, 2));
}

TEST(FeatureThreadGraph, DotDumpAndAnUnwritableDumpFolder) {
    std::vector<Feature> features = {F(100, 0), F(100, 1), F(200, 0)};
    std::vector<ReadThread> threads;
    addThreads(threads, {F(100, 0), F(200, 0)}, 1);
    addThreads(threads, {F(100, 1), F(200, 0)}, 1);
    FeatureThreadPhaser p(features, threads, 3, 0.15);
    p.initFtGraph();
    p.debug = true;
    p.name = "A100_201";
    testkit::TempDir dir;
    p.dumpGraph((dir.path() + "/split_%s_init.dot").c_str());
    p.dumpGraph("/nonexistent/split_%s_init.dot");
    EXPECT_EQ(testkit::readFile(dir.file("split_A100_201_init.dot")),
              "digraph FeatureThread{\tV0 [shape=box label=\"V0_100_0\"];\n\tV1 [ label=\"V1_100_1\"];\n"
              "\tV2 [shape=box label=\"V2_200_0\"];\n\tV0 -> V2 [color=red label=\"1\"];\n"
              "\tV1 -> V2 [color=blue label=\"1\"];\n}");
}

// ---- the diploid DP ----

struct DpRun {
    bool ok = false;
    std::vector<std::vector<Feature>> haps;
    std::vector<uint8_t> same;
    std::vector<std::set<int32_t>> sets;
};

DpRun runDp(std::vector<Feature> features, std::vector<ReadThread> threads) {
    FeatureThreadPhaser p(features, threads, 3, 0.15);
    p.initFtGraph();
    DpRun r;
    r.ok = p.callDipoldyByDP(r.haps, r.same, r.sets);
    return r;
}

std::vector<int32_t> alleles(const std::vector<Feature>& hap) {
    std::vector<int32_t> out;
    for (const Feature& f : hap) out.push_back(f.allele);
    return out;
}

const std::vector<Feature> TWO_SITES = {F(100, 0), F(100, 1), F(200, 0), F(200, 1)};

TEST(DiploidDp, BalancedThreadsGiveBothHaplotypes) {
    std::vector<ReadThread> threads;
    addThreads(threads, {F(100, 0), F(200, 0)}, 5);
    addThreads(threads, {F(100, 1), F(200, 1)}, 5);
    const DpRun r = runDp(TWO_SITES, threads);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.haps.size(), 2u);
    EXPECT_EQ(alleles(r.haps[0]), (std::vector<int32_t>{0, 0}));
    EXPECT_EQ(alleles(r.haps[1]), (std::vector<int32_t>{1, 1}));
    EXPECT_EQ(r.same, (std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(r.sets, (std::vector<std::set<int32_t>>{{0, 1, 2, 3, 4}, {5, 6, 7, 8, 9}}));
}

TEST(DiploidDp, SharedSiteUsesOneVertex) {
    std::vector<ReadThread> threads;
    addThreads(threads, {F(100, 0), F(200, 0), F(300, 0)}, 4);
    addThreads(threads, {F(100, 1), F(200, 0), F(300, 1)}, 4);
    const DpRun r = runDp({F(100, 0), F(100, 1), F(200, 0), F(300, 0), F(300, 1)}, threads);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.haps.size(), 2u);
    // The pair comes in either order.
    const std::set<std::vector<int32_t>> pair = {alleles(r.haps[0]), alleles(r.haps[1])};
    EXPECT_EQ(pair, (std::set<std::vector<int32_t>>{{0, 0, 0}, {1, 0, 1}}));
    EXPECT_EQ(r.same, (std::vector<uint8_t>{0, 1, 0}));
}

struct BalanceCase {
    const char* name;
    int first, second;  // threads 0-0 and 1-1
    bool ok;
};

const BalanceCase BALANCE_CASES[] = {
    {"TwentyAgainstFour", 20, 4, false},
    {"TwelveAgainstSix", 12, 6, true},
    {"NoThreads", 0, 0, false},
};

class DiploidDpBalance : public testing::TestWithParam<BalanceCase> {};

TEST_P(DiploidDpBalance, RefusesLopsidedOrEmptyEvidence) {
    std::vector<ReadThread> threads;
    addThreads(threads, {F(100, 0), F(200, 0)}, GetParam().first);
    addThreads(threads, {F(100, 1), F(200, 1)}, GetParam().second);
    const DpRun r = runDp(TWO_SITES, threads);
    EXPECT_EQ(r.ok, GetParam().ok);
    EXPECT_EQ(r.haps.empty(), !GetParam().ok);
}

INSTANTIATE_TEST_SUITE_P(Cases, DiploidDpBalance, testing::ValuesIn(BALANCE_CASES),
                         [](const testing::TestParamInfo<BalanceCase>& info) { return std::string(info.param.name); });

TEST(DiploidDp, ThreadsAgreeingWithBothPathsGiveNothing) {
    std::vector<ReadThread> threads;
    addThreads(threads, {F(100, -1), F(200, -1)}, 6);
    DpRun r = runDp(TWO_SITES, threads);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.same.empty());
}

}  // namespace
