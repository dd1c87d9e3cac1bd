/*
 * Builds one fixed set of noisy reads and runs the graph steps on it several times, in sequence
 * and on two threads at once, expecting identical text each time. Window owns the reads, and its
 * assemble method writes the graph out after each step, followed by the best paths, so a
 * difference at any stage shows up in the comparison. Both ways of pruning are covered.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "GraphTestKit.h"
#include "algo/assembler/graph/BestPaths.h"
#include "algo/assembler/graph/GraphCleanup.h"
#include "algo/assembler/graph/KmerStore.h"
#include "algo/assembler/graph/ReadSequence.h"
#include "algo/assembler/graph/ReadSequenceKmerGraphBuilder.h"
#include "algo/assembler/haplotype/Haplotype.h"
#include "readdata/bam/BAMHeader.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadSegment.h"

namespace {

// 200 seeded reads of 100 bases over a 300-base window, two samples, with
// substitutions, a few N and low-quality bases.
struct Window {
    // The reads hold raw pointers into bases, names, quals and groups. These must not change once
    // the reads are set up, and a copy of a Window would still point into the original.
    std::string ref;
    std::vector<std::string> bases, names;
    std::vector<std::vector<uint8_t>> quals;
    std::vector<Read> reads;
    ReadGroup groups[2];

    Window() {
        // The fixed seed and the plain remainder give the same draws with every standard library;
        // the standard distributions do not promise that.
        std::mt19937_64 rng(49);
        auto below = [&](uint32_t n) { return uint32_t(rng() % n); };
        for (int i = 0; i < 300; ++i) ref += "ACGT"[below(4)];
        groups[0].sample = "s1";
        groups[1].sample = "s2";
        for (int i = 0; i < 200; ++i) {
            // Starts run from 0 to 200, so a slice of 100 bases always fits in the 300.
            std::string b = ref.substr(below(201), 100);
            std::vector<uint8_t> q(100, 30);
            for (size_t p = 0; p < b.size(); ++p) {
                // The new base may equal the old one, so about a quarter of these draws change
                // nothing.
                if (below(100) == 0) b[p] = "ACGT"[below(4)];
                if (below(300) == 0) b[p] = 'N';
                // Quality 5 lies below the minBaseQual of 10 that assemble sets.
                if (below(60) == 0) q[p] = 5;
            }
            bases.push_back(std::move(b));
            quals.push_back(std::move(q));
            names.push_back("r" + std::to_string(i));
        }
        // A separate loop, because the pointers may be taken only after the vectors have stopped
        // growing. A short name lives inside its string object and would move with it.
        reads.resize(bases.size());
        for (size_t i = 0; i < reads.size(); ++i) {
            reads[i].name = names[i].c_str();
            reads[i].bases = bases[i].c_str();
            reads[i].quals = quals[i].data();
            reads[i].length = int32_t(bases[i].size());
            reads[i].readGroup = &groups[i % 2];
        }
    }

    // Every graph of the assembly steps as dot text, then the best paths.
    std::string assemble(bool adaptive) const {
        Haplotype refHap(ref.c_str(), ref.size(), GenomeLoc{0, 300, "chr1"}, true, 0, {});
        std::vector<ReadSegment> clips(reads.size());
        for (size_t i = 0; i < reads.size(); ++i) {
            clips[i].read = &reads[i];
            clips[i].readEnd = reads[i].length;
        }
        graphkit::ReadSequenceAssembler assembler;
        assembler.minBaseQual = 10;
        std::unique_ptr<ReadSequenceSet> set(assembler.buildReadSequences(clips, refHap, {}, nullptr, 25));
        KmerStore store;
        // Passed to both the k-mer graph and the sequence graph. It is local and starts at 0, so
        // no count carries over from one call to the next.
        int32_t counter = 0;
        ReadSequenceKmerGraphBuilder builder(store, *set, 25, true, 1, false);
        std::unique_ptr<GRAPH::SeqKmerGraph> graph(builder.build(counter, 0));
        // A marker that the test checks for, since two failed runs would otherwise compare as
        // equal.
        if (!graph) return "no graph";
        std::string text = GRAPH::dotText(*graph, 2, true);
        if (adaptive)
            GRAPH::pruneAdaptiveChains(*graph, 100, 0.001, 1.0, 4.0);
        else
            GRAPH::pruneLowWeightChains(*graph, 2);
        text += GRAPH::dotText(*graph, 2, true);
        std::unique_ptr<GRAPH::SeqStringGraph> seq(GRAPH::toSequenceGraph(*graph, counter));
        GRAPH::removePathsNotConnectedToRef(*seq);
        text += GRAPH::dotText(*seq, 2, true);
        std::vector<PathHaplotype> paths;
        findKBestPaths(*seq, 128, paths, false);
        for (const PathHaplotype& p : paths) text += p.bases + " " + std::to_string(p.score) + "\n";
        return text;
    }
};

TEST(AssemblyGraphs, SameInputGivesTheSameTextOnAnyThread) {
    const Window w;
    for (bool adaptive : {false, true}) {
        const std::string first = w.assemble(adaptive);
        ASSERT_NE(first, "no graph");
        EXPECT_NE(first.find("[color=red]"), std::string::npos);
        EXPECT_NE(first.find(w.ref), std::string::npos);  // the reference is among the paths
        EXPECT_EQ(w.assemble(adaptive), first);
        std::string a, b;
        // Both threads read the same const Window but build their own store and graph, and each
        // writes only its own string.
        std::thread ta([&] { a = w.assemble(adaptive); });
        std::thread tb([&] { b = w.assemble(adaptive); });
        ta.join();
        tb.join();
        EXPECT_EQ(a, first);
        EXPECT_EQ(b, first);
        // The first graph is written before pruning, so it does not depend on the mode and one
        // check is enough.
        if (!adaptive) {
            // The first "}\n" closes the first graph; adding 2 keeps both characters in the
            // substring.
            const size_t end = first.find("}\n") + 2;
            graphkit::expectDotParses(first.substr(0, end));
        }
    }
}

}  // namespace
