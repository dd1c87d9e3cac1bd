#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "GraphTestKit.h"
#include "algo/assembler/graph/SeqStringGraphUtil.h"
#include "base/Exception.h"
#include "support/TestSupport.h"

namespace {

using graphkit::SeqGraph;
using SV = GRAPH::SeqStringGraph::Vertex;

// "seq[ref]" per vertex in list order, then "a->b:m[R]" per edge in edge-list order.
std::string shape(const GRAPH::SeqStringGraph& g) {
    // An empty sequence prints as "-" and a reference vertex gets "*". Vertices are shown by
    // sequence alone, so two different vertices with the same bases look alike.
    std::string out;
    for (auto [it, end] = boost::vertices(g); it != end; ++it)
        out += (g.data(*it).sequence.empty() ? "-" : g.data(*it).sequence) + (g.data(*it).onRefPath ? "*" : "") + " ";
    out += "|";
    for (auto [it, end] = boost::edges(g); it != end; ++it) {
        const auto& s = g.data(boost::source(*it, g)).sequence;
        const auto& t = g.data(boost::target(*it, g)).sequence;
        out += " " + (s.empty() ? "-" : s) + "->" + (t.empty() ? "-" : t) + ":" +
               std::to_string(g.data(*it).multiplicity) + (g.data(*it).isRef ? "R" : "");
    }
    return out;
}

TEST(ZipChains, ChainBecomesOneVertexUpToAReferenceFlagChange) {
    SeqGraph s;
    auto a = s.v("A"), b = s.v("C"), c = s.v("G");
    s.e(a, b, 2);
    s.e(b, c, 3);
    // The last argument caps the number of passes; the largest int32_t leaves that cap out of
    // play.
    GRAPH::simplifyGraph(false, s.g, "", 2147483647);
    EXPECT_EQ(shape(s.g), "ACG |");
    // A, C and G took the ids 0 to 2, so the zipped vertex gets 3. A chain joined pair by pair
    // would have used more than one new id.
    EXPECT_EQ(s.g.data(*boost::vertices(s.g).first).id, 3);

    SeqGraph r;
    auto ra = r.v("A"), rb = r.v("C"), rc = r.v("G"), rd = r.v("T");
    r.e(ra, rb, 1, true);
    r.e(rb, rc, 1);
    r.e(rc, rd, 1);
    // A single call joins A and C, linked by the reference edge, and stops before G, so C->G lives
    // on as AC->G. G and T are still separate after it.
    EXPECT_TRUE(GRAPH::zipChains(r.g));
    EXPECT_EQ(shape(r.g), "G T AC | G->T:1 AC->G:1");
}

TEST(SplitAndMergeSuffixes, SharedSuffixIsSplitThenMerged) {
    SeqGraph s;
    auto x = s.v("CC"), y = s.v("GG"), p1 = s.v("TTACGT"), p2 = s.v("GGACGT"), v = s.v("A");
    s.e(x, p1, 2);
    s.e(y, p2, 3);
    s.e(p1, v, 4);
    s.e(p2, v, 5);
    // TTACGT and GGACGT share the suffix ACGT, so each becomes a prefix vertex and its own ACGT
    // vertex. The new inner edges get multiplicity 1, while the outer edges keep their 2, 3, 4 and
    // 5.
    EXPECT_TRUE(GRAPH::split(s.g, v));
    EXPECT_EQ(shape(s.g), "CC GG A ACGT TT ACGT GG | TT->ACGT:1 ACGT->A:4 CC->TT:2 GG->ACGT:1 ACGT->A:5 GG->GG:3");
    EXPECT_TRUE(GRAPH::untilComplete(s.g, GRAPH::mergeSuffixes));
    // Only the part before the bar, the vertices, is compared. The two ACGT vertices have become
    // one and have been joined with A.
    EXPECT_EQ(shape(s.g).substr(0, shape(s.g).find('|')), "CC GG TT GG ACGTA ");
}

TEST(SplitAndMergeSuffixes, SplitLeavesTheGraphAlone) {
    struct Case {
        const char* name;
        std::vector<std::string> preds;
        bool alsoOut;  // v leads back to its first predecessor's source
    };
    // Two equal sequences would leave empty prefixes, ACGT and ACGA already differ in their last
    // base, and one predecessor has nothing to share with.
    const std::vector<Case> cases = {
        {"whole_sequence_is_suffix", {"ACGT", "ACGT"}, false},
        {"no_common_suffix", {"ACGT", "ACGA"}, false},
        {"single_predecessor", {"ACGT"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SeqGraph s;
        const SV v = s.v("A");
        for (const std::string& p : c.preds) {
            const SV top = s.v("G");
            const SV m = s.v(p);
            s.e(top, m, 1);
            s.e(m, v, 1);
        }
        const std::string before = shape(s.g);
        const int32_t counter = s.counter;
        EXPECT_FALSE(GRAPH::split(s.g, v));
        EXPECT_EQ(shape(s.g), before);
        // A refused split still uses up one id once there are two predecessors to compare; with a
        // single one it draws none.
        EXPECT_EQ(s.counter, counter + (c.preds.size() >= 2 ? 1 : 0));
    }
}

// A top "GG" and a bottom "CC" around the middles.
struct Diamond : SeqGraph {
    explicit Diamond(const std::vector<std::pair<std::string, int32_t>>& mids) {
        top = v("GG");
        bottom = v("CC");
        for (const auto& [seq, m] : mids) {
            const SV x = v(seq);
            // The outgoing edge gets one more than the incoming one, so the expected strings can
            // tell the two apart.
            e(top, x, m);
            e(x, bottom, m + 1);
        }
    }
    SV top, bottom;
};

TEST(MergeDiamond, SharedPrefixAndSuffixAreFactoredOut) {
    Diamond d({{"ACGT", 2}, {"ACTT", 4}});
    // The middles are the targets of the top's two outgoing edges.
    GRAPH::SplitSharedSequence split(d.g, {boost::target(*boost::out_edges(d.top, d.g).first, d.g),
                                           boost::target(*std::next(boost::out_edges(d.top, d.g).first), d.g)});
    EXPECT_EQ(split.prefix, "AC");
    EXPECT_EQ(split.suffix, "T");
    ASSERT_TRUE(GRAPH::mergeDiamond(d.g, d.top));
    // Between the prefix AC and the suffix T the middles shrink to G and T. They keep their own
    // multiplicities, 2 and 3 for G, 4 and 5 for T, while the new outer edges get 1.
    EXPECT_EQ(shape(d.g), "GG CC G T AC T | GG->AC:1 T->CC:1 AC->G:2 AC->T:4 G->T:3 T->T:5");

    Diamond none({{"ACG", 1}, {"TCA", 1}});
    const int32_t counter = none.counter;
    const std::string before = shape(none.g);
    EXPECT_FALSE(GRAPH::mergeDiamond(none.g, none.top));
    EXPECT_EQ(shape(none.g), before);
    // The middles share neither a first nor a last base. The graph stays as it was, but two ids
    // are used up.
    EXPECT_EQ(none.counter, counter + 2);

    // A middle that is only prefix and suffix becomes one edge of the summed multiplicity.
    Diamond direct({{"ACT", 2}, {"AT", 4}});
    ASSERT_TRUE(GRAPH::mergeDiamond(direct.g, direct.top));
    // AT is just prefix A and suffix T, so its edges of 4 and 5 collapse into A->T:9. ACT keeps C
    // as its middle.
    EXPECT_EQ(shape(direct.g), "GG CC C A T | GG->A:1 T->CC:1 A->C:2 A->T:9 C->T:3");
}

TEST(MergeTails, NeedTenSharedBases) {
    auto tails = [](const std::vector<std::string>& seqs) {
        auto s = std::make_unique<SeqGraph>();
        const SV top = s->v("GG");
        for (const std::string& t : seqs) s->e(top, s->v(t), 2);
        return s;
    };
    // Nine leading A and then a different base: one short of the ten needed.
    auto nine = tails({"AAAAAAAAAC", "AAAAAAAAAG"});
    EXPECT_FALSE(GRAPH::untilComplete(nine->g, GRAPH::mergeTails));

    auto ten = tails({"AAAAAAAAAAC", "AAAAAAAAAAG"});
    EXPECT_TRUE(GRAPH::untilComplete(ten->g, GRAPH::mergeTails));
    // The tails share no suffix, so the common end is an empty vertex, shown as "-", reached by
    // edges of multiplicity 0.
    EXPECT_EQ(shape(ten->g), "GG C G AAAAAAAAAA - | GG->AAAAAAAAAA:1 AAAAAAAAAA->C:2 AAAAAAAAAA->G:2 C->-:0 G->-:0");

    auto same = tails({"AAAAAAAAAAC", "AAAAAAAAAAC"});
    // The top was created first, so it is the first vertex in the list. Identical tails collapse
    // into one vertex behind an edge of multiplicity 1, not the sum of 4.
    EXPECT_TRUE(GRAPH::mergeTails(same->g, *boost::vertices(same->g).first));
    EXPECT_EQ(shape(same->g), "GG AAAAAAAAAAC | GG->AAAAAAAAAAC:1");
}

TEST(SameGraphAndClone, CopyComparesEqualUntilEitherChanges) {
    Diamond d({{"ACGT", 2}, {"ACTT", 4}});
    auto copy = GRAPH::cloneGraph(d.g);
    EXPECT_EQ(shape(*copy), shape(d.g));
    EXPECT_TRUE(GRAPH::sameGraph(*copy, d.g));
    // First the copy is changed and then, after a new clone, the original, so neither may share
    // state with the other.
    auto e = *boost::edges(*copy).first;
    copy->data(e).multiplicity += 1;
    EXPECT_FALSE(GRAPH::sameGraph(*copy, d.g));
    copy = GRAPH::cloneGraph(d.g);
    d.v("T");
    EXPECT_FALSE(GRAPH::sameGraph(*copy, d.g));
}

// A diamond made by the first pass's zipping is merged by the second; the third changes nothing.
TEST(SimplifyGraph, DebugDumpsNameEveryStepOfEveryPass) {
    int32_t counter = 0;
    GRAPH::SeqStringGraph g(25, counter);
    auto add = [&](const char* seq) {
        GRAPH::SeqStringVertex d;
        d.sequence = seq;
        return g.addVertex(d);
    };
    const SV top = add("GG"), a1 = add("AC"), a2 = add("G"), b1 = add("AT"), b2 = add("T"), bottom = add("CC");
    g.addOrMergeEdge(top, a1, GRAPH::SimpleEdge(true, 1));
    g.addOrMergeEdge(a1, a2, GRAPH::SimpleEdge(false, 1));
    g.addOrMergeEdge(a2, bottom, GRAPH::SimpleEdge(false, 1));
    g.addOrMergeEdge(top, b1, GRAPH::SimpleEdge(false, 1));
    g.addOrMergeEdge(b1, b2, GRAPH::SimpleEdge(false, 1));
    g.addOrMergeEdge(b2, bottom, GRAPH::SimpleEdge(false, 1));
    testing::internal::CaptureStderr();
    GRAPH::simplifyGraph(true, g, "sequenceGraph.25.1_", 2147483647);
    const std::string err = testing::internal::GetCapturedStderr();
    std::vector<std::string> names;
    // With multiline, ^ and $ match at every line break, which picks the file names out of the dot
    // texts printed between them.
    const std::regex nameLine("^(sequenceGraph[^\n]*\\.dot)$", std::regex::multiline);
    for (auto it = std::sregex_iterator(err.begin(), err.end(), nameLine); it != std::sregex_iterator(); ++it)
        names.push_back((*it)[1]);
    // Three passes of five dumps each. ASSERT stops the test here, so the indexing below cannot
    // run on a short list.
    ASSERT_EQ(names.size(), 15u) << err;
    EXPECT_EQ(names.front(), "sequenceGraph.25.1_simplifyGraph.0.1.dot");
    EXPECT_EQ(names[1], "sequenceGraph.25.1_simplifyGraph.0.2.diamonds.dot");
    EXPECT_EQ(names.back(), "sequenceGraph.25.1_simplifyGraph.2.4.merge_suffix.dot");
    EXPECT_NE(err.find("digraph assemblyGraphs {"), std::string::npos);
}

TEST(SimplifyGraph, LoopGuardAndConvergenceCheck) {
    int32_t counter = 0;
    GRAPH::SeqStringGraph g(25, counter);
    int32_t passes = 0;
    // Changes every time: the guard stops it before pass 101.
    auto grows = [&](GRAPH::SeqStringGraph& graph, int32_t) {
        ++passes;
        // The added vertex makes each pass's graph differ from the one before, so the comparison
        // of snapshots cannot end the loop.
        graph.addVertex(GRAPH::SeqStringVertex{});
        return true;
    };
    testing::internal::CaptureStderr();
    EXPECT_THROW_MSG(GRAPH::simplifyGraphLoop(true, g, "p_", 2147483647, grows), RuntimeError,
                     "Infinite loop detected in simplification routines for kmer graph 25");
    const std::string err = testing::internal::GetCapturedStderr();
    // Passes 0 to 100 have run.
    EXPECT_EQ(passes, 101);
    EXPECT_NE(err.find("SeqGraphUtil WARN :Infinite loop detected in simpliciation routines."), std::string::npos)
        << err;
    EXPECT_NE(err.find("p_debugMeMark.dot\ndigraph assemblyGraphs {"), std::string::npos) << err;

    passes = 0;
    testing::internal::CaptureStderr();
    // Without the debug flag the guard still throws, but nothing is written to standard error.
    EXPECT_THROW(GRAPH::simplifyGraphLoop(false, g, "p_", 2147483647, grows), RuntimeError);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // Reports a change but leaves the graph as it was: the snapshots of passes 6 and 7 agree.
    passes = 0;
    GRAPH::simplifyGraphLoop(false, g, "", 2147483647, [&](GRAPH::SeqStringGraph&, int32_t) { return ++passes > 0; });
    // Passes 0 to 7 make eight calls, although each of them reported a change.
    EXPECT_EQ(passes, 8);
    passes = 0;
    GRAPH::simplifyGraphLoop(false, g, "", 3, [&](GRAPH::SeqStringGraph&, int32_t) { return ++passes > 0; });
    // A cap of 3 ends the loop after three passes, before the snapshots come into play, and
    // without an exception.
    EXPECT_EQ(passes, 3);
}

}  // namespace
