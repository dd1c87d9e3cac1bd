// FeatureThreadPhaser::callDipoldyByDP: two haplotypes threaded through the
// feature-thread graph site by site. A state is an unordered pair of
// vertices of the site with a path per haplotype; its score is the number of
// threads agreeing with either path less the penalties of jumps no edge
// supports.
#include <algorithm>
#include <cmath>
#include <map>

#include "algo/phaser/thread/FeatureThreadPhaser.h"
#include "base/Check.h"

namespace PHASER {

namespace {

// The two paths' own threads must stay within this many standard deviations
// of an even split: a split this far from even or further is refused.
constexpr double MIN_BALANCE_Z = 3;

// A negative allele in the thread's entry is undetermined and fits whatever the vertex holds, even
// without comparing the locus. The test is one-sided: a negative allele in `f` gets no such leave.
bool matches(const Feature& entry, const Feature& f) {
    return entry == f || entry.allele < 0;
}

}  // namespace

// Extends a path by vertex `v` and moves its threads one entry on. An active pair is (thread,
// entry matched at the previous site), so a thread needs one entry per site: one of 3 entries
// attached at site 4 reaches entry 2 at site 6 and ends at site 7. A thread whose next entry
// disagrees is dropped and no longer counts for this path. `out` must not be `previous`, whose
// lists are read after those of `out` are cleared.
void FeatureThreadPhaser::updateHaplotypeInfo(const HaplotypeInfo& previous, int64_t v, const Feature& f,
                                              HaplotypeInfo& out) const {
    // Paths are back-pointer lists in a shared pool: candidates share their common prefix, and
    // extending one costs a single node instead of a copy.
    pathPool_.emplace_back(v, previous.path);
    out.path = int32_t(pathPool_.size() - 1);
    out.sites = previous.sites + 1;
    out.last = f;
    out.ended = previous.ended;
    out.endedCount = previous.endedCount;
    out.newlyEnded.clear();
    out.penalty = previous.penalty;
    out.active.clear();
    for (const auto& r_pos : previous.active) {
        const std::vector<Feature>& ft = threads[size_t(r_pos.first)].features;
        VARIANT_CHECK(r_pos.second < (int)ft.size(), "r_pos.second < (int)ft.size()");
        // The last entry was matched at the previous site, so the thread is complete and keeps
        // counting through endedCount whatever the path does next.
        if (r_pos.second + 1 == int(ft.size())) {
            out.newlyEnded.push_back(r_pos.first);
            ++out.endedCount;
        } else if (matches(ft[size_t(r_pos.second) + 1], f)) {
            out.active.emplace_back(r_pos.first, r_pos.second + 1);
        }
    }
}

// Moves the threads ended at this step into the shared ended list. This runs for the states kept
// at a site, not for each candidate, so losing candidates add nothing to this pool. endedCount
// already includes these threads.
void FeatureThreadPhaser::commitEnded(HaplotypeInfo& h) {
    for (int32_t t : h.newlyEnded) {
        endedPool_.emplace_back(t, h.ended);
        h.ended = int32_t(endedPool_.size() - 1);
    }
    h.newlyEnded.clear();
}

// Follows the back pointers from the last vertex to the first, filling the array from its end to
// give site order. `sites` bounds the walk, so it must equal the number of nodes on the path.
std::vector<int64_t> FeatureThreadPhaser::pathVertices(const HaplotypeInfo& h) const {
    std::vector<int64_t> out(size_t(h.sites));
    int32_t node = h.path;
    for (size_t k = out.size(); k-- > 0; node = pathPool_[size_t(node)].second) out[k] = pathPool_[size_t(node)].first;
    return out;
}

// Collects the threads that count for a path: ended, just ended and still active. A negative index
// closes the ended list, and the set's order is what the set differences in chooseDiploidPaths
// need.
std::set<int32_t> FeatureThreadPhaser::haplotypeThreads(const HaplotypeInfo& h) const {
    std::set<int32_t> out(h.newlyEnded.begin(), h.newlyEnded.end());
    for (int32_t node = h.ended; node >= 0; node = endedPool_[size_t(node)].second)
        out.insert(endedPool_[size_t(node)].first);
    for (const auto& a : h.active) out.insert(a.first);
    return out;
}

// Starts a new marking pass without clearing the array: a thread is marked when seen_ holds the
// current stamp, so each call unmarks them all. Marks must be used before the next call.
uint32_t FeatureThreadPhaser::nextStamp() const {
    if (seen_.size() != threads.size()) seen_.assign(threads.size(), 0);
    // After a wrap-around old marks could equal a reused stamp, so the array is cleared and
    // counting restarts at 1, with 0 meaning unmarked.
    if (++stamp_ == 0) {
        std::fill(seen_.begin(), seen_.end(), 0);
        stamp_ = 1;
    }
    return stamp_;
}

// Tells whether thread `t`, from entry `d` on, can be followed along edges starting at vertex `v`.
// Reaching the thread's last entry or a vertex without out-edges is a success, so a dead end in
// the graph does not count against the thread. A -1 allele on either side fits.
bool FeatureThreadPhaser::fullMatch(int64_t v, int64_t t, int64_t d) const {
    // Depth first along out-edges; a (vertex, entry) tried once is not tried
    // again, since only whether some path fits matters.
    const std::vector<Feature>& ft = threads[size_t(t)].features;
    std::set<std::pair<int64_t, int64_t>> tried;
    std::vector<std::pair<int64_t, int64_t>> stack{{v, d}};
    while (!stack.empty()) {
        const auto [u, i] = stack.back();
        stack.pop_back();
        if (i >= int64_t(ft.size())) return true;
        if (!tried.insert({u, i}).second) continue;
        const Feature& curr_uid = ft[size_t(i)];
        const Feature& graph_uid = graph->v2features[size_t(u)];
        VARIANT_CHECK(curr_uid.locus == graph_uid.locus, "curr_uid.locus == graph_uid.locus");
        if (curr_uid.allele != -1 && graph_uid.allele != -1 && curr_uid.allele != graph_uid.allele) continue;
        const size_t out = graph->outDegree(u);
        if (i + 1 == int64_t(ft.size()) || out == 0) return true;
        for (size_t k = out; k-- > 0;) stack.emplace_back(graph->outTarget(u, k), i + 1);
    }
    return false;
}

// Counts the distinct threads agreeing with at least one path: 10 in one, 8 in the other and 3
// shared give 15. It holds before and after a site is closed: threads just ended in both paths are
// first found in newlyEnded, later in endedBoth with those lists empty.
int32_t FeatureThreadPhaser::totalMatch(const DiploidState& x) const {
    // A thread ends at the same step in both paths, so the threads of both
    // are those of each less the ones ended in both and active in both.
    const HaplotypeInfo &h0 = x.haps.first, &h1 = x.haps.second;
    int32_t both = x.endedBoth;
    uint32_t stamp = nextStamp();
    for (int32_t t : h0.newlyEnded) seen_[size_t(t)] = stamp;
    for (int32_t t : h1.newlyEnded) both += seen_[size_t(t)] == stamp;
    stamp = nextStamp();
    for (const auto& a : h0.active) seen_[size_t(a.first)] = stamp;
    for (const auto& a : h1.active) both += seen_[size_t(a.first)] == stamp;
    return h0.endedCount + int32_t(h0.active.size()) + h1.endedCount + int32_t(h1.active.size()) - both;
}

void FeatureThreadPhaser::debugPrint(const DiploidState& x) const {
    const HaplotypeInfo &h0 = x.haps.first, &h1 = x.haps.second;
    const std::vector<int64_t> vss0 = pathVertices(h0), vss1 = pathVertices(h1);
    VARIANT_CHECK(vss0.size() == vss1.size(), "haps.first.hap.size() == haps.second.hap.size()");
    VARIANT_CHECK(x.vs.first == vss0.back(), "vs.first == haps.first.vss.back()");
    VARIANT_CHECK(x.vs.second == vss1.back(), "vs.second == haps.second.vss.back()");
    const int32_t total = totalMatch(x);
    fprintf(stderr, "(V%d M%d T%d P%d, V%d M%d T%d P%d) TotalMatch=%d, Score=%d ", int(x.vs.first), h0.endedCount,
            int(h0.active.size()), h0.penalty, int(x.vs.second), h1.endedCount, int(h1.active.size()), h1.penalty,
            total, total - h0.penalty - h1.penalty);
    for (size_t k = 0; k < vss0.size(); ++k)
        fprintf(stderr, "%d/%d/%d,", graph->v2features[size_t(vss0[k])].locus,
                graph->v2features[size_t(vss0[k])].allele, graph->v2features[size_t(vss1[k])].allele);
    fputs(" \nThread_pos0:", stderr);
    for (size_t k = 0; k < h0.active.size(); ++k)
        fprintf(stderr, " %d:R%d:%d", int(k), h0.active[k].first, h0.active[k].second);
    fputs("\nThread_pos1:", stderr);
    for (size_t k = 0; k < h1.active.size(); ++k)
        fprintf(stderr, " %d:R%d:%d", int(k), h1.active[k].first, h1.active[k].second);
    fputs(" ", stderr);
}

// The sites of the DP in locus order: the locus, the number of features,
// the threads starting and the vertices of each.
struct FeatureThreadPhaser::DpSites {
    std::vector<int32_t> loci;
    std::vector<size_t> featureCounts;
    std::vector<std::vector<int32_t>> threadsAt;
    std::vector<std::vector<int64_t>> nodesAt;
};

// `features` must be grouped by locus, because a site opens wherever the locus differs from the
// previous feature's: loci 100, 100, 250 give two sites with 2 and 1 features. A thread start or
// vertex at a locus outside `features` fails the check.
FeatureThreadPhaser::DpSites FeatureThreadPhaser::indexDpSites() const {
    const FeatureThreadGraph& g = *graph;
    DpSites sites;
    std::map<int32_t, size_t> loc2Varidx;
    for (size_t i = 0; i < features.size(); ++i) {
        if (i == 0 || features[i].locus != features[i - 1].locus) {
            loc2Varidx[features[i].locus] = sites.loci.size();
            sites.loci.push_back(features[i].locus);
            sites.featureCounts.push_back(0);
        }
        ++sites.featureCounts.back();
    }
    const size_t n = sites.loci.size();
    sites.threadsAt.resize(n);
    for (size_t t = 0; t < threads.size(); ++t) {
        if (threads[t].features.empty()) continue;
        const auto found = loc2Varidx.find(threads[t].features[0].locus);
        VARIANT_CHECK(found != loc2Varidx.end(), "loc2Varidx.find(loc) != loc2Varidx.end()");
        sites.threadsAt[found->second].push_back(int32_t(t));
    }
    sites.nodesAt.resize(n);
    for (size_t v = 0; v < g.vertexCount(); ++v) {
        const auto found = loc2Varidx.find(g.v2features[v].locus);
        VARIANT_CHECK(found != loc2Varidx.end(), "loc2Varidx.find(loc) != loc2Varidx.end()");
        sites.nodesAt[found->second].push_back(int64_t(v));
    }
    if (debug)
        for (size_t s = 0; s < n; ++s) {
            fprintf(stderr, "idx %d loc %d nFeature %d nThread %d nV %d : ", int(s), sites.loci[s],
                    int(sites.featureCounts[s]), int(sites.threadsAt[s].size()), int(sites.nodesAt[s].size()));
            for (int32_t t : sites.threadsAt[s]) fprintf(stderr, " R%d", t);
            fputs("\n", stderr);
        }
    return sites;
}

// Finds the best predecessor of state `x`. Pairs are unordered, so a previous (a, b) is tried both
// as a to first, b to second and the other way round. If nothing links, hasPath stays false and
// closeDiploidSite drops the state.
void FeatureThreadPhaser::linkDiploidState(const std::vector<int32_t>& starts, std::vector<DiploidState>& previous,
                                           size_t xi, DiploidState& x) {
    const FeatureThreadGraph& g = *graph;
    // Vertices without an edge still link where the earlier one leads nowhere or the later one is
    // reached from nowhere. This lets paths cross gaps in the graph, at the price of the penalty
    // below.
    const auto linked = [&g](int64_t p, int64_t c) {
        return g.hasEdge(p, c) || g.outDegree(p) == 0 || g.inDegree(c) == 0;
    };
    // The threads that start here and could attach to a path ending in f.
    const auto starting = [&](const Feature& f) {
        int32_t l = 0;
        for (int32_t t : starts) l += matches(threads[size_t(t)].features[0], f);
        return l;
    };
    const Feature &f0 = g.v2features[size_t(x.vs.first)], &f1 = g.v2features[size_t(x.vs.second)];
    if (debug)
        fprintf(stderr, "Update node %d (V%d %d/%d,V%d %d/%d) :\n ", int(xi), int(x.vs.first), f0.locus, f0.allele,
                int(x.vs.second), f1.locus, f1.allele);
    int32_t best = -1;
    DiploidState c;
    for (size_t pi = 0; pi < previous.size(); ++pi) {
        DiploidState& p = previous[pi];
        // Both passes must run, even when one is skipped as unlinked: leaving after the first
        // would keep the previous state's halves exchanged for the states of this site still to be
        // linked.
        for (const bool exchanged : {true, false}) {
            std::swap(p.vs.first, p.vs.second);
            std::swap(p.haps.first, p.haps.second);
            // The second pass undoes the exchange of the first.
            const char mark = exchanged ? '*' : ' ';
            if (!linked(p.vs.first, x.vs.first) || !linked(p.vs.second, x.vs.second)) continue;
            updateHaplotypeInfo(p.haps.first, x.vs.first, f0, c.haps.first);
            updateHaplotypeInfo(p.haps.second, x.vs.second, f1, c.haps.second);
            c.endedBoth = p.endedBoth;
            // A jump without an edge costs the smaller of the two paths' active counts before the
            // step, capped by the threads starting here that fit the new vertex: 5 and 3 active
            // with 4 starting cost 3. If either side is 0, the jump is free.
            const int32_t a = int32_t(std::min(p.haps.first.active.size(), p.haps.second.active.size()));
            if (!g.hasEdge(p.vs.first, x.vs.first)) c.haps.first.penalty += std::min(a, starting(f0));
            if (!g.hasEdge(p.vs.second, x.vs.second)) c.haps.second.penalty += std::min(a, starting(f1));
            const int32_t matchCount = totalMatch(c);
            const int32_t score = matchCount - c.haps.first.penalty - c.haps.second.penalty;
            // The first linked candidate is taken whatever its score, which penalties may push
            // below -1. Later ones need a strictly higher score, so ties keep the earlier one.
            const bool accept = !x.hasPath || score > best;
            if (debug)
                fprintf(stderr, "check linked node %d%c (V%d ,V%d) matches=%d, penalty=%d/%d, score=%d%s", int(pi),
                        mark, int(p.vs.first), int(p.vs.second), matchCount, c.haps.first.penalty,
                        c.haps.second.penalty, score, accept ? " accept\n" : " skip\n");
            if (accept) {
                x.haps = c.haps;
                x.endedBoth = c.endedBoth;
                x.hasPath = true;
                best = score;
            }
            // The candidate's path nodes stay in the pool, unused
            // when it is not taken: a node per candidate and site.
        }
    }
}

// Drops unlinked states, settles the threads that ended, then attaches those starting here.
// Attaching has to follow linking: entry 0 belongs to this site, and linking would have moved it
// on to entry 1.
void FeatureThreadPhaser::closeDiploidSite(size_t s, int32_t locus, const std::vector<int32_t>& starts,
                                           std::vector<DiploidState>& current) {
    // A state no previous state links to carries no path: it goes.
    current.erase(std::remove_if(current.begin(), current.end(), [](const DiploidState& x) { return !x.hasPath; }),
                  current.end());
    for (DiploidState& x : current) {
        // The threads this step ended in both paths join the state's count.
        const uint32_t stamp = nextStamp();
        for (int32_t t : x.haps.first.newlyEnded) seen_[size_t(t)] = stamp;
        for (int32_t t : x.haps.second.newlyEnded) x.endedBoth += seen_[size_t(t)] == stamp;
        // Must come after the comparison above, since it empties the lists compared there.
        commitEnded(x.haps.first);
        commitEnded(x.haps.second);
    }
    for (DiploidState& x : current)
        for (int32_t t : starts) {
            const std::vector<Feature>& ft = threads[size_t(t)].features;
            for (HaplotypeInfo* h : {&x.haps.first, &x.haps.second}) {
                const int64_t v = h == &x.haps.first ? x.vs.first : x.vs.second;
                // Besides fitting here, a longer thread must be traceable through the graph from
                // this vertex. It may attach to both paths; totalMatch then counts it once.
                if (matches(ft[0], h->last) && (ft.size() == 1 || fullMatch(v, t, 0))) h->active.emplace_back(t, 0);
            }
        }
    if (debug) {
        fprintf(stderr, "After update vardix %d Loc %d node %d: \n", int(s), locus, int(current.size()));
        for (size_t xi = 0; xi < current.size(); ++xi) {
            fprintf(stderr, "Node %d : ", int(xi));
            debugPrint(current[xi]);
            fputs("\n", stderr);
        }
    }
}

// Picks the best final state and tests its split. `haps` stays empty when the result is false.
// dpOutcome is filled once a state is chosen, so it describes a refused split too. Threads are
// inserted into threadSets on top of what its first two sets already hold.
bool FeatureThreadPhaser::chooseDiploidPaths(const std::vector<DiploidState>& last, size_t sites,
                                             std::vector<std::vector<Feature>>& haps, std::vector<uint8_t>& sameVertex,
                                             std::vector<std::set<int32_t>>& threadSets) {
    const FeatureThreadGraph& g = *graph;
    haps.clear();
    dpOutcome = {};
    const DiploidState* chosen = nullptr;
    // Starting from 0 means a state needs a score of at least 1 to be chosen.
    int32_t bestScore = 0;
    for (const DiploidState& x : last) {
        const int32_t score = totalMatch(x) - x.haps.first.penalty - x.haps.second.penalty;
        if (score > bestScore) {
            bestScore = score;
            chosen = &x;
        }
    }
    if (!chosen) return false;
    const std::set<int32_t> t0 = haplotypeThreads(chosen->haps.first), t1 = haplotypeThreads(chosen->haps.second);
    std::vector<int32_t> only0, only1;
    std::set_difference(t0.begin(), t0.end(), t1.begin(), t1.end(), std::back_inserter(only0));
    std::set_difference(t1.begin(), t1.end(), t0.begin(), t0.end(), std::back_inserter(only1));
    dpOutcome = {bestScore, int32_t(only0.size()), int32_t(only1.size())};
    const double a = double(only0.size()), b = double(only1.size()), x = a + b;
    // No thread tells the paths apart, as when both took the same vertices; dividing by sqrt(x)
    // below also needs x above 0.
    if (x == 0) return false;
    // An even split of x threads has a standard deviation of sqrt(x) / 2. Counts of 20 and 5 give
    // (12 - 5) * 2 / 5 = 2.8 and pass; 21 and 4 give 3.2 and are refused. The floor lets 3 and 2
    // count as even.
    const double z = (std::floor(x / 2) - std::min(a, b)) * 2 / std::sqrt(x);
    if (!(z < MIN_BALANCE_Z)) return false;
    const std::vector<int64_t> vss0 = pathVertices(chosen->haps.first), vss1 = pathVertices(chosen->haps.second);
    sameVertex.assign(sites, 0);
    haps.assign(2, {});
    for (size_t k = 0; k < sites; ++k) {
        sameVertex[k] = vss0[k] == vss1[k];
        haps[0].push_back(g.v2features[size_t(vss0[k])]);
        haps[1].push_back(g.v2features[size_t(vss1[k])]);
    }
    threadSets.resize(2);
    threadSets[0].insert(t0.begin(), t0.end());
    threadSets[1].insert(t1.begin(), t1.end());
    return true;
}

// Path and ended indices point into the pools emptied here, so they hold for one call. Once a site
// keeps no state, the later sites cannot link either, and the result is false.
bool FeatureThreadPhaser::callDipoldyByDP(std::vector<std::vector<Feature>>& haps, std::vector<uint8_t>& sameVertex,
                                          std::vector<std::set<int32_t>>& threadSets) {
    const FeatureThreadGraph& g = *graph;
    pathPool_.clear();
    endedPool_.clear();
    // 1. Sites, the threads starting at each and the vertices of each.
    const DpSites sites = indexDpSites();

    // 2. Site by site: every pair of the site's vertices, linked to the best
    // state of the previous site; the unlinked ones dropped.
    std::vector<DiploidState> previous, current;
    for (size_t s = 0; s < sites.loci.size(); ++s) {
        const std::vector<int64_t>& n = sites.nodesAt[s];
        current.clear();
        // Starting k at j lists each unordered pair once and includes a vertex paired with itself,
        // for sites where both haplotypes agree: 3 vertices give 6 states.
        for (size_t j = 0; j < n.size(); ++j)
            for (size_t k = j; k < n.size(); ++k) {
                current.emplace_back();
                current.back().vs = {n[j], n[k]};
            }
        if (debug)
            fprintf(stderr, "Dynamic programming for varidx %d Loc %d nV %d Node %d\n", int(s), sites.loci[s],
                    int(n.size()), int(current.size()));
        for (size_t xi = 0; xi < current.size(); ++xi) {
            DiploidState& x = current[xi];
            if (s > 0) {
                linkDiploidState(sites.threadsAt[s], previous, xi, x);
                continue;
            }
            // The first site has no predecessor, so each pair opens two fresh paths; their first
            // threads are attached in closeDiploidSite.
            updateHaplotypeInfo(HaplotypeInfo(), x.vs.first, g.v2features[size_t(x.vs.first)], x.haps.first);
            updateHaplotypeInfo(HaplotypeInfo(), x.vs.second, g.v2features[size_t(x.vs.second)], x.haps.second);
            x.hasPath = true;
        }
        closeDiploidSite(s, sites.loci[s], sites.threadsAt[s], current);
        std::swap(previous, current);
    }

    // 3. The best final state, if its threads split clearly.
    return chooseDiploidPaths(previous, sites.loci.size(), haps, sameVertex, threadSets);
}

}  // namespace PHASER
