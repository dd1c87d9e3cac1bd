// The assembly step of a Redividuza region task: the reference haplotype of
// the window, the haplotypes of given alleles, the assemblers the mode and
// depth choose, the assembly histograms and the trimming to the call region.
#include <algorithm>
#include <cstring>
#include <memory>

#include "algo/assembler/AssemblyPruneParam.h"
#include "algo/assembler/CigarUtils.h"
#include "algo/assembler/FeatureGraphAssembler.h"
#include "algo/assembler/Haplotype.h"
#include "algo/assembler/LocalAssembler.h"
#include "algo/assembler/MultiKmerAssembler.h"
#include "algo/assembler/ReadSequence.h"
#include "algo/assembler/Trimmer.h"
#include "algo/vcall/redividuza/RedividuzaEngine.h"

namespace {

// Builds the candidate haplotypes of one region task and trims them to the region to be called.
// AssemblyTask::assemble picks read threading, the feature graph or both from the mode, the depth
// and the presence of given alleles; the assemblers fill one shared result. Given alleles are
// first turned into haplotypes of their own, which go to the read-threading assembler, and into
// events, which go to the trimmer. The trimmed haplotypes and the active and extended bounds are
// left in the task for the later genotyping.
FeatureGraphParam featureGraphParam(const Redividuza::Param& p) {
    FeatureGraphParam fg;
    fg.minBaseQual = p.fgMinBaseQual;
    fg.minDepth = p.fgMinDepth;
    fg.minIndelSupport = p.fgMinIndelSupport;
    fg.minIndelRatio = p.fgMinIndelRatio;
    fg.minSnpSupport = p.fgMinSnpSupport;
    fg.minSnpRatio = p.fgMinSnpRatio;
    fg.minScaffoldSupport = p.fgMinScaffoldSupport;
    fg.maxHaplotype = unsigned(p.fgMaxHaplotype);
    fg.extendSoftclip = p.fgExtendSoftclip;
    fg.extendSoftclipThresh = p.fgExtendSoftclipThresh;
    fg.minMapQual = p.minMapQual;
    return fg;
}

// Haplotypes of the given alleles over the window, with the events the
// trimmer must keep (deletions without a haplotype of their own point at
// the reference haplotype).
void givenHaplotypes(const CandidateMap& candidates, const Haplotype& refHap,
                     std::vector<std::unique_ptr<Haplotype>>& haps, std::vector<HaplotypeEvent>& events) {
    const int32_t ws = refHap.loc.start, we = refHap.loc.end;
    for (const auto& [pos, entries] : candidates) {
        for (const CandidateAllele& allele : entries) {
            const int32_t p = int32_t(pos), l = int32_t(allele.ref.size()), n = int32_t(allele.alt.size());
            // An allele must lie wholly inside the window; otherwise the prefix and suffix lengths
            // computed below would go negative.
            if (p < ws || p + l > we) continue;
            HaplotypeEvent event;
            event.loc = GenomeLoc{p, p + l, refHap.loc.contigName};
            // With no ALT bases there is nothing to splice in, so the event borrows refHap, which
            // must outlive the event list.
            if (n == 0) {
                event.type = HaplotypeEvent::DELETION;
                event.haplotype = &refHap;
                events.push_back(event);
                continue;
            }
            auto hap = std::make_unique<Haplotype>();
            // The haplotype is the window with the allele's reference bases swapped for the ALT.
            // With a window of 100 to 110, p = 104, l = 1 and n = 3, it takes 4 bases, the 3 ALT
            // bases and the last 5, 12 in all.
            std::string bases(refHap.bases, size_t(p - ws));
            bases += allele.alt;
            bases.append(refHap.bases + (p + l - ws), size_t(we - p - l));
            // The local string dies with this iteration, so the haplotype gets its own
            // null-terminated copy, and ownsBases records that it holds it.
            char* owned = new char[bases.size() + 1];
            memcpy(owned, bases.c_str(), bases.size() + 1);
            hap->bases = owned;
            hap->ownsBases = true;
            hap->len = bases.size();
            hap->loc = refHap.loc;
            // The first min(l, n) allele bases are treated as aligned, which puts the length
            // change after them. The example above gives 5M 2I 5M; l = 3 and n = 1 at the same
            // place give 5M 2D 3M.
            const uint32_t before = uint32_t(p - ws + std::min(l, n)), after = uint32_t(we - p - l);
            appendMergedCigarOp(hap->cigar, CIGAR_MATCH, before);
            if (n > l) appendMergedCigarOp(hap->cigar, CIGAR_INS, uint32_t(n - l));
            if (n < l) appendMergedCigarOp(hap->cigar, CIGAR_DEL, uint32_t(l - n));
            if (after > 0) appendMergedCigarOp(hap->cigar, CIGAR_MATCH, after);
            event.type = n > l ? HaplotypeEvent::INSERTION : n < l ? HaplotypeEvent::DELETION
                                                                   : HaplotypeEvent::SUBSTITUTION;
            // The raw pointer stays valid when the unique_ptr moves into haps, because the object
            // itself does not move. The events may not be used once haps is gone.
            event.haplotype = hap.get();
            event.alleleOffset = p - ws;
            event.alleleLength = n;
            events.push_back(event);
            haps.push_back(std::move(hap));
        }
    }
}

// Whether `text` of a read sequence is part of a haplotype of `result`.
bool matchesHaplotype(const std::string& text, const AssemblyResultSet& result) {
    // The search is for an exact substring, so a single mismatch makes a read sequence unmatched,
    // while an empty text is found in any haplotype.
    for (const Haplotype* h : result.haplotypes)
        if (std::string_view(h->bases, h->len).find(text) != std::string_view::npos) return true;
    return false;
}

}  // namespace

