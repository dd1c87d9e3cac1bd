// The region phasing core on hand-made threads: the read clustering, the
// feature-thread graph with its pruning and dot dump, and the diploid DP.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "algo/phaser/engine/ReadClustering.h"
#include "algo/phaser/thread/FeatureThreadPhaser.h"
#include "support/TestSupport.h"

namespace {

using namespace PHASER;

// ---- clustering ----

std::vector<AlleleVector> repeated(const std::vector<std::pair<AlleleVector, int>>& groups) {
    // Groups are laid out one after another in the order given, so a test can work out each read's
    // index: with {v, 6} then {w, 4}, reads 0-5 are v and 6-9 are w.
    std::vector<AlleleVector> out;
    for (const auto& [v, n] : groups) out.insert(out.end(), size_t(n), v);
    return out;
}

TEST(ReadClustering, FindsTheGeneratingCentroids) {
    std::vector<AlleleVector> centroids;
    std::vector<int32_t> assignment, mismatch;
    // The three output vectors are reused by the later calls, so the expectations below hold only
    // if clusterReads replaces their content instead of appending. The centroid order is checked
    // exactly, with the larger group first.
    clusterReads({}, repeated({{{0, 0, 0}, 6}, {{1, 1, 1}, 4}}), centroids, assignment, mismatch);
    EXPECT_EQ(centroids, (std::vector<AlleleVector>{{0, 0, 0}, {1, 1, 1}}));
    EXPECT_EQ(assignment, (std::vector<int32_t>{0, 0, 0, 0, 0, 0, 1, 1, 1, 1}));
    EXPECT_EQ(mismatch, std::vector<int32_t>(10, 0));

    // A lone read seeds a centroid that keeps under a tenth of the reads.
    clusterReads({}, repeated({{{0, 0, 0}, 30}, {{1, 1, 1}, 1}}), centroids, assignment, mismatch);
    // One read of 31 is below a tenth, so its centroid is dropped. The read is still assigned to
    // the surviving centroid 0, and its mismatch of 3 counts all three sites as different.
    EXPECT_EQ(centroids, (std::vector<AlleleVector>{{0, 0, 0}}));
    EXPECT_EQ(assignment, std::vector<int32_t>(31, 0));
    EXPECT_EQ(mismatch.back(), 3);

    // Identical reads: one centroid; gaps in the seed filled by the majority.
    clusterReads({}, repeated({{{-1, 1, 0}, 1}, {{1, 1, -1}, 3}}), centroids, assignment, mismatch);
    // -1 marks a site the read does not cover, and it has no vote. Site 0 gets its 1 from the
    // three later reads, while site 2 gets 0 from the single read that covers it.
    EXPECT_EQ(centroids, (std::vector<AlleleVector>{{1, 1, 0}}));
}

TEST(ReadClustering, RecoversTheGeneratingCentroidsOfSeededReadSets) {
    // 2 or 3 centroids over 8 sites, pairwise different at 3 sites or more;
    // 15-40 reads each, a site missing at 10 % and a wrong allele at 2 %.
    std::mt19937 rng(113);
    // Both bounds are inclusive. The generator is captured by reference, so each draw advances the
    // shared state, and adding or reordering a draw changes all the read sets after it.
    const auto uniform = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int set = 0; set < 30; ++set) {
        SCOPED_TRACE(set);
        std::vector<AlleleVector> truth;
        // Even sets get two centroids and odd sets three. A candidate too close to an accepted one
        // is thrown away and drawn again, so the loop runs until enough well separated ones exist.
        while (int(truth.size()) < 2 + set % 2) {
            AlleleVector c(8);
            for (int32_t& a : c) a = uniform(0, 2);
            bool apart = true;
            for (const AlleleVector& t : truth) apart = apart && disagreement(c, t) >= 3;
            if (apart) truth.push_back(c);
        }
        std::vector<AlleleVector> reads;
        for (const AlleleVector& c : truth)
            for (int n = uniform(15, 40); n > 0; --n) {
                AlleleVector r = c;
                for (int32_t& a : r) {
                    // One draw decides between the outcomes: 0-9 blanks the site, 10 and 11
                    // replace the allele, the rest keep it. Adding 1 or 2 modulo 3 cannot give the
                    // old allele back: 2 + 2 = 4 becomes 1.
                    const int x = uniform(0, 99);
                    if (x < 10)
                        a = -1;
                    else if (x < 12)
                        a = (a + uniform(1, 2)) % 3;
                }
                reads.push_back(r);
            }
        // Without the shuffle the reads of one centroid would sit together, and the clustering
        // could pass by relying on input order.
        std::shuffle(reads.begin(), reads.end(), rng);
        std::vector<AlleleVector> centroids;
        std::vector<int32_t> assignment, mismatch;
        clusterReads({}, reads, centroids, assignment, mismatch);
        // Compared as sets, since after the shuffle nothing fixes which centroid is found first.
        EXPECT_EQ(std::set<AlleleVector>(centroids.begin(), centroids.end()),
                  std::set<AlleleVector>(truth.begin(), truth.end()));
    }
}

