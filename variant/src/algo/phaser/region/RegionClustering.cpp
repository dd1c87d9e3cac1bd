/*
 * Phases one region: phaseRegionByClustering cuts its events into short groups, clusters the reads
 * of each group into centroids, and turns each read into a thread of one centroid choice per
 * group. FeatureThreadPhaser picks two paths through those choices, and runs of groups where the
 * paths take different vertices become seed ranges. Each seed grows into a HighConfBlock, the
 * blocks are joined from left to right into one, and that one is updated and emitted. The stages
 * communicate through the RegionGroup list (centroids, scores, flags), so clustering must finish
 * before the threads are built, and GROUP_SAME_HAP must be set before the haplotype alleles are
 * read. Groups and blocks use half-open ranges of event indices, while reads, gs and ge use
 * positions.
 */
#include "algo/phaser/region/RegionClustering.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>

#include "algo/phaser/engine/ReadVariantTracker.h"
#include "algo/phaser/engine/VariantPhaserOptions.h"
#include "algo/phaser/engine/VcfEvents.h"
#include "algo/phaser/region/GeneratePhaseBlock.h"
#include "algo/phaser/region/HighConfBlock.h"
#include "algo/phaser/thread/FeatureThreadPhaser.h"
#include "base/Check.h"
#include "base/Exception.h"

