// The candidate-locus step of the tumor-normal engines: three read passes
// over the pileup window (tumor counts and depth; tumor likelihoods at the
// loci that pass the allele-fraction test; normal evidence at the loci that
// pass the LOD test), the active-locus tests, the interval mask, given
// sites, the debug report, then the activity into the profile and the
// depths into the depth window.
#include "algo/onco/tncall/TumorNormalFrame.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "algo/AlgoReadFilterChain.h"
#include "algo/onco/tncall/TumorNormalTables.h"
#include "algo/vcall/annotator/FisherExactTest.h"
#include "algo/vcall/annotator/ReadRules.h"
#include "algo/vcall/core/DebugOutput.h"
#include "readdata/read/Read.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/reference/GenomeRegion.h"
#include "readdata/vcf/VCFCache.h"

namespace {

// The terms of every observation: the quality-30 row, whatever the bases' qualities.
constexpr int OBSERVATION_QUAL = 30;
constexpr int32_t FISHER_CAP = 2000;
const uint32_t AFTER_OR_BEFORE_NONREF = ALIGN_BLOCK_INS | ALIGN_BLOCK_DEL | ALIGN_BLOCK_SOFT_CLIP;
// Inserted and clipped bases are not visited themselves. They count only through the before and
// after flags of the entry next to them.
const uint32_t OBSERVED = ALIGN_BLOCK_MATCH | ALIGN_BLOCK_DEL;

// One read's evidence at one reference position, in the form that the three passes share. pos is a
// contig position, so callers subtract the window start to index the tables.
struct Observation {
    uint32_t pos;
    bool deletion;
    bool nonRef;
    bool passes;  // the quality test (a deletion: min_base_qual below 30)
    char base;
    int32_t qual;
};

// A pileup entry as the loci count it: a deleted position is a non-reference
// 'D' of quality 30; a base is non-reference where it differs from the
// reference or stands next to an insertion, a deletion or a soft clip.
inline Observation observe(const PileupEntry& e, const char* ref, uint32_t from, int32_t minBaseQual) {
    // Deletions and bases meet the same strict test. With min_base_qual 20 a deletion passes, as
    // 20 < 30, while a base of quality 20 fails and one of 21 passes. With min_base_qual 30 no
    // deletion passes.
    if (e.deletion) return {e.position, true, true, minBaseQual < OBSERVATION_QUAL, 'D', OBSERVATION_QUAL};
    const bool nonRef = e.base != ref[e.position - from] || ((e.before | e.after) & AFTER_OR_BEFORE_NONREF) != 0;
    return {e.position, false, nonRef, int32_t(e.quality) > minBaseQual, e.base, e.quality};
}

// fn(read, observation, its locus) at the window's sites for every read
// that `keep` takes and that covers a site.
template <typename Keep, typename Fn>
void observeSites(LocusScratch& s, const std::vector<Read*>& reads, int32_t minBaseQual, Keep&& keep, Fn&& fn) {
    const uint32_t from = s.window.from();
    const char* ref = s.reference.data();
    for (const Read* read : reads) {
        // Reads that cover no site are dropped before their alignment is walked. The sites are
        // those last given to setSites, so each pass sees only the loci that the test before it
        // let through.
        if (!keep(*read) || !s.window.touchesSite(*read)) continue;
        s.window.forEachSiteEntry(*read, OBSERVED, [&](size_t, const PileupEntry& entry) {
            const Observation o = observe(entry, ref, from, minBaseQual);
            fn(*read, o, s.evidence[o.pos - from]);
        });
    }
}

// The last column is N for a non-reference and R for a reference observation; it says nothing
// about the sample.
void debugRead(const char* pass, const Read& read, const Observation& o) {
    fprintf(stderr, "%s %s %d %c %d %c\n", pass, read.name ? read.name : "*", int(read.mapq), o.base, o.qual,
            o.nonRef ? 'N' : 'R');
}

}  // namespace