TEST(ReadClustering, TiedReadsAreUnassigned) {
    std::vector<int32_t> assignment, mismatch;
    // Read {0, 1} differs from both centroids at one site, so it is tied with mismatch 1. The
    // empty read covers no site and is tied at 0. Only {1, 1} has a single best centroid.
    assignReadsToCentroids({{0, 1}, {}, {1, 1}}, {{0, 0}, {1, 1}}, assignment, mismatch);
    EXPECT_EQ(assignment, (std::vector<int32_t>{-1, -1, 1}));
    EXPECT_EQ(mismatch, (std::vector<int32_t>{1, 0, 0}));
    // With one centroid there is nothing to tie with, so even an empty read is assigned.
    assignReadsToCentroids({{}}, {{0, 0}}, assignment, mismatch);
    EXPECT_EQ(assignment, (std::vector<int32_t>{0}));
}

// ---- the graph ----

Feature F(int32_t locus, int32_t allele) {
    // In a thread an allele of -1 means that the read passes the locus without a determined
    // allele; the feature lists hold real candidates only.
    return {locus, allele};
}

// n copies of a thread over the given features.
void addThreads(std::vector<ReadThread>& threads, const std::vector<Feature>& features, int n) {
    // The name comes from the current length of the list, so numbering continues over several
    // calls and name and index agree: after five threads the next one is r5.
    for (int i = 0; i < n; ++i) threads.push_back({features, "r" + std::to_string(threads.size())});
}

// Edges are written as source>target:weight, each followed by a space, so expected strings end in
// a space. They come in the order of g.edges(), which the tests therefore pin as well.
std::string edgesText(const FeatureThreadGraph& g) {
    std::string out;
    for (const FeatureThreadGraph::Edge& e : g.edges())
        out += std::to_string(e.source) + ">" + std::to_string(e.target) + ":" + std::to_string(e.weight) + " ";
    return out;
}