namespace PHASER {

namespace {

// The test is "at least", so 2 reads with two or more mismatches out of 20 already reject a
// clustering, while 1 of 20 does not.
constexpr double POOR_READ_SHARE = 0.1;  // of a group's reads, with over one mismatch, make it poor
constexpr size_t MAX_CENTROIDS = 3;
// The weaker side of a link is compared with this share of the stronger one: against 200, a weight
// of 15 makes the link poor and a weight of 5 does not.
constexpr double POOR_LINK_SHARE = 0.05;
// These are bits, whereas other output tests debugLevel as a number, so setting either bit also
// turns on the level 1 and level 2 output.
constexpr int DEBUG_GRAPH = 4;  // debugLevel bits of the graph and group lines
constexpr int DEBUG_GROUP_BLOCK = 8;

// One mismatch is tolerated: mismatches {0, 1, 2, 5} count as two poor reads.
int32_t poorReads(const std::vector<int32_t>& mismatch) {
    return int32_t(std::count_if(mismatch.begin(), mismatch.end(), [](int32_t m) { return m > 1; }));
}

// Per read, the largest end among it and the reads before it.
std::vector<int32_t> prefixMaxEnd(const std::vector<ReadEvtThread>& readthreads) {
    std::vector<int32_t> out(readthreads.size());
    int32_t m = INT32_MIN;
    // Ends need not rise with the read order, but their running maximum never falls, which is what
    // lets the caller search it by bisection: ends 50, 90, 70 give 50, 90, 90.
    for (size_t i = 0; i < readthreads.size(); ++i) out[i] = m = std::max(m, readthreads[i].end);
    return out;
}

// One id per read name, in read order.
std::vector<int32_t> readNameIds(const std::vector<ReadEvtThread>& readthreads) {
    // The keys are views into the reads' own names, so the map must not outlive the reads; it is
    // dropped on return.
    std::unordered_map<std::string_view, int32_t> ids;
    std::vector<int32_t> out;
    out.reserve(readthreads.size());
    // emplace leaves an existing entry alone, so a repeated name gets its first id back: names a,
    // b, a give 0, 1, 0. Reads without a name share the id of the empty name.
    for (const ReadEvtThread& rt : readthreads)
        out.push_back(ids.emplace(rt.name ? rt.name : "", int32_t(ids.size())).first->second);
    return out;
}

void debugGroupReads(const RegionGroup& g, const std::vector<size_t>& selected, size_t total) {
    fprintf(stderr, "Region %d-%d, total reads %d, valid reads %d : ", g.gs, g.ge, int(total), int(selected.size()));
    for (size_t i : selected) fprintf(stderr, " %d", int(i));
    fputc('\n', stderr);
}

// Row r of alleles, assignment and mismatch belongs to read selected[r], so the printed R number
// is the region's read index and not the row.
void debugCentroids(const RegionGroup& g, const std::vector<AlleleVector>& centroids,
                    const std::vector<size_t>& selected, const std::vector<AlleleVector>& alleles,
                    const std::vector<int32_t>& assignment, const std::vector<int32_t>& mismatch, int32_t nPoor,
                    bool poor) {
    fprintf(stderr, "Centers for %d-%d: %d\n", g.gs, g.ge, int(centroids.size()));
    for (size_t c = 0; c < centroids.size(); ++c) {
        for (int32_t a : centroids[c]) fprintf(stderr, "%d ", a);
        fprintf(stderr, " x%d\n", int(std::count(assignment.begin(), assignment.end(), int32_t(c))));
    }
    fprintf(stderr, "Reads : %d\n", int(selected.size()));
    for (size_t r = 0; r < selected.size(); ++r) {
        fprintf(stderr, "R%d %d %d :", int(selected[r]), assignment[r], mismatch[r]);
        for (int32_t a : alleles[r]) fprintf(stderr, " %d", a);
        fputc('\n', stderr);
    }
    fprintf(stderr, "\nnCenter %d, nPoorRead %d, totRead %d, %s\n", int(centroids.size()), nPoor, int(selected.size()),
            poor ? "PoorRegion" : "");
}

// The group's working block in the debug form.
void debugGroupBlock(const RegionInput& in, const RegionGroup& g, const std::vector<int32_t>& nameIds) {
    // Runs after clusterGroup, so for a rejected group it shows the placeholder centroid and not
    // the clusters that were found.
    PhaseBlock pb;
    pb.chr = in.contig;
    pb.s = g.gs;
    pb.e = g.ge;
    for (int32_t t = g.first; t < g.end; ++t) {
        pb.variants.push_back(in.loci[size_t(t)]);
        pb.variant_tags.push_back(in.loci[size_t(t)].origin);
    }
    for (const AlleleVector& c : g.centroids) pb.haps.push_back(c);
    // Scores are looked up by name id, so a read outside the group is listed too when another read
    // of its name was scored there.
    for (size_t i = 0; i < in.readthreads.size(); ++i) {
        const auto it = g.scores.find(nameIds[i]);
        if (it != g.scores.end()) pb.reads[in.readthreads[i].name].hapScores = it->second;
    }
    fprintf(stderr, "PhaseBlock for clustered evts %d-%d\n:", g.gs, g.ge);
    debugoutPhaseBlock(pb, debugLevel);
    fputc('\n', stderr);
}

// Steps 10 to 12: features, threads, and the graph up to the DP.
void buildThreads(const RegionInput& in, const std::vector<RegionGroup>& groups, const std::vector<int32_t>& nameIds,
                  std::vector<Feature>& features, std::vector<ReadThread>& threads) {
    // A feature is named by the position of its group's first event and the centroid's index. The
    // threads below must use the same pair, or they would not match the graph's features.
    for (const RegionGroup& g : groups)
        for (size_t k = 0; k < g.centroids.size(); ++k) features.push_back({in.loci[size_t(g.first)].pos, int32_t(k)});
    threads.resize(in.readthreads.size());
    for (size_t i = 0; i < in.readthreads.size(); ++i) {
        const ReadEvtThread& rt = in.readthreads[i];
        ReadThread& thread = threads[i];
        thread.name = rt.name ? rt.name : "";
        // Finds the first group ending after the read's start; this needs groups in position order
        // without overlap. A read 100-200 skips group 80-100, takes 150-160 and stops at 200-210,
        // since both ends are half-open.
        auto g = std::upper_bound(groups.begin(), groups.end(), rt.start,
                                  [](int32_t x, const RegionGroup& group) { return x < group.ge; });
        for (; g != groups.end() && g->gs < rt.end; ++g) {
            // An allele of -1 keeps the group in the thread without choosing a centroid, either
            // because no score is stored or because the best score is tied.
            const auto it = g->scores.find(nameIds[i]);
            thread.features.push_back(
                {in.loci[size_t(g->first)].pos, it == g->scores.end() ? -1 : bestCentroid(it->second)});
        }
    }
    if (debugLevel & DEBUG_GRAPH) {
        fprintf(stderr, "Features : %d\n", int(features.size()));
        for (const Feature& f : features) fprintf(stderr, "%d_%d ", f.locus, f.allele);
        fprintf(stderr, "\nReadThreds : %d\n", int(threads.size()));
        for (size_t i = 0; i < threads.size(); ++i) {
            fprintf(stderr, "R%d %s :", int(i), threads[i].name.c_str());
            for (const Feature& f : threads[i].features) fprintf(stderr, " %d/%d", f.locus, f.allele);
            fputc('\n', stderr);
        }
    }
}

// Steps 15 and 16: the alleles of the two haplotypes per event, and the
// runs of groups where they come from different vertices.
void haplotypeAlleles(const std::vector<RegionGroup>& groups, const std::vector<std::vector<Feature>>& haps,
                      size_t nEvts, std::vector<int32_t>& H0, std::vector<int32_t>& H1,
                      std::vector<std::pair<int32_t, int32_t>>& ranges) {
    // Events of groups skipped below keep -1, which marks them as having no allele on either
    // haplotype.
    H0.assign(nEvts, -1);
    H1.assign(nEvts, -1);
    for (size_t l = 0; l < groups.size(); ++l) {
        const RegionGroup& g = groups[l];
        if (g.flags & GROUP_SAME_HAP) continue;
        int32_t c0 = haps[0][l].allele, c1 = haps[1][l].allele;
        // A path without a centroid borrows the other's, so -1/2 becomes 2/2, and with neither
        // known both take centroid 0. After these three lines both indices are non-negative, which
        // the cast in the check relies on.
        if (c0 < 0 && c1 < 0) c0 = c1 = 0;
        if (c0 < 0) c0 = c1;
        if (c1 < 0) c1 = c0;
        VARIANT_CHECK(size_t(c0) < g.centroids.size() && size_t(c1) < g.centroids.size(),
                      "haps[i][l].allele < centroids.size()");
        for (int32_t t = g.first; t < g.end; ++t) {
            // Centroids are indexed from the group's first event, the haplotypes from the region's
            // first, hence the shift by g.first.
            H0[size_t(t)] = g.centroids[size_t(c0)][size_t(t - g.first)];
            H1[size_t(t)] = g.centroids[size_t(c1)][size_t(t - g.first)];
        }
    }
    // Joins neighbouring groups into one event range as long as none is flagged GROUP_SAME_HAP.
    // With flags same, differ, differ, same, differ the result is two ranges, groups 1-2 and group
    // 4. This works because each group starts at the event where the one before it ends, and it
    // leaves at least one group between two ranges.
    for (size_t l = 0; l < groups.size();) {
        if (groups[l].flags & GROUP_SAME_HAP) {
            ++l;
            continue;
        }
        size_t m = l;
        while (m + 1 < groups.size() && !(groups[m + 1].flags & GROUP_SAME_HAP)) ++m;
        ranges.emplace_back(groups[l].first, groups[m].end);
        l = m + 1;
    }
}

// Per group: the same-vertex value, then P for a rejected clustering, # for more than one centroid
// and * where the two paths carry different alleles.
void debugGroupFlags(const std::vector<RegionGroup>& groups, const std::vector<uint8_t>& sameVertex,
                     const std::vector<std::vector<Feature>>& haps) {
    for (size_t l = 0; l < groups.size(); ++l)
        fprintf(stderr, "%d%s%s%s ", int(sameVertex[l]), groups[l].flags & GROUP_REJECTED ? "P" : "",
                groups[l].flags & GROUP_SINGLE ? "" : "#", haps[0][l].allele != haps[1][l].allele ? "*" : "");
    fputc('\n', stderr);
}

// The trace of a region's stages at level 2: per group its span, flags,
// the centroids the two haplotypes take and the threads that carry on into
// the next group; per high-confidence block its event span after extend.
void traceGroups(const std::vector<RegionGroup>& groups, const FeatureThreadPhaser& phaser,
                 const std::vector<std::vector<Feature>>& haps, bool ok) {
    const std::vector<ReadThread>& threads = phaser.threads;
    std::vector<int32_t> onward(groups.size(), 0);
    for (const ReadThread& t : threads)
        for (size_t j = 0; j + 1 < t.features.size(); ++j) {
            // Only threads with a known centroid on both sides count as linking two groups.
            if (t.features[j].allele < 0 || t.features[j + 1].allele < 0) continue;
            // A feature's locus is its group's gs, so the lower bound lands on that very group.
            const auto g = std::lower_bound(groups.begin(), groups.end(), t.features[j].locus,
                                            [](const RegionGroup& x, int32_t locus) { return x.gs < locus; });
            if (g != groups.end()) ++onward[size_t(g - groups.begin())];
        }
    const FeatureThreadPhaser::DpOutcome& dp = phaser.dpOutcome;
    fprintf(stderr, "Trace dp %d score %d only %d/%d groups %d\n", ok ? 1 : 0, dp.score, dp.only0, dp.only1,
            int(groups.size()));
    for (size_t l = 0; l < groups.size(); ++l) {
        const RegionGroup& g = groups[l];
        // After a failed DP the haplotypes may not be filled, so ok is tested before haps[0] is
        // touched.
        const bool called = ok && l < haps[0].size();
        fprintf(stderr, "Trace group %d-%d flags %d clusters %d reads %d poor %d haps %d/%d onward %d\n", g.gs, g.ge,
                g.flags, g.clusters, g.reads, g.poorReads, called ? haps[0][l].allele : -1,
                called ? haps[1][l].allele : -1, onward[l]);
    }
}

// Takes event indices and prints positions; the last event is e - 1, and adding 1 to its position
// gives a half-open end. An empty range must not reach the indexing, as s may equal the number of
// events.
void traceRange(const char* what, const RegionInput& in, int32_t s, int32_t e) {
    if (s < e)
        fprintf(stderr, "Trace %s %d-%d\n", what, in.loci[size_t(s)].pos, in.loci[size_t(e - 1)].pos + 1);
    else
        fprintf(stderr, "Trace %s empty\n", what);
}

// Per VCF event of the region its tags and alleles after update, and the
// alleles the DP's haplotypes gave it.
void traceEvents(const RegionInput& in, const HighConfBlock& combined, const std::vector<int32_t>& H0,
                 const std::vector<int32_t>& H1) {
    for (size_t t = 0; t < in.loci.size(); ++t)
        if (in.loci[t].origin & ORIGIN_VCF)
            fprintf(stderr, "Trace evt %d tags %d haps %d/%d dp %d/%d\n", in.loci[t].pos, combined.evt_tags[t],
                    combined.haps[0][t], combined.haps[1][t], H0[t], H1[t]);
}

}  // namespace

// The window is measured from the group's first event, not from the previous one, so a chain of
// close events cannot stretch a group without limit. Events must be sorted by position. Every
// event lands in exactly one group, and no group is empty.
std::vector<RegionGroup> cutGroups(const std::deque<PhaseEvent>& loci) {
    std::vector<RegionGroup> groups;
    const int32_t n = int32_t(loci.size());
    for (int32_t s = 0; s < n;) {
        int32_t e = s + 1;
        while (e < n && loci[size_t(e)].pos <= loci[size_t(s)].pos + GROUP_BASES) ++e;
        RegionGroup g;
        g.first = s;
        g.end = e;
        g.gs = loci[size_t(s)].pos;
        g.ge = loci[size_t(e - 1)].pos + 1;
        groups.push_back(std::move(g));
        s = e;
    }
    return groups;
}

// Returns 0 for the reference letter, a + 1 for alternative a, and -1 when the read does not cover
// event k, its quality is too low or its letter is not one of the event's. The span test must come
// first because basequals starts at the read's own first event.
int32_t readAllele(const ReadEvtThread& rt, const PhaseEvent& event, uint64_t k) {
    if (k < rt.iEvt_s || k >= rt.iEvt_e) return -1;
    const uint16_t word = rt.basequals[k - rt.iEvt_s];
    // The high byte is the quality and the low byte the letter: 0x1E41 is an 'A' of quality 30. A
    // quality of exactly MIN_QUAL is kept.
    if ((word >> 8) < MIN_QUAL) return -1;
    const char letter = char(word & 0xff);
    for (size_t a = 0; a < event.alts.size(); ++a)
        if (event.alts[a] == letter) return int32_t(a + 1);
    return letter == event.ref ? 0 : -1;
}

// Fills the group's centroids, counts, flags and scores. The reads must be sorted by start, since
// the scan stops at the first one starting at or beyond the group's end; firstRead only skips
// reads that cannot reach the group.
void clusterGroup(const RegionInput& in, const std::vector<int32_t>& nameIds, RegionGroup& g, bool debug,
                  size_t firstRead) {
    std::vector<size_t> selected;
    for (size_t i = firstRead; i < in.readthreads.size(); ++i) {
        const ReadEvtThread& rt = in.readthreads[i];
        if (rt.start >= g.ge) break;
        // Still needed after firstRead: a long early read can raise the running maximum while
        // shorter reads behind it end before the group.
        if (g.gs < rt.end) selected.push_back(i);
    }
    if (debug) {
        debugGroupReads(g, selected, in.readthreads.size());
        fprintf(stderr, "Features %d : ", g.end - g.first);
        for (int32_t t = g.first; t < g.end; ++t) fprintf(stderr, "%d ", in.loci[size_t(t)].pos);
        fputc('\n', stderr);
    }
    std::vector<AlleleVector> alleles(selected.size());
    // Each row has one entry per event of the group, -1 included, so that rows and centroids can
    // be compared column by column.
    for (size_t r = 0; r < selected.size(); ++r)
        for (int32_t t = g.first; t < g.end; ++t)
            alleles[r].push_back(readAllele(in.readthreads[selected[r]], in.loci[size_t(t)], uint64_t(t)));
    std::vector<int32_t> assignment, mismatch;
    g.centroids.clear();
    // Without reads the centroids and mismatches stay empty, and the group is then rejected below
    // for having no centroid.
    if (!selected.empty()) clusterReads(ClusterParams{4, 10}, alleles, g.centroids, assignment, mismatch);
    if (debug) {
        const int32_t nPoor = poorReads(mismatch);
        debugCentroids(g, g.centroids, selected, alleles, assignment, mismatch, nPoor,
                       nPoor >= POOR_READ_SHARE * double(selected.size()));
    }
    // Recorded before a rejection replaces the centroids, so the trace reports what the clustering
    // really found.
    g.clusters = int32_t(g.centroids.size());
    g.reads = int32_t(selected.size());
    g.poorReads = poorReads(mismatch);
    if (rejectsClustering(g.centroids.size(), mismatch)) {
        // A rejected group keeps one centroid without any allele instead of none. It therefore
        // still has a feature in the graph, and any path through it yields -1 at its events.
        g.centroids.assign(1, AlleleVector(size_t(g.end - g.first), -1));
        g.flags |= GROUP_REJECTED;
    }
    // Holds for rejected groups as well, since they were just reduced to one centroid.
    if (g.centroids.size() == 1) g.flags |= GROUP_SINGLE;
    g.scores.clear();
    // Scoring comes after a possible rejection so that each score list has one entry per final
    // centroid. Scores are negated disagreements, so the highest is the best. They are stored by
    // name id: when two reads of one name overlap the group, the later one's scores replace the
    // earlier's.
    for (size_t r = 0; r < selected.size(); ++r) {
        std::vector<double> s(g.centroids.size(), 0.0);
        for (size_t c = 0; c < g.centroids.size(); ++c) s[c] = -double(disagreement(alleles[r], g.centroids[c]));
        g.scores[nameIds[selected[r]]] = std::move(s);
    }
}

// An empty mismatch list also rejects, because 0 >= 0 holds.
bool rejectsClustering(size_t centroids, const std::vector<int32_t>& mismatch) {
    return centroids == 0 || centroids > MAX_CENTROIDS ||
           poorReads(mismatch) >= POOR_READ_SHARE * double(mismatch.size());
}

// A tie for the best score gives -1 and not the first of the tied: {-2, 0, -1} returns 1, but {-1,
// -1} returns -1. A lone centroid is returned as 0 whatever its score.
int32_t bestCentroid(const std::vector<double>& scores) {
    if (scores.empty()) return -1;
    const size_t best = size_t(std::max_element(scores.begin(), scores.end()) - scores.begin());
    return std::count(scores.begin(), scores.end(), scores[best]) > 1 ? -1 : int32_t(best);
}

// With no read phased in both blocks the two weights are 0, and 0 >= 0 makes the link poor.
bool LinkWeights::poor() const {
    return std::min(k_wt, f_wt) >= POOR_LINK_SHARE * std::max(k_wt, f_wt);
}

// Only reads phased in both blocks vote, each with the smaller of its two weights, so a read that
// is weak in one block cannot dominate. A read of phase 1 in both with weights 500 and 300 adds
// 300 to k_wt; with phases 1 and 2 it would add that to f_wt.
LinkWeights linkWeights(const HighConfBlock& combined, const HighConfBlock& next) {
    LinkWeights w;
    for (size_t i = 0; i < next.read_phase.size(); ++i) {
        if (combined.read_phase[i] == 0 || next.read_phase[i] == 0) continue;
        const double x = std::min(combined.read_wt[i], next.read_wt[i]);
        (combined.read_phase[i] == next.read_phase[i] ? w.k_wt : w.f_wt) += x;
    }
    return w;
}

// Changes the alleles only; ranges, tags and read phases stay as they are.
void clearOutsideRange(HighConfBlock& b) {
    for (auto& hap : b.haps)
        for (size_t t = 0; t < hap.size(); ++t)
            if (int32_t(t) < b.hc_evts || int32_t(t) >= b.hc_evte) hap[t] = -1;
}

// Merges B into C, where B is the next block to the right. Turning C to B's orientation must come
// first, since the merging of alleles and reads below compares haplotype by haplotype. C's tags
// and tallies are not merged. On a poor link B itself is cut back as well.
LinkWeights joinBlock(HighConfBlock& C, HighConfBlock& B) {
    const LinkWeights w = linkWeights(C, B);
    if (w.flip()) {
        std::swap(C.haps[0], C.haps[1]);
        for (int32_t& p : C.read_phase)
            if (p != 0) p = 3 - p;
    }
    // A link with notable weight on both sides, or with none, is not used to support the grown
    // parts: both blocks fall back to their seeds at the facing ends. C's seed_evte is by now that
    // of the last block joined, so earlier joins are not undone.
    if (w.poor()) {
        C.hc_evte = C.seed_evte;
        B.hc_evts = B.seed_evts;
        clearOutsideRange(C);
        clearOutsideRange(B);
    }
    for (int32_t t = B.hc_evts; t < B.hc_evte; ++t) {
        const size_t u = size_t(t);
        // Haplotype 0 alone stands for whether an event has alleles, in both blocks.
        if (B.haps[0][u] == -1) continue;
        if (C.haps[0][u] == -1) {
            C.haps[0][u] = B.haps[0][u];
            C.haps[1][u] = B.haps[1][u];
        } else if (C.haps[0][u] != B.haps[0][u] || C.haps[1][u] != B.haps[1][u]) {
            // Both blocks may have grown over this event; where they disagree, as with 0/1 against
            // 1/0, neither is kept.
            C.haps[0][u] = C.haps[1][u] = -1;
        }
    }
    for (size_t i = 0; i < B.read_phase.size(); ++i) {
        if (B.read_phase[i] == 0) continue;
        if (C.read_phase[i] == 0) {
            C.read_phase[i] = B.read_phase[i];
            C.read_wt[i] = B.read_wt[i];
        } else if (C.read_phase[i] == B.read_phase[i]) {
            C.read_wt[i] = std::max(C.read_wt[i], B.read_wt[i]);
        } else {
            // Contradicting phases leave the read unphased. Its old weight remains but is not used
            // by linkWeights at phase 0, and a later block may phase the read again.
            C.read_phase[i] = 0;
        }
    }
    // Only the right-hand ends move; hc_evts stays that of the first block, so the joined range
    // also covers the gap between the two.
    C.seed_evte = B.seed_evte;
    C.ext_evte = B.ext_evte;
    C.hc_evte = B.hc_evte;
    return w;
}

// Blocks and bed lists are appended and removed in pairs, so that equal indices keep belonging
// together.
void emitRegionBlock(const RegionInput& in, const HighConfBlock& combined, int32_t regionStart, int32_t regionEnd,
                     std::deque<PhaseBlock>& blocks, std::deque<std::deque<PhaseBedEntry>>& blockBeds) {
    blocks.emplace_back();
    blockBeds.emplace_back();
    PhaseBlock& pb = blocks.back();
    std::deque<PhaseBedEntry>& beds = blockBeds.back();
    generatePhaseBlock(combined, *in.options, in.contig, in.loci, in.readthreads, *in.tracker, pb, beds);
    // The block may reach beyond the region, so it is clipped; a block left empty by this is
    // dropped again below.
    pb.s = std::max(pb.s, regionStart);
    pb.e = std::min(pb.e, regionEnd);
    if (debugLevel >= 1) {
        fprintf(stderr, "PhaseBlock for %d-%d  \n", regionStart, regionEnd);
        debugoutPhaseBlock(pb, debugLevel);
    }
    if (debugLevel >= 2) {
        fprintf(stderr, "PhaseBlock beds %d:\n", int(beds.size()));
        for (const PhaseBedEntry& b : beds)
            fprintf(stderr, "%s:%d-%d %s %s %s %s %s\n", b.contig, b.s, b.e, b.flags & BED_PHASED ? "Phased" : "",
                    b.flags & BED_LOWCOV ? "Lowcov" : "", b.flags & BED_PHASEBIAS ? "Bias" : "",
                    b.flags & BED_POOR ? "Poor" : "", b.flags & BED_EXT_LOWCOV ? "ExtLowcov" : "");
    }
    if (pb.s < pb.e) {
        check(pb);
        return;
    }
    if (debugLevel >= 1) fputs("Invalid block\n", stderr);
    blocks.pop_back();
    blockBeds.pop_back();
}

// Appends at most one block with its beds. Nothing is appended when the region has no events, the
// DP fails, no group separates the haplotypes, or the range is empty after joining, updating or
// clipping.
void phaseRegionByClustering(const RegionInput& in, int32_t regionStart, int32_t regionEnd,
                             std::deque<PhaseBlock>& blocks, std::deque<std::deque<PhaseBedEntry>>& blockBeds) {
    const size_t nEvts = in.loci.size();
    if (nEvts == 0) return;
    const VariantPhaserOptions& options = *in.options;
    const std::vector<int32_t> nameIds = readNameIds(in.readthreads);
    std::vector<RegionGroup> groups = cutGroups(in.loci);
    // Reads before the first whose running largest end passes a group's
    // start all end before it.
    const std::vector<int32_t> maxEnd = prefixMaxEnd(in.readthreads);
    for (RegionGroup& g : groups) {
        // Reads end half-open, so one ending exactly at gs is skipped: with running ends 50, 90,
        // 90, 120 and gs 90 the scan starts at read 3.
        const size_t firstRead = size_t(std::upper_bound(maxEnd.begin(), maxEnd.end(), g.gs) - maxEnd.begin());
        clusterGroup(in, nameIds, g, debugLevel & DEBUG_GRAPH, firstRead);
        if (debugLevel & DEBUG_GROUP_BLOCK) debugGroupBlock(in, g, nameIds);
    }

    std::vector<Feature> features;
    std::vector<ReadThread> threads;
    buildThreads(in, groups, nameIds, features, threads);
    FeatureThreadPhaser phaser(features, threads, options.prune_factor, options.prune_ratio);
    phaser.debug = (debugLevel & DEBUG_GRAPH) != 0;
    phaser.name = "A" + std::to_string(regionStart) + "_" + std::to_string(regionEnd);
    phaser.prepareFtGraph();

    if (options.ploidy != 2) {
        fputs("Not support yet!\n", stderr);
        throw RuntimeError("Not support yet!");
    }
    std::vector<std::vector<Feature>> haps;
    std::vector<uint8_t> sameVertex;
    std::vector<std::set<int32_t>> threadSets;
    const bool ok = phaser.callDipoldyByDP(haps, sameVertex, threadSets);
    // Carries the DP's result into the flags that haplotypeAlleles reads. The extra bound covers a
    // sameVertex shorter than the group list, as the sizes are checked only after success.
    for (size_t l = 0; l < groups.size() && l < sameVertex.size(); ++l)
        if (sameVertex[l]) groups[l].flags |= GROUP_SAME_HAP;
    if (debugLevel >= 2) traceGroups(groups, phaser, haps, ok);
    if (!ok) return;
    VARIANT_CHECK(haps.size() == 2, "haps.size() == 2");
    VARIANT_CHECK(haps[0].size() == haps[1].size(), "haps[0].size() == haps[1].size()");
    VARIANT_CHECK(haps[0].size() == groups.size(), "haps[0].size() == groups.size()");
    if (debugLevel >= 1) debugGroupFlags(groups, sameVertex, haps);

    std::vector<int32_t> H0, H1;
    std::vector<std::pair<int32_t, int32_t>> ranges;
    haplotypeAlleles(groups, haps, nEvts, H0, H1, ranges);
    if (debugLevel >= 2) fprintf(stderr, "TotEvts %d HighConfEvtRanges %d :\n", int(nEvts), int(ranges.size()));
    if (ranges.empty()) return;

    std::vector<HighConfBlock> hcBlocks(ranges.size());
    for (size_t j = 0; j < ranges.size(); ++j) {
        HighConfBlock& b = hcBlocks[j];
        b.seed_evts = ranges[j].first;
        b.seed_evte = ranges[j].second;
        // A block may grow up to its neighbours' seeds but not into them. With seeds [3, 6) and
        // [9, 12) among 15 events the limits are [0, 9) and [6, 15), so both may claim events of
        // the gap, which joinBlock then reconciles.
        b.ext_evts = j == 0 ? 0 : ranges[j - 1].second;
        b.ext_evte = j + 1 == ranges.size() ? int32_t(nEvts) : ranges[j + 1].first;
        extend(b, in.loci, in.readthreads, H0, H1);
        if (debugLevel >= 2) traceRange("hc", in, b.hc_evts, b.hc_evte);
    }
    HighConfBlock combined = hcBlocks[0];
    // joinBlock takes any allele in the combined block as a claim to that event, so alleles beyond
    // the grown range must go before the first join.
    clearOutsideRange(combined);
    if (debugLevel >= 2) {
        fputs("Init combinedBlock:\n", stderr);
        debugoutHighConfBlock(combined);
    }
    for (size_t j = 1; j < hcBlocks.size(); ++j) {
        if (debugLevel >= 2) {
            fprintf(stderr, "Link %d Block:\n", int(j));
            debugoutHighConfBlock(hcBlocks[j]);
        }
        const LinkWeights w = joinBlock(combined, hcBlocks[j]);
        if (debugLevel >= 2) {
            fprintf(stderr, "Link block %d k_wt %f f_wt %f %s %s\n", int(j), w.k_wt, w.f_wt, w.flip() ? "FLIP" : "KEEP",
                    w.poor() ? "POOR" : "");
            fprintf(stderr, "CombinedBlock %d:\n", int(j));
            debugoutHighConfBlock(combined);
        }
    }
    // Cutting back to the seeds can leave nothing, and update is not run on an empty range.
    if (combined.hc_evts >= combined.hc_evte) {
        if (debugLevel >= 2) fputs("Trace join empty\n", stderr);
        return;
    }
    update(combined, in.loci, in.readthreads);
    if (debugLevel >= 2) {
        traceRange("update", in, combined.hc_evts, combined.hc_evte);
        traceEvents(in, combined, H0, H1);
    }
    if (debugLevel >= 2) {
        fputs("CombinedBlock after final update:\n", stderr);
        debugoutHighConfBlock(combined);
    }
    // Tested again because update may trim the range to nothing.
    if (combined.hc_evts >= combined.hc_evte) return;
    emitRegionBlock(in, combined, regionStart, regionEnd, blocks, blockBeds);
}

}  // namespace PHASER
