#pragma once
// Small graphs written by hand for the assembly-graph tests: sequence graphs
// from vertex texts, k-mer graphs whose k-mers point into kit-owned texts.

#include <deque>
#include <string>
#include <vector>

#include "algo/assembler/graph/KmerStore.h"
#include "algo/assembler/graph/LocalAssembler.h"
#include "algo/assembler/graph/ReadSequence.h"
#include "algo/assembler/graph/SeqBaseGraph.h"

namespace graphkit {

// The single-k assembler, for its read-sequence step.
struct ReadSequenceAssembler : HCLocalAssembler {
    ReadSequenceAssembler() : HCLocalAssembler(sizes) {}
    static inline const std::vector<int32_t> sizes{10, 25};
};

struct SeqGraph {
    int32_t counter = 0;
    GRAPH::SeqStringGraph g{3, counter};
    using V = GRAPH::SeqStringGraph::Vertex;

    V v(const std::string& sequence) {
        GRAPH::SeqStringVertex d;
        d.sequence = sequence;
        return g.addVertex(d);
    }
    void e(V a, V b, int32_t multiplicity, bool isRef = false) {
        g.addOrMergeEdge(a, b, GRAPH::SimpleEdge(isRef, multiplicity));
    }
};

struct KmerGraph {
    explicit KmerGraph(int32_t k = 3, int32_t capacity = 1) : g(k, capacity, counter) {}
    int32_t counter = 0;
    GRAPH::SeqKmerGraph g;
    std::deque<std::string> texts;
    std::deque<Kmer> kmers;
    using V = GRAPH::SeqKmerGraph::Vertex;

    V v(const std::string& bases) {
        texts.push_back(bases);
        kmers.push_back(Kmer{bases.size(), texts.back().c_str(), kmerHash(bases.c_str(), bases.size())});
        GRAPH::MultiSampleKmerVertex d;
        d.kmer = &kmers.back();
        d.kmerId = int32_t(kmers.size() - 1);
        return g.addVertex(d);
    }
    GRAPH::SeqKmerGraph::Edge e(V a, V b, int32_t multiplicity, bool isRef = false) {
        return std::get<2>(g.addOrMergeEdge(a, b, GRAPH::MultiSampleEdge(isRef, multiplicity, 1)));
    }
};

}  // namespace graphkit

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace graphkit {

// The text parses as a graph for Graphviz's dot (skipped without dot).
inline void expectDotParses(const std::string& text) {
    if (!testkit::haveTool("dot")) return;
    testkit::TempDir dir;
    const std::string path = dir.file("graph.dot");
    testkit::writeFile(path, text);
    const testkit::CommandResult r = testkit::runCommand("dot -Tcanon " + path + " >/dev/null 2>&1");
    EXPECT_EQ(r.status, 0) << text;
}

}  // namespace graphkit
