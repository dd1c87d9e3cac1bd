// The candidate-locus step of the tumor-normal engines: three read passes
// (tumor counts and depth; tumor likelihoods at the loci that pass the
// allele-fraction test; normal evidence at the loci that pass the LOD test),
// the active-locus tests, the interval mask, given sites, the debug report,
// then the activity into the profile and the depths into the depth window.
#include "algo/onco/tncall/TumorNormalEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "algo/AlgoReadFilterChain.h"
#include "algo/onco/tncall/TumorNormalEngine.h"
#include "algo/vcall/annotator/FisherExactTest.h"
#include "algo/vcall/annotator/ReadRules.h"
#include "algo/onco/tncall/TumorNormalTables.h"
#include "algo/vcall/annotator/FisherExactTest.h"
#include "algo/vcall/annotator/ReadRules.h"
#include "readdata/read/Read.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/reference/GenomeRegion.h"
#include "readdata/vcf/VCFCache.h"

namespace {

// The terms of every observation: the quality-30 row, whatever the bases' qualities.
constexpr int OBSERVATION_QUAL = 30;
constexpr int32_t FISHER_CAP = 2000;
// Neighbouring operations that make the match base next to them count as non-reference evidence,
// even when the base itself equals the reference.
const uint32_t AFTER_OR_BEFORE_NONREF = ALIGN_BLOCK_INS | ALIGN_BLOCK_DEL | ALIGN_BLOCK_SOFT_CLIP;

// One read's evidence at one reference position. A deletion keeps the defaults 'D' and quality 30,
// since it has no base of its own.
struct Observation {
    uint32_t pos;
    bool deletion;
    bool nonRef;
    bool passes;  // the quality test (a deletion: min_base_qual below 30)
    char base;
    int32_t qual;
};

// Calls fn(Observation) for every aligned base and deleted position of
// `read` inside [from, to) after the short-fragment clip; with `candidates`
// (sorted, ended by `to`) only at those positions.
template <typename Fn>
void walkRead(const Read& read, uint32_t from, uint32_t to, const char* ref, int32_t minBaseQual,
              const std::vector<int32_t>* candidates, Fn&& fn) {
    AlignmentBlockIterator it;
    // Only matches and deletions are visited; insertions and soft clips show up solely through
    // prevBit and nextBit of the blocks beside them.
    AlignmentBlockIterator::init(read, it, from, to, ALIGN_BLOCK_MATCH | ALIGN_BLOCK_DEL);
    clipShortFragment(read, it);
    if (it.winStart >= it.winEnd) return;
    const char* seq = read.getSeq();
    const uint8_t* quals = read.getQual();
    // A deleted position is tested with quality 30: a minimum of 20 lets it pass, a minimum of 30
    // does not. Bases follow the same strict rule, so quality 20 fails a minimum of 20.
    const bool deletionCounts = minBaseQual < OBSERVATION_QUAL;
    while (AlignmentBlockIterator::next(read, it)) {
        const uint32_t bs = std::max(it.refStart, it.winStart), be = std::min(it.refEnd, it.winEnd);
        if (bs >= be) continue;
        uint32_t p = bs;
        std::vector<int32_t>::const_iterator c;
        // The search starts at the first candidate inside this block. The iterator is never
        // compared with the list's end: the closing entry `to` is not below `be`, and that stops
        // the loop. An unsorted list or one without that entry would break the walk.
        if (candidates) c = std::lower_bound(candidates->begin(), candidates->end(), int32_t(bs));
        while (true) {
            if (candidates) {
                if (*c >= int32_t(be)) break;
                p = uint32_t(*c++);
            } else if (p >= be) {
                break;
            }
            Observation o{p, false, false, false, 'D', OBSERVATION_QUAL};
            if (it.opBit == ALIGN_BLOCK_DEL) {
                o.deletion = true;
                o.nonRef = true;
                o.passes = deletionCounts;
            } else {
                // The offset counts from the block's own start, not from the clipped bs, so a
                // block that begins before the window still maps to the right base. A block at
                // reference 90 and read 10 puts position 100 at read offset 20.
                const int32_t offset = it.readStart + int32_t(p - it.refStart);
                o.base = seq[offset];
                // A read without qualities gets 0 for its bases, which then fail for any minimum
                // of zero or more.
                o.qual = quals ? quals[offset] : 0;
                o.passes = o.qual > minBaseQual;
                // A base is non-reference when it differs from the reference or sits at the block
                // edge touching an insertion, deletion or soft clip. With blocks [100, 105) and
                // [107, 112) around a deletion, 104 and 107 count as non-reference whatever their
                // bases. The test uses the block's edges, not the window's, so cutting a read at
                // `from` or `to` creates no such evidence.
                o.nonRef = o.base != ref[p - from] ||
                           (p == it.refStart && (it.prevBit & AFTER_OR_BEFORE_NONREF) != 0) ||
                           (p + 1 == it.refEnd && (it.nextBit & AFTER_OR_BEFORE_NONREF) != 0);
            }
            fn(o);
            if (!candidates) ++p;
        }
    }
}

// Whether the read's part of [from, to) holds a candidate.
bool coversCandidate(const Read& read, uint32_t from, uint32_t to, const std::vector<int32_t>& prefix) {
    const uint32_t a = std::max(read.start, from) - from, b = std::min(read.end, to) - from;
    // The prefix difference is the number of candidates in the overlap. With from = 100 and one
    // candidate at 105, the prefix is 0 up to index 5 and 1 after it: a read over [103, 110)
    // compares 0 with 1 and is walked, one over [106, 110) compares 1 with 1 and is skipped.
    return a < b && prefix[b] != prefix[a];
}

// Turns the candidate list into running counts, where prefix[i] is the number of candidates before
// from + i. The caller sizes the vector; coversCandidate reads up to index to - from, so it needs
// one entry more than there are positions.
void buildPrefix(uint32_t from, const std::vector<int32_t>& candidates, std::vector<int32_t>& prefix) {
    std::fill(prefix.begin(), prefix.end(), 0);
    // The closing entry `to` is not a locus and is left out. Writing k + 1 < size also keeps an
    // empty list from wrapping the unsigned size.
    for (size_t k = 0; k + 1 < candidates.size(); ++k) ++prefix[size_t(candidates[k]) - from + 1];
    for (size_t k = 1; k < prefix.size(); ++k) prefix[k] += prefix[k - 1];
}

void debugRead(const char* pass, const Read& read, const Observation& o) {
    fprintf(stderr, "%s %s %d %c %d %c\n", pass, read.name ? read.name : "*", int(read.mapq), o.base, o.qual,
            o.nonRef ? 'N' : 'R');
}

}  // namespace

