/*
 * Threads a reference and reads into k-mer graphs small enough to count by hand. Input owns the
 * texts and fills the sequence set, Built runs one of the two build modes on it, and the tests
 * then inspect the graph and the builder's tables. Those tables are indexed by k-mer id. Ids
 * follow first appearance and the reference is added first, so its k-mer at position i has id i
 * until one repeats. Input must outlive Built, because evidence refers back to the set's
 * sequences.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "GraphTestKit.h"
#include "algo/assembler/graph/KmerStore.h"
#include "algo/assembler/graph/ReadSequence.h"
#include "algo/assembler/graph/ReadSequenceKmerGraphBuilder.h"
#include "algo/assembler/graph/SeqBaseGraphUtil.h"

namespace {

using GRAPH::SeqKmerGraph;

// Twenty bases whose 4-mers and 5-mers are all distinct.
const std::string REF = "ACGGTCATTGCAAGTCCTAG";

// One assembly input: the reference, then reads as (sample, bases); texts live in the fixture.
struct Input {
    std::vector<std::string> texts;
    std::vector<std::string> names;
    ReadSequenceSet set;
    // The set receives raw c_str pointers, so both vectors are filled completely before the first
    // add. Growing a vector moves its strings, and a short string keeps its characters inside the
    // object, so a pointer taken earlier would go stale.
    Input(const std::string& ref, const std::vector<std::pair<const char*, std::string>>& reads) {
        texts.reserve(reads.size() + 1);
        texts.push_back(ref);
        for (const auto& r : reads) texts.push_back(r.second);
        for (size_t i = 0; i < reads.size(); ++i) names.push_back("r" + std::to_string(i + 1));
        set.add("ref", UNNAMED_SAMPLE, texts[0].c_str(), 0, int32_t(ref.size()), 1, true);
        for (size_t i = 0; i < reads.size(); ++i)
            set.add(names[i].c_str(), reads[i].first, texts[i + 1].c_str(), 0, int32_t(texts[i + 1].size()), 1, false);
    }
};

// The store is declared before the builder and the graph, so it is destroyed after them.
struct Built {
    KmerStore store;
    int32_t counter = 0;
    std::unique_ptr<ReadSequenceKmerGraphBuilder> builder;
    std::unique_ptr<SeqKmerGraph> graph;
    Built(const Input& in, int32_t k, bool allowRefRepeats = false, bool multi = false, int32_t debugFlags = 0) {
        builder = std::make_unique<ReadSequenceKmerGraphBuilder>(store, in.set, k, false, 1, allowRefRepeats);
        // Both build calls return a raw pointer that this object then owns. It is null when the
        // build is refused, as for a repeated reference k-mer without allowRefRepeats.
        graph.reset(multi ? builder->buildMultiKmer(counter, debugFlags) : builder->build(counter, debugFlags));
    }
    // Edge multiplicities along the reference path.
    std::vector<int32_t> refMultiplicities() const {
        std::vector<int32_t> out;
        // Follows the first out-edge of each vertex until a vertex has none. That is surely the
        // reference path only while nothing branches off it, and a cycle could keep the walk going
        // for ever.
        for (auto v = graph->refSource; boost::out_degree(v, *graph) > 0;) {
            auto e = *boost::out_edges(v, *graph).first;
            out.push_back((*graph)[e].data.multiplicity);
            v = boost::target(e, *graph);
        }
        return out;
    }
};

const char* const S1 = "s1";
const char* const S2 = "s2";

TEST(KmerGraphBuilder, ReadEqualToReferenceGivesOneChain) {
    Input in(REF, {{S1, REF}});
    Built b(in, 4);
    ASSERT_TRUE(b.graph);
    // 20 bases hold 17 4-mers joined by 16 edges, each counted once for the reference and once for
    // the read.
    EXPECT_EQ(boost::num_vertices(*b.graph), REF.size() - 3);
    EXPECT_EQ(b.refMultiplicities(), std::vector<int32_t>(REF.size() - 4, 2));
    const std::vector<GRAPH::Chain> chains = GRAPH::findChains(*b.graph);
    ASSERT_EQ(chains.size(), 1u);
    EXPECT_EQ(chains[0].edges.size(), REF.size() - 4);
    EXPECT_EQ(b.graph->refSink, chains[0].lastVertex);
    EXPECT_EQ(b.graph->refSourceKmerId, 0);
    EXPECT_EQ(b.graph->refSinkKmerId, int32_t(REF.size() - 4));
    EXPECT_TRUE(b.builder->built);
    for (auto [it, end] = boost::vertices(*b.graph); it != end; ++it) {
        EXPECT_EQ(b.graph->data(*it).mark, '+');
        EXPECT_TRUE(b.graph->data(*it).onRefPath);
    }
    EXPECT_FALSE(GRAPH::hasCycle(*b.graph));
    EXPECT_EQ(b.builder->toString(), "ReadThreadingAssembler{kmerSize=4}");
}

TEST(KmerGraphBuilder, ReadInsideReferenceCountsBackwards) {
    // The read's first 4-mer starts at reference position 5: its three implied
    // steps (edges 2-3, 3-4, 4-5) gain the read's count.
    Input in(REF, {{S1, REF.substr(5)}});
    Built b(in, 4);
    // Entry i is the edge from reference position i to i + 1. Three steps back from position 5
    // reach position 2, so entries 0 and 1 keep the reference's single count.
    std::vector<int32_t> expected(REF.size() - 4, 2);
    expected[0] = expected[1] = 1;
    EXPECT_EQ(b.refMultiplicities(), expected);
}

TEST(KmerGraphBuilder, RepeatedReferenceKmerNeedsRepeatsAllowed) {
    const std::string ref = "ACGTAAACGTCC";  // ACGT twice
    Input in(ref, {});
    EXPECT_FALSE(Built(in, 4).graph);
    Built allowed(in, 4, true);
    ASSERT_TRUE(allowed.graph);
    // Nine 4-mer positions but eight distinct 4-mers: nine vertices here, eight in the multi-k-mer
    // build below.
    EXPECT_EQ(boost::num_vertices(*allowed.graph), ref.size() - 3);  // one vertex per occurrence
    EXPECT_FALSE(GRAPH::hasCycle(*allowed.graph));
    // ACGT comes first and so has id 0. A repeated k-mer has no unique vertex to look up.
    EXPECT_EQ(allowed.builder->nonUniqueCount[0], 1);
    EXPECT_EQ(allowed.builder->uniqueVertex[0], SeqKmerGraph::null_vertex());
    // Every distinct k-mer has one vertex in the multi-k-mer build: ACGT folds the path.
    Built multi(in, 4, true, true);
    EXPECT_EQ(boost::num_vertices(*multi.graph), ref.size() - 4);
    EXPECT_FALSE(multi.builder->countBackwards);
    EXPECT_TRUE(multi.builder->mergeAnyUnique);
}

// A k-mer counts once for each sequence it repeats in, however often it
// repeats there; a sequence where it occurs once adds nothing.
TEST(KmerGraphBuilder, RepeatCountsOncePerSequence) {
    const std::string ref = "ACGTAAACGTCCACGT";  // ACGT three times
    Input in(ref, {{S1, "TTACGTGACGTGG"}, {S2, "CACGTG"}, {S1, "GGACGTTACGTCCACGTA"}});
    Built b(in, 4, true);
    // Serves as a lookup: the build has already stored this k-mer, so its existing id comes back
    // and nothing is added.
    const uint64_t acgt = b.store.insertOrFind("ACGT", 4, kmerHash("ACGT", 4));
    EXPECT_EQ(b.builder->nonUniqueCount[acgt], 3);
    const uint64_t ccac = b.store.insertOrFind("CCAC", 4, kmerHash("CCAC", 4));
    EXPECT_EQ(b.builder->nonUniqueCount[ccac], 0);
}

TEST(KmerGraphBuilder, MultiKmerHomopolymerLoops) {
    Input in("CCAAAAAAAGG", {});
    // Five of the nine 3-mer positions are AAA. Folded into one vertex, AAA follows itself, and
    // that self-loop is the cycle.
    Built b(in, 3, true, true);
    EXPECT_EQ(boost::num_vertices(*b.graph), 5u);  // CCA CAA AAA AAG AGG
    EXPECT_TRUE(GRAPH::hasCycle(*b.graph));
}

TEST(KmerGraphBuilder, ReadReachingTheReferenceStartGetsItsOwnVertex) {
    // TACG then ACGG, the reference's first k-mer, reached without an edge.
    Input in(REF, {{S1, "TACGGTCA"}});
    Built b(in, 4);
    // The two extra vertices are TACG and a second ACGG; the first ACGG stays the source with no
    // edge into it.
    EXPECT_EQ(boost::num_vertices(*b.graph), REF.size() - 3 + 2);
    EXPECT_EQ(b.builder->uniqueVertex[0], b.graph->refSource);
    EXPECT_EQ(boost::in_degree(b.graph->refSource, *b.graph), 0u);
    // The copy joins the reference at CGGT.
    EXPECT_EQ(b.refMultiplicities()[1], 2);
}

TEST(KmerGraphBuilder, ShortReadsAddNothing) {
    Input in(REF, {{S1, REF.substr(0, 3)}, {S1, REF.substr(2, 4)}});
    Built b(in, 4);
    ASSERT_EQ(b.builder->samples.size(), 2u);
    EXPECT_EQ(b.builder->samples[1].sequences.size(), 1u);  // the 4-base read only
    // A single 4-mer makes no step between k-mers, so the 4-base read raises no edge, not even
    // those before its place at position 2.
    EXPECT_EQ(b.refMultiplicities(), std::vector<int32_t>(REF.size() - 4, 1));
}

TEST(KmerGraphBuilder, PruningMultiplicityIsTheLargestSampleTotal) {
    std::string variant = REF;
    // Position 10 is covered by the 5-mers starting at 6 to 10, so the changed base makes five new
    // vertices.
    variant[10] = variant[10] == 'A' ? 'C' : 'A';
    Input in(REF, {{S1, REF}, {S2, variant}, {S1, REF}});
    Built b(in, 5);
    ASSERT_EQ(b.builder->samples.size(), 3u);
    int branchEdges = 0;
    for (auto [it, end] = boost::edges(*b.graph); it != end; ++it) {
        const GRAPH::MultiSampleEdge& e = (*b.graph)[*it].data;
        if (e.isRef) {
            // An edge shared by all four sequences gets 1 from the reference, 2 from s1 and 1 from
            // s2. The largest sample total is 2, not the sum of 4.
            EXPECT_EQ(e.pruningMultiplicity(), 2);
        } else {
            ++branchEdges;
            EXPECT_EQ(e.multiplicity, 1);
            EXPECT_EQ(e.pruningMultiplicity(), 1);
        }
    }
    EXPECT_EQ(branchEdges, 6);  // into and along the five 5-mers over the substitution, then the join
}

TEST(KmerGraphBuilder, DebugDumpsNameEveryThreadedSequence) {
    Input in(REF, {{S1, REF.substr(3)}});
    testing::internal::CaptureStderr();
    Built b(in, 4, false, false, 32);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string first = "threading_4.0.XXX_UNNAMED_XXX.ref_0_20.dot\n";
    const std::string second = "threading_4.1.s1.r1_0_17.dot\n";
    // Searching backwards from position 0 can match only there, so the capture must open with the
    // reference's dump.
    ASSERT_EQ(err.rfind(first, 0), 0u);
    const size_t at = err.find(second);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(b.builder->dumpCounter, 2);
    graphkit::expectDotParses(err.substr(first.size(), at - first.size()));
    graphkit::expectDotParses(err.substr(at + second.size()));
    EXPECT_NE(err.find("\tMV_0_ACGG [label=\"ACGG\",shape=box]\n", at), std::string::npos);
}

TEST(KmerGraphBuilder, EvidenceListsKmerPositions) {
    Input in(REF, {{S1, REF.substr(2, 8)}});
    Built b(in, 4, false, true);
    // Maps a k-mer id to its evidence slot; -1 marks k-mers that are not asked for.
    std::vector<int32_t> slotOf(b.store.nextId, -1);
    slotOf[2] = 0;  // GGTC: reference position 2, read position 0
    std::vector<KmerEvidence> evidence(2);
    b.builder->collectKmerEvidence(slotOf, evidence, 1);
    ASSERT_EQ(evidence[0].occurrences.size(), 1u);
    EXPECT_EQ(evidence[0].occurrences[0].first, &in.set.sequences[0]);
    EXPECT_EQ(evidence[0].occurrences[0].second, 2);
    ASSERT_EQ(evidence[1].occurrences.size(), 1u);
    EXPECT_EQ(evidence[1].occurrences[0].second, 0);

    KmerEvidence inv;
    b.builder->getInvEvidence({2, 3}, inv);
    EXPECT_EQ(inv.kmerSize, 4);
    std::vector<int32_t> positions;
    for (const auto& o : inv.occurrences) positions.push_back(o.second);
    // The read holds ids 2 to 6 at positions 0 to 4. Without ids 2 and 3, positions 2, 3 and 4
    // remain; the reference's positions are not listed.
    EXPECT_EQ(positions, (std::vector<int32_t>{2, 3, 4}));
}

}  // namespace
