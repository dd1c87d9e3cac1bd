#include "algo/phaser/region/GeneratePhaseBlock.h"

#include <algorithm>
#include <array>
#include <climits>

#include "algo/phaser/engine/ReadVariantTracker.h"
#include "algo/phaser/engine/VariantPhaserOptions.h"
#include "algo/phaser/region/HighConfBlock.h"
#include "base/Check.h"
#include "readdata/filter/ReadEvtThread.h"
#include "readdata/read/Read.h"

namespace PHASER {

namespace {

// Per base of the reads' stretch: reads of phase 0, 1 and 2, and poor reads.
using BaseCounts = std::array<int32_t, 4>;
constexpr size_t POOR_COUNT = 3;

// Positions counted at once: the counts of a block that spans a whole shard
// (long reads) are built piece by piece in one small reused buffer.
constexpr int32_t COUNT_STRETCH = 1 << 16;

// Every read's phase must be 0, 1 or 2.
void checkReadPhases(const HighConfBlock& C, const std::vector<ReadEvtThread>& readthreads) {
    for (size_t i = 0; i < readthreads.size(); ++i) {
        if (!readthreads[i].read) continue;
        const int32_t phase = C.read_phase[i];
        VARIANT_CHECK((phase >= 0) && (phase < 3), "(phase>=0)&&(phase<3)");
    }
}

// Counts, for the positions of [c0, c1), every base that a read's match and
// (short enough) deletion blocks cover; `counts` gets c1 - c0 entries (and
// one more, used while the blocks go in as steps).
void countCoverage(const HighConfBlock& C, const VariantPhaserOptions& options,
                   const std::vector<ReadEvtThread>& readthreads, int32_t c0, int32_t c1,
                   std::vector<BaseCounts>& counts) {
    counts.assign(size_t(c1 - c0) + 1, BaseCounts{});
    for (size_t i = 0; i < readthreads.size(); ++i) {
        const ReadEvtThread& rt = readthreads[i];
        if (!rt.read || rt.end <= c0 || rt.start >= c1) continue;
        const size_t slot = (C.read_tags[i] & READ_POOR) ? POOR_COUNT : size_t(C.read_phase[i]);
        AlignmentBlockIterator it;
        // The blocks of the read's own span, so that a deletion's length is
        // judged whole whatever stretch is counted.
        AlignmentBlockIterator::init(*rt.read, it, uint32_t(rt.start), uint32_t(rt.end),
                                     ALIGN_BLOCK_MATCH | ALIGN_BLOCK_DEL);
        while (AlignmentBlockIterator::next(*rt.read, it)) {
            const int32_t a = int32_t(it.refStart), b = int32_t(it.refEnd);
            if (a >= c1) break;
            if (b <= c0) continue;
            if (it.opBit == ALIGN_BLOCK_DEL && options.ignore_del_len >= 0 && int64_t(a) + options.ignore_del_len < b)
                continue;
            ++counts[size_t(std::max(a, c0) - c0)][slot];
            --counts[size_t(std::min(b, c1) - c0)][slot];
        }
    }
    BaseCounts sum{};
    for (BaseCounts& n : counts)
        for (size_t k = 0; k < sum.size(); ++k) n[k] = sum[k] += n[k];
}

// The bed flags of a position with counts `n` and tracker coverage P (-1
// outside the tracker's buffer).
uint8_t bedFlags(const BaseCounts& n, const VariantPhaserOptions& o, int32_t coverage) {
    const int32_t J = n[1], K = n[2], S = n[POOR_COUNT];
    uint8_t flags = 0;
    if (J + K > 0) flags |= BED_PHASED;
    if (coverage >= 0) {
        const double P = coverage;
        if (J < o.min_phase_depth_ratio * P || K < o.min_phase_depth_ratio * P || J < o.min_phase_depth ||
            K < o.min_phase_depth)
            flags |= BED_LOWCOV;
        if (S > o.max_poor_depth_ratio * P) flags |= BED_POOR;
    } else {
        flags |= BED_EXT_LOWCOV;
    }
    if (J < o.min_phase_relative_ratio * K || K < o.min_phase_relative_ratio * J) flags |= BED_PHASEBIAS;
    return flags;
}

// The bed entries of [c0, c1) from its counts: one per run of positions
// with the same flags, which are worked out again only where the counts or
// the coverage change.
void appendBedRuns(const std::vector<BaseCounts>& counts, const VariantPhaserOptions& o,
                   const ReadVariantTracker& tracker, const char* contig, int32_t c0, int32_t c1,
                   std::deque<PhaseBedEntry>& beds) {
    // The tracker's coverage of [c0, c1), -1 outside its buffer.
    std::vector<int32_t> coverages(size_t(c1 - c0), -1);
    const int64_t b0 = std::max<int64_t>(c0, tracker.getStart()), b1 = std::min<int64_t>(c1, tracker.end());
    if (b0 < b1)
        tracker.load(ReadVariantTracker::COVERAGE, uint32_t(b0), size_t(b1 - b0), coverages.data() + (b0 - c0));
    int32_t runStart = c0, lastCoverage = 0;
    uint8_t runFlags = 0;
    for (int32_t p = c0; p < c1; ++p) {
        const int32_t coverage = coverages[size_t(p - c0)];
        const BaseCounts& n = counts[size_t(p - c0)];
        if (p == c0) {
            runFlags = bedFlags(n, o, coverage);
        } else if (coverage != lastCoverage || n != counts[size_t(p - c0 - 1)]) {
            const uint8_t flags = bedFlags(n, o, coverage);
            if (flags != runFlags) {
                appendBedEntry(beds, {contig, runStart, p, runFlags});
                runStart = p;
                runFlags = flags;
            }
        }
        lastCoverage = coverage;
    }
    if (runStart < c1) appendBedEntry(beds, {contig, runStart, c1, runFlags});
}

// Every supporting read's entry and its fit to the two haplotypes.
void scoreReads(const HighConfBlock& C, const std::deque<PhaseEvent>& loci,
                const std::vector<ReadEvtThread>& readthreads, PhaseBlock& pb) {
    for (size_t i = 0; i < readthreads.size(); ++i) {
        if (C.read_tags[i] & READ_POOR) continue;
        const ReadEvtThread& rt = readthreads[i];
        PhaseReadInfo& r = pb.reads[rt.name ? rt.name : ""];
        r.s = rt.start;
        r.e = rt.end;
        r.hapScores.resize(2, 0.0);
        for (uint64_t t = rt.iEvt_s; t < rt.iEvt_e; ++t) {
            if (C.evt_tags[t] & TAG_UNUSABLE) continue;
            int32_t a0 = C.haps[0][t], a1 = C.haps[1][t];
            if (a0 < 0 && a1 < 0) a0 = a1 = 0;
            if (a0 < 0) a0 = a1;
            if (a1 < 0) a1 = a0;
            const uint16_t word = rt.basequals[t - rt.iEvt_s];
            if ((word >> 8) < MIN_QUAL) continue;
            const char letter = char(word & 0xff);
            if (letter != alleleLetter(loci[t], a0)) r.hapScores[0] -= 1;
            if (letter != alleleLetter(loci[t], a1)) r.hapScores[1] -= 1;
        }
    }
}

}  // namespace

void generatePhaseBlock(const HighConfBlock& C, const VariantPhaserOptions& options, const char* contig,
                        const std::deque<PhaseEvent>& loci, const std::vector<ReadEvtThread>& readthreads,
                        const ReadVariantTracker& tracker, PhaseBlock& pb, std::deque<PhaseBedEntry>& beds) {
    const int32_t nEvts = int32_t(loci.size());
    VARIANT_CHECK(C.hc_evts < C.hc_evte && C.hc_evte <= nEvts, "hc_evts < hc_evte");
    beds.clear();
    pb.chr = contig;
    pb.s = loci[size_t(C.hc_evts)].pos;
    pb.e = loci[size_t(C.hc_evte - 1)].pos + 1;
    pb.variants.clear();
    pb.variant_tags.clear();
    pb.haps.assign(2, {});

    checkReadPhases(C, readthreads);

    int32_t rs = INT32_MAX, re = INT32_MIN, B = INT32_MAX, A = INT32_MIN;
    for (size_t i = 0; i < readthreads.size(); ++i) {
        if (C.read_tags[i] & READ_POOR) continue;
        const ReadEvtThread& rt = readthreads[i];
        rs = std::min(rs, rt.start);
        re = std::max(re, rt.end);
        B = std::min(B, int32_t(rt.iEvt_s));
        A = std::max(A, int32_t(rt.iEvt_e));
    }
    if (rs == INT32_MAX) rs = re = B = A = 0;
    const auto usable = [&C](int32_t t) { return !(C.evt_tags[size_t(t)] & TAG_UNUSABLE); };
    int32_t first = B;
    while (first < nEvts && !usable(first)) ++first;
    int32_t last = std::min(A, nEvts) - 1;
    while (last >= 0 && !usable(last)) --last;
    pb.rs = rs;
    pb.re = re;
    if (first >= nEvts || last < 0 || first > last) {
        // No usable event among the supporting reads': no variants, no stretch.
        pb.ext_s = pb.ext_e = pb.e = pb.s;
        pb.reads.clear();
        return;
    }
    pb.ext_s = first > 0 ? std::max(rs, loci[size_t(first - 1)].pos + 1) : rs;
    pb.ext_e = last + 1 < nEvts ? std::min(re, loci[size_t(last + 1)].pos) : re;
    pb.s = std::max(pb.s, pb.ext_s);
    pb.e = std::min(pb.e, pb.ext_e);

    std::vector<BaseCounts> counts;
    for (int32_t c0 = pb.ext_s; c0 < pb.ext_e; c0 += COUNT_STRETCH) {
        const int32_t c1 = std::min(pb.ext_e, c0 + COUNT_STRETCH);
        countCoverage(C, options, readthreads, c0, c1, counts);
        appendBedRuns(counts, options, tracker, contig, c0, c1, beds);
    }

    for (int32_t t = first; t <= last; ++t) {
        const size_t u = size_t(t);
        pb.variants.push_back(loci[u]);
        pb.variants.back().origin |= C.evt_tags[u];
        pb.variant_tags.push_back(C.evt_tags[u]);
        pb.haps[0].push_back(C.haps[0][u]);
        pb.haps[1].push_back(C.haps[1][u]);
    }
    scoreReads(C, loci, readthreads, pb);
}

}  // namespace PHASER