// Each pass narrows the loci for the next through s.status and the candidate lists; a locus is
// active when its status is still 0 at the end. An empty stretch, a missing reference or a failed
// fetch returns before anything reaches the profile or the depth window.
void TumorNormalEngine::calcLoci(uint32_t from, uint32_t to) {
    if (to <= from || !context->reference) return;
    LocusScratch& s = lociScratch;
    const char* contig = context->shard.contig;
    s.reference.resize(to - from);
    const int64_t got = context->reference->fetch(contig, from, to, s.reference.data());
    if (got <= 0) return;
    // The fetch may deliver fewer bases than asked for. For [1000, 1300) with 200 bases returned,
    // `to` becomes 1200, and the reads, the arrays and the profile update all use the shorter
    // stretch.
    to = from + uint32_t(std::min<int64_t>(got, to - from));
    const uint32_t n = to - from;
    std::vector<Read*> reads;
    machine.caller.regionReads(from, to, reads);
    s.reset(n);

    const DebugRegions& debug = machine.regionShared.debugRegions;
    const bool marked = (debug.level & 0xC0) && debug.matches(contig, from, to);
    // The flags word is shared: bit 0 is left free for "normal evidence seen" and the 16-bit debug
    // level sits above it. Level 0x40 is therefore stored as 0x80, and levelAt shifts it back.
    if (marked)
        for (uint32_t i = 0; i < n; ++i)
            s.evidence[i].flags = uint32_t(dbglocLevel(debug, contig, from + i, from + i + 1) & 0xFFFF) << 1;
    const auto levelAt = [&](uint32_t p) { return s.evidence[p - from].flags >> 1; };

    const TumorNormalTables& tables = tumorNormalTables();
    const double* row = tables.qualLikelihoodTable[OBSERVATION_QUAL];
    const int32_t minBaseQual = loci.min_base_qual;
    const char* ref = s.reference.data();

    if (!reads.empty()) {
        // Tumor counts and depth of every position.
        for (const Read* read : reads) {
            if (readSample(*read) != tumorSampleId || read->mapq < loci.min_map_qual) continue;
            walkRead(*read, from, to, ref, minBaseQual, nullptr, [&](const Observation& o) {
                LocusEvidence& e = s.evidence[o.pos - from];
                // Depth counts every observation, while the allele counts take only those that
                // pass. Ten tumor reads of which three have weak bases give depth 10 but a total
                // of 7 in the fraction test.
                ++e.depth;
                if (o.passes) ++(o.nonRef ? e.tumorAltCount : e.tumorRefCount);
                if (marked && (levelAt(o.pos) & 0x80) && (o.passes || o.deletion))
                    debugRead("lociCalcSingleRead1", *read, o);
            });
        }
        // The allele-fraction test.
        for (uint32_t i = 0; i < n; ++i) {
            LocusEvidence& e = s.evidence[i];
            if (tables.baseCodeTable[uint8_t(ref[i])] == 4) {
                s.status[i] |= LOCUS_NOT_ACGT;
                continue;
            }
            const int32_t total = e.tumorRefCount + e.tumorAltCount;
            // This exit also protects the division below from a zero total.
            if (total == 0) {
                s.status[i] |= LOCUS_NO_TUMOR_BASE;
                continue;
            }
            e.tumorAlleleFraction = double(e.tumorAltCount) / double(total);
            // The comparison is strict, so a fraction equal to the minimum stays in: 3 alternate
            // and 57 reference observations give 0.05 and pass a minimum of 0.05.
            if (e.tumorAlleleFraction < loci.min_tumor_allele_frac)
                s.status[i] |= LOCUS_LOW_FRACTION;
            else
                s.firstCandidates.push_back(int32_t(from + i));
        }
        // The list is closed with `to`, which walkRead needs as its stop and which the loops over
        // candidates leave out. It has to be appended even when no locus passed.
        s.firstCandidates.push_back(int32_t(to));
        buildPrefix(from, s.firstCandidates, s.firstPrefix);
        // Tumor likelihoods at the first candidates.
        for (const Read* read : reads) {
            if (readSample(*read) != tumorSampleId || read->mapq < loci.min_map_qual) continue;
            if (!coversCandidate(*read, from, to, s.firstPrefix)) continue;
            walkRead(*read, from, to, ref, minBaseQual, &s.firstCandidates, [&](const Observation& o) {
                if (marked && (levelAt(o.pos) & 0x80) && (o.deletion || (o.nonRef && o.passes)))
                    debugRead("lociCalcSingleRead2", *read, o);
                if (!o.passes) return;
                LocusEvidence& e = s.evidence[o.pos - from];
                // The mixture model weighs each observation with the locus's final allele
                // fraction, which is why the likelihoods need a pass of their own after the
                // counting. Both models add log10 terms, so the order of the reads does not matter
                // beyond rounding.
                const double f = e.tumorAlleleFraction;
                if (o.nonRef) {
                    e.tumorRefModel += row[TN_LOG10_ERROR_THIRD];
                    e.tumorMixtureModel += std::log10((1 - f) * row[TN_CORRECT_THIRD] + f * row[TN_CORRECT]);
                } else {
                    e.tumorRefModel += row[TN_LOG10_CORRECT];
                    e.tumorMixtureModel += std::log10((1 - f) * row[TN_CORRECT] + f * row[TN_ERROR_THIRD]);
                }
            });
        }
        // The LOD test.
        for (size_t k = 0; k + 1 < s.firstCandidates.size(); ++k) {
            const size_t i = size_t(s.firstCandidates[k]) - from;
            if (s.status[i] != 0) continue;
            LocusEvidence& e = s.evidence[i];
            // A difference of log10 sums: a mixture of -3.0 against a reference model of -9.5
            // gives 6.5. The threshold itself does not pass.
            e.tumorLod = e.tumorMixtureModel - e.tumorRefModel;
            if (e.tumorLod > loci.min_init_tumor_lod)
                s.secondCandidates.push_back(int32_t(from + i));
            else
                s.status[i] = LOCUS_LOW_LOD;
        }
        s.secondCandidates.push_back(int32_t(to));
        buildPrefix(from, s.secondCandidates, s.secondPrefix);
        // When the normal is ignored here, the loci that passed the LOD test keep status 0 and
        // become active without any look at normal reads.
        if (!loci.ignore_normal_lod_loc) {
            // Normal evidence at the second candidates.
            for (const Read* read : reads) {
                // Every read not of the tumor sample counts as normal here, and the mapping
                // quality minimum of the tumor passes is not applied.
                if (readSample(*read) == tumorSampleId) continue;
                if (!coversCandidate(*read, from, to, s.secondPrefix)) continue;
                walkRead(*read, from, to, ref, minBaseQual, &s.secondCandidates, [&](const Observation& o) {
                    LocusEvidence& e = s.evidence[o.pos - from];
                    // The bit is set before the quality test, so a normal read with a weak base
                    // still marks the locus as seen in the normal. The depth likewise grows on top
                    // of the tumor's, which makes it the depth of both samples at second
                    // candidates and of the tumor alone elsewhere.
                    e.flags |= 1;
                    ++e.depth;
                    if (marked && (levelAt(o.pos) & 0x80) && (o.deletion || (o.nonRef && o.passes)))
                        debugRead("lociCalcSingleRead3", *read, o);
                    if (!o.passes) return;
                    if (o.nonRef) {
                        e.normalRefModel += row[TN_LOG10_ERROR_THIRD];
                        e.normalHetModel += row[TN_LOG10_TWO_THIRDS_CORRECT];
                        ++e.normalAltCount;
                    } else {
                        e.normalRefModel += row[TN_LOG10_CORRECT];
                        e.normalHetModel += row[TN_LOG10_HALF_CORRECT];
                        ++e.normalRefCount;
                    }
                });
            }
            // The normal check.
            const double maxPv = loci.max_fisher_pv_active;
            // The exact test runs only for a limit strictly between 0 and 1. Otherwise p stays 0,
            // and the alternate-count condition below can hold only when the limit is zero or
            // less.
            const bool fisher = rules.fisherTest && maxPv > 0 && maxPv < 1;
            const bool hasNormal = !tnAlgo->normal_sample.empty();
            for (size_t k = 0; k + 1 < s.secondCandidates.size(); ++k) {
                const size_t i = size_t(s.secondCandidates[k]) - from;
                if (s.status[i] != 0) continue;
                LocusEvidence& e = s.evidence[i];
                int32_t table[4] = {e.tumorRefCount, e.normalRefCount, e.tumorAltCount, e.normalAltCount};
                const double p = fisher ? fisherExactTest(FISHER_CAP, table, true).p : 0.0;
                e.normalLod = e.normalRefModel - e.normalHetModel;
                // The normal counts against the locus when it does not favour the reference
                // clearly enough or carries enough alternate observations. Models of -0.5 for
                // reference and -3.5 for heterozygous give 3.0, which clears a minimum of 2; a
                // value equal to the minimum does not.
                const bool normalShows = e.normalLod <= loci.min_normalLOD_active ||
                                         (e.normalAltCount >= loci.max_normalAlt_active && p >= maxPv);
                // A normal without a single observation at the locus cannot reject it, because all
                // its sums are then still untouched.
                if (normalShows && hasNormal && (e.flags & 1)) s.status[i] |= LOCUS_NORMAL_FAILED;
            }
        }
        // The interval mask: the traversal intervals of the contig that reach
        // the stretch (the earlier ones per the rules), or the whole stretch.
        if (!machine.traversalInterval()) {
            std::fill(s.inside.begin(), s.inside.end(), 1);
        } else {
            std::vector<const GenomeRegion*> intervals = machine.intervalsAfter(from);
            // Under this rule only the last interval of the list masks the stretch; positions
            // covered solely by an earlier one stay outside.
            if (!rules.maskWalksEarlierIntervals && intervals.size() > 1)
                intervals.erase(intervals.begin(), intervals.end() - 1);
            for (const GenomeRegion* interval : intervals) {
                const uint32_t a = std::max(from, interval->start), b = std::min(to, interval->end);
                for (uint32_t p = a; p < b; ++p) s.inside[p - from] = 1;
            }
        }
        // The mask limits the activity only. Positions outside keep the activity set by the reset,
        // but their depth is still passed on.
        for (uint32_t i = 0; i < n; ++i) {
            if (s.inside[i]) s.activity[i] = s.status[i] == 0 ? 1.0 : 0.0;
            s.depth[i] = s.evidence[i].depth;
        }
        if (marked && (debug.level & 0x40)) {
            for (uint32_t i = 0; i < n; ++i) {
                const LocusEvidence& e = s.evidence[i];
                const uint32_t st = s.status[i];
                // Only loci that reached the LOD test have the figures printed below, so those
                // stopped earlier are passed over.
                if (!s.inside[i] || !((e.flags >> 1) & 0x40) ||
                    (st & (LOCUS_NOT_ACGT | LOCUS_LOW_FRACTION | LOCUS_NO_TUMOR_BASE)))
                    continue;
                // Positions are 0-based in the code and printed 1-based.
                const unsigned long pos = from + i + 1;
                fprintf(stderr, "At locus %s:%lu tumorRefCnt=%d tumorAltCnt=%d tumorf=%.6f tumorLOD=%.6f - %.6f=%.6f\n",
                        contig, pos, e.tumorRefCount, e.tumorAltCount, e.tumorAlleleFraction, e.tumorMixtureModel,
                        e.tumorRefModel, e.tumorLod);
                if (st != LOCUS_LOW_LOD)
                    fprintf(stderr, "At locus %s:%lu normalRefCnt=%d normalAltCnt=%d normalLOD=%.6f - %.6f=%.6f\n",
                            contig, pos, e.normalRefCount, e.normalAltCount, e.normalRefModel, e.normalHetModel,
                            e.normalLod);
                if (!(st & LOCUS_NORMAL_FAILED))
                    fprintf(stderr,
                            (e.flags & 1) ? "Locus %s:%lu is active after check normal.\n"
                                          : "Locus %s:%lu is active without normal.\n",
                            contig, pos);
            }
        }
    }
    // Given sites with FILTER "." or "PASS", inside the mask or not.
    if (const std::unique_ptr<VCFCache>& givenCache = engine.givenCache) {
        givenCache->advance(std::min(engine.start, from), to);
        std::vector<VCFCache::Event*> events;
        givenCache->query(from, to, events);
        for (const VCFCache::Event* event : events) {
            // Keeps the offsets below inside the arrays, should the query return an event that
            // starts outside the stretch.
            if (event->pos < 0 || uint32_t(event->pos) < from || uint32_t(event->pos) >= to) continue;
            const char* filter = event->column(VcfEvent::FILTER);
            if (strcmp(filter, ".") != 0 && strcmp(filter, "PASS") != 0) continue;
            // Overrides whatever the tests decided, so it must come after the activity loop and
            // before the profile takes the array.
            s.activity[uint32_t(event->pos) - from] = 1.0;
            s.extent[uint32_t(event->pos) - from] = 0;
        }
    }
    machine.profile.add(from, to, s.activity.data(), s.extent.data());
    machine.depthWindow.set(from, to, s.depth.data());
}
