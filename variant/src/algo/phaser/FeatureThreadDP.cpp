// FeatureThreadPhaser::callDipoldyByDP: two haplotypes threaded through the
// feature-thread graph site by site. A state is an unordered pair of
// vertices of the site with a path per haplotype; its score is the number of
// threads agreeing with either path less the penalties of jumps no edge
// supports.
#include <algorithm>
#include <cmath>
#include <map>

#include "algo/phaser/FeatureThreadPhaser.h"
#include "base/Check.h"

namespace PHASER {

namespace {

// The threads of the two paths must differ by this many standard deviations
// of an even split.
constexpr double MIN_BALANCE_Z = 3;

// A negative allele in a thread's entry fits whatever the path shows, and the locus is not
// compared then. The wildcard works one way: a negative allele in f does not match a differing
// entry.
bool matches(const Feature& entry, const Feature& f) {
    return entry == f || entry.allele < 0;
}

// A set, because the comparison of the two haplotypes at the end needs sorted threads without
// duplicates.
std::set<int32_t> threadsOf(const HaplotypeInfo& h) {
    std::set<int32_t> out(h.ended.begin(), h.ended.end());
    for (const auto& [t, e] : h.active) out.insert(t);
    return out;
}

}  // namespace

// Extends a path by one vertex and carries its threads along. Every field of out is overwritten,
// so the caller can reuse one object, but out must not be previous, whose active list would be
// cleared before it is read.
void FeatureThreadPhaser::updateHaplotypeInfo(const HaplotypeInfo& previous, int64_t v, const Feature& f,
                                              HaplotypeInfo& out) const {
    out.vss = previous.vss;
    out.vss.push_back(v);
    out.hap = previous.hap;
    out.hap.push_back(f);
    out.ended = previous.ended;
    out.penalty = previous.penalty;
    out.active.clear();
    for (const auto& r_pos : previous.active) {
        const std::vector<Feature>& ft = threads[size_t(r_pos.first)].features;
        VARIANT_CHECK(r_pos.second < (int)ft.size(), "r_pos.second < (int)ft.size()");
        // A thread stands at the entry it matched last. With 3 entries, one at position 1 moves to
        // 2 if the next entry fits, and one at 2 goes to ended at the next site, where it keeps
        // counting for the score. A thread whose next entry does not fit lands in neither list and
        // is lost to this path.
        if (r_pos.second + 1 == int(ft.size()))
            out.ended.push_back(r_pos.first);
        else if (matches(ft[size_t(r_pos.second) + 1], f))
            out.active.emplace_back(r_pos.first, r_pos.second + 1);
    }
}

// Tells whether the thread's entries from d on can be followed along some path leaving v, so that
// a thread is attached only where the graph can carry it.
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
        // Bounds the work by vertices times entries, where following every path separately could
        // grow exponentially.
        if (!tried.insert({u, i}).second) continue;
        const Feature& curr_uid = ft[size_t(i)];
        const Feature& graph_uid = graph->v2features[size_t(u)];
        // Each edge advances the thread by one entry, so thread and graph have to stay at the same
        // locus.
        VARIANT_CHECK(curr_uid.locus == graph_uid.locus, "curr_uid.locus == graph_uid.locus");
        if (curr_uid.allele != -1 && graph_uid.allele != -1 && curr_uid.allele != graph_uid.allele) continue;
        const size_t out = graph->outDegree(u);
        // A vertex without out-edges ends the search with success even if the thread has entries
        // left, since a path may jump on from there.
        if (i + 1 == int64_t(ft.size()) || out == 0) return true;
        // Pushed in reverse so that the first out-edge is popped and tried first.
        for (size_t k = out; k-- > 0;) stack.emplace_back(graph->outTarget(u, k), i + 1);
    }
    return false;
}