void TumorNormalFrame::calcLoci(uint32_t from, uint32_t to) {
    // An empty stretch or a missing reference adds nothing to the profile or the depth window.
    if (to <= from || !context->reference) return;
    LocusScratch& s = lociScratch;
    const char* contig = context->shard.contig;
    s.reference.resize(to - from);
    const int64_t got = context->reference->fetch(contig, from, to, s.reference.data());
    if (got <= 0) return;
    // The fetch may return fewer bases than asked, and the stretch shrinks to match. From 1000 to
    // 1500 with 300 bases returned, the end becomes 1300 and n is 300. Reads and tables below use
    // the shortened end.
    to = from + uint32_t(std::min<int64_t>(got, to - from));
    const uint32_t n = to - from;
    std::vector<Read*> reads;
    machine.caller.regionReads(from, to, reads);
    s.reset(n);
    s.window.reset(from, to);

    const DebugRegions& debug = machine.regionShared.debugRegions;
    const bool marked =
        (debug.level & (DebugOutput::LOCUS_REPORT | DebugOutput::LOCUS_MARKS)) && debug.matches(contig, from, to);
    // Bit 0 of flags is kept free for addNormalEvidence, so the locus's debug level sits one bit
    // higher. A level of 0x80 is stored as 0x100, and the passes shift right by one before they
    // test it.
    if (marked)
        for (uint32_t i = 0; i < n; ++i)
            s.evidence[i].flags = uint32_t(dbglocLevel(debug, contig, from + i, from + i + 1) & 0xFFFF) << 1;

    // The order is fixed: each test uses the sums of the pass before it and picks the sites for
    // the next. Without reads the mask step is skipped too, yet given sites can still be marked
    // below.
    if (!reads.empty()) {
        countTumorDepth(reads, marked);
        testAlleleFractions();
        addTumorLikelihoods(reads, marked);
        testTumorLod();
        if (!loci.ignore_normal_lod_loc) {
            addNormalEvidence(reads, marked);
            testNormal();
        }
        maskIntervals();
        if (marked && (debug.level & DebugOutput::LOCUS_REPORT)) reportLoci(contig);
    }
    // Must follow maskIntervals, which rewrites the activity of positions inside the intervals and
    // would wipe out a given site whose own tests failed.
    markGivenSites();
    machine.profile.add(from, to, s.activity.data(), s.extent.data());
    machine.depthWindow.set(from, to, s.depth.data());
}

// Walks every position of the stretch and not just sites, since no candidates exist yet. Depth
// counts observations that fail the quality test too, while the reference and alternate counts
// take passing ones only.
void TumorNormalFrame::countTumorDepth(const std::vector<Read*>& reads, bool marked) {
    LocusScratch& s = lociScratch;
    const uint32_t from = s.window.from();
    const char* ref = s.reference.data();
    for (const Read* read : reads) {
        if (readSample(*read) != tumorSampleId || read->mapq < loci.min_map_qual) continue;
        s.window.forEachEntry(*read, OBSERVED, [&](const PileupEntry& entry) {
            const Observation o = observe(entry, ref, from, loci.min_base_qual);
            LocusEvidence& e = s.evidence[o.pos - from];
            ++e.depth;
            if (o.passes) ++(o.nonRef ? e.tumorAltCount : e.tumorRefCount);
            if (marked && ((e.flags >> 1) & 0x80) && (o.passes || o.deletion))
                debugRead("lociCalcSingleRead1", *read, o);
        });
    }
}

void TumorNormalFrame::testAlleleFractions() {
    LocusScratch& s = lociScratch;
    const uint32_t from = s.window.from(), n = s.window.to() - from;
    const TumorNormalTables& tables = tumorNormalTables();
    for (uint32_t i = 0; i < n; ++i) {
        LocusEvidence& e = s.evidence[i];
        // The cast keeps a negative char from indexing before the table.
        if (tables.baseCodeTable[uint8_t(s.reference[i])] == 4) {
            s.status[i] |= LOCUS_NOT_ACGT;
            continue;
        }
        const int32_t total = e.tumorRefCount + e.tumorAltCount;
        if (total == 0) {
            s.status[i] |= LOCUS_NO_TUMOR_BASE;
            continue;
        }
        // The zero total was ruled out above, so the division is defined. With 18 reference and 2
        // alternate observations the fraction is 0.1, and a fraction equal to the minimum still
        // passes.
        e.tumorAlleleFraction = double(e.tumorAltCount) / double(total);
        if (e.tumorAlleleFraction < loci.min_tumor_allele_frac)
            s.status[i] |= LOCUS_LOW_FRACTION;
        else
            s.firstCandidates.push_back(int32_t(from + i));
    }
    // The stretch's end closes the list and is no candidate. testTumorLod stops one entry short of
    // it, and the list is never empty.
    s.firstCandidates.push_back(int32_t(from + n));
    s.window.setSites(s.firstCandidates);
}