TEST(FeatureThreadGraph, ConsecutiveDeterminedEntriesMakeTheEdges) {
    // A feature's position in this list is its vertex number: 100/1 is vertex 1, 105/0 is 2, 110/0
    // is 4 and 120/1 is 6.
    std::vector<Feature> features = {F(100, 0), F(100, 1), F(105, 0), F(105, 1), F(110, 0), F(110, 1), F(120, 1)};
    std::vector<ReadThread> threads;
    addThreads(threads, {F(100, 1), F(105, -1), F(110, 1)}, 1);             // no edge at all
    addThreads(threads, {F(100, 1), F(105, 0), F(110, -1), F(120, 1)}, 1);  // 100/1 -> 105/0 only
    addThreads(threads, {F(110, 0), F(120, 1)}, 2);                         // one edge of weight 2
    addThreads(threads, {F(105, 1)}, 1);                                    // one entry: nothing
    FeatureThreadPhaser p(features, threads, 3, 0.15);
    p.initFtGraph();
    // Each feature gets a vertex even when no edge touches it, as for 105/1 and 110/1 here. An
    // undetermined entry is not bridged: the first thread gives no edge from 100/1 to 110/1.
    EXPECT_EQ(p.graph->vertexCount(), 7u);
    EXPECT_EQ(edgesText(*p.graph), "1>2:1 4>6:2 ");
    p.indexFeatureOccurrences();
    // Each pair is a thread index and the position inside that thread. Vertex 6 is entry 3 of
    // thread 1 and entry 1 of threads 2 and 3.
    EXPECT_EQ(p.occurrences[1], (std::vector<std::pair<int64_t, int64_t>>{{0, 0}, {1, 0}}));
    EXPECT_EQ(p.occurrences[6], (std::vector<std::pair<int64_t, int64_t>>{{1, 3}, {2, 1}, {3, 1}}));
    // The one-entry thread makes no edge but is still indexed.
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
        // Together with the edge of weight 2 this brings the out-weight of vertex 1 to exactly
        // `weight`, equal to its in-weight.
        g.addEdge(1, 3, weight - 2);
        FeatureThreadPhaser::pruneGraph(g, 3, pruned, 0.15);
        // Vertices survive the loss of their edges, so the same numbers can be used on the pruned
        // graph.
        EXPECT_EQ(pruned.vertexCount(), 4u);
        // Against 20 the edge has a share of 2/20 = 0.10, below the 0.15 limit, and goes. Against
        // 10 it has 2/10 = 0.20 and stays.
        EXPECT_EQ(pruned.hasEdge(1, 2), weight == 10);
        EXPECT_TRUE(pruned.hasEdge(1, 3));
        EXPECT_EQ(pruned.weight(1, 3), weight - 2);
    }
    // The in-weight of the source counts too.
    FeatureThreadGraph g, pruned;
    for (int i = 0; i < 3; ++i) g.addNode(F(100 * i, 0));
    g.addEdge(0, 1, 10);
    g.addEdge(1, 2, 2);
    // Removing an edge does not take its weight back from outWeight, so 18 rounds raise the
    // out-weight of vertex 1 from 2 to 20 without leaving an edge behind.
    for (int i = 0; i < 18; ++i) {
        g.addEdge(1, 0, 1);
        g.removeEdge(1, 0);
    }
    EXPECT_EQ(g.outWeight[1], 20);
    FeatureThreadPhaser::pruneGraph(g, 3, pruned, 0.15);
    // Measured by the out-weight alone, 2/20 = 0.10 would fall under the limit. The in-weight of
    // 10 gives 2/10 = 0.20, and the edge is kept.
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
    // The path is a pattern whose %s is filled with p.name, which gives split_A100_201_init.dot.
    p.dumpGraph((dir.path() + "/split_%s_init.dot").c_str());
    // The folder does not exist, so the file can't be opened. The call has to come back quietly;
    // reaching the next line is the check.
    p.dumpGraph("/nonexistent/split_%s_init.dot");
    EXPECT_EQ(testkit::readFile(dir.file("split_A100_201_init.dot")),
              "digraph FeatureThread{\tV0 [shape=box label=\"V0_100_0\"];\n\tV1 [ label=\"V1_100_1\"];\n"
              "\tV2 [shape=box label=\"V2_200_0\"];\n\tV0 -> V2 [color=red label=\"1\"];\n"
              "\tV1 -> V2 [color=blue label=\"1\"];\n}");
}

// ---- the diploid DP ----

struct DpRun {
    // On success `same` has one entry per site, 1 where both haplotypes pass through one vertex.
    // `sets` holds, in the order of `haps`, the indices of the threads that support each
    // haplotype.
    bool ok = false;
    std::vector<std::vector<Feature>> haps;
    std::vector<uint8_t> same;
    std::vector<std::set<int32_t>> sets;
};

DpRun runDp(std::vector<Feature> features, std::vector<ReadThread> threads) {
    FeatureThreadPhaser p(features, threads, 3, 0.15);
    // The DP runs on the unpruned, unsplit graph, so vertex numbers are still the feature
    // positions. The parameters are the function's own copies and outlive the phaser that works on
    // them.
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
    // Threads 0-4 were added for the first haplotype and 5-9 for the second, so a thread index
    // tells which haplotype it must support.
    EXPECT_EQ(r.sets, (std::vector<std::set<int32_t>>{{0, 1, 2, 3, 4}, {5, 6, 7, 8, 9}}));
}