// A thread that agrees with both paths counts once. The method is const but writes seen_ and
// stamp_, so two threads of execution must not call it on the same object at once.
int32_t FeatureThreadPhaser::totalMatch(const DiploidState& x) const {
    // Distinct threads by a stamp per thread: no set to build per candidate.
    if (seen_.size() != threads.size()) seen_.assign(threads.size(), 0);
    // A new stamp makes all earlier marks stale without clearing them. When it wraps to 0 it would
    // equal untouched entries, hence the refill and the restart at 1.
    if (++stamp_ == 0) {
        std::fill(seen_.begin(), seen_.end(), 0);
        stamp_ = 1;
    }
    int32_t n = 0;
    const auto count = [&](int32_t t) {
        uint32_t& s = seen_[size_t(t)];
        n += s != stamp_;
        s = stamp_;
    };
    for (const HaplotypeInfo* h : {&x.haps.first, &x.haps.second}) {
        for (int32_t t : h->ended) count(t);
        for (const auto& a : h->active) count(a.first);
    }
    return n;
}

void FeatureThreadPhaser::debugPrint(const DiploidState& x) const {
    const HaplotypeInfo &h0 = x.haps.first, &h1 = x.haps.second;
    VARIANT_CHECK(h0.hap.size() == h1.hap.size(), "haps.first.hap.size() == haps.second.hap.size()");
    VARIANT_CHECK(x.vs.first == h0.vss.back(), "vs.first == haps.first.vss.back()");
    VARIANT_CHECK(x.vs.second == h1.vss.back(), "vs.second == haps.second.vss.back()");
    const int32_t total = totalMatch(x);
    fprintf(stderr, "(V%d M%d T%d P%d, V%d M%d T%d P%d) TotalMatch=%d, Score=%d ", int(x.vs.first),
            int(h0.ended.size()), int(h0.active.size()), h0.penalty, int(x.vs.second), int(h1.ended.size()),
            int(h1.active.size()), h1.penalty, total, total - h0.penalty - h1.penalty);
    for (size_t k = 0; k < h0.hap.size(); ++k)
        fprintf(stderr, "%d/%d/%d,", h0.hap[k].locus, h0.hap[k].allele, h1.hap[k].allele);
    fputs(" \nThread_pos0:", stderr);
    for (size_t k = 0; k < h0.active.size(); ++k)
        fprintf(stderr, " %d:R%d:%d", int(k), h0.active[k].first, h0.active[k].second);
    fputs("\nThread_pos1:", stderr);
    for (size_t k = 0; k < h1.active.size(); ++k)
        fprintf(stderr, " %d:R%d:%d", int(k), h1.active[k].first, h1.active[k].second);
    fputs(" ", stderr);
}

