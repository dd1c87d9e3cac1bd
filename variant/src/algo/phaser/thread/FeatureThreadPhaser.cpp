/*
 * Builds the weighted graph that the diploid DP walks and hides Boost's adjacency list behind
 * plain vertex numbers. Features with a known allele become vertices, and each pair of
 * neighbouring features in a read thread adds 1 to the edge between them. prepareFtGraph runs the
 * steps in order: build, index occurrences, prune into a second graph that replaces the first,
 * split by read thread. Vertex numbers double as indices into v2features and the weight totals, so
 * vertices have to be added through addNode.
 */
#include "algo/phaser/thread/FeatureThreadPhaser.h"

#include <boost/graph/adjacency_list.hpp>
#include <cstring>

#include "base/Check.h"

namespace PHASER {

namespace {

using BoostGraph = boost::adjacency_list<boost::vecS, boost::vecS, boost::bidirectionalS, boost::no_property,
                                         boost::property<boost::edge_weight_t, int32_t>>;
using BoostEdge = boost::graph_traits<BoostGraph>::edge_descriptor;

// Dump names are cut to this length; a longer one is skipped.
constexpr size_t DUMP_NAME_SIZE = 256;

}  // namespace

// With vecS vertex storage a descriptor is simply an index from 0, which lets the interface pass
// int64_t numbers and lets addNode keep its arrays in step.
struct FeatureThreadGraph::Impl {
    BoostGraph g;