void AssemblyTask::assemble() {
    // Set ahead of the early returns, so a task with nothing to assemble changes state too. Such a
    // task gains no haplotypes and its active and extended bounds are not written.
    state = 1;
    if (!assembles || start >= end || reference.empty()) return;
    const Redividuza::Param& p = *param;
    const uint32_t windowLength = uint32_t(reference.size());
    const GenomeLoc window{int32_t(paddedStart), int32_t(paddedStart + windowLength), contig};
    const Haplotype refHap(reference.data(), windowLength, window, true, 0, {makeCigarOp(windowLength, CIGAR_MATCH)});

    // Bit 8 selects the multi-k-mer assembler and is independent of the mode: assembleMode 11
    // means mode 3 with that assembler.
    const int32_t mode = p.assembleMode & ~8;
    const bool given = !candidates.empty();
    // Modes 1 and 4 decide by depth: with a resampleDepth of 50, a minDepth of 49 goes to read
    // threading and 50 to the feature graph. Mode 3 runs both, and given alleles force read
    // threading in any mode.
    bool readThreading = given || mode == 0 || mode == 3 || ((mode == 1 || mode == 4) && minDepth < p.resampleDepth);
    bool featureGraph = !given && (mode == 2 || mode == 3 || ((mode == 1 || mode == 4) && minDepth >= p.resampleDepth));

    AssemblyResultSet result;
    std::vector<std::unique_ptr<Haplotype>> givenHaps;
    std::vector<HaplotypeEvent> givenEvents;
    if (readThreading) {
        givenHaplotypes(candidates, refHap, givenHaps, givenEvents);
        std::vector<const Haplotype*> givenList;
        for (const auto& h : givenHaps) givenList.push_back(h.get());
        // Needs at least one k-mer size, as the iterator is dereferenced without a check.
        const int32_t k = *std::min_element(p.kmerSizes.begin(), p.kmerSizes.end());
        std::unique_ptr<AssemblerBase> assembler;
        std::unique_ptr<ReadSequenceSet> sequences;
        if (p.assembleMode & 8) {
            auto mk = std::make_unique<MultiKmerAssembler>(k, p.cleanNocallBase, p.coalignHap);
            mk->minBaseQual = p.minBaseQualAsm;
            mk->pruneFactor = 2;
            mk->maxPruneFactor = 15;
            mk->minKmerSize = mk->maxKmerSize = k;
            mk->cleanThreshold = p.cleanNocallBase ? 90.0 : 0.0;
            mk->cleanNoCallBases = mk->cleanThreshold > 0;
            AssemblyPruneParam prune;
            prune.init(k, p.pruneFactor, 0.5 / p.ploidy, p.kmerMissingRate, 80.0);
            // The reads are thinned towards expectDcovMK below, so pruning may not assume more
            // depth than that, nor more than minDepth: a limit of 100 and a minDepth of 30 give
            // 30.
            mk->setPruneParam(prune, std::min(p.expectDcovMK, minDepth));
            mk->keepDanglingClips = (variantTypes & 8) != 0;
            std::vector<ReadSegment> selected;
            downsampleReadsForAssembly(segments, selected, int32_t(windowLength), p.expectDcovMK);
            sequences.reset(mk->buildReadSequences(selected, refHap, givenList, nullptr, k, activity));
            assembler = std::move(mk);
        } else {
            auto hc = std::make_unique<HCLocalAssembler>(p.kmerSizes);
            hc->minBaseQual = p.minBaseQualAsm;
            hc->pruneFactor = 2;
            hc->maxPruneFactor = 15;
            sequences.reset(hc->buildReadSequences(segments, refHap, givenList, nullptr, k));
            assembler = std::move(hc);
        }
        // Replaces the 2 set above, which therefore holds only while the read sequences are built.
        assembler->pruneFactor = p.pruneFactor;
        assembler->debugFlags = debugLevel;
        assembler->runLocalAssembly_(*sequences, refHap, result);
        if (p.outputAssembleMetric && metrics && metricsMutex) {
            size_t unmatched = 0;
            for (const ReadSequence& seq : sequences->sequences)
                if (!matchesHaplotype(std::string(seq.bases + seq.start, size_t(seq.stop - seq.start)), result))
                    ++unmatched;
            // The substring searches are finished before the lock is taken, so other holders of
            // the mutex wait only for the two counters.
            std::lock_guard<std::mutex> lock(*metricsMutex);
            ++metrics->hist_org_hcnt[std::min<size_t>(result.haplotypes.size(), 128)];
            // The guard avoids a division by zero. The index is a whole percentage rounded down: 3
            // unmatched of 40 fall in bin 7.
            if (!sequences->sequences.empty())
                ++metrics->hist_unmatched_read_ratio[100 * unmatched / sequences->sequences.size()];
        }
        // Mode 4 falls back to the feature graph when read threading found fewer than two
        // haplotypes, as there is then no alternative to compare.
        if (mode == 4 && result.haplotypes.size() < 2) featureGraph = true;
    }
    if (featureGraph) {
        const FeatureGraphParam fg = featureGraphParam(p);
        FeatureGraphAssembler(&fg, debugLevel).run(refHap, segments, result);
    }
    // The reference haplotype is dereferenced for the trimming, so a result without one ends here.
    if (!result.refHaplotype || result.haplotypes.empty()) return;

    TrimmerParam trim = defaultTrimmerParam;
    trim.indelPadding = 150;
    trim.snpPadding = 20;
    trim.strPadding = 75;
    trim.extension = given ? 300 : 25;
    trim.eventSpanOnly = gvcf;
    trim.avoidIndelEdges = (p.assembleMode & 8) != 0;
    trim.padByDeletions = p.trimWidensByDeletions;
    GenomeLoc callRegion, paddedRegion;
    std::vector<Haplotype*> trimmed;
    // givenEvents still points into givenHaps and refHap, so both have to be alive during this
    // call.
    trimHaplotypes(trim, GenomeLoc{int32_t(start), int32_t(end), contig}, p.regionExtension, *result.refHaplotype,
                   result.haplotypes, givenEvents, callRegion, paddedRegion, trimmed, nullptr);
    for (Haplotype* h : trimmed) haplotypes.emplace_back(h);
    if (haplotypes.empty()) return;
    // Written only once there are haplotypes. The extended bounds later set the span of the clips
    // used for genotyping.
    activeStart = uint32_t(callRegion.start);
    activeEnd = uint32_t(callRegion.end);
    extendedStart = uint32_t(paddedRegion.start);
    extendedEnd = uint32_t(paddedRegion.end);
}
