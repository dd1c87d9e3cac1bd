/*
 * Splits a k-mer graph into unbranched chains, scores how well the edge counts at each chain's
 * ends stand out from sequencing error, and picks the chains to prune. Good chains are gathered
 * best first, starting from the heaviest chain and from well-supported branching vertices;
 * whatever is not gathered counts as error. The adaptive form runs this twice, the second time
 * with an error rate estimated from the first result, and spares chains that hold a reference
 * edge. Chains store edge handles into the graph, so they are of use only until those edges are
 * removed. A separate routine marks chains to keep by a plain count threshold.
 */
#include "algo/assembler/graph/SeqBaseGraphUtil.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <queue>
#include <set>

#include "algo/assembler/graph/KmerStore.h"
#include "base/Check.h"
#include "base/math/SpecialFunctions.h"

namespace GRAPH {

using Vertex = SeqKmerGraph::Vertex;
using Edge = SeqKmerGraph::Edge;

namespace {

// The chain must have at least one edge; findChains ensures this by starting each chain with one.
Vertex firstVertex(const SeqKmerGraph& g, const Chain& c) {
    return boost::source(c.edges.front(), g);
}

const Kmer& kmerOf(const SeqKmerGraph& g, Vertex v) {
    return *g.data(v).kmer;
}

// Bytewise over the common length, then the shorter first.
int compareKmers(const Kmer& a, const Kmer& b) {
    const size_t n = size_t(std::min(a.length, b.length));
    const int c = std::memcmp(a.bases, b.bases, n);
    if (c != 0) return c;
    return a.length < b.length ? -1 : a.length > b.length ? 1 : 0;
}

// Base-10 log-odds that m of `total` observations are real rather than errors of rate e. It needs
// 0 <= m <= total, which holds because callers sum `total` over edges that include the one giving
// m. The three lnGamma terms form the log of the beta function at (m + 1, total - m + 1), and q is
// the weight given to each observation being real.
double logOdds(int32_t m, int32_t total, double e) {
    const double f = std::exp(digamma(double(total - m + 1)) - digamma(double(m + 1)));
    const double q = (1 - e) / (1 - (1 - f) * e);
    const double t = q * (1 - q);
    // Rational approximation of the natural-log entropy of a yes/no event with probability q. At q
    // = 0.5, t is 0.25 and h is 0.6875, against an exact 0.6931.
    const double h = t * (11 + 33 * t) / (2 + 20 * t);
    return 0.4342944819032518 * (lnGamma(m + 1.0) + lnGamma(double(total - m) + 1.0) - lnGamma(total + 2.0) +
                                 m * (q * (std::log1p(-e) - std::log(e)) + h));
}

}  // namespace

// Covers the edges reachable from vertices without in-edges, each in exactly one chain. For
// A->B->C with C->D and C->E, the result is A-B-C, then C-D and C-E.
std::vector<Chain> findChains(const SeqKmerGraph& g) {
    std::vector<Chain> chains;
    std::deque<Vertex> queue;
    std::set<Vertex> queued;
    for (auto [it, end] = boost::vertices(g); it != end; ++it)
        if (boost::in_degree(*it, g) == 0) queue.push_back(*it);
    while (!queue.empty()) {
        const Vertex v = queue.front();
        queue.pop_front();
        for (auto [it, end] = boost::out_edges(v, g); it != end; ++it) {
            Chain c{boost::target(*it, g), {*it}};
            // A chain runs on through vertices with one way in and one way out. The test against v
            // stops a chain that loops back to its own start.
            while (c.lastVertex != v && boost::out_degree(c.lastVertex, g) == 1 &&
                   boost::in_degree(c.lastVertex, g) <= 1) {
                const Edge next = *boost::out_edges(c.lastVertex, g).first;
                c.edges.push_back(next);
                c.lastVertex = boost::target(next, g);
            }
            // Several chains can end at the same vertex, so the set lets its out-edges be expanded
            // once only. The initial vertices need no entry, as nothing leads into them.
            if (queued.insert(c.lastVertex).second) queue.push_back(c.lastVertex);
            chains.push_back(std::move(c));
        }
    }
    return chains;
}

// Rounds the rate to a whole phred value and converts it back: 0.002 gives 26.99, rounds to 27 and
// returns about 0.001995. A rate of 0 makes phred infinite and returns 0.
double quantisedErrorRate(double errorRate) {
    const double phred = std::floor(-10 * std::log10(errorRate) + 0.5);
    return std::isfinite(phred) ? std::exp(-int32_t(phred) * 2.302585092994046 * 0.1) : 0.0;
}

std::pair<double, double> chainOdds(const SeqKmerGraph& g, const Chain& c, double e) {
    const Vertex first = firstVertex(g, c);
    double left = 0;
    // An end that is open, with nothing before the first vertex or after the last, keeps the score
    // 0 and so passes only a threshold of 0 or less.
    if (boost::in_degree(first, g) > 0) {
        int32_t total = 0;
        for (auto [it, end] = boost::out_edges(first, g); it != end; ++it) total += g[*it].data.multiplicity;
        left = logOdds(g[c.edges.front()].data.multiplicity, total, e);
    }
    double right = 0;
    if (boost::out_degree(c.lastVertex, g) > 0) {
        int32_t total = 0;
        for (auto [it, end] = boost::in_edges(c.lastVertex, g); it != end; ++it) total += g[*it].data.multiplicity;
        right = logOdds(g[c.edges.back()].data.multiplicity, total, e);
    }
    return {left, right};
}

// A chain weighs as much as its largest edge count, so counts 2, 9, 1 weigh 9. Ties go to the
// chain with more edges, then to the larger first k-mer, then to the earlier one. Returns null for
// no chains; otherwise the pointer leads into `chains`.
const Chain* heaviestChain(const SeqKmerGraph& g, const std::vector<Chain>& chains) {
    const Chain* best = nullptr;
    int32_t bestWeight = 0;
    for (const Chain& c : chains) {
        int32_t weight = 0;
        for (const Edge& e : c.edges) weight = std::max(weight, g[e].data.multiplicity);
        bool better = !best || weight > bestWeight;
        if (best && weight == bestWeight) {
            if (c.edges.size() != best->edges.size())
                better = c.edges.size() > best->edges.size();
            else
                better = compareKmers(kmerOf(g, firstVertex(g, c)), kmerOf(g, firstVertex(g, *best))) > 0;
        }
        if (better) {
            best = &c;
            bestWeight = weight;
        }
    }
    return best;
}

// Returns the chains that the best-first search did not accept, in their input order.
std::vector<Chain> errorChains(const SeqKmerGraph& g, const std::vector<Chain>& chains, double errorRate,
                               double logOddsThreshold, double seedingLogOddsThreshold, int32_t maxVariants) {
    const double e = quantisedErrorRate(errorRate);

    using Entry = std::pair<size_t, double>;  // chain index, log-odds
    std::map<Vertex, std::vector<Entry>> goodOutgoing, goodIncoming;
    // Keyed by id rather than by handle, so the seeds are visited in the same order on every run;
    // handles order by memory address.
    std::map<int32_t, std::pair<Vertex, int32_t>> seedCount;  // by vertex id
    for (size_t i = 0; i < chains.size(); ++i) {
        const auto [left, right] = chainOdds(g, chains[i], e);
        const Vertex first = firstVertex(g, chains[i]);
        const Vertex last = chains[i].lastVertex;
        if (left >= logOddsThreshold) goodOutgoing[first].emplace_back(i, left);
        if (right >= logOddsThreshold) goodIncoming[last].emplace_back(i, right);
        // Seeding asks for both ends to pass, and the chain then counts once at each end vertex.
        // One such chain entering a vertex and two leaving it bring its count to 3, enough to seed
        // the search below.
        if (left >= seedingLogOddsThreshold && right >= seedingLogOddsThreshold) {
            for (Vertex v : {first, last}) {
                auto& slot = seedCount.try_emplace(g.data(v).id, v, 0).first->second;
                ++slot.second;
            }
        }
    }

    // Max-heap by log-odds; ties pop the chain whose first k-mer is smaller.
    auto lower = [&](const Entry& a, const Entry& b) {
        if (a.second != b.second) return a.second < b.second;
        return compareKmers(kmerOf(g, firstVertex(g, chains[a.first])), kmerOf(g, firstVertex(g, chains[b.first]))) > 0;
    };
    std::priority_queue<Entry, std::vector<Entry>, decltype(lower)> heap(lower);
    // The largest finite double places the heaviest chain ahead of any finite score. Subtracting
    // the array start from the pointer recovers its index.
    if (const Chain* heaviest = heaviestChain(g, chains))
        heap.emplace(size_t(heaviest - chains.data()), 1.7976931348623157e308);
    std::set<Vertex> expanded;
    auto expand = [&](Vertex v) {
        if (!expanded.insert(v).second) return;
        for (auto* table : {&goodOutgoing, &goodIncoming}) {
            auto found = table->find(v);
            if (found == table->end()) continue;
            for (const Entry& entry : found->second) heap.push(entry);
        }
    };
    for (const auto& [id, seed] : seedCount)
        if (seed.second >= 3) expand(seed.first);

    std::vector<bool> accepted(chains.size(), false);
    // A negative limit skips the search, so all chains are returned as errors.
    if (maxVariants >= 0) {
        std::set<Vertex> startVertices;
        int32_t variants = 0;
        while (!heap.empty()) {
            const size_t c = heap.top().first;
            heap.pop();
            // A chain good at both ends can be pushed from either vertex, so a repeat is dropped
            // before it could count as a variant.
            if (accepted[c]) continue;
            accepted[c] = true;
            const Vertex first = firstVertex(g, chains[c]);
            // The first accepted chain from a vertex is free, and each further one from it counts
            // as a variant. With maxVariants 1, a third chain from the same vertex raises the
            // count to 2 and ends the search, but that chain is already accepted.
            const bool branched = !startVertices.insert(first).second;
            expand(first);
            expand(chains[c].lastVertex);
            if (branched && ++variants > maxVariants) break;
        }
    }
    std::vector<Chain> result;
    for (size_t i = 0; i < chains.size(); ++i)
        if (!accepted[i]) result.push_back(chains[i]);
    return result;
}

std::vector<Chain> adaptiveErrorChains(const SeqKmerGraph& g, const std::vector<Chain>& chains, int32_t maxVariants,
                                       double initialErrorRate, double logOddsThreshold,
                                       double seedingLogOddsThreshold) {
    if (chains.empty()) return {};
    const std::vector<Chain> first =
        errorChains(g, chains, initialErrorRate, logOddsThreshold, seedingLogOddsThreshold, maxVariants);
    // The estimated rate is the last-edge counts of the rejected chains over the counts of all
    // chain edges. Last edges 3 and 2 with a total of 1000 give 0.005, which errorChains then
    // rounds to phred 23.
    int32_t errorCount = 0;
    for (const Chain& c : first) errorCount += g[c.edges.back()].data.multiplicity;
    int32_t total = 0;
    for (const Chain& c : chains)
        for (const Edge& e : c.edges) total += g[e].data.multiplicity;
    // Keeps the division below defined when no edge carries a count.
    if (total <= 0) total = 1;
    std::vector<Chain> result = errorChains(g, chains, double(errorCount) / double(total), logOddsThreshold,
                                            seedingLogOddsThreshold, maxVariants);
    // One reference edge is enough to spare the whole chain, so pruning by this result leaves the
    // reference path unbroken.
    std::erase_if(result, [&](const Chain& c) {
        for (const Edge& e : c.edges)
            if (g[e].data.isRef) return true;
        return false;
    });
    return result;
}

void removeChains(SeqKmerGraph& g, const std::vector<Chain>& chains) {
    for (auto [it, end] = boost::edges(g); it != end; ++it) g[*it].color = WHITE;
    for (const Chain& c : chains)
        for (const Edge& e : c.edges) g[e].color = BLACK;
    // Edges are collected first because removing one during the walk would invalidate the
    // iterator. Marking by colour also means an edge listed twice is removed once. Vertices stay,
    // even when left with no edges.
    std::vector<Edge> marked;
    for (auto [it, end] = boost::edges(g); it != end; ++it)
        if (g[*it].color == BLACK) marked.push_back(*it);
    for (const Edge& e : marked) boost::remove_edge(e, g);
}

// One strong or reference edge keeps its whole chain: with pruneFactor 2, pruning multiplicities
// 1, 3, 1 turn all three edges black. Edges are never set back to white here, so those already
// black stay so.
void markKeptChains(SeqKmerGraph& g, int32_t pruneFactor) {
    auto keeps = [&](const Edge& e) { return g[e].data.pruningMultiplicity() >= pruneFactor || g[e].data.isRef; };
    for (auto [vit, vend] = boost::vertices(g); vit != vend; ++vit) {
        const Vertex v = *vit;
        const size_t in = boost::in_degree(v, g), out = boost::out_degree(v, g);
        if (!(out >= 2 || in >= 2 || g.isRefSource(v) || (in == 0 && out >= 1))) continue;
        for (auto [it, end] = boost::out_edges(v, g); it != end; ++it) {
            std::vector<Edge> chain{*it};
            bool kept = keeps(*it);
            Vertex u = boost::target(*it, g);
            // The walk stops at a vertex that branches, merges or is the reference source, the
            // same tests that start a chain above, so the edges past the stop are handled from
            // there. They also end a loop that returns to v.
            while (boost::out_degree(u, g) == 1 && boost::in_degree(u, g) <= 1 && !g.isRefSource(u)) {
                const Edge next = *boost::out_edges(u, g).first;
                chain.push_back(next);
                kept = kept || keeps(next);
                u = boost::target(next, g);
            }
            if (kept)
                for (const Edge& e : chain) g[e].color = BLACK;
        }
    }
}

}  // namespace GRAPH
