/*
 * Threads the sequences of one k-mer size into a graph. The constructor groups them by sample and
 * obtains their k-mer ids; run then counts repeated k-mers, walks the sequences group by group and
 * closes each group's edge totals before the next. nonUniqueCount and uniqueVertex are indexed by
 * k-mer id and link the steps: the first says what repeats, the second where a k-mer can be
 * merged. The reference must be the first sequence, since the repeat test and the merging of later
 * sequences rely on it.
 */
#include "algo/assembler/graph/ReadSequenceKmerGraphBuilder.h"

#include <algorithm>
#include <iostream>

#include "algo/assembler/graph/KmerStore.h"
#include "algo/assembler/graph/ReadSequence.h"
#include "base/Check.h"

using GRAPH::SeqKmerGraph;

ReadSequenceKmerGraphBuilder::ReadSequenceKmerGraphBuilder(KmerStore& s, const ReadSequenceSet& input, int32_t k,
                                                           bool startAtKnown, int32_t capacity, bool allowRepeats)
    : kmerSize(k),
      singleSampleCapacity(capacity),
      store(&s),
      reads(&input),
      allowRefRepeats(allowRepeats),
      startAtKnownVertex(startAtKnown) {
    VARIANT_CHECK(k >= 1, "kmerSize >= 1");
    for (const ReadSequence& seq : input.sequences) {
        // A sequence shorter than k holds no k-mer: with k 10, 9 bases are left out and 10 give
        // one.
        if (seq.stop - seq.start < k) continue;
        // Sample names are compared as pointers, so equal text at two addresses makes two groups.
        auto group = std::find_if(samples.begin(), samples.end(),
                                  [&](const SampleSequences& g) { return g.sampleName == seq.sampleName; });
        if (group == samples.end()) {
            samples.push_back(SampleSequences{seq.sampleName, {}});
            group = samples.end() - 1;
        }
        group->sequences.push_back(std::make_unique<SequenceForKmers>(k, seq, s));
    }
}

ReadSequenceKmerGraphBuilder::~ReadSequenceKmerGraphBuilder() = default;

std::string ReadSequenceKmerGraphBuilder::toString() const {
    return "ReadThreadingAssembler{kmerSize=" + std::to_string(kmerSize) + "}";
}

GRAPH::SeqKmerGraph* ReadSequenceKmerGraphBuilder::build(int32_t& counter, int32_t debugFlags) {
    return run(counter, debugFlags, true);
}

GRAPH::SeqKmerGraph* ReadSequenceKmerGraphBuilder::buildMultiKmer(int32_t& counter, int32_t debugFlags) {
    countBackwards = false;
    mergeAnyUnique = true;
    return run(counter, debugFlags, false);
}

bool ReadSequenceKmerGraphBuilder::countNonUnique() {
    bool refRepeats = false;
    bool first = true;
    // Per k-mer id, the last sequence (numbered from 1) it was seen in and
    // the last one whose repeat of it was counted: each id that occurs more
    // than once in a sequence counts once for it.
    seenIn.assign(nonUniqueCount.size(), 0);
    countedIn.assign(nonUniqueCount.size(), 0);
    uint32_t sequence = 0;
    for (const SampleSequences& group : samples) {
        for (const auto& s : group.sequences) {
            const int64_t n = int64_t(s->seq->stop) - kmerSize;
            ++sequence;
            if (n >= 1) {
                // kmerIds is indexed by position in bases, so k-mers ahead of start are counted
                // too, whereas threading begins at start or later. Ids 5, 7, 5, 5 raise
                // nonUniqueCount[5] by one.
                for (const int64_t id : s->kmerIds) {
                    const size_t x = size_t(id);
                    if (seenIn[x] != sequence) {
                        seenIn[x] = sequence;
                    } else if (countedIn[x] != sequence) {
                        countedIn[x] = sequence;
                        ++nonUniqueCount[x];
                    }
                }
            }
            if (first) {
                // The counts were all zero before the first sequence, so a nonzero one here comes
                // from the reference itself.
                refRepeats = std::any_of(nonUniqueCount.begin(), nonUniqueCount.end(), [](int32_t c) { return c; });
                first = false;
            }
        }
    }
    return refRepeats;
}

