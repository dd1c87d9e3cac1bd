/*
 * Grows a seed range of events into a phased block and then recalls its alleles. Both extend and
 * update work in the same cycle: reads are phased by how badly they mismatch the two haplotypes,
 * tallyPhasedReads adds up the letters of the phased reads per event, and callHapAlleles turns
 * those sums into new alleles. extend repeats this, moving the range outward until neither end
 * advances; update runs it once over the resulting range, then phases whole reads and trims the
 * range. All state lives in the HighConfBlock, and update reads the haplotypes that are already
 * there, so they must be filled before it runs.
 */
#include "algo/phaser/region/HighConfBlock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/Check.h"
#include "readdata/filter/ReadEvtThread.h"

namespace PHASER {

namespace {

// Weights of the range rule and the whole-read rule.
constexpr double RANGE_MAX_MISMATCH = 10000;
// The least gap between a read's two mismatch weights for phaseReadInRange to give it phase 1 or
// 2; with less it keeps phase 0 and adds nothing to the tallies.
constexpr double RANGE_MIN_DIFFERENCE = 1000;
constexpr double WHOLE_MIN_DIFFERENCE = 100;
constexpr double WHOLE_POOR_SHARE = 0.3;  // of phredScale[40] per event
// callHapAlleles: the share of a haplotype's weight another letter may
// carry, and the least share of either haplotype in the two winners.
constexpr double POOR_SHARE = 0.1;
constexpr double BIAS_SHARE = 0.2;
// extend's walk: the depth it needs, and past this many bases from the
// step's start (one more at the tail) the depth a moved walk needs.
constexpr int32_t MIN_WALK_DEPTH = 2;
constexpr int32_t FAR_WALK_DEPTH = 10;
constexpr int32_t FAR_WALK_BASES = 4000;

// The block's two letters at event t; false when neither haplotype has an allele.
bool blockLetters(const HighConfBlock& block, const PhaseEvent& event, size_t t, char& l0, char& l1) {
    // An allele missing on one side is taken from the other. Both letters are then equal, so the
    // event can raise both mismatch weights of a read but never their difference.
    int32_t a0 = block.haps[0][t], a1 = block.haps[1][t];
    if (a0 < 0 && a1 < 0) return false;
    if (a0 < 0) a0 = a1;
    if (a1 < 0) a1 = a0;
    l0 = alleleLetter(event, a0);
    l1 = alleleLetter(event, a1);
    return true;
}

void debugPhase(const ReadEvtThread& rt, size_t i, double m0, double m1, int32_t phase, bool poor, bool whole) {
    if (debugLevel < 4) return;
    fprintf(stderr, " R%d %s mismatch %f %f", int(i), rt.name ? rt.name : "", m0, m1);
    fprintf(stderr, whole ? "final phase_ret %d %s \n" : " phase_ret %d %s \n", phase, poor ? "POOR_READ_POST" : "");
}

// Phases every read overlapping the block's range over the intersection;
// with `settle` (extend) reads already poor or settled are left alone and
// reads inside the range become settled.
void phaseReadsInRange(HighConfBlock& b, const std::deque<PhaseEvent>& loci,
                       const std::vector<ReadEvtThread>& readthreads, bool settle) {
    for (size_t i = 0; i < readthreads.size(); ++i) {
        const ReadEvtThread& rt = readthreads[i];
        const int32_t s = int32_t(rt.iEvt_s), e = int32_t(rt.iEvt_e);
        // Reads come in order of start: none after this one reaches into the range.
        if (s >= b.hc_evte) break;
        if (!(s < e && b.hc_evts < e)) continue;
        if (settle) {
            // A settled read was phased over all its events, and walk changes alleles only outside
            // the range, so phasing it again would give the same result. A read that reaches past
            // the range is phased again in each step, until it turns poor or the range contains
            // it.
            if (b.read_tags[i] & (READ_POOR | READ_SETTLED)) continue;
            if (s >= b.hc_evts && e <= b.hc_evte) b.read_tags[i] |= READ_SETTLED;
        }
        // Only the events shared by read and range count: range [4, 9) and read [2, 6) give [4,
        // 6).
        const int32_t a = std::max(b.hc_evts, s), z = std::min(b.hc_evte, e);
        VARIANT_CHECK(a < z, "r_hc_evts < r_hc_evte");
        phaseReadInRange(b, loci, rt, i, a, z);
    }
}

// One event's call in extend's and update's debug form.
HapCall callEvent(const HighConfBlock& b, const std::deque<PhaseEvent>& loci, size_t t) {
    if (debugLevel >= 4)
        fprintf(stderr, "E%d %d exp %d/%d depth %d ", int(t), loci[t].pos, b.haps[0][t], b.haps[1][t],
                b.evt_depth[t][0] + b.evt_depth[t][1]);
    // callHapAlleles prints its evidence into the same debug line, so this call has to stay
    // between the two prints.
    const HapCall call = callHapAlleles(loci[t], b.evt_base_wt[t], b.evt_wt[t]);
    if (debugLevel >= 4) {
        const bool mismatch =
            (b.haps[0][t] >= 0 && b.haps[0][t] != call.c0) || (b.haps[1][t] >= 0 && b.haps[1][t] != call.c1);
        fprintf(stderr, "called %d/%d %s %s %s\n", call.c0, call.c1, call.tags & TAG_POOR ? "POOR" : "",
                call.tags & TAG_BIAS ? "BIAS" : "", mismatch ? "MISMATCH" : "");
    }
    return call;
}

// One walk of extend from the range's head (dir -1) or tail (dir +1): true
// when the range moved.
bool walk(HighConfBlock& b, const std::deque<PhaseEvent>& loci, int dir, int32_t startPos, int32_t endPos) {
    bool moved = false;
    const int32_t first = dir < 0 ? b.hc_evts - 1 : b.hc_evte;
    // One step beyond the last event allowed. Walking towards the head this is -1 when ext_evts is
    // 0, so `t` must stay signed.
    const int32_t stop = dir < 0 ? b.ext_evts - 1 : b.ext_evte;
    for (int32_t t = first; t != stop; t += dir) {
        const size_t u = size_t(t);
        const int32_t depth = b.evt_depth[u][0] + b.evt_depth[u][1];
        if (depth < MIN_WALK_DEPTH) break;
        // Distances count from the range as it was when the step began, not from the end just
        // moved. With startPos 10000 an event at 5999 is far and one at 6000 is not; with endPos
        // 20000 far begins at 24002.
        const bool far = dir < 0 ? loci[u].pos + FAR_WALK_BASES < startPos : loci[u].pos > endPos + FAR_WALK_BASES + 1;
        if (moved && far && depth < FAR_WALK_DEPTH) break;
        const HapCall call = callEvent(b, loci, u);
        // A poor event is passed over without storing its call, while a biased one ends the walk.
        // The passed event still falls inside the range if a later event moves the end.
        if (call.tags & TAG_POOR) continue;
        if (call.tags & TAG_BIAS) break;
        b.haps[0][u] = call.c0;
        b.haps[1][u] = call.c1;
        // Only an event with two different alleles moves the end; equal ones are stored but wait
        // for such an event. With the tail at 5, an equal call at 5, a poor one at 6 and a
        // differing one at 7, the range ends at 8.
        if (call.c0 != call.c1) {
            if (dir < 0) {
                b.hc_evts = t;
            } else {
                b.hc_evte = t + 1;
            }
            moved = true;
            if (debugLevel >= 4)
                fprintf(stderr, dir < 0 ? "ext_head to %d\n" : "ext_tail to %d\n", dir < 0 ? t : t + 1);
        }
    }
    return moved;
}

}  // namespace

// Allele 0 is REF and allele k is alts[k - 1]; a negative index or one past the ALT list gives
// 'N'.
char alleleLetter(const PhaseEvent& event, int32_t a) {
    if (a == 0) return event.ref;
    return a > 0 && size_t(a) <= event.alts.size() ? event.alts[size_t(a - 1)] : 'N';
}

void mismatchWeights(const HighConfBlock& block, const std::deque<PhaseEvent>& loci, const ReadEvtThread& rt, int32_t a,
                     int32_t b, bool skipTagged, double& m0, double& m1) {
    // [a, b) must lie within the read's own events, as basequals is indexed from iEvt_s. Each
    // entry packs the quality in the high byte and the letter in the low one: 0x1E41 is quality
    // 30, letter A. A letter that fits neither haplotype adds its weight to both sums.
    m0 = m1 = 0;
    for (int32_t t = a; t < b; ++t) {
        const size_t u = size_t(t);
        if (skipTagged && (block.evt_tags[u] & TAG_UNUSABLE)) continue;
        char l0, l1;
        if (!blockLetters(block, loci[u], u, l0, l1)) continue;
        const uint16_t word = rt.basequals[u - rt.iEvt_s];
        const int32_t q = word >> 8;
        const char letter = char(word & 0xff);
        if (q < MIN_QUAL) continue;
        if (letter != l0) m0 += phredScale[size_t(q)];
        if (letter != l1) m1 += phredScale[size_t(q)];
        if (debugLevel >= 8 && letter != l0 && letter != l1) fprintf(stderr, "%d/%d ", t, loci[u].pos);
    }
}

int32_t phaseReadInRange(HighConfBlock& block, const std::deque<PhaseEvent>& loci, const ReadEvtThread& rt, size_t i,
                         int32_t a, int32_t b) {
    double m0, m1;
    mismatchWeights(block, loci, rt, a, b, false, m0, m1);
    const double d = std::fabs(m0 - m1), m = std::min(m0, m1);
    int32_t phase = 0;
    // The better fit must be clearly better. Weights 500 and 4000 give d 3500 against 3 x 500, so
    // the read gets phase 1; 1000 and 3500 give d 2500 against 3000, so it is poor. Two zero
    // weights are not poor and leave phase 0.
    const bool poor = m > RANGE_MAX_MISMATCH || 3 * m > d;
    if (poor) {
        block.read_tags[i] |= READ_POOR;
    } else if (d >= RANGE_MIN_DIFFERENCE) {
        phase = m0 < m1 ? 1 : 2;
    }
    block.read_phase[i] = phase;
    block.read_wt[i] = d;
    debugPhase(rt, i, m0, m1, phase, poor, false);
    return phase;
}

int32_t phaseWholeRead(HighConfBlock& block, const std::deque<PhaseEvent>& loci, const ReadEvtThread& rt, size_t i) {
    double m0, m1;
    // Events tagged unusable are left out, so evt_tags must be up to date before this call.
    mismatchWeights(block, loci, rt, int32_t(rt.iEvt_s), int32_t(rt.iEvt_e), true, m0, m1);
    const double d = std::fabs(m0 - m1), m = std::min(m0, m1);
    int32_t phase = d < WHOLE_MIN_DIFFERENCE ? 0 : m0 < m1 ? 1 : 2;
    const double events = double(rt.iEvt_e - rt.iEvt_s);
    // Both limits must be reached: the smaller weight is at least twice the read's length and at
    // least the set share per event. `events` counts all the read's events, including those
    // skipped as unusable.
    const bool poor = int64_t(m) >= 2 * int64_t(rt.len) && m >= WHOLE_POOR_SHARE * phredScale[40] * events;
    if (poor) {
        // The tag is only ever added here: a READ_POOR from the range pass stays even when the
        // whole read passes and receives a phase.
        block.read_tags[i] |= READ_POOR;
        phase = 0;
    }
    block.read_phase[i] = phase;
    block.read_wt[i] = d;
    debugPhase(rt, i, m0, m1, phase, poor, true);
    return phase;
}

void tallyPhasedReads(HighConfBlock& block, const std::vector<ReadEvtThread>& readthreads) {
    // evt_tags supplies the number of events, so it must be sized to the loci before this runs.
    const size_t n = block.evt_tags.size();
    block.evt_depth.assign(n, {0, 0});
    block.evt_wt.assign(n, {0, 0});
    block.evt_base_wt.assign(n, LetterWeights{});
    for (size_t i = 0; i < readthreads.size(); ++i) {
        const int32_t h = block.read_phase[i];
        if (h == 0) continue;
        const size_t k = size_t(h - 1);
        // A read adds its phasing weight, the gap between its two mismatch weights, at each event
        // it spans, whatever the quality of the letter there. That includes events outside the
        // range, which is where walk finds its evidence.
        const double w = block.read_wt[i];
        const ReadEvtThread& rt = readthreads[i];
        for (uint64_t t = rt.iEvt_s; t < rt.iEvt_e; ++t) {
            const uint16_t word = rt.basequals[t - rt.iEvt_s];
            block.evt_depth[t][k] += 1;
            block.evt_wt[t][k] += w;
            block.evt_base_wt[t][k][baseIndex[word & 0xff]] += w;
        }
    }
}

HapCall callHapAlleles(const PhaseEvent& event, const LetterWeights& bw, const std::array<double, 2>& tw) {
    std::array<int32_t, LETTER_SLOTS> slot;
    // Letters that are neither REF nor an ALT keep -1, so a winning letter outside the event's
    // alleles can be told apart below.
    slot.fill(-1);
    slot[baseIndex[uint8_t(event.ref)]] = 0;
    for (size_t i = 0; i < event.alts.size(); ++i) slot[baseIndex[uint8_t(event.alts[i])]] = int32_t(i + 1);
    // max_element returns the first of equal maxima, so ties go to the lowest slot. A haplotype
    // without weight gives slot 0 with weight 0.
    const size_t s0 = size_t(std::max_element(bw[0].begin(), bw[0].end()) - bw[0].begin());
    const size_t s1 = size_t(std::max_element(bw[1].begin(), bw[1].end()) - bw[1].begin());
    HapCall call;
    call.c0 = slot[s0];
    call.c1 = slot[s1];
    // A winner that is no allele of the event takes the other haplotype's allele; when both are
    // unknown the call is 0/0.
    if (call.c0 < 0 && call.c1 < 0) {
        call.c0 = call.c1 = 0;
    } else if (call.c0 < 0) {
        call.c0 = call.c1;
    } else if (call.c1 < 0) {
        call.c1 = call.c0;
    }
    const double w0 = bw[0][s0], w1 = bw[1][s1];
    // With a total of 1000 and a winner of 850, the other letters hold 150, more than the 100
    // allowed, and the event is poor. A haplotype without weight does not trigger this test.
    if (tw[0] - w0 > POOR_SHARE * tw[0] || tw[1] - w1 > POOR_SHARE * tw[1]) call.tags |= TAG_POOR;
    // With winners of 900 and 200 the second is below 220, a fifth of their sum, so the event is
    // biased. A haplotype without weight is biased as soon as the other has some.
    if (!(w0 >= BIAS_SHARE * (w0 + w1) && w1 >= BIAS_SHARE * (w0 + w1))) call.tags |= TAG_BIAS;
    if (debugLevel >= 4)
        fprintf(stderr, "evidence %f/%f err %f/%f tot_wt  %s %s ", w0, w1, tw[0] - w0, tw[1] - w1,
                call.tags & TAG_POOR ? "P" : "", call.tags & TAG_BIAS ? "B" : "");
    return call;
}

void extend(HighConfBlock& b, const std::deque<PhaseEvent>& loci, const std::vector<ReadEvtThread>& readthreads,
            const std::vector<int32_t>& H0, const std::vector<int32_t>& H1) {
    const size_t nEvts = loci.size();
    // H0 and H1 are indexed by event like `loci`, and only their seed part is taken. Events
    // outside it start at -1 and do not count for any read until walk calls them. The seed range
    // must not be empty, since its first and last events are read below.
    for (auto& hap : b.haps) hap.assign(nEvts, -1);
    for (int32_t t = b.seed_evts; t < b.seed_evte; ++t) {
        b.haps[0][size_t(t)] = H0[size_t(t)];
        b.haps[1][size_t(t)] = H1[size_t(t)];
    }
    b.evt_tags.assign(nEvts, 0);
    b.hc_evts = b.seed_evts;
    b.hc_evte = b.seed_evte;
    b.read_phase.assign(readthreads.size(), 0);
    b.read_tags.assign(readthreads.size(), 0);
    b.read_wt.assign(readthreads.size(), 0);
    const auto endOf = [&loci](int32_t e) { return loci[size_t(e - 1)].pos + 1; };
    if (debugLevel >= 4) {
        fprintf(stderr, "HighConfEvtRange %d/%d-%d/%d ext_range ", b.seed_evts, loci[size_t(b.seed_evts)].pos,
                b.seed_evte, endOf(b.seed_evte));
        fprintf(stderr, "%d/%d-%d/%d\n", b.ext_evts, loci[size_t(b.ext_evts)].pos, b.ext_evte, endOf(b.ext_evte));
    }
    int32_t startPos = 0, endPos = 0;
    // Each further round needs an end that moved outward, and the ends cannot pass ext_evts and
    // ext_evte, so the loop ends.
    for (int step = 0;; ++step) {
        startPos = loci[size_t(b.hc_evts)].pos;
        endPos = loci[size_t(b.hc_evte - 1)].pos;
        if (debugLevel >= 4)
            fprintf(stderr, "Step %d highconf evt (%d-%d) range (%d-%d)\n", step, b.hc_evts, b.hc_evte, startPos,
                    endPos + 1);
        // Reads have to be phased against the current range before the tally, and the tally has to
        // be done before either walk reads depths and weights.
        phaseReadsInRange(b, loci, readthreads, true);
        tallyPhasedReads(b, readthreads);
        // Both walks run on the same tally, and a move at the head does not skip the tail. The
        // reads are phased anew only in the next step.
        const bool head = b.hc_evts > b.ext_evts && walk(b, loci, -1, startPos, endPos);
        const bool tail = b.hc_evte < b.ext_evte && walk(b, loci, +1, startPos, endPos);
        if (!head && !tail) break;
    }
    if (debugLevel >= 4) {
        fprintf(stderr, "Final highConf_evt (%d-%d) range (%d-%d)\n", b.hc_evts, b.hc_evte, startPos, endPos + 1);
        // The trailing * marks a phased read that was never wholly inside the range.
        for (size_t i = 0; i < readthreads.size(); ++i)
            if (b.read_phase[i] != 0)
                fprintf(stderr, "R%d phase_ret %d wt %f %s\n", int(i), b.read_phase[i], b.read_wt[i],
                        b.read_tags[i] & READ_SETTLED ? "" : "*");
    }
}

void update(HighConfBlock& b, const std::deque<PhaseEvent>& loci, const std::vector<ReadEvtThread>& readthreads) {
    const size_t nEvts = loci.size();
    // The reads' results from extend are dropped, so reads it found poor or settled are judged
    // again, this time over the final range. The haplotypes stay, as this pass compares against
    // them.
    b.read_phase.assign(readthreads.size(), 0);
    b.read_tags.assign(readthreads.size(), 0);
    b.read_wt.assign(readthreads.size(), 0);
    b.evt_tags.assign(nEvts, 0);
    phaseReadsInRange(b, loci, readthreads, false);
    tallyPhasedReads(b, readthreads);
    for (size_t t = 0; t < nEvts; ++t) {
        // All events are called again, not just those of the range, and the new alleles replace
        // the old ones. With fewer than two phased reads an event loses both alleles.
        if (b.evt_depth[t][0] + b.evt_depth[t][1] > 1) {
            const HapCall call = callEvent(b, loci, t);
            b.evt_tags[t] = call.tags;
            b.haps[0][t] = call.c0;
            b.haps[1][t] = call.c1;
        } else {
            b.evt_tags[t] = TAG_POOR | TAG_LOW_DEPTH;
            b.haps[0][t] = b.haps[1][t] = -1;
        }
    }
    // This must follow the calls above, whose tags and alleles it uses. Reads outside the range
    // are phased here too, and the event tallies are not rebuilt afterwards.
    for (size_t i = 0; i < readthreads.size(); ++i)
        if (readthreads[i].iEvt_s < readthreads[i].iEvt_e) phaseWholeRead(b, loci, readthreads[i], i);
    const auto usable = [&b](int32_t t) {
        const size_t u = size_t(t);
        return !(b.evt_tags[u] & TAG_UNUSABLE) && b.haps[0][u] != b.haps[1][u];
    };
    // Both ends move inward to a usable event with two different alleles: range [3, 9) with such
    // events only at 4 and 7 becomes [4, 8). If the range has none, `s` runs past its end and `e`
    // back to its start or before, which leaves it empty (s >= e).
    int32_t s = std::max(b.hc_evts, 0);
    while (s < int32_t(nEvts) && !usable(s)) ++s;
    int32_t e = std::min(b.hc_evte, int32_t(nEvts));
    while (e > 0 && !usable(e - 1)) --e;
    b.hc_evts = s;
    b.hc_evte = e;
}

void debugoutHighConfBlock(const HighConfBlock& b) {
    fprintf(stderr, "PhaseBlock %d-%d ext %d-%d hc %d-%d\n", b.seed_evts, b.seed_evte, b.ext_evts, b.ext_evte,
            b.hc_evts, b.hc_evte);
    fputs("Evts: ", stderr);
    for (int32_t t = b.hc_evts; t < b.hc_evte; ++t) {
        const size_t u = size_t(t);
        // Tags count as 0 while evt_tags is not yet sized; the haplotypes, however, must already
        // cover the range.
        const uint8_t tag = u < b.evt_tags.size() ? b.evt_tags[u] : 0;
        fprintf(stderr, "%d:%d/%d%s%s ", t, b.haps[0][u], b.haps[1][u], tag & TAG_POOR ? "P" : "",
                tag & TAG_BIAS ? "B" : "");
    }
    fputs("\nReads: ", stderr);
    for (size_t i = 0; i < b.read_phase.size(); ++i)
        if (b.read_phase[i] != 0) fprintf(stderr, "%d:%d ", int(i), b.read_phase[i]);
    fputc('\n', stderr);
}

}  // namespace PHASER