TEST(DiploidDp, SharedSiteUsesOneVertex) {
    std::vector<ReadThread> threads;
    addThreads(threads, {F(100, 0), F(200, 0), F(300, 0)}, 4);
    addThreads(threads, {F(100, 1), F(200, 0), F(300, 1)}, 4);
    // Locus 200 has one candidate, so both paths have to run through vertex 2, which is what
    // `same` reports for the middle site.
    const DpRun r = runDp({F(100, 0), F(100, 1), F(200, 0), F(300, 0), F(300, 1)}, threads);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.haps.size(), 2u);
    // The pair comes in either order.
    const std::set<std::vector<int32_t>> pair = {alleles(r.haps[0]), alleles(r.haps[1])};
    EXPECT_EQ(pair, (std::set<std::vector<int32_t>>{{0, 0, 0}, {1, 0, 1}}));
    EXPECT_EQ(r.same, (std::vector<uint8_t>{0, 1, 0}));
}

struct BalanceCase {
    // Becomes the suffix of the test's name, so it must be unique within the table and hold only
    // letters, digits and underscores.
    const char* name;
    int first, second;  // threads 0-0 and 1-1
    bool ok;
};

// With 20 against 4 the weaker side has 4/24, about 17 % of the threads, and the call is refused.
// With 12 against 6 it has a third, and the pair is called.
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
    // A refused call has to leave the haplotypes empty, not half filled.
    EXPECT_EQ(r.haps.empty(), !GetParam().ok);
}

INSTANTIATE_TEST_SUITE_P(Cases, DiploidDpBalance, testing::ValuesIn(BALANCE_CASES),
                         [](const testing::TestParamInfo<BalanceCase>& info) { return std::string(info.param.name); });

TEST(DiploidDp, ThreadsAgreeingWithBothPathsGiveNothing) {
    std::vector<ReadThread> threads;
    // These threads exist but carry no determined allele, so they fit either path equally and add
    // no edge. The outcome must match that of having no threads.
    addThreads(threads, {F(100, -1), F(200, -1)}, 6);
    DpRun r = runDp(TWO_SITES, threads);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.same.empty());
}

// ---- x-shape splitting ----

// Sites 100 (a, b), 200 (x) and 300 (c, d): vertices a 0, b 1, x 2, c 3, d 4.
const std::vector<Feature> X_SITES = {F(100, 0), F(100, 1), F(200, 0), F(300, 0), F(300, 1)};

TEST(XShapeSplit, ThreadsThroughTheChainGiveEachPairingItsCopy) {
    std::vector<Feature> features = X_SITES;
    std::vector<ReadThread> threads;
    addThreads(threads, {F(100, 0), F(200, 0), F(300, 0)}, 6);
    addThreads(threads, {F(100, 1), F(200, 0), F(300, 1)}, 5);
    FeatureThreadPhaser p(features, threads, 3, 0.15);
    p.initFtGraph();
    // The split looks threads up by feature, so the occurrences are indexed after the graph is
    // built and before splitting starts.
    p.indexFeatureOccurrences();
    XShape x;
    // Vertex 2 has two edges in (from 0 and 1) and two out (to 3 and 4), so it forms a chain of
    // one vertex. Vertex 0 has no edge in and can't be such a centre.
    ASSERT_TRUE(p.findXShape(2, x));
    EXPECT_EQ(x.vertices, std::vector<int64_t>{2});
    EXPECT_FALSE(p.findXShape(0, x));
    p.splitByReadThread();
    EXPECT_EQ(p.graph->vertexCount(), 6u);
    // The original vertex 2 keeps the pairing 0-3 with its 6 threads. The new vertex 5, a copy of
    // 200/0, takes 1-4 with its 5 threads.
    EXPECT_EQ(edgesText(*p.graph), "0>2:6 2>3:6 1>5:5 5>4:5 ");
    std::vector<std::vector<Feature>> haps;
    std::vector<uint8_t> same;
    std::vector<std::set<int32_t>> sets;
    ASSERT_TRUE(p.callDipoldyByDP(haps, same, sets));
    // The middle site is 0 although both haplotypes carry 200/0: `same` compares vertices, and
    // after the split each path has its own copy. Without the split, the same kind of shape gives
    // 1.
    EXPECT_EQ(same, (std::vector<uint8_t>{0, 0, 0}));
}