GRAPH::SeqKmerGraph* ReadSequenceKmerGraphBuilder::run(int32_t& counter, int32_t debugFlags, bool findRepeats) {
    nonUniqueCount.assign(size_t(store->nextId), 0);
    uniqueVertex.assign(size_t(store->nextId), SeqKmerGraph::null_vertex());
    refSourceIdx = -1;
    built = false;
    dumpCounter = 0;
    auto graph = std::make_unique<SeqKmerGraph>(kmerSize, singleSampleCapacity, counter);
    // countNonUnique stands before allowRefRepeats so that the counts are filled even when repeats
    // are allowed. After a refusal the builder holds no sequences, and the evidence methods find
    // nothing.
    if (findRepeats && countNonUnique() && !allowRefRepeats) {
        samples.clear();
        return nullptr;
    }
    for (const SampleSequences& group : samples) {
        for (const auto& s : group.sequences) {
            handleReadSequence(*graph, *s);
            if (debugFlags & 32) {
                std::string dump = "threading_" + std::to_string(kmerSize) + "." + std::to_string(dumpCounter++) + "." +
                                   group.sampleName + "." + s->seq->name + "_" + std::to_string(s->seq->start) + "_" +
                                   std::to_string(s->seq->stop) + ".dot\n";
                dump += GRAPH::dotText(*graph, 0, true);
                std::cerr << dump;
            }
        }
        // This covers the whole graph, so an edge the group did not touch gets a total of 0 for
        // it.
        for (auto [it, end] = boost::edges(*graph); it != end; ++it) (*graph)[*it].data.flushSample();
    }
    built = true;
    for (Vertex v : uniqueVertex)
        if (v != SeqKmerGraph::null_vertex()) graph->data(v).mark = '+';
    return graph.release();
}

ReadSequenceKmerGraphBuilder::Vertex ReadSequenceKmerGraphBuilder::makeVertex(SeqKmerGraph& graph, int64_t x) {
    GRAPH::MultiSampleKmerVertex data;
    data.kmer = store->record(uint64_t(x)).kmer;
    data.kmerId = int32_t(x);
    return graph.addVertex(data);
}

void ReadSequenceKmerGraphBuilder::handleReadSequence(SeqKmerGraph& graph, const SequenceForKmers& s) {
    const ReadSequence& seq = *s.seq;
    const std::vector<int64_t>& ids = s.kmerIds;
    const int32_t a = seq.isRef ? 0 : findStart(s);
    if (a < 0) return;
    Vertex start = uniqueVertex[size_t(ids[size_t(a)])];
    if (start == SeqKmerGraph::null_vertex()) {
        start = makeVertex(graph, ids[size_t(a)]);
        if (isUnique(ids[size_t(a)])) uniqueVertex[size_t(ids[size_t(a)])] = start;
    }
    // The walk starts at the second-last base because a predecessor's k-mer ends there: before
    // ACGT stands a k-mer ending in G. For k 1 the offset is -1 and nothing is counted.
    if (countBackwards) addCountsBackwards(graph, s, start, graph.data(start).kmer->bases, kmerSize - 2);
    Vertex v = start;
    const int32_t last = seq.stop - kmerSize;
    for (int32_t i = a + 1; i <= last; ++i) {
        const int64_t x = ids[size_t(i)];
        Vertex next = SeqKmerGraph::null_vertex();
        // An existing edge to the same k-mer is followed first, even if the k-mer is repeated;
        // merging or a new vertex comes after.
        for (auto [it, end] = boost::out_edges(v, graph); it != end; ++it) {
            if (graph.data(boost::target(*it, graph)).kmerId != x) continue;
            graph[*it].data.add(seq.count);
            next = boost::target(*it, graph);
            break;
        }
        v = next != SeqKmerGraph::null_vertex() ? next : traceNextKmerNotFound(graph, v, s, x);
    }
    if (seq.isRef) {
        VARIANT_CHECK(refSourceIdx == -1, "refSourceIdx == -1");
        // Set only after the reference has been walked, so the source test in
        // traceNextKmerNotFound affects the later sequences alone.
        refSourceIdx = int32_t(ids[size_t(seq.start)]);
        graph.refSource = start;
        graph.refSink = v;
        graph.refSourceKmerId = int32_t(ids[0]);
        graph.refSinkKmerId = int32_t(ids[size_t(last)]);
    }
}

