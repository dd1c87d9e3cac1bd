#pragma once
// The directed graphs of local assembly on the Boost adjacency list: vertices
// in a linked list (handles stay valid until their vertex goes), per-vertex
// out- and in-edge vectors and one edge list, all in insertion order. The
// k-mer graph has a vertex per kept k-mer occurrence; the sequence graph's
// vertices carry base strings. Both share the creator's vertex-id counter.

#include <boost/graph/adjacency_list.hpp>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <tuple>

#include "algo/assembler/graph/MultiSampleEdge.h"

class Haplotype;
struct Kmer;

namespace GRAPH {

// Scratch colours of vertices and edges.
constexpr int32_t WHITE = 0;
constexpr int32_t GREY = 1;
constexpr int32_t BLACK = 4;

struct SeqStringVertex {
    std::string sequence;
    char mark = 0;  // printed after the label; 0 for none
    bool onRefPath = false;
    int32_t id = -1;
};

struct MultiSampleKmerVertex {
    const Kmer* kmer = nullptr;  // owned by the build's KmerStore
    char mark = 0;               // '+' on a unique k-mer's vertex after a build
    bool onRefPath = false;
    int32_t id = -1;
    int32_t kmerId = -1;
};

template <class V>
struct VertexRec {
    int32_t color = WHITE;
    uint64_t index = 0;
    V data;
};

template <class E>
struct EdgeRec {
    int32_t color = WHITE;
    E data;
};

template <class V, class E>
using DirectedGraph = boost::adjacency_list<boost::vecS, boost::listS, boost::bidirectionalS, VertexRec<V>,
                                            EdgeRec<E>, boost::no_property, boost::listS>;

template <class V, class E>
class SeqBaseGraph : public DirectedGraph<V, E> {
public:
    using Base = DirectedGraph<V, E>;
    using Vertex = typename boost::graph_traits<Base>::vertex_descriptor;
    using Edge = typename boost::graph_traits<Base>::edge_descriptor;
    using VertexData = V;
    using EdgeData = E;

    // kmerSize below 1 stops the program. `vertexIdCounter` must outlive the graph.
    SeqBaseGraph(int32_t kmerSize, int32_t& vertexIdCounter);
    SeqBaseGraph(const SeqBaseGraph&) = delete;
    SeqBaseGraph& operator=(const SeqBaseGraph&) = delete;
    virtual ~SeqBaseGraph();

    // False for null_vertex; otherwise removes v's in-edges, out-edges (a
    // self-loop once) and v, and clears a recorded reference source or sink
    // that is v.
    virtual bool removeVertex(Vertex v);

    static Vertex null_vertex() { return boost::graph_traits<Base>::null_vertex(); }
    // Appends a vertex with `data`, its id taken from the counter.
    Vertex addVertex(const V& data);
    V& data(Vertex v) { return (*this)[v].data; }
    const V& data(Vertex v) const { return (*this)[v].data; }
    E& data(Edge e) { return (*this)[e].data; }
    const E& data(Edge e) const { return (*this)[e].data; }

    // Adds the template's multiplicity to the first out-edge from source to
    // target (isRef OR-ed, nothing else changes), or inserts a copy of it;
    // a new reference edge marks both vertices onRefPath.
    std::tuple<Vertex, Vertex, Edge> addOrMergeEdge(Vertex source, Vertex target, const E& edge);

    // The recorded vertex, else the first vertex in list order by the rule
    // (no reference in-edge [out-edge for the sink], and a reference
    // out-edge [in-edge] or the graph's only vertex), else null_vertex.
    Vertex get_ref_source() const;
    Vertex get_ref_sink() const;
    bool isRefSource(Vertex v) const;
    bool isRefSink(Vertex v) const;

    // "SeqBaseGraph_kmerSize=<k>_".
    std::string describe() const;

    int32_t kmerSize;
    Vertex refSource;
    Vertex refSink;
    int32_t& vertexIdCounter;
};

using SeqStringGraph = SeqBaseGraph<SeqStringVertex, SimpleEdge>;

class SeqKmerGraph : public SeqBaseGraph<MultiSampleKmerVertex, MultiSampleEdge> {
public:
    SeqKmerGraph(int32_t kmerSize, int32_t singleSampleCapacity, int32_t& vertexIdCounter);
    ~SeqKmerGraph() override;

    // A new edge template (caller owns) with the graph's capacity.
    virtual MultiSampleEdge* createEdge(bool isRef, int32_t multiplicity) const;

    int32_t singleSampleCapacity;
    int32_t refSourceKmerId = -1;
    int32_t refSinkKmerId = -1;
};

extern template class SeqBaseGraph<SeqStringVertex, SimpleEdge>;
extern template class SeqBaseGraph<MultiSampleKmerVertex, MultiSampleEdge>;

using KmerGraphBase = SeqBaseGraph<MultiSampleKmerVertex, MultiSampleEdge>;

// The bases along the reference path from `from` to `to` (first reference
// out-edge at each step), with the end vertices' sequences as asked.
std::string referenceBases(const SeqStringGraph& graph, SeqStringGraph::Vertex from, SeqStringGraph::Vertex to,
                           bool includeStart, bool includeStop);
// Compares the reference path of a finished sequence graph with the
// haplotype's bases; a missing reference source or sink stops the program.
// Returns "" when they agree, else the mismatch text (the graph is unchanged).
std::string sanityCheckReferenceGraph(const SeqStringGraph& graph, const Haplotype& refHaplotype);

// Colours black every vertex reachable from `start` along the chosen
// directions, white every other vertex.
void markReachable(SeqStringGraph& graph, SeqStringGraph::Vertex start, bool followIncoming, bool followOutgoing);
void markReachable(KmerGraphBase& graph, KmerGraphBase::Vertex start, bool followIncoming, bool followOutgoing);
// True when the graph has a directed cycle; leaves every vertex black.
bool hasCycle(SeqKmerGraph& graph);

// "SV_<id>_<sequence>" / "MV_<id>_<k-mer bases>".
std::string vertexName(const SeqStringGraph& graph, SeqStringGraph::Vertex v);
std::string vertexName(const KmerGraphBase& graph, KmerGraphBase::Vertex v);
// The dot text of the graph: edges (dotted grey when 0 < multiplicity <
// pruneFactor, a red second line for a reference edge), then vertices.
std::string dotText(const SeqStringGraph& graph, int32_t pruneFactor, bool writeHeader);
std::string dotText(const KmerGraphBase& graph, int32_t pruneFactor, bool writeHeader);
// Writes the dot text in one piece.
void writeDot(const SeqStringGraph& graph, std::ostream& out, int32_t pruneFactor, bool writeHeader);
void writeDot(const KmerGraphBase& graph, std::ostream& out, int32_t pruneFactor, bool writeHeader);

}  // namespace GRAPH