TEST(XShapeSplit, FewThreadsLeavingABranchUnlinkedRetryOnceThenKeepTheShape) {
    std::vector<Feature> features = X_SITES;
    std::vector<ReadThread> threads;
    addThreads(threads, {F(100, 0), F(200, 0), F(300, 0)}, 1);
    // One thread ending at the chain, one starting in it: they count for nothing.
    addThreads(threads, {F(100, 1), F(200, 0)}, 1);
    addThreads(threads, {F(200, 0), F(300, 1)}, 1);
    FeatureThreadPhaser p(features, threads, 3, 0.15);
    p.initFtGraph();
    p.indexFeatureOccurrences();
    // The edges are recorded before the split so that the test can show that a failed attempt
    // leaves the graph as it was.
    const std::string before = edgesText(*p.graph);
    p.debug = true;
    testing::internal::CaptureStderr();
    p.splitByReadThread();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(edgesText(*p.graph), before);
    EXPECT_EQ(p.graph->vertexCount(), 5u);
    // The counts add up to one because just the first thread crosses from locus 100 to 300. The
    // spelling inside the searched strings is part of the printed text and has to stay as it is.
    EXPECT_NE(err.find(" in_out_cnt: 1 0 0 0 tot_cnt:1 spliited:f "), std::string::npos) << err;
    EXPECT_NE(err.find("Can't be splitted.\n"), std::string::npos) << err;
    EXPECT_NE(err.find("can't split for stage 1\n"), std::string::npos) << err;
}

TEST(XShapeSplit, MatchFollowsTheThreadPastBranchesOfTheSameFeature) {
    // Two out branches of x carry the same feature; only one goes on to 400/1.
    std::vector<Feature> features = {F(100, 0), F(100, 1), F(200, 0), F(300, 0), F(400, 0), F(400, 1)};
    std::vector<ReadThread> threads;
    // The list is still empty here and is filled after construction, yet match finds the threads
    // below: the phaser refers to the caller's vector, which must outlive it.
    FeatureThreadPhaser p(features, threads, 3, 0.15);
    p.graph = std::make_unique<FeatureThreadGraph>();
    FeatureThreadGraph& g = *p.graph;
    for (const Feature& f : features) g.addNode(f);
    // The copy becomes vertex 6 and is the second out branch of vertex 2. The graph is built by
    // hand because initFtGraph makes one vertex per listed feature.
    const int64_t copy = g.addNode(F(300, 0));
    g.addEdge(2, 3, 1);
    g.addEdge(2, copy, 1);
    g.addEdge(3, 4, 1);
    g.addEdge(copy, 5, 1);
    addThreads(threads, {F(200, 0), F(300, 0), F(400, 1)}, 1);
    addThreads(threads, {F(200, 0), F(300, 0)}, 1);
    addThreads(threads, {F(200, 0), F(300, 0), F(400, -1)}, 1);
    // The arguments are the vertex, the thread, the position of the entry to match first, and the
    // direction; the result lists branch indices, not vertices. Both branches fit 300/0, but just
    // branch 1 leads on to 400/1.
    EXPECT_EQ(p.match(2, 0, 1, true), std::vector<int64_t>{1});
    EXPECT_EQ(p.match(2, 1, 1, true), (std::vector<int64_t>{0, 1}));  // the thread ends first
    EXPECT_EQ(p.match(2, 2, 1, true), std::vector<int64_t>{});        // -1 matches nothing
    // Backwards from vertex 3 the in-branches are tried instead: its sole one, vertex 2, fits
    // entry 0 of the thread, 200/0.
    EXPECT_EQ(p.match(3, 0, 0, false), std::vector<int64_t>{0});
}

// ---- synthetic regions ----