// Returns false when no state scores above 0, when no thread tells the haplotypes apart or when
// their support is too uneven. haps is then empty, while sameVertex and threadSets are left as
// they were.
bool FeatureThreadPhaser::callDipoldyByDP(std::vector<std::vector<Feature>>& haps, std::vector<uint8_t>& sameVertex,
                                          std::vector<std::set<int32_t>>& threadSets) {
    const FeatureThreadGraph& g = *graph;
    // Sites, the threads starting at each and the vertices of each.
    std::vector<int32_t> loci;
    std::vector<std::vector<Feature>> featuresAt;
    std::map<int32_t, size_t> loc2Varidx;
    for (size_t i = 0; i < features.size(); ++i) {
        // Relies on features of one locus standing next to each other. Loci 10, 10, 25 give two
        // sites with two features and one.
        if (i == 0 || features[i].locus != features[i - 1].locus) {
            loc2Varidx[features[i].locus] = loci.size();
            loci.push_back(features[i].locus);
            featuresAt.emplace_back();
        }
        featuresAt.back().push_back(features[i]);
    }
    const size_t sites = loci.size();
    std::vector<std::vector<int32_t>> threadsAt(sites);
    for (size_t t = 0; t < threads.size(); ++t) {
        if (threads[t].features.empty()) continue;
        const auto found = loc2Varidx.find(threads[t].features[0].locus);
        VARIANT_CHECK(found != loc2Varidx.end(), "loc2Varidx.find(loc) != loc2Varidx.end()");
        threadsAt[found->second].push_back(int32_t(t));
    }
    std::vector<std::vector<int64_t>> nodesAt(sites);
    for (size_t v = 0; v < g.vertexCount(); ++v) {
        const auto found = loc2Varidx.find(g.v2features[v].locus);
        VARIANT_CHECK(found != loc2Varidx.end(), "loc2Varidx.find(loc) != loc2Varidx.end()");
        nodesAt[found->second].push_back(int64_t(v));
    }
    if (debug)
        for (size_t s = 0; s < sites; ++s) {
            fprintf(stderr, "idx %d loc %d nFeature %d nThread %d nV %d : ", int(s), loci[s], int(featuresAt[s].size()),
                    int(threadsAt[s].size()), int(nodesAt[s].size()));
            for (int32_t t : threadsAt[s]) fprintf(stderr, " R%d", t);
            fputs("\n", stderr);
        }

    // Without an edge, a step is allowed only where p has no way out or c no way in, that is,
    // across a break in the graph.
    const auto linked = [&g](int64_t p, int64_t c) {
        return g.hasEdge(p, c) || g.outDegree(p) == 0 || g.inDegree(c) == 0;
    };
    std::vector<DiploidState> previous, current;
    for (size_t s = 0; s < sites; ++s) {
        const std::vector<int64_t>& n = nodesAt[s];
        current.clear();
        // k starts at j, so both haplotypes may share a vertex and no pair appears twice: 3
        // vertices give 6 states.
        for (size_t j = 0; j < n.size(); ++j)
            for (size_t k = j; k < n.size(); ++k) {
                current.emplace_back();
                current.back().vs = {n[j], n[k]};
            }
        if (debug)
            fprintf(stderr, "Dynamic programming for varidx %d Loc %d nV %d Node %d\n", int(s), loci[s], int(n.size()),
                    int(current.size()));
        // The threads that start here and could attach to a path ending in f.
        const auto starting = [&](const Feature& f) {
            int32_t l = 0;
            for (int32_t t : threadsAt[s]) l += matches(threads[size_t(t)].features[0], f);
            return l;
        };
        for (size_t xi = 0; xi < current.size(); ++xi) {
            DiploidState& x = current[xi];
            const Feature &f0 = g.v2features[size_t(x.vs.first)], &f1 = g.v2features[size_t(x.vs.second)];
            // The first site has nothing to extend; its threads are attached further down like
            // those of every other site.
            if (s == 0) {
                x.haps.first.vss = {x.vs.first};
                x.haps.first.hap = {f0};
                x.haps.second.vss = {x.vs.second};
                x.haps.second.hap = {f1};
                x.hasPath = true;
                continue;
            }
            if (debug)
                fprintf(stderr, "Update node %d (V%d %d/%d,V%d %d/%d) :\n ", int(xi), int(x.vs.first), f0.locus,
                        f0.allele, int(x.vs.second), f1.locus, f1.allele);
            int32_t best = -1;
            DiploidState c;
            for (size_t pi = 0; pi < previous.size(); ++pi) {
                DiploidState& p = previous[pi];
                // States are unordered, so both ways of joining p to x are tried. The swaps work
                // in place and the second restores p; the continue below comes after them, and
                // leaving the loop between the two passes would hand a swapped state to the next
                // candidate.
                for (const bool exchanged : {true, false}) {
                    std::swap(p.vs.first, p.vs.second);
                    std::swap(p.haps.first, p.haps.second);
                    // The second pass undoes the exchange of the first.
                    const char mark = exchanged ? '*' : ' ';
                    if (!linked(p.vs.first, x.vs.first) || !linked(p.vs.second, x.vs.second)) continue;
                    updateHaplotypeInfo(p.haps.first, x.vs.first, f0, c.haps.first);
                    updateHaplotypeInfo(p.haps.second, x.vs.second, f1, c.haps.second);
                    // The cost of a jump is the smaller of the threads still active on the weaker
                    // path before the step and those that could start at the new vertex. With 5
                    // and 3 active and 4 starting it is min(3, 4) = 3; if either number is 0 the
                    // jump is free.
                    const int32_t a = int32_t(std::min(p.haps.first.active.size(), p.haps.second.active.size()));
                    if (!g.hasEdge(p.vs.first, x.vs.first)) c.haps.first.penalty += std::min(a, starting(f0));
                    if (!g.hasEdge(p.vs.second, x.vs.second)) c.haps.second.penalty += std::min(a, starting(f1));
                    // Threads starting at this site are not counted yet. They depend only on the
                    // vertices of x and would add the same amount for every predecessor, so the
                    // choice is unaffected.
                    const int32_t matchCount = totalMatch(c);
                    const int32_t score = matchCount - c.haps.first.penalty - c.haps.second.penalty;
                    // The first linked predecessor is taken whatever its score, as penalties can
                    // push it below the initial -1. After that only a higher score replaces it, so
                    // ties keep the earlier one.
                    const bool accept = !x.hasPath || score > best;
                    if (debug)
                        fprintf(stderr, "check linked node %d%c (V%d ,V%d) matches=%d, penalty=%d/%d, score=%d%s",
                                int(pi), mark, int(p.vs.first), int(p.vs.second), matchCount, c.haps.first.penalty,
                                c.haps.second.penalty, score, accept ? " accept\n" : " skip\n");
                    if (accept) {
                        x.haps = c.haps;
                        x.hasPath = true;
                        best = score;
                    }
                }
            }
        }
        // A state no previous state links to carries no path: it goes.
        current.erase(std::remove_if(current.begin(), current.end(), [](const DiploidState& x) { return !x.hasPath; }),
                      current.end());
        // Attached after the extension, so that a new thread stands at entry 0 and is first moved
        // at the next site. It may join both paths of a state.
        for (DiploidState& x : current)
            for (int32_t t : threadsAt[s]) {
                const std::vector<Feature>& ft = threads[size_t(t)].features;
                for (HaplotypeInfo* h : {&x.haps.first, &x.haps.second}) {
                    const int64_t v = h == &x.haps.first ? x.vs.first : x.vs.second;
                    if (matches(ft[0], h->hap.back()) && (ft.size() == 1 || fullMatch(v, t, 0)))
                        h->active.emplace_back(t, 0);
                }
            }
        if (debug) {
            fprintf(stderr, "After update vardix %d Loc %d node %d: \n", int(s), loci[s], int(current.size()));
            for (size_t xi = 0; xi < current.size(); ++xi) {
                fprintf(stderr, "Node %d : ", int(xi));
                debugPrint(current[xi]);
                fputs("\n", stderr);
            }
        }
        // If no state survived, previous is now empty, no later site can find a path, and the
        // function ends with false.
        std::swap(previous, current);
    }

    haps.clear();
    const DiploidState* chosen = nullptr;
    int32_t bestScore = 0;
    for (const DiploidState& x : previous) {
        const int32_t score = totalMatch(x) - x.haps.first.penalty - x.haps.second.penalty;
        // Starting from 0 with a strict comparison, a state whose penalties use up all its matches
        // is never chosen.
        if (score > bestScore) {
            bestScore = score;
            chosen = &x;
        }
    }
    if (!chosen) return false;
    const std::set<int32_t> t0 = threadsOf(chosen->haps.first), t1 = threadsOf(chosen->haps.second);
    std::vector<int32_t> only0, only1;
    // Threads on both paths say nothing about the balance, so only those exclusive to one side are
    // compared.
    std::set_difference(t0.begin(), t0.end(), t1.begin(), t1.end(), std::back_inserter(only0));
    std::set_difference(t1.begin(), t1.end(), t0.begin(), t0.end(), std::back_inserter(only1));
    const double a = double(only0.size()), b = double(only1.size()), x = a + b;
    if (x == 0) return false;
    // Half the threads less the smaller side, in units of sqrt(x) / 2, the standard deviation of
    // an even split. For 25 against 15 it is (20 - 15) * 2 / 6.32 = 1.58, which is accepted; for
    // 30 against 10 it is 3.16, which is rejected.
    const double z = (std::floor(x / 2) - std::min(a, b)) * 2 / std::sqrt(x);
    if (!(z < MIN_BALANCE_Z)) return false;
    sameVertex.assign(sites, 0);
    // Each path gained exactly one vertex per site, so k is valid in both vss lists.
    for (size_t k = 0; k < sites; ++k) sameVertex[k] = chosen->haps.first.vss[k] == chosen->haps.second.vss[k];
    haps = {chosen->haps.first.hap, chosen->haps.second.hap};
    threadSets.resize(2);
    threadSets[0].insert(t0.begin(), t0.end());
    threadSets[1].insert(t1.begin(), t1.end());
    return true;
}

}  // namespace PHASER
