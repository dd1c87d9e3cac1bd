/*
 * Exercises path graphs, whose nodes are k-mers and whose edges carry whole sequences. PathKit
 * writes such graphs by hand to test loop marking, the long indel check, merging, dumping and
 * haplotype enumeration. Converted takes the full route instead: sequences go into a set, a
 * multi-k-mer graph is built from them, and that is converted to a path graph. Later tests pass
 * the result to fixupKmerPathGraph, which writes a graph for k + 1 into a second object, and then
 * enumerate haplotypes from it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "AssemblyRegionKit.h"
#include "algo/assembler/graph/KmerStore.h"
#include "algo/assembler/graph/ReadSequence.h"
#include "algo/assembler/multik/KmerPathGraph.h"

namespace {

using GRAPH::KmerPathGraph;

// Path graphs written by hand; sequences are made of `k`-base node k-mers.
struct PathKit {
    // A path's text runs from the first base of its start k-mer to the last base of its end k-mer,
    // so two consecutive paths overlap by k bases. Nodes store no text here, and the tests must
    // keep the overlaps consistent.
    KmerPathGraph g;
    explicit PathKit(int32_t k) { g.k = k; }

    // Returns the node's index in g.kmers. A refidx of -1 means that no reference position was
    // given.
    int32_t node(bool ref, int32_t refidx = -1) {
        const int32_t n = g.addKmer(ref, false, false);
        g.kmers[size_t(n)].refidx = refidx;
        return n;
    }
    int32_t path(int32_t a, int32_t b, std::string seq, bool ref) {
        g.addPath(a, b, seq, ref);
        // addPath appends, so the new path is the last one; tests use this index to look it up.
        return int32_t(g.paths.size() - 1);
    }
};

std::string dumpText(const KmerPathGraph& g) {
    FILE* f = std::tmpfile();
    g.dump(f);
    std::rewind(f);
    std::string text;
    // The character is held in an int so that EOF stays distinct from each byte value.
    for (int c; (c = std::fgetc(f)) != EOF;) text += char(c);
    std::fclose(f);
    return text;
}

struct IndelCase {
    const char* name;
    int32_t extra;  // alternative branch length minus the reference span
    bool viaNode;   // the branch passes a non-reference node
    bool expected;
};

class LongIndelTest : public ::testing::TestWithParam<IndelCase> {};

TEST_P(LongIndelTest, ToleranceOf100) {
    const IndelCase& c = GetParam();
    PathKit kit(3);
    const int32_t src = kit.node(true, 0), sink = kit.node(true, 200);
    kit.g.ref_source = src;
    kit.g.ref_sink = sink;
    // The ends lie at reference positions 0 and 200, and the sink's own 3 bases bring the
    // reference text to 203.
    kit.path(src, sink, std::string(203, 'A'), true);
    if (c.viaNode) {
        const int32_t x = kit.node(false);
        kit.path(src, x, std::string(53, 'C'), false);
        // The two parts share the 3 bases of x, so the branch is 53 + 153 + extra - 3 = 203 +
        // extra, the same length as the direct one.
        kit.path(x, sink, std::string(size_t(153 + c.extra), 'C'), false);
    } else {
        kit.path(src, sink, std::string(size_t(203 + c.extra), 'C'), false);
    }
    // The limit is inclusive in both directions: a difference of 100 passes, while 101 longer (304
    // bases) or 101 shorter (102 bases) counts as long.
    EXPECT_EQ(kit.g.hasLongIndel(100), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LongIndelTest,
    ::testing::Values(IndelCase{"Longer100", 100, false, false}, IndelCase{"Longer101", 101, false, true},
                      IndelCase{"Shorter100", -100, false, false}, IndelCase{"Shorter101", -101, false, true},
                      IndelCase{"Longer100ViaNode", 100, true, false}, IndelCase{"Longer101ViaNode", 101, true, true}),
    [](const ::testing::TestParamInfo<IndelCase>& info) { return std::string(info.param.name); });

TEST(KmerPathGraphTest, MarkLoopsFlagsTheClosingPath) {
    PathKit kit(3);
    const int32_t a = kit.node(true), b = kit.node(true);
    kit.path(a, b, "ACGT", true);
    EXPECT_FALSE(kit.g.markLoops());
    // A path from b to itself begins and ends with b's k-mer CGT. It closes the loop, so it alone
    // gets the flag.
    const int32_t self = kit.path(b, b, "CGTCGT", false);
    EXPECT_TRUE(kit.g.markLoops());
    EXPECT_TRUE(kit.g.paths[size_t(self)].loopEdge);
    EXPECT_FALSE(kit.g.paths[0].loopEdge);
    EXPECT_NE(dumpText(kit.g).find("P1[1(-1) CGTCGT 1(-1)] L\n"), std::string::npos);
}

TEST(KmerPathGraphTest, MergeFoldsLinearNodesButNeverTheReferenceEnds) {
    // a -> src -> x -> y -> sink -> c: src and sink have one path in and one
    // out, x and y fold into one path from src to sink.
    PathKit kit(3);
    // Indexes follow declaration order: a 0, src 1, x 2, y 3, sink 4, c 5. The header checked at
    // the end relies on src 1 and sink 4.
    const int32_t a = kit.node(false), src = kit.node(true), x = kit.node(true), y = kit.node(true),
                  sink = kit.node(true), c = kit.node(false);
    kit.g.ref_source = src;
    kit.g.ref_sink = sink;
    kit.path(a, src, "TTGAC", false);
    kit.path(src, x, "GACCA", true);
    kit.path(x, y, "CCATG", true);
    kit.path(y, sink, "ATGGT", false);
    kit.path(sink, c, "GGTAA", false);
    kit.g.mergeLinearKmers();
    EXPECT_FALSE(kit.g.kmers[size_t(src)].notValid);
    EXPECT_FALSE(kit.g.kmers[size_t(sink)].notValid);
    EXPECT_TRUE(kit.g.kmers[size_t(x)].notValid);
    EXPECT_TRUE(kit.g.kmers[size_t(y)].notValid);
    const KmerPathGraph::Path& joined = kit.g.paths[1];
    // Each join drops the 3 shared bases: GACCA + CCATG gives GACCATG, and adding ATGGT gives
    // GACCATGGT.
    EXPECT_EQ(joined.seq, "GACCATGGT");
    EXPECT_EQ(joined.end_kmer_id, sink);
    // One of the three pieces is not a reference path, so the joined path is not one either.
    EXPECT_FALSE(joined.isRef);
    // Absorbed paths are flagged, not erased, so the indexes held by nodes and by this test still
    // hold.
    EXPECT_TRUE(kit.g.paths[2].removed && kit.g.paths[3].removed);
    // The sink's incoming list must move from absorbed path 3 to path 1, which now ends there.
    EXPECT_EQ(kit.g.kmers[size_t(sink)].inPaths, std::vector<int32_t>{1});
    EXPECT_EQ(kit.g.countValidKmers(), 4);
    testing::internal::CaptureStderr();
    const std::string text = dumpText(kit.g);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // KC and EC count what is left: four valid nodes and the three paths 0, 1 and 4.
    EXPECT_EQ(text.substr(0, text.find('\n')), "PathGraph_K3_KC4_EC3_RS1_RE4{");
}

TEST(KmerPathGraphTest, DumpOfAGraphWithoutPaths) {
    PathKit kit(3);
    kit.g.ref_source = kit.node(true);
    kit.g.ref_sink = kit.node(true);
    testing::internal::CaptureStderr();
    EXPECT_EQ(dumpText(kit.g), "PathGraph_K3_KC2_EC0_RS0_RE1{\n> V0(-1)[-1,-1]R >\n> V1(-1)[-1,-1]R >\n}\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(KmerPathGraphTest, OneBubbleGivesTwoRecordsReferenceFirst) {
    PathKit kit(3);
    const int32_t src = kit.node(true), sink = kit.node(true);
    kit.g.kmers[size_t(src)].atRefStart = true;
    kit.g.kmers[size_t(sink)].atRefEnd = true;
    kit.path(src, sink, "ACGTTGA", true);
    kit.path(src, sink, "ACGATGA", false);
    std::vector<PathHaplotype> out;
    testing::internal::CaptureStderr();
    // The return value tells whether the limit cut the enumeration short; 160 is ample for two
    // paths.
    EXPECT_FALSE(GRAPH::enumeratePathHaplotypes(kit.g, out, true, 160));
    const std::string debug = testing::internal::GetCapturedStderr();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].bases, "ACGTTGA");
    EXPECT_TRUE(out[0].isRef && out[0].startsAtRefSource && out[0].endsAtRefSink);
    EXPECT_EQ(out[1].bases, "ACGATGA");
    EXPECT_TRUE(!out[1].isRef && out[1].startsAtRefSource && out[1].endsAtRefSink);
    EXPECT_NE(debug.find("kmer 0*\n0 bases=ACGTTGA,RSE,score=0*.00000001\n"), std::string::npos) << debug;
    // Without the end bits (a repeated reference k-mer) no record starts or ends at the reference.
    kit.g.kmers[size_t(src)].atRefStart = false;
    kit.g.kmers[size_t(sink)].atRefEnd = false;
    GRAPH::enumeratePathHaplotypes(kit.g, out, false, 160);
    EXPECT_FALSE(out[0].startsAtRefSource || out[0].endsAtRefSink);
    // At most one suffix per node.
    EXPECT_TRUE(GRAPH::enumeratePathHaplotypes(kit.g, out, false, 1));
    // The same vector held two records before this call, so the enumeration replaces its contents
    // rather than adding to them.
    EXPECT_EQ(out.size(), 1u);
}

// The k-mer path graph of the reference alone at k.
struct Converted {
    std::string ref;
    std::vector<std::string> reads;
    ReadSequenceSet set;
    KmerStore store;
    std::unique_ptr<ReadSequenceKmerGraphBuilder> builder;
    KmerPathGraph graph;

    Converted(std::string reference, int32_t k, std::vector<std::string> pieces = {})
        : ref(std::move(reference)), reads(std::move(pieces)) {
        // The pointers are taken from the members, after the arguments were moved in; pointers
        // into the parameters would not be reliable.
        set.add("ref", UNNAMED_SAMPLE, ref.c_str(), 0, int32_t(ref.size()), 1, true);
        for (const std::string& r : reads) set.add("read", "s", r.c_str(), 0, int32_t(r.size()), 1, false);
        builder = std::make_unique<ReadSequenceKmerGraphBuilder>(store, set, k, false, 1, true);
        int32_t ids = 0;
        std::unique_ptr<GRAPH::SeqKmerGraph> g(builder->buildMultiKmer(ids, 0));
        // store.nextId is the number of distinct k-mers, final only after the build above. The
        // vertex graph itself is released when the constructor ends.
        GRAPH::convertKmerGraphToKmerPathGraph(*g, *builder, int32_t(store.nextId), graph, false);
    }
};

TEST(KmerPathGraphTest, ConversionKeepsReferenceCoordinatesAndEvidence) {
    const std::string ref = assemblykit::randomBases(71, 60);
    std::string read = ref.substr(5, 50);
    read[25] = read[25] == 'A' ? 'C' : 'A';
    Converted c(ref, 10, {read});
    const KmerPathGraph& g = c.graph;
    EXPECT_EQ(g.k, 10);
    EXPECT_EQ(g.kmers[size_t(g.ref_source)].refidx, 0);
    // 60 bases at k 10 put the last k-mer at position 50.
    EXPECT_EQ(g.kmers[size_t(g.ref_sink)].refidx, 50);
    EXPECT_TRUE(g.kmers[size_t(g.ref_source)].atRefStart);
    EXPECT_TRUE(g.kmers[size_t(g.ref_sink)].atRefEnd);
    std::vector<PathHaplotype> out;
    GRAPH::enumeratePathHaplotypes(const_cast<KmerPathGraph&>(g), out, false, 160);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].bases, ref);
    // The read covers reference positions 5 to 54 with its changed base at 30. Both flanks must
    // come from the reference path for the haplotype to span the full 60 bases.
    EXPECT_EQ(out[1].bases, ref.substr(0, 5) + read + ref.substr(55));
}

TEST(KmerPathGraphTest, ExtensionSeparatesARepeatShorterThanK) {
    // The 10-base unit joins the flanks of both copies at k 10 (a cycle);
    // at k 11 only the reference's own pairs are linked.
    const std::string unit = assemblykit::randomBases(81, 10);
    const std::string ref = assemblykit::randomBases(82, 20) + unit + assemblykit::randomBases(83, 20) + unit +
                            assemblykit::randomBases(84, 20);
    Converted c(ref, 10);
    // Both copies of the unit are the same 10-mer and share a node, so the path leaves it and
    // comes back.
    EXPECT_TRUE(c.graph.markLoops());
    KmerPathGraph next;
    std::vector<PathHaplotype> dangling;
    GRAPH::fixupKmerPathGraph(c.graph, next, false, 90, dangling, false);
    EXPECT_EQ(next.k, 11);
    EXPECT_FALSE(next.markLoops());
    EXPECT_FALSE(next.hasLongIndel(100));
    std::vector<PathHaplotype> out;
    GRAPH::enumeratePathHaplotypes(next, out, false, 160);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].bases, ref);
    EXPECT_TRUE(out[0].isRef && out[0].startsAtRefSource && out[0].endsAtRefSink);
    const KmerPathGraph::Kmer& source = next.kmers[size_t(next.ref_source)];
    ASSERT_FALSE(source.outPaths.empty());
    // The source node's text is read off the start of one of its outgoing paths, which begins with
    // the node's 11 bases.
    EXPECT_EQ(next.paths[size_t(source.outPaths[0])].seq.substr(0, 11), ref.substr(0, 11));
    EXPECT_EQ(source.refidx, 0);
    EXPECT_TRUE(dangling.empty());
}

TEST(KmerPathGraphTest, ForcedLinksJoinBranchesWithoutSpanningEvidence) {
    // The only read starts with the k-mer before its SNP, so no occurrence
    // spans the split node into the alternative branch; the split node has
    // one in-branch, so a forced link joins it anyway.
    const std::string ref = assemblykit::randomBases(85, 80);
    const size_t snp = 40;
    // The read covers positions 30 to 69, and its first 10-mer, 30 to 39, is the split node
    // itself.
    std::string read = ref.substr(snp - 10, 40);
    read[10] = read[10] == 'A' ? 'C' : 'A';
    for (const bool forced : {false, true}) {
        Converted c(ref, 10, {read});
        KmerPathGraph next;
        std::vector<PathHaplotype> dangling;
        GRAPH::fixupKmerPathGraph(c.graph, next, forced, 80, dangling, false);
        std::vector<PathHaplotype> out;
        GRAPH::enumeratePathHaplotypes(next, out, false, 160);
        ASSERT_EQ(out.size(), 2u) << forced;
        EXPECT_EQ(out[0].bases, ref);
        EXPECT_EQ(out[1].startsAtRefSource, forced);
        EXPECT_TRUE(out[1].endsAtRefSink);
        const std::string alt = ref.substr(0, snp - 10) + read + ref.substr(snp + 30);
        // Without forced links the branch starts at the split node, so its record lacks the 30
        // bases before it. With them it runs from the reference start.
        EXPECT_EQ(out[1].bases, forced ? alt : alt.substr(snp - 10));
    }
}

TEST(KmerPathGraphTest, IsolatedKmerBecomesDanglingFromAThirdOfTheCeiling) {
    // A read of 11 bases whose last base differs: the branch it makes is a
    // path of exactly K + 1 = 11 bases, which no occurrence links at k 11.
    const std::string ref = assemblykit::randomBases(86, 80);
    std::string read = ref.substr(30, 11);
    read[10] = read[10] == 'A' ? 'C' : 'A';
    // The branch has 11 bases. A third of 33 is 11, so it is reported; a third of 36 is 12, so it
    // is dropped.
    for (const int32_t ceiling : {33, 36}) {
        Converted c(ref, 10, {read});
        KmerPathGraph next;
        std::vector<PathHaplotype> dangling;
        GRAPH::fixupKmerPathGraph(c.graph, next, false, ceiling, dangling, false);
        if (ceiling == 33) {
            ASSERT_EQ(dangling.size(), 1u);
            EXPECT_EQ(dangling[0].bases, read);
            EXPECT_FALSE(dangling[0].isRef || dangling[0].startsAtRefSource || dangling[0].endsAtRefSink);
        } else {
            EXPECT_TRUE(dangling.empty());
        }
        std::vector<PathHaplotype> out;
        GRAPH::enumeratePathHaplotypes(next, out, false, 160);
        // Whether reported or dropped, the short branch must not show up among the enumerated
        // haplotypes.
        ASSERT_EQ(out.size(), 1u) << ceiling;
        EXPECT_EQ(out[0].bases, ref);
    }
}

}  // namespace