// A region of `groups` sites with 2-3 candidate alleles each, two true
// haplotypes that agree over stretches of 1-3 sites, and threads drawn in
// equal numbers from both: short ones over 1-3 sites, long ones over 10-30
// and a few across every shared stretch, with alleles replaced by another
// candidate at `errorRate`.
struct SyntheticRegion {
    std::vector<Feature> features;
    std::vector<ReadThread> threads;
    // Indexed by haplotype and then by site; the value is the allele number. `shared` is 1 at the
    // sites where both rows agree.
    std::vector<int32_t> truth[2];
    std::vector<uint8_t> shared;
    bool wellLinked = true;  // at least 10 threads over every consecutive pair of sites
};

SyntheticRegion makeRegion(std::mt19937& rng, double errorRate) {
    const auto uniform = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    SyntheticRegion r;
    const int groups = uniform(5, 40);
    std::vector<int> alleleCount(static_cast<size_t>(groups));
    for (int s = 0; s < groups; ++s) {
        alleleCount[size_t(s)] = uniform(2, 3);
        for (int a = 0; a < alleleCount[size_t(s)]; ++a) r.features.push_back(F(1000 + 100 * s, a));
    }
    for (int s = 0; s < groups;) {
        // A differing site, then now and then a shared stretch.
        const int n = alleleCount[size_t(s)];
        // The offset runs from 1 to n - 1, so b always differs from a: with n = 3, a = 2 and
        // offset 2, b is 4 % 3 = 1.
        const int a = uniform(0, n - 1), b = (a + uniform(1, n - 1)) % n;
        r.truth[0].push_back(a);
        r.truth[1].push_back(b);
        r.shared.push_back(0);
        ++s;
        // The s + 1 < groups tests keep the last site out of any stretch, and site 0 is set by the
        // code above. Each stretch therefore has a differing site on both sides, which the
        // crossing threads below rely on.
        if (s + 1 < groups && uniform(0, 3) == 0) {
            for (int k = uniform(1, 3); k > 0 && s + 1 < groups; --k, ++s) {
                const int c = uniform(0, alleleCount[size_t(s)] - 1);
                r.truth[0].push_back(c);
                r.truth[1].push_back(c);
                r.shared.push_back(1);
            }
        }
    }
    std::vector<int> cover(static_cast<size_t>(groups), 0);
    const auto thread = [&](int h, int start, int length) {
        ReadThread t;
        for (int s = start; s < start + length; ++s) {
            int a = r.truth[h][size_t(s)];
            // The drawn value is never below 0, so a rate of 0 replaces nothing. A replaced allele
            // is another candidate of the same site and may happen to be the other haplotype's.
            if (std::uniform_real_distribution<double>(0, 1)(rng) < errorRate)
                a = (a + uniform(1, alleleCount[size_t(s)] - 1)) % alleleCount[size_t(s)];
            t.features.push_back(F(1000 + 100 * s, a));
            // cover[s] counts the threads that go from site s to s + 1, so a thread over one site
            // adds nothing.
            if (s + 1 < start + length) ++cover[size_t(s)];
        }
        t.name = "r" + std::to_string(r.threads.size());
        r.threads.push_back(std::move(t));
    };
    // Every shared stretch is crossed: three threads per haplotype from the
    // site before it to the site after it.
    for (int s = 1; s + 1 < groups; ++s)
        if (r.shared[size_t(s)] && !r.shared[size_t(s) - 1]) {
            // The scan needs no bound because the last site is never shared. For a stretch over
            // sites 4-5, s is 4 and e ends at 6, so the threads start at 3 and have length 4:
            // sites 3 to 6.
            int e = s;
            while (r.shared[size_t(e)]) ++e;
            for (int i = 0; i < 3; ++i)
                for (int h = 0; h < 2; ++h) thread(h, s - 1, e - s + 2);
        }
    for (int i = 0; i < 8 * groups; ++i)
        for (int h = 0; h < 2; ++h) {
            const int length = std::min(groups, uniform(1, 3));
            thread(h, uniform(0, groups - length), length);
        }
    for (int i = 0; i < 6; ++i)
        for (int h = 0; h < 2; ++h) {
            // Capping at the number of sites keeps the upper bound of the start, groups - length,
            // from going negative in small regions.
            const int length = std::min(groups, uniform(10, 30));
            thread(h, uniform(0, groups - length), length);
        }
    for (int s = 0; s + 1 < groups; ++s) r.wellLinked = r.wellLinked && cover[size_t(s)] >= 10;
    return r;
}