void TumorNormalFrame::addTumorLikelihoods(const std::vector<Read*>& reads, bool marked) {
    const double* row = tumorNormalTables().qualLikelihoodTable[OBSERVATION_QUAL];
    const auto tumor = [&](const Read& read) {
        return readSample(read) == tumorSampleId && read.mapq >= loci.min_map_qual;
    };
    observeSites(lociScratch, reads, loci.min_base_qual, tumor,
                 [&](const Read& read, const Observation& o, LocusEvidence& e) {
        if (marked && ((e.flags >> 1) & 0x80) && (o.deletion || (o.nonRef && o.passes)))
            debugRead("lociCalcSingleRead2", read, o);
        // Comes after the debug print, so a deletion that fails the quality test is traced but
        // adds nothing to the models.
        if (!o.passes) return;
        // Fixed by testAlleleFractions before this pass, so the sums do not depend on the order of
        // the reads.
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

void TumorNormalFrame::testTumorLod() {
    LocusScratch& s = lociScratch;
    const uint32_t from = s.window.from();
    for (size_t k = 0; k + 1 < s.firstCandidates.size(); ++k) {
        const size_t i = size_t(s.firstCandidates[k]) - from;
        if (s.status[i] != 0) continue;
        LocusEvidence& e = s.evidence[i];
        // Both sums are log10 values, so their difference is the log of a ratio: -12.5 against
        // -16.5 gives 4.0. A value equal to the threshold fails.
        e.tumorLod = e.tumorMixtureModel - e.tumorRefModel;
        if (e.tumorLod > loci.min_init_tumor_lod)
            s.secondCandidates.push_back(int32_t(from + i));
        else
            s.status[i] = LOCUS_LOW_LOD;
    }
    s.secondCandidates.push_back(int32_t(s.window.to()));
    s.window.setSites(s.secondCandidates);
}

// Takes every read that is not the tumor sample's, with no mapping-quality minimum. Since it runs
// at the second candidates only, depth includes these reads there, while other positions hold
// tumor depth alone.
void TumorNormalFrame::addNormalEvidence(const std::vector<Read*>& reads, bool marked) {
    const double* row = tumorNormalTables().qualLikelihoodTable[OBSERVATION_QUAL];
    const auto normal = [&](const Read& read) { return readSample(read) != tumorSampleId; };
    observeSites(lociScratch, reads, loci.min_base_qual, normal,
                 [&](const Read& read, const Observation& o, LocusEvidence& e) {
        // Set before the quality test, so a locus covered only by failing observations still
        // counts as seen in the normal.
        e.flags |= 1;
        ++e.depth;
        if (marked && ((e.flags >> 1) & 0x80) && (o.deletion || (o.nonRef && o.passes)))
            debugRead("lociCalcSingleRead3", read, o);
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

void TumorNormalFrame::testNormal() {
    LocusScratch& s = lociScratch;
    const uint32_t from = s.window.from();
    const double maxPv = loci.max_fisher_pv_active;
    // With the test off, p is 0.0 and the threshold alone settles the count rule below: a maxPv of
    // 0 or less lets the alternate count decide by itself, and any positive maxPv disables that
    // rule.
    const bool fisher = rules.fisherTest && maxPv > 0 && maxPv < 1;
    const bool hasNormal = !tnAlgo->normal_sample.empty();
    for (size_t k = 0; k + 1 < s.secondCandidates.size(); ++k) {
        const size_t i = size_t(s.secondCandidates[k]) - from;
        if (s.status[i] != 0) continue;
        LocusEvidence& e = s.evidence[i];
        // Reference counts come first, then alternate counts, each with the tumor before the
        // normal.
        int32_t table[4] = {e.tumorRefCount, e.normalRefCount, e.tumorAltCount, e.normalAltCount};
        const double p = fisher ? fisherExactTest(FISHER_CAP, table, true).p : 0.0;
        // High values mean the normal looks like reference. Sums of -2.0 and -5.0 give 3.0, which
        // passes a minimum of 2.0; a value equal to the minimum counts as the normal showing the
        // variant.
        e.normalLod = e.normalRefModel - e.normalHetModel;
        const bool normalShows = e.normalLod <= loci.min_normalLOD_active ||
                                 (e.normalAltCount >= loci.max_normalAlt_active && p >= maxPv);
        // A locus fails only with a named normal sample and at least one normal observation there;
        // without them it stays active.
        if (normalShows && hasNormal && (e.flags & 1)) s.status[i] |= LOCUS_NORMAL_FAILED;
    }
}

void TumorNormalFrame::maskIntervals() {
    // The traversal intervals of the contig that reach the stretch (the
    // earlier ones per the rules), or the whole stretch.
    LocusScratch& s = lociScratch;
    const uint32_t from = s.window.from(), to = s.window.to(), n = to - from;
    if (!machine.traversalInterval()) {
        std::fill(s.inside.begin(), s.inside.end(), 1);
    } else {
        std::vector<const GenomeRegion*> intervals = machine.intervalsAfter(from);
        // Keeps just the last interval of the list. The size check matters, because end() - 1 does
        // not exist for an empty list.
        if (!rules.maskWalksEarlierIntervals && intervals.size() > 1)
            intervals.erase(intervals.begin(), intervals.end() - 1);
        for (const GenomeRegion* interval : intervals) {
            // Clipping to the stretch makes an interval outside it an empty loop. For the stretch
            // [1000, 1500), the interval [1200, 1900) marks indexes 200 to 499.
            const uint32_t a = std::max(from, interval->start), b = std::min(to, interval->end);
            for (uint32_t p = a; p < b; ++p) s.inside[p - from] = 1;
        }
    }
    for (uint32_t i = 0; i < n; ++i) {
        // Activity is all or nothing: any status bit makes it 0.0. Positions outside the mask are
        // not written here, but their depth is, as the next line has no such condition.
        if (s.inside[i]) s.activity[i] = s.status[i] == 0 ? 1.0 : 0.0;
        s.depth[i] = s.evidence[i].depth;
    }
}

void TumorNormalFrame::reportLoci(const char* contig) {
    const LocusScratch& s = lociScratch;
    const uint32_t from = s.window.from(), n = s.window.to() - from;
    for (uint32_t i = 0; i < n; ++i) {
        const LocusEvidence& e = s.evidence[i];
        const uint32_t st = s.status[i];
        // Loci that never reached the tumor likelihoods have no LOD to show and are skipped.
        if (!s.inside[i] || !((e.flags >> 1) & 0x40) ||
            (st & (LOCUS_NOT_ACGT | LOCUS_LOW_FRACTION | LOCUS_NO_TUMOR_BASE)))
            continue;
        // Printed positions are 1-based, and the type matches the %lu in the formats.
        const unsigned long pos = from + i + 1;
        fprintf(stderr, "At locus %s:%lu tumorRefCnt=%d tumorAltCnt=%d tumorf=%.6f tumorLOD=%.6f - %.6f=%.6f\n",
                contig, pos, e.tumorRefCount, e.tumorAltCount, e.tumorAlleleFraction, e.tumorMixtureModel,
                e.tumorRefModel, e.tumorLod);
        // Loci stopped at the tumor LOD were never given to the normal pass, so they have no
        // normal figures to print.
        if (st != LOCUS_LOW_LOD)
            fprintf(stderr, "At locus %s:%lu normalRefCnt=%d normalAltCnt=%d normalLOD=%.6f - %.6f=%.6f\n", contig,
                    pos, e.normalRefCount, e.normalAltCount, e.normalRefModel, e.normalHetModel, e.normalLod);
        if (!(st & LOCUS_NORMAL_FAILED))
            fprintf(stderr,
                    (e.flags & 1) ? "Locus %s:%lu is active after check normal.\n"
                                  : "Locus %s:%lu is active without normal.\n",
                    contig, pos);
    }
}

void TumorNormalFrame::markGivenSites() {
    // Given sites with FILTER "." or "PASS", inside the mask or not.
    const std::unique_ptr<VCFCache>& givenCache = engine.givenCache;
    // Without a given-site cache, the activity stays as the tests and the mask left it.
    if (!givenCache) return;
    LocusScratch& s = lociScratch;
    const uint32_t from = s.window.from(), to = s.window.to();
    // The lower bound is the earlier of the engine's read start and the stretch, so the cache is
    // not asked to move past either.
    givenCache->advance(std::min(engine.start, from), to);
    std::vector<VCFCache::Event*> events;
    givenCache->query(from, to, events);
    for (const VCFCache::Event* event : events) {
        // Only an event's own position counts, so one that starts outside the stretch marks
        // nothing here. The sign is tested first because the cast would turn a negative position
        // into a large one.
        if (event->pos < 0 || uint32_t(event->pos) < from || uint32_t(event->pos) >= to) continue;
        const char* filter = event->column(VcfEvent::FILTER);
        if (strcmp(filter, ".") != 0 && strcmp(filter, "PASS") != 0) continue;
        // Overrides whatever the locus tests decided, so a given site is active even with no tumor
        // reads.
        s.activity[uint32_t(event->pos) - from] = 1.0;
        s.extent[uint32_t(event->pos) - from] = 0;
    }
}
