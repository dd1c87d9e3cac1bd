/*
 * Settles the boundary between two neighbouring phase blocks and, where reads span it, joins them
 * into one. The join first trims both blocks to stretches that don't overlap, then scores the two
 * ways of pairing their haplotypes over the reads they share by name. If one way wins clearly
 * enough, variants, tags, haplotypes and read scores are all combined in that orientation. The
 * left block must come first throughout.
 */
#include "algo/phaser/engine/PhaseBlockJoin.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "algo/phaser/engine/VcfEvents.h"
#include "base/Check.h"
#include "base/math/Log10.h"

namespace PHASER {

namespace {

// The read entries of the joined block: every name of either half, its span
// from the later half that has it, and per haplotype pb0's score plus the
// score of the pb1 haplotype it joins. Only reads that reach past the joined
// block's end stay.
std::map<std::string, PhaseReadInfo> joinReads(const PhaseBlock& pb0, const PhaseBlock& pb1, bool flip,
                                               int32_t joinedEnd) {
    // Walks both name-sorted maps in step; a name in both sets takeA and takeB together, so its
    // scores add up in one entry.
    std::map<std::string, PhaseReadInfo> reads;
    auto a = pb0.reads.begin();
    auto b = pb1.reads.begin();
    while (a != pb0.reads.end() || b != pb1.reads.end()) {
        const bool takeA = a != pb0.reads.end() && (b == pb1.reads.end() || a->first <= b->first);
        const bool takeB = b != pb1.reads.end() && (a == pb0.reads.end() || b->first <= a->first);
        PhaseReadInfo info;
        info.hapScores.assign(2, 0.0);
        if (takeA) {
            info.s = a->second.s;
            info.e = a->second.e;
            info.hapScores[0] += a->second.hapScores[0];
            info.hapScores[1] += a->second.hapScores[1];
        }
        if (takeB) {
            info.s = b->second.s;
            info.e = b->second.e;
            // With flip, scores (-1, -4) in pb0 and (-5, -2) in pb1 give -1 - 2 = -3 and -4 - 5 =
            // -9.
            info.hapScores[0] += b->second.hapScores[flip ? 1 : 0];
            info.hapScores[1] += b->second.hapScores[flip ? 0 : 1];
        }
        const std::string& name = takeA ? a->first : b->first;
        // A read ending by the joined end can't reach a following block, so it would add nothing
        // to the next join. Names come in ascending order, which makes the end the right hint.
        if (info.e > joinedEnd) reads.emplace_hint(reads.end(), name, std::move(info));
        if (takeA) ++a;
        if (takeB) ++b;
    }
    return reads;
}

}  // namespace

void fixPhaseBlockExt(PhaseBlock& pb0, PhaseBlock& pb1) {
    if (!sameContig(pb0.chr, pb1.chr)) return;
    VARIANT_CHECK(pb0.e <= pb1.s, "pb0.e <= pb1.s");
    // The order matters: pb1's start is raised to the end just lowered. With pb0.ext_e 500, pb1.s
    // 450 and pb1.ext_s 400, both become 450. Since pb0.e <= pb1.s, neither limit cuts into its
    // own block's [s, e).
    pb0.ext_e = std::min(pb0.ext_e, pb1.s);
    pb1.ext_s = std::max(pb1.ext_s, pb0.ext_e);
    trimToExtension(pb0);
    trimToExtension(pb1);
    // Trimming may have emptied either block; the order only holds between two
    // that still have variants.
    if (!pb0.variants.empty() && !pb1.variants.empty())
        VARIANT_CHECK(pb0.variants.back().pos < pb1.variants.front().pos,
                      "pb0.variants.back().pos < pb1.variants.front().pos");
}

void trimBedAtBoundary(const PhaseBlock& pb0, const PhaseBlock& pb1, std::deque<PhaseBedEntry>& beds0,
                       std::deque<PhaseBedEntry>& beds1) {
    if (!sameContig(pb0.chr, pb1.chr)) return;
    while (!beds0.empty()) {
        if (beds0.back().s >= pb1.rs) {
            beds0.pop_back();
            continue;
        }
        // One cut is enough for a list in ascending order without overlaps, as appendBedEntry
        // builds it; the entries before this one end earlier. When the read spans overlap, say
        // pb1.rs 1000 and pb0.re 1200, [1000, 1200) ends up in neither list.
        beds0.back().e = std::min(beds0.back().e, pb1.rs);
        break;
    }
    while (!beds1.empty()) {
        if (beds1.front().e <= pb0.re) {
            beds1.pop_front();
            continue;
        }
        beds1.front().s = std::max(beds1.front().s, pb0.re);
        break;
    }
}

bool mergePhaseBlocks(PhaseBlock& pb0, PhaseBlock& pb1, double callConf) {
    if (debugLevel > 1) {
        // The merge thread's lines, never cut by a worker's region lines.
        flockfile(stderr);
        fputs("pb0 : ", stderr);
        debugoutPhaseBlock(pb0, debugLevel);
        fputs("pb1 : ", stderr);
        debugoutPhaseBlock(pb1, debugLevel);
        funlockfile(stderr);
    }
    if (!sameContig(pb0.chr, pb1.chr)) return false;
    const int32_t readsEnd = pb0.re;
    const int32_t secondStart = pb1.s;
    fixPhaseBlockExt(pb0, pb1);
    // `re` is exclusive, so at equality no read of pb0 covers pb1's first position and nothing
    // links the two.
    if (secondStart >= readsEnd) return false;

    VARIANT_CHECK(pb0.haps.size() == 2 && pb1.haps.size() == 2, "(pb0.haps.size() == 2) && (pb1.haps.size() == 2)");
    // `t` scores joining haplotypes 0-0 and 1-1, `u` joining 0-1 and 1-0, summed over the shared
    // reads. A read scoring (-1, -4) in pb0 and (-1, -5) in pb1 has -2 or -9 straight and -6 or -5
    // crossed, so it favours `t` by about 3.
    double t = 0, u = 0;
    for (const auto& [name, a] : pb0.reads) {
        const auto found = pb1.reads.find(name);
        if (found == pb1.reads.end()) continue;
        const std::vector<double>& x = a.hapScores;
        const std::vector<double>& y = found->second.hapScores;
        t += tableLog10Add(x[0] + y[0], x[1] + y[1]);
        u += tableLog10Add(x[0] + y[1], x[1] + y[0]);
    }
    if (debugLevel > 1) fprintf(stderr, "conf : %f %f\n", t, u);
    // A callConf of 20 asks for a difference of at least 2 log10 units. Without shared reads both
    // sums are 0, and any positive callConf refuses the join.
    if (callConf > std::fabs(t - u) * 10) return false;

    const bool flip = u > t;
    PhaseBlock joined;
    joined.chr = pb0.chr;
    joined.s = pb0.s;
    joined.e = pb1.e;
    joined.rs = pb0.rs;
    joined.re = pb1.re;
    joined.ext_s = pb0.ext_s;
    joined.ext_e = pb1.ext_e;
    joined.variants = std::move(pb0.variants);
    joined.variants.insert(joined.variants.end(), pb1.variants.begin(), pb1.variants.end());
    joined.variant_tags = std::move(pb0.variant_tags);
    joined.variant_tags.insert(joined.variant_tags.end(), pb1.variant_tags.begin(), pb1.variant_tags.end());
    joined.haps.resize(2);
    for (int h = 0; h < 2; ++h) {
        const std::vector<int32_t>& tail = pb1.haps[size_t(flip ? 1 - h : h)];
        joined.haps[size_t(h)] = std::move(pb0.haps[size_t(h)]);
        joined.haps[size_t(h)].insert(joined.haps[size_t(h)].end(), tail.begin(), tail.end());
    }
    VARIANT_CHECK(joined.variants.size() == joined.haps[0].size(),
                  "combinedPhaseBlock.variants.size() == combinedPhaseBlock.haps[0].size()");
    VARIANT_CHECK(joined.variants.size() == joined.haps[1].size(),
                  "combinedPhaseBlock.variants.size() == combinedPhaseBlock.haps[1].size()");
    // Needs the read maps of both halves, so it must run before pb0 is overwritten below.
    joined.reads = joinReads(pb0, pb1, flip, joined.e);
    if (debugLevel > 1) {
        flockfile(stderr);
        fputs("CombinedPb : ", stderr);
        debugoutPhaseBlock(joined, debugLevel);
        funlockfile(stderr);
    }
    pb0 = std::move(joined);
    return true;
}

}  // namespace PHASER