TEST(RegionPhasingCore, SameDebugLinesAndDumpsOnEveryRun) {
    std::string first;
    for (int run = 0; run < 2; ++run) {
        // Seeded anew in each run, so both runs phase the same region and any difference in the
        // text comes from the phaser.
        std::mt19937 rng(7);
        SyntheticRegion r = makeRegion(rng, 0.02);
        testkit::TempDir dir;
        FeatureThreadPhaser p(r.features, r.threads, 3, 0.15);
        p.debug = true;
        p.name = "A";
        // The dumps go to the working directory.
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        // The working directory belongs to the whole process. No assertion that could leave the
        // test stands between this change and the change back.
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        testing::internal::CaptureStderr();
        p.prepareFtGraph();
        std::vector<std::vector<Feature>> haps;
        std::vector<uint8_t> same;
        std::vector<std::set<int32_t>> sets;
        p.callDipoldyByDP(haps, same, sets);
        // The text is cut from each " peakmem=" up to the end of its line, keeping the line break,
        // and then extended by the three dump files.
        std::string text = testing::internal::GetCapturedStderr();
        ASSERT_EQ(chdir(cwd), 0);
        // The peak memory may differ between runs; the dumps may not.
        for (size_t at = text.find(" peakmem="); at != std::string::npos; at = text.find(" peakmem=", at + 1))
            text.erase(at, text.find('\n', at) - at);
        for (const char* dump : {"init", "prune", "done"})
            text += testkit::readFile(dir.file(std::string("split_A_") + dump + ".dot"));
        if (run == 0) first = text;
        // The first run is compared with itself; the second one does the real check.
        EXPECT_EQ(text, first);
        // Makes sure that the chosen seed yields a region where splitting really happens, so the
        // comparison covers it.
        EXPECT_NE(text.find("Split a x shape"), std::string::npos);
    }
}

TEST(RegionPhasingCore, RecoversTheTruePairOnSyntheticRegions) {
    for (const double errorRate : {0.0, 0.02}) {
        SCOPED_TRACE(errorRate);
        // One generator serves all 200 regions of a rate, so a failing region can be reproduced
        // only by generating those before it as well.
        std::mt19937 rng(138);
        int linked = 0, right = 0;
        for (int region = 0; region < 200; ++region) {
            SyntheticRegion r = makeRegion(rng, errorRate);
            FeatureThreadPhaser p(r.features, r.threads, 3, 0.15);
            p.prepareFtGraph();
            std::vector<std::vector<Feature>> haps;
            std::vector<uint8_t> same;
            std::vector<std::set<int32_t>> sets;
            const bool ok = p.callDipoldyByDP(haps, same, sets);
            const bool found = ok && haps.size() == 2 &&
                               ((alleles(haps[0]) == r.truth[0] && alleles(haps[1]) == r.truth[1]) ||
                                (alleles(haps[0]) == r.truth[1] && alleles(haps[1]) == r.truth[0]));
            // Without errors each region must be solved, including those that are not well linked.
            if (errorRate == 0) {
                EXPECT_TRUE(found) << "region " << region;
            }
            if (found) {
                for (size_t s = 0; s < same.size(); ++s) {
                    // The check goes one way only. A vertex used by both paths must be a truly
                    // shared site, but a shared site may report 0 once splitting has given each
                    // path its own copy.
                    if (same[s]) {
                        EXPECT_TRUE(r.shared[s]) << "region " << region << " site " << s;
                    }
                }
            }
            if (r.wellLinked) {
                ++linked;
                right += found;
            }
        }
        EXPECT_GE(right, 0.95 * linked) << right << " of " << linked;
        // Guards the ratio above, which would hold trivially if no region were well linked.
        EXPECT_GE(linked, 150);
    }
}

}  // namespace
