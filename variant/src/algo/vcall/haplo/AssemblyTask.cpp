// The assembly step of a region task: the reference haplotype of
// the window, the haplotypes of given alleles, the assemblers the mode and
// depth choose, the assembly histograms and the trimming to the call region.
#include "algo/vcall/haplo/AssemblyTask.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "algo/assembler/feature/FeatureGraphAssembler.h"
#include "algo/assembler/graph/LocalAssembler.h"
#include "algo/assembler/graph/ReadSequence.h"
#include "algo/assembler/haplotype/CigarUtils.h"
#include "algo/assembler/haplotype/Haplotype.h"
#include "algo/assembler/haplotype/Trimmer.h"
#include "algo/assembler/multik/AssemblyPruneParam.h"
#include "algo/assembler/multik/MultiKmerAssembler.h"
#include "algo/vcall/haplo/AssemblyMetrics.h"
#include "algo/vcall/haplo/HaplotypeRegionSettings.h"
#include "base/Logger.h"
#include "readdata/read/Read.h"

namespace {

// The trace's tags: the germline callers' and the tumor-normal callers'.
const Logger LOG("Redividuza");
const Logger TN_LOG("Vavo2Ravi");

// An INFO line of the region's trace.
void logTrace(const Logger& log, const char* format, ...) __attribute__((format(printf, 2, 3)));
void logTrace(const Logger& log, const char* format, ...) {
    va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    const int n = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    // Formatted whole, however long the contig name.
    std::string line(size_t(n > 0 ? n : 0) + 1, '\0');
    vsnprintf(line.data(), line.size(), format, again);
    va_end(again);
    line.resize(size_t(n > 0 ? n : 0));
    log.info(line.c_str());
}

// The haplotypes of `result` for the trace: reference first, then higher
// score (in millionths), then shorter, then by bases.
std::vector<const Haplotype*> traceOrder(const AssemblyResultSet& result) {
    std::vector<const Haplotype*> order(result.haplotypes.begin(), result.haplotypes.end());
    std::stable_sort(order.begin(), order.end(), [](const Haplotype* a, const Haplotype* b) {
        if (a->isRef != b->isRef) return a->isRef;
        const int64_t sa = std::llround(a->score * 1e6), sb = std::llround(b->score * 1e6);
        if (sa != sb) return sa > sb;
        if (a->len != b->len) return a->len < b->len;
        return std::string_view(a->bases, a->len) < std::string_view(b->bases, b->len);
    });
    return order;
}

// Per read sequence its text and the (haplotype, offset) of every haplotype
// that contains it, then the number that none contains.
void traceMatchingReads(FILE* out, const ReadSequenceSet& sequences, const AssemblyResultSet& result) {
    fprintf(out, "read clips matching haps:\n");
    int32_t unmatched = 0;
    for (const ReadSequence& seq : sequences.sequences) {
        const std::string_view text(seq.bases + seq.start, size_t(seq.stop - seq.start));
        fputs(seq.toString().c_str(), out);
        bool matched = false;
        for (size_t h = 0; h < result.haplotypes.size(); ++h) {
            const size_t at = std::string_view(result.haplotypes[h]->bases, result.haplotypes[h]->len).find(text);
            if (at == std::string_view::npos) continue;
            fprintf(out, " (%zu,%ld)", h, long(at));
            matched = true;
        }
        fputc('\n', out);
        if (!matched) ++unmatched;
    }
    fprintf(out, "Total %d unmatched reads\n", unmatched);
    std::vector<HapCoverInfo> cover;
    evaluateHapsOfHaplotypes(nullptr, sequences, result.haplotypes, cover);
    fprintf(out, "p_cover\tp_distinct\to_distinct\to_cover\n");
    for (const HapCoverInfo& c : cover) {
        fprintf(out, "%d\t%d\t%d\t%d\t", c.totalCover, c.initialUniqueCover, c.uniqueCover, c.cumulativeCover);
        result.haplotypes[size_t(c.hapIndex)]->printEvents(out, *result.refHaplotype, true);
        fputc('\n', out);
    }
}

FeatureGraphParam featureGraphParam(const HaplotypeRegionSettings& p) {
    FeatureGraphParam fg;
    fg.minBaseQual = p.assembly.fg_min_base_qual;
    fg.minDepth = p.assembly.fg_min_depth;
    fg.minIndelSupport = p.assembly.fg_min_indel_support;
    fg.minIndelRatio = p.assembly.fg_min_indel_ratio;
    fg.minSnpSupport = p.assembly.fg_min_snp_support;
    fg.minSnpRatio = p.assembly.fg_min_snp_ratio;
    fg.minScaffoldSupport = p.assembly.fg_min_scaffold_support;
    fg.maxHaplotype = unsigned(p.assembly.fg_max_haplotype);
    fg.extendSoftclip = p.assembly.fg_extend_softclip == 1;
    fg.extendSoftclipThresh = p.assembly.fg_extend_softclip_thresh;
    fg.minMapQual = p.fgMinMapQual >= 0 ? p.fgMinMapQual : p.minMapQual;
    fg.minReadLength = p.fgMinReadLen;
    fg.recomputeCigar = p.fgAlignHaplotype;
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
            if (p < ws || p + l > we) continue;
            HaplotypeEvent event;
            event.loc = GenomeLoc{p, p + l, refHap.loc.contigName};
            if (n == 0) {
                event.type = HaplotypeEvent::DELETION;
                event.haplotype = &refHap;
                events.push_back(event);
                continue;
            }
            auto hap = std::make_unique<Haplotype>();
            std::string bases(refHap.bases, size_t(p - ws));
            bases += allele.alt;
            bases.append(refHap.bases + (p + l - ws), size_t(we - p - l));
            char* owned = new char[bases.size() + 1];
            memcpy(owned, bases.c_str(), bases.size() + 1);
            hap->bases = owned;
            hap->ownsBases = true;
            hap->len = bases.size();
            hap->loc = refHap.loc;
            const uint32_t before = uint32_t(p - ws + std::min(l, n)), after = uint32_t(we - p - l);
            appendMergedCigarOp(hap->cigar, CIGAR_MATCH, before);
            if (n > l) appendMergedCigarOp(hap->cigar, CIGAR_INS, uint32_t(n - l));
            if (n < l) appendMergedCigarOp(hap->cigar, CIGAR_DEL, uint32_t(l - n));
            if (after > 0) appendMergedCigarOp(hap->cigar, CIGAR_MATCH, after);
            event.type = n > l   ? HaplotypeEvent::INSERTION
                         : n < l ? HaplotypeEvent::DELETION
                                 : HaplotypeEvent::SUBSTITUTION;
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
    for (const Haplotype* h : result.haplotypes)
        if (std::string_view(h->bases, h->len).find(text) != std::string_view::npos) return true;
    return false;
}

}  // namespace