int32_t ReadSequenceKmerGraphBuilder::findStart(const SequenceForKmers& s) const {
    // The last k-mer is not tested, since a start there would give no edge: from 0 to 12 with k
    // 10, positions 0 and 1 are tried and 2 is not.
    for (int32_t i = s.seq->start; i < s.seq->stop - kmerSize; ++i) {
        const int64_t x = s.kmerIds[size_t(i)];
        if (startAtKnownVertex ? uniqueVertex[size_t(x)] != SeqKmerGraph::null_vertex() : isUnique(x)) return i;
    }
    return -1;
}

// Credits edges that lie inside the starting k-mer, going back one base per call. For ACGT it
// looks for sources ending in G, C and A, then stops at offset -1. Several incoming edges stop it
// unless countThroughBranches is set.
void ReadSequenceKmerGraphBuilder::addCountsBackwards(SeqKmerGraph& graph, const SequenceForKmers& s, Vertex v,
                                                      const char* kmer, int32_t offset) {
    if (offset == -1) return;
    const bool single = boost::in_degree(v, graph) == 1;
    for (auto [it, end] = boost::in_edges(v, graph); it != end; ++it) {
        const Vertex p = boost::source(*it, graph);
        const Kmer* pk = graph.data(p).kmer;
        if (pk->bases[pk->length - 1] != kmer[offset] || !(countThroughBranches || single)) continue;
        graph[*it].data.add(s.seq->count);
        addCountsBackwards(graph, s, p, kmer, offset - 1);
    }
}

ReadSequenceKmerGraphBuilder::Vertex ReadSequenceKmerGraphBuilder::traceNextKmerNotFound(SeqKmerGraph& graph, Vertex v,
                                                                                         const SequenceForKmers& s,
                                                                                         int64_t x) {
    Vertex candidate = SeqKmerGraph::null_vertex();
    if (mergeAnyUnique) {
        candidate = uniqueVertex[size_t(x)];
    } else if (x != refSourceIdx) {
        // A later sequence that reaches the reference's source k-mer skips this lookup and gets a
        // new vertex, so merging leads no edge back into the source. For the reference a unique
        // vertex cannot exist yet.
        candidate = uniqueVertex[size_t(x)];
        if (s.seq->isRef) VARIANT_CHECK(candidate == SeqKmerGraph::null_vertex(), "uniqueMergeVertex == null_vertex()");
    }
    if (candidate == SeqKmerGraph::null_vertex()) {
        candidate = makeVertex(graph, x);
        // The first vertex stays registered, so the copy made for the source k-mer does not
        // replace it.
        if (isUnique(x) && uniqueVertex[size_t(x)] == SeqKmerGraph::null_vertex()) uniqueVertex[size_t(x)] = candidate;
    }
    std::unique_ptr<GRAPH::MultiSampleEdge> edge(graph.createEdge(s.seq->isRef, s.seq->count));
    graph.addOrMergeEdge(v, candidate, *edge);
    return candidate;
}

void ReadSequenceKmerGraphBuilder::collectKmerEvidence(const std::vector<int32_t>& slotOf,
                                                       std::vector<KmerEvidence>& evidence, int32_t readOffset) const {
    for (const SampleSequences& group : samples) {
        for (const auto& s : group.sequences) {
            for (size_t i = size_t(s->seq->start); i < s->kmerIds.size(); ++i) {
                // slotOf maps a k-mer id to a slot, negative if unwanted. With readOffset 10, slot
                // 3 collects the reference's hits in evidence[3] and those of other sequences in
                // evidence[13].
                const int32_t m = slotOf[size_t(s->kmerIds[i])];
                if (m < 0) continue;
                evidence[size_t(s->seq->isRef ? m : m + readOffset)].occurrences.emplace_back(s->seq, int32_t(i));
            }
        }
    }
}

// The reverse selection: it gathers k-mers of non-reference sequences that are not in wanted.
void ReadSequenceKmerGraphBuilder::getInvEvidence(const std::set<int32_t>& wanted, KmerEvidence& out) const {
    out.kmerSize = kmerSize;
    for (const SampleSequences& group : samples) {
        for (const auto& s : group.sequences) {
            if (s->seq->isRef) continue;
            for (size_t i = size_t(s->seq->start); i < s->kmerIds.size(); ++i) {
                VARIANT_CHECK(int64_t(i) <= int64_t(s->seq->stop) - kmerSize, "i <= sequenceForKmers->stop - kmerSize");
                if (wanted.count(int32_t(s->kmerIds[i]))) continue;
                out.occurrences.emplace_back(s->seq, int32_t(i));
            }
        }
    }
}