    // The edge u -> v, found through u's out-edges in order.
    bool find(int64_t u, int64_t v, BoostEdge& edge) const {
        for (auto [it, end] = boost::out_edges(size_t(u), g); it != end; ++it)
            if (int64_t(boost::target(*it, g)) == v) {
                edge = *it;
                return true;
            }
        return false;
    }
};

FeatureThreadGraph::FeatureThreadGraph() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is a complete type, so that the owned graph can be destroyed.
FeatureThreadGraph::~FeatureThreadGraph() = default;

int64_t FeatureThreadGraph::addNode(const Feature& feature) {
    const int64_t v = int64_t(boost::add_vertex(impl_->g));
    VARIANT_CHECK(v == int64_t(v2features.size()), "v == v2features.size()");
    v2features.push_back(feature);
    inWeight.push_back(0);
    outWeight.push_back(0);
    return v;
}

// Looks the edge up first, because vecS edge lists would accept a parallel one. Repeated calls add
// up: weights 1, 1 and 2 leave a single edge of weight 4, with the totals at both ends raised by
// 4.
void FeatureThreadGraph::addEdge(int64_t u, int64_t v, int32_t w) {
    BoostEdge edge;
    if (!impl_->find(u, v, edge)) {
        const auto edge_ret = boost::add_edge(size_t(u), size_t(v), 0, impl_->g);
        VARIANT_CHECK(edge_ret.second, "edge_ret.second");
        edge = edge_ret.first;
    }
    boost::get(boost::edge_weight, impl_->g, edge) += w;
    outWeight[size_t(u)] += w;
    inWeight[size_t(v)] += w;
}

void FeatureThreadGraph::removeEdge(int64_t u, int64_t v) {
    boost::remove_edge(size_t(u), size_t(v), impl_->g);
}

size_t FeatureThreadGraph::inDegree(int64_t v) const {
    return boost::in_degree(size_t(v), impl_->g);
}
size_t FeatureThreadGraph::outDegree(int64_t v) const {
    return boost::out_degree(size_t(v), impl_->g);
}

// `i` must be below outDegree(v); it is not checked. Removing an edge shifts the positions of
// those after it, so an index should not be kept across removeEdge.
int64_t FeatureThreadGraph::outTarget(int64_t v, size_t i) const {
    return int64_t(boost::target(*(boost::out_edges(size_t(v), impl_->g).first + long(i)), impl_->g));
}

int64_t FeatureThreadGraph::inSource(int64_t v, size_t i) const {
    return int64_t(boost::source(*(boost::in_edges(size_t(v), impl_->g).first + long(i)), impl_->g));
}

bool FeatureThreadGraph::hasEdge(int64_t u, int64_t v) const {
    BoostEdge edge;
    return impl_->find(u, v, edge);
}

// Gives 0 when there is no edge; hasEdge tells that apart from an edge whose weight is 0.
int32_t FeatureThreadGraph::weight(int64_t u, int64_t v) const {
    BoostEdge edge;
    return impl_->find(u, v, edge) ? boost::get(boost::edge_weight, impl_->g, edge) : 0;
}

std::vector<FeatureThreadGraph::Edge> FeatureThreadGraph::edges() const {
    std::vector<Edge> out;
    out.reserve(boost::num_edges(impl_->g));
    for (auto [it, end] = boost::edges(impl_->g); it != end; ++it)
        out.push_back({int64_t(boost::source(*it, impl_->g)), int64_t(boost::target(*it, impl_->g)),
                       boost::get(boost::edge_weight, impl_->g, *it)});
    return out;
}

FeatureThreadPhaser::FeatureThreadPhaser(std::vector<Feature>& features, std::vector<ReadThread>& threads,
                                         int32_t pruneFactor, double pruneRatio)
    : features(features), threads(threads), prune_factor(pruneFactor), prune_ratio(pruneRatio) {}

FeatureThreadPhaser::~FeatureThreadPhaser() = default;

// Needs `graph` to be null still. A feature with a negative allele gets no vertex and breaks the
// chain: a thread A, undetermined, B adds no edge, not even from A to B. Neighbours missing from
// `features` are skipped as well.
void FeatureThreadPhaser::initFtGraph() {
    VARIANT_CHECK(graph == nullptr, "graph == NULL");
    graph = std::make_unique<FeatureThreadGraph>();
    std::map<Feature, int64_t> vertexOf;
    for (const Feature& f : features)
        if (f.allele >= 0) vertexOf[f] = graph->addNode(f);
    for (const ReadThread& t : threads) {
        for (size_t i = 0; i + 1 < t.features.size(); ++i) {
            const Feature &a = t.features[i], &b = t.features[i + 1];
            if (a.allele < 0 || b.allele < 0) continue;
            const auto va = vertexOf.find(a), vb = vertexOf.find(b);
            if (va != vertexOf.end() && vb != vertexOf.end()) graph->addEdge(va->second, vb->second, 1);
        }
    }
}

// Lists, for each index in `features`, the (thread, position) pairs where that feature occurs, in
// thread order. If a feature is listed twice, the later index receives them all. Entries not in
// `features` are ignored.
void FeatureThreadPhaser::indexFeatureOccurrences() {
    featureIndex.clear();
    for (size_t i = 0; i < features.size(); ++i) featureIndex[features[i]] = int64_t(i);
    occurrences.assign(features.size(), {});
    for (size_t t = 0; t < threads.size(); ++t)
        for (size_t j = 0; j < threads[t].features.size(); ++j) {
            const auto found = featureIndex.find(threads[t].features[j]);
            if (found != featureIndex.end()) occurrences[size_t(found->second)].emplace_back(int64_t(t), int64_t(j));
        }
}

void FeatureThreadPhaser::pruneGraph(const FeatureThreadGraph& source, int32_t factor, FeatureThreadGraph& target,
                                     double ratio) {
    // Copies all vertices first and in order, so that source's numbers hold in `target`, which
    // must start empty. The totals in `target` are rebuilt from the kept edges, while the tests
    // read those of `source`, so the order of edges does not affect the outcome.
    for (const Feature& f : source.v2features) target.addNode(f);
    for (const FeatureThreadGraph::Edge& e : source.edges()) {
        const size_t u = size_t(e.source);
        if (e.weight >= factor || e.weight >= ratio * source.outWeight[u] || e.weight >= ratio * source.inWeight[u])
            target.addEdge(e.source, e.target, e.weight);
    }
}

void FeatureThreadPhaser::prepareFtGraph() {
    initFtGraph();
    indexFeatureOccurrences();
    dumpGraph("split_%s_init.dot");
    auto pruned = std::make_unique<FeatureThreadGraph>();
    pruneGraph(*graph, prune_factor, *pruned, prune_ratio);
    graph = std::move(pruned);
    dumpGraph("split_%s_prune.dot");
    splitByReadThread();
    dumpGraph("split_%s_done.dot");
}

void FeatureThreadPhaser::writeGraphDot(FILE* file) const {
    const FeatureThreadGraph& g = *graph;
    fputs("digraph FeatureThread{", file);
    for (size_t i = 0; i < g.vertexCount(); ++i) {
        const Feature& f = g.v2features[i];
        fprintf(file, "\tV%d [%s label=\"V%d_%d_%d\"];\n", int(i), f.allele == 0 ? "shape=box" : "", int(i), f.locus,
                f.allele);
    }
    for (const FeatureThreadGraph::Edge& e : g.edges()) {
        const bool ref = g.v2features[size_t(e.source)].allele == 0 && g.v2features[size_t(e.target)].allele == 0;
        fprintf(file, "\tV%d -> V%d [color=%s label=\"%d\"];\n", int(e.source), int(e.target), ref ? "red" : "blue",
                e.weight);
    }
    fputs("}", file);
}

// Does nothing unless debugging with a graph present. `format` must take the name as its first %s
// and may take the counter as a following %d. A path that is too long or cannot be opened is
// skipped silently, so a failed dump does not stop the phasing.
void FeatureThreadPhaser::dumpGraph(const char* format, int counter) const {
    if (!debug || !graph) return;
    char path[DUMP_NAME_SIZE];
    const int n = strstr(format, "%d") ? snprintf(path, sizeof path, format, name.c_str(), counter)
                                       : snprintf(path, sizeof path, format, name.c_str());
    if (n < 0 || size_t(n) >= sizeof path) return;
    FILE* file = fopen(path, "w");
    if (!file) return;
    writeGraphDot(file);
    fclose(file);
}

}  // namespace PHASER