AssemblerChoice chooseAssemblers(int32_t assembleMode, bool given, int32_t minDepth, int32_t resampleDepth) {
    const int32_t mode = assembleMode & ~AssemblyTuning::MULTI_KMER;
    const bool byDepth = mode == AssemblyTuning::BY_DEPTH || mode == AssemblyTuning::BY_DEPTH_THEN_FEATURE;
    AssemblerChoice choice;
    choice.readThreading = given || mode == AssemblyTuning::READ_THREADING || mode == AssemblyTuning::BOTH ||
                           (byDepth && minDepth < resampleDepth);
    choice.featureGraph = !given && (mode == AssemblyTuning::FEATURE_GRAPH || mode == AssemblyTuning::BOTH ||
                                     (byDepth && minDepth >= resampleDepth));
    choice.featureGraphFallback = mode == AssemblyTuning::BY_DEPTH_THEN_FEATURE;
    return choice;
}

AssemblyTask::AssemblyTask() = default;
AssemblyTask::~AssemblyTask() = default;

void AssemblyTask::assemble() {
    state = 1;
    if (!assembles || start >= end || reference.empty()) return;
    const HaplotypeRegionSettings& p = *settings;
    const uint32_t windowLength = uint32_t(reference.size());
    const GenomeLoc window{int32_t(paddedStart), int32_t(paddedStart + windowLength), contig};
    const Haplotype refHap(reference.data(), windowLength, window, true, 0, {makeCigarOp(windowLength, CIGAR_MATCH)});

    const AssemblyTuning& t = tuning;
    const bool given = !candidates.empty() && !t.spliceGiven;
    const AssemblerChoice choice =
        chooseAssemblers(p.assembly.assemble_mode, given, minDepth, p.assembly.resample_depth);
    const bool readThreading = choice.readThreading;
    bool featureGraph = choice.featureGraph;

    // The region's trace, under the debug mutex to the end of the step; none
    // when no assembler runs. Its "@" line always gets its "#" line.
    std::unique_lock<std::mutex> debugLock;
    FILE* trace = nullptr;
    const Logger& log = t.traceLog ? *t.traceLog : t.tumorNormal ? TN_LOG : LOG;
    if (t.tumorNormal) {
        if ((debugLevel & 0x24) && debugMutex) debugLock = std::unique_lock<std::mutex>(*debugMutex);
        if (debugLevel & 4) trace = stderr;
    } else if (debugLevel >= 1 && debugMutex && (readThreading || featureGraph)) {
        debugLock = std::unique_lock<std::mutex>(*debugMutex);
        fprintf(stderr, "@%s:%u-%u ", contig, start + 1, end);
        fprintf(stderr, "%s:%u-%u\n", contig, paddedStart + 1, paddedStart + windowLength);
        if (debugLevel & 2) dumpRegionReads(stderr, segments);
        if (debugLevel & 4) trace = stderr;
    }
    if (trace) {
        fprintf(trace, "extened active region %s:%u-%u\n", contig, paddedStart + 1, paddedStart + windowLength);
        fprintf(trace, "refHaplotype : ");
        refHap.printEvents(trace, refHap, true);
        fputc('\n', trace);
    }

    if (trace)
        logTrace(log, "%s:%u-%u, %zu reads, doFeatureAssemble=%c doHCAssemble=%c", contig, paddedStart,
                 paddedStart + windowLength, segments.size(), featureGraph ? 't' : 'f', readThreading ? 't' : 'f');

    AssemblyResultSet result;
    std::vector<std::unique_ptr<Haplotype>> givenHaps;
    std::vector<HaplotypeEvent> givenEvents;
    if (readThreading) {
        if (given) givenHaplotypes(candidates, refHap, givenHaps, givenEvents);
        std::vector<const Haplotype*> givenList;
        for (const auto& h : givenHaps) givenList.push_back(h.get());
        const int32_t k = *std::min_element(p.assembly.kmer_sizes.begin(), p.assembly.kmer_sizes.end());
        std::unique_ptr<AssemblerBase> assembler;
        std::unique_ptr<ReadSequenceSet> sequences;
        if ((p.assembly.assemble_mode & AssemblyTuning::MULTI_KMER) && t.tumorNormal) {
            auto mk = std::make_unique<MultiKmerAssembler>(k, false, true);
            mk->minBaseQual = p.minBaseQualAsm;
            mk->minKmerSize = mk->maxKmerSize = k;
            mk->longIndelTolerance = 100;
            mk->maxHaplotypes = 128;
            mk->maxNonPathVertices = 500;
            mk->depth = 10;
            mk->cleanThreshold = 0.0;
            sequences.reset(mk->buildReadSequences(segments, refHap, givenList, trace, k, {}));
            assembler = std::move(mk);
        } else if (p.assembly.assemble_mode & AssemblyTuning::MULTI_KMER) {
            auto mk = std::make_unique<MultiKmerAssembler>(k, p.cleanNocallBase, p.coalignHap);
            mk->minBaseQual = p.minBaseQualAsm;
            mk->pruneFactor = t.startPruneFactor;
            mk->maxPruneFactor = t.maxPruneFactor;
            mk->minKmerSize = mk->maxKmerSize = k;
            mk->cleanThreshold = p.cleanNocallBase ? t.cleanThreshold : 0.0;
            mk->cleanNoCallBases = mk->cleanThreshold > 0;
            AssemblyPruneParam prune;
            prune.init(k, p.assembly.prune_factor, 0.5 / p.ploidy, p.kmerMissingRate, t.pruneReadLength);
            mk->setPruneParam(prune, std::min(p.expectDcovMK, minDepth));
            mk->keepDanglingClips = (variantTypes & 8) != 0;
            std::vector<ReadSegment> selected;
            downsampleReadsForAssembly(segments, selected, int32_t(windowLength), p.expectDcovMK);
            sequences.reset(mk->buildReadSequences(selected, refHap, givenList, trace, k, activity));
            assembler = std::move(mk);
        } else {
            auto hc = std::make_unique<HCLocalAssembler>(p.assembly.kmer_sizes);
            hc->minBaseQual = p.minBaseQualAsm;
            hc->pruneFactor = t.startPruneFactor;
            hc->maxPruneFactor = t.maxPruneFactor;
            if (t.tumorNormal) {
                hc->minDanglingLength = t.minDanglingLength;
                hc->adaptivePruning = t.adaptivePruning;
                hc->adaptiveErrorRate = t.pruneInitErr;
                hc->adaptiveLogOdds = t.pruneMinLod;
                hc->adaptiveSeedLogOdds = t.pruneMinSeedLod;
                hc->adaptiveMaxVariants = t.pruneMaxVariants;
            }
            sequences.reset(hc->buildReadSequences(segments, refHap, givenList, trace, k));
            assembler = std::move(hc);
        }
        assembler->pruneFactor = p.assembly.prune_factor;
        if ((p.assembly.assemble_mode & AssemblyTuning::MULTI_KMER) && t.tumorNormal && p.assembly.prune_factor == 0 &&
            t.multiKmerZeroPrune > 0)
            assembler->pruneFactor = t.multiKmerZeroPrune;
        assembler->debugFlags = debugLevel;
        assembler->runLocalAssembly_(*sequences, refHap, result);
        const size_t assembled = result.haplotypes.size();
        if (t.spliceGiven && !candidates.empty()) t.spliceGiven(candidates, t.maxMnpDistance, result);
        if (p.outputAssembleMetric && metrics && metricsMutex) {
            size_t unmatched = 0;
            for (const ReadSequence& seq : sequences->sequences)
                if (!matchesHaplotype(std::string(seq.bases + seq.start, size_t(seq.stop - seq.start)), result))
                    ++unmatched;
            std::lock_guard<std::mutex> lock(*metricsMutex);
            ++metrics->hist_org_hcnt[std::min<size_t>(result.haplotypes.size(), 128)];
            if (!sequences->sequences.empty())
                ++metrics->hist_unmatched_read_ratio[100 * unmatched / sequences->sequences.size()];
        }
        if (trace) {
            logTrace(log, "after local assembler, got %zu haplotypes on %s:%u-%u", result.haplotypes.size(), contig,
                     paddedStart, paddedStart + windowLength);
            if (result.refHaplotype) traceMatchingReads(trace, *sequences, result);
            if (t.tumorNormal)
                logTrace(log, "after hc assembler, got %zu haplotypes on %s:%u-%u", result.haplotypes.size(), contig,
                         paddedStart, paddedStart + windowLength);
        }
        if (choice.featureGraphFallback && assembled < 2) featureGraph = true;
    }
    if (featureGraph) {
        const FeatureGraphParam fg = featureGraphParam(p);
        FeatureGraphAssembler(&fg, debugLevel).run(refHap, segments, result);
        if (trace)
            logTrace(log, "after fg assembler, got %zu haplotypes on %s:%u-%u", result.haplotypes.size(), contig,
                     paddedStart, paddedStart + windowLength);
    }
    if (trace && result.refHaplotype) {
        const std::vector<const Haplotype*> order =
            t.tumorNormal ? std::vector<const Haplotype*>(result.haplotypes.begin(), result.haplotypes.end())
                          : traceOrder(result);
        fprintf(trace, "haplotype after assembleReads:%zu\n", order.size());
        for (size_t i = 0; i < order.size(); ++i) {
            fprintf(trace, "%zu : ", i);
            order[i]->printEvents(trace, *result.refHaplotype, true);
            fputc('\n', trace);
        }
    }
    if (!result.refHaplotype || result.haplotypes.empty()) {
        if (debugLock.owns_lock() && !t.tumorNormal)
            fprintf(stderr, "#%s:%u-%u R%zu H0\n", contig, start + 1, end, segments.size());
        return;
    }

    TrimmerParam trim = defaultTrimmerParam;
    trim.indelPadding = t.indelPadding;
    trim.snpPadding = t.snpPadding;
    trim.strPadding = t.strPadding;
    trim.extension = given && !t.tumorNormal ? t.givenExtension : t.extension;
    trim.eventSpanOnly = gvcf;
    trim.avoidIndelEdges = (p.assembly.assemble_mode & AssemblyTuning::MULTI_KMER) != 0;
    trim.padByDeletions = p.trimWidensByDeletions;
    GenomeLoc callRegion, paddedRegion;
    std::vector<Haplotype*> trimmed;
    if (t.tumorNormal) givenEvents.clear();
    FILE* trimDebug = t.tumorNormal && (debugLevel & 0x20) ? stderr : nullptr;
    const GenomeLoc region{int32_t(start), int32_t(end), contig};
    if (t.trimWithPadding)
        trimHaplotypesWithPadding(trim, region, *result.refHaplotype, result.haplotypes, givenEvents, callRegion,
                                  paddedRegion, trimmed, trimDebug);
    else
        trimHaplotypes(trim, region, p.regionExtension, *result.refHaplotype, result.haplotypes, givenEvents,
                       callRegion, paddedRegion, trimmed, trimDebug);
    for (Haplotype* h : trimmed) haplotypes.emplace_back(h);
    if (haplotypes.empty()) {
        if (debugLock.owns_lock() && !t.tumorNormal)
            fprintf(stderr, "#%s:%u-%u R%zu H0\n", contig, start + 1, end, segments.size());
        return;
    }
    activeStart = uint32_t(callRegion.start);
    activeEnd = uint32_t(callRegion.end);
    extendedStart = uint32_t(paddedRegion.start);
    extendedEnd = uint32_t(paddedRegion.end);
    if (debugLock.owns_lock() && !t.tumorNormal)
        fprintf(stderr, "#%s:%u-%u R%zu H%zu\n", contig, activeStart + 1, activeEnd, segments.size(),
                haplotypes.size());
}

void dumpRegionReads(FILE* out, const std::vector<ReadSegment>& segments) {
    for (size_t i = 0; i < segments.size(); ++i) {
        const ReadSegment& seg = segments[i];
        const Read& read = *seg.read;
        fprintf(out, "R%zu\t%s\t%u\t", i, read.name ? read.name : "*", seg.refStart + 1);
        const int32_t from = std::max(seg.readStart, 0), to = std::min(seg.readEnd, read.length);
        if (to > from) fwrite(read.getSeq() + from, 1, size_t(to - from), out);
        if (const uint8_t* quals = read.getQual(); quals && to > from) {
            fputc('\t', out);
            for (int32_t k = from; k < to; ++k) fputc(char(quals[k] + 33), out);
        }
        fputc('\n', out);
    }
}
