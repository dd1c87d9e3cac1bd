/*
 * Runs the caller on one shard, from reads to annotated records. The constructor copies the
 * parameters and passes the engine itself to `frame`, to which exec(), result() and genotype()
 * hand the main work. activity() scores a stretch of reference and feeds the profile and depth
 * window in frame.machine; givenAlleles() and taskSegments() then prepare candidates and read
 * segments for a region, and annotateSomaticSite() completes a record. begin() must come before a
 * shard's windows, since it sets the germline contig and clears the callable count. The loci,
 * activity and depth buffers are members reused from one stretch to the next.
 */
#include "algo/onco/ravozazoziri2/RAvozazoziri2Engine.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "algo/AlgoReadFilterChain.h"
#include "algo/assembler/haplotype/Haplotype.h"
#include "algo/onco/ravozazoziri2/RAvozazoziri2Given.h"
#include "algo/vcall/annotator/Annotator.h"
#include "algo/vcall/annotator/ReadRules.h"
#include "algo/vcall/core/DebugOutput.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadSegment.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/reference/GenomeRegion.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFRecord.h"

namespace {

// The regions' largest size, their extension and the multi-k assembler's prune
// factor for a prune_factor of 0.
constexpr int32_t MAX_REGION_SIZE = 300;
constexpr int32_t REGION_EXTENSION = 100;
constexpr int32_t MULTI_KMER_ZERO_PRUNE = 2;
constexpr int32_t MIN_DANGLING_LENGTH = 4;
// Added to read_segment_flags for the region's segments.
constexpr uint32_t REGION_SEGMENT_FLAG = 4;
// The downsampling's allele call: a column wins by more than this.
constexpr double SOMATIC_CALL_TOLERANCE = 1e-4;

// Accepts a record without a filter verdict (".") as well as PASS. The text is compared whole, so
// a list of filters fails unless includeAll is set.
bool passes(const char* filter, bool includeAll) {
    return includeAll || strcmp(filter, ".") == 0 || strcmp(filter, "PASS") == 0;
}

}  // namespace

HaplotypeRegionSettings RAvozazoziri2::Engine::regionSettingsOf(const Param& p) {
    HaplotypeRegionSettings s;
    s.maxRegionSize = MAX_REGION_SIZE;
    s.regionExtension = REGION_EXTENSION;
    s.assembleQueueLength = 0;  // assembly on the engine's thread
    s.readFlagMask = p.read_filter_mask;
    s.minMapQual = 0;  // the chain has taken the mapping quality already
    s.minBaseQual = p.min_base_qual;
    // The same flag is added in lociSettingsOf, regionCalcOf and taskSegments. Changing it in one
    // place alone would make the stages cut reads into segments by different flags.
    s.trimFlags = p.read_segment_flags | REGION_SEGMENT_FLAG;
    s.assembly = p;
    s.minBaseQualAsm = p.min_base_qual_asm;
    s.ploidy = 2;
    s.fgMinMapQual = p.fg_min_map_qual;
    return s;
}

TumorNormalLociSettings RAvozazoziri2::Engine::lociSettingsOf(const Param& p) {
    TumorNormalLociSettings s;
    s.min_map_qual = p.min_map_qual;
    s.min_base_qual = p.min_base_qual;
    s.min_init_tumor_lod = double(p.min_init_tumor_lod);
    s.read_filter_mask = p.read_filter_mask;
    s.read_segment_flags = int32_t(p.read_segment_flags | REGION_SEGMENT_FLAG);
    s.region_min_map_qual = 0;
    return s;
}

TumorNormalRegionSettings RAvozazoziri2::Engine::regionCalcOf(const Param& p) {
    TumorNormalRegionSettings s;
    s.min_base_qual = p.min_base_qual;
    s.segmentFlags = int32_t(p.read_segment_flags | REGION_SEGMENT_FLAG);
    s.phmm_chunk_size = p.phmm_chunk_size;
    s.max_error_per_read = p.max_error_per_read;
    s.region_min_map_qual = 0;
    s.max_mnp_distance = p.max_mnp_distance;
    s.downsample.tumor_contamination_frac = p.tumor_contamination_frac;
    s.downsample.normal_contamination_frac = p.normal_contamination_frac;
    s.downsample.contamination_downsample_mode = p.contamination_downsample_mode;
    s.downsample.callTolerance = SOMATIC_CALL_TOLERANCE;
    s.mapqOnlyRealignedFitting = false;
    return s;
}

RAvozazoziri2::Engine::Engine(const DriverContext* context, RAvozazoziri2* algo)
    : VariantCallAlgo::Engine(context, algo),
      Param(algo->param),
      ravo(algo),
      frame(*this, *this, *this, algo, regionSettingsOf(algo->param), lociSettingsOf(algo->param),
            tumorNormalRules(TumorNormalKind::SECOND_CALLER)) {
    frame.regionCalc = regionCalcOf(algo->param);
    // A borrowed pointer: the pair HMM stays owned by the algorithm object, which must outlive its
    // engines.
    frame.regionPairHmm = algo->pairHMM.get();
    // The filter chain and the germline cache move forward with the shard's positions, so this
    // engine takes its own copy of each instead of sharing the algorithm's.
    if (algo->filterChain) frame.filterChain = algo->filterChain->clone(context);
    if (algo->germlineCache) germlineCache = std::make_unique<VCFCache>(*algo->germlineCache);
    frame.machine.givenAllelesRequired = false;
    const TrimmerParam& trim = algo->trimSettings;
    AssemblyTuning& assemblyTuning = frame.machine.assemblyTuning;
    assemblyTuning.indelPadding = trim.indelPadding;
    assemblyTuning.snpPadding = trim.snpPadding;
    assemblyTuning.strPadding = trim.strPadding;
    assemblyTuning.extension = assemblyTuning.givenExtension = trim.extension;
    assemblyTuning.trimWithPadding = true;
    assemblyTuning.minDanglingLength = MIN_DANGLING_LENGTH;
    assemblyTuning.adaptivePruning = adaptive_prune;
    assemblyTuning.pruneInitErr = prune_init_err;
    assemblyTuning.pruneMinLod = prune_min_lod;
    assemblyTuning.pruneMinSeedLod = prune_min_seed_lod;
    assemblyTuning.pruneMaxVariants = prune_max_variants;
    assemblyTuning.multiKmerZeroPrune = MULTI_KMER_ZERO_PRUNE;
    assemblyTuning.spliceGiven = spliceGivenAlleles;
    assemblyTuning.maxMnpDistance = max_mnp_distance;
    assemblyTuning.traceLog = &ravoLogger();
}

RAvozazoziri2::Engine::~Engine() = default;

void RAvozazoziri2::Engine::begin() {
    VariantCallAlgo::Engine::begin();
    frame.begin();
    // The cache was copied without regard to a shard, so it has to be pointed at this shard's
    // contig before activity() advances it.
    if (germlineCache) germlineCache->setContig(context->shard.contig);
    callableCount = 0;
}

void RAvozazoziri2::Engine::exec(uint32_t windowStart, uint32_t windowEnd) {
    frame.exec(windowStart, windowEnd);
}

std::unique_ptr<Algo::Result> RAvozazoziri2::Engine::result() {
    auto shardResult = std::make_unique<RAvozazoziri2::Result>();
    shardResult->parts = frame.result();
    // The chain is moved to the end only after frame.result() has returned. The callable count is
    // read last, so whatever activity() might still add during that call is included.
    if (frame.filterChain) frame.filterChain->advance(UINT32_MAX);
    shardResult->callable = callableCount;
    return shardResult;
}

// Scores the positions of [from, to) as 1 (active) or 0. The buffers filled here are indexed by
// position minus `from`. Without a reference or with an empty range nothing is added to the
// profile.
void RAvozazoziri2::Engine::activity(uint32_t from, uint32_t to) {
    if (to <= from || !context->reference) return;
    const char* contig = context->shard.contig;
    stretch_.resize(to - from);
    const int64_t got = context->reference->fetch(contig, from, to, stretch_.data());
    if (got <= 0) return;
    // The fetch may return less than was asked for, as at a contig's end. For 1000 to 1300 with
    // 250 bases returned, `to` becomes 1250, and the reads, caches and buffers below all use the
    // shortened range.
    to = from + uint32_t(std::min<int64_t>(got, to - from));
    const uint32_t n = to - from;
    // References often carry soft-masked bases in lower case; folding them lets later code compare
    // letters directly.
    for (uint32_t i = 0; i < n; ++i) stretch_[i] = char(toupper(static_cast<unsigned char>(stretch_[i])));
    const char* ref = stretch_.data();
    std::vector<Read*> reads;
    regionReads(from, to, reads);
    const uint32_t readStart = std::min(start, from);
    for (auto& pon : frame.ponCaches) pon->advance(readStart, to);
    if (germlineCache) germlineCache->advance(readStart, to);
    loci_.reset(from, n);
    activity_.assign(n, 0.0);
    extent_.assign(n, 0);
    depth_.assign(n, 0);

    const DebugRegions& debug = frame.machine.regionShared.debugRegions;
    int64_t debugLocus = -1;
    // Marks the debug positions in the status and remembers the first one; debugLocus stays -1
    // when none matches, which turns the pileup dump off.
    if (debug.level & DebugOutput::LOCUS_MARKS) {
        for (uint32_t i = 0; i < n; ++i) {
            if (!debug.matches(contig, from + i, from + i + 1)) continue;
            loci_.status[i] |= RAVO_DEBUG_MARK;
            if (debugLocus < 0) debugLocus = from + i;
        }
    }
    if (!reads.empty()) {
        if (debugLocus >= 0) {
            // Held over both passes so that a tumor and normal dump stays in one piece when
            // several engines print. A read that is not from the tumor sample is listed as normal.
            std::lock_guard<std::mutex> lock(frame.machine.regionShared.debugMutex);
            for (const bool tumorPass : {true, false}) {
                fprintf(stderr, tumorPass ? "S Tumor pileup :\n" : "S Normal pileup :\n");
                for (const Read* read : reads)
                    if ((readSample(*read) == frame.tumorSampleId) == tumorPass)
                        dumpPileupForRead(stderr, ref, from, to, *read, uint32_t(debugLocus));
            }
        }
        // The three steps build on each other through loci_: the observations of all reads first,
        // then the summary per position, then the checks that settle the status. The status is
        // therefore not read before checkActiveLoci has returned.
        for (const Read* read : reads)
            collectReadObservations(*read, readSample(*read) == frame.tumorSampleId, ref, loci_);
        summarizeLoci(loci_, tablePsi);
        ActiveLociSettings settings;
        settings.minInitTumorLod = double(min_init_tumor_lod);
        settings.maxGermlineAf = max_germline_af;
        settings.callPonSites = call_pon_sites;
        // A negative normal sample id means that there is no normal.
        settings.tumorNormal = frame.normalSampleId >= 0;
        settings.report = (debug.level & DebugOutput::REGION) != 0;
        settings.contig = contig;
        checkActiveLoci(loci_, settings, germlineCache.get(), frame.ponCaches);
        // The interval mask: the shard's own interval only.
        uint32_t a = from, b = to;
        if (const GenomeRegion* interval = frame.machine.traversalInterval()) {
            // The second clamp starts at `a`, so an interval outside the stretch gives an empty
            // range instead of a reversed one. For a stretch 1000 to 1200, an interval 1100 to
            // 1150 leaves 1100 to 1149 open, and one that starts at 1500 gives a = b = 1200.
            a = std::clamp(interval->start, from, to);
            b = std::clamp(interval->end, a, to);
        }
        for (uint32_t i = 0; i < n; ++i) {
            // Only the low eight status bits can keep a position inactive. Outside the interval
            // the activity stays 0, but the depth is still recorded.
            if (from + i >= a && from + i < b) activity_[i] = (loci_.status[i] & 0xFF) == 0 ? 1.0 : 0.0;
            depth_[i] = loci_.tumor[i].depth + loci_.normal[i].depth;
        }
    }
    if (givenCache) {
        givenCache->advance(readStart, to);
        std::vector<VCFCache::Event*> events;
        givenCache->query(from, to, events);
        for (const VCFCache::Event* event : events) {
            if (event->pos < 0 || !passes(event->column(VcfEvent::FILTER), given_include_all)) continue;
            const char* refText = event->column(VcfEvent::REF);
            // A symbolic or empty REF counts as one base. A record at 998 with a REF of four bases
            // covers 998 to 1001, so in a stretch from 1000 it marks 1000 and 1001. One that ends
            // before the stretch gets e <= s and marks nothing.
            const uint32_t length = refText[0] == '<' ? 1 : std::max<uint32_t>(event->columnLength(VcfEvent::REF), 1);
            const uint32_t s = std::max(uint32_t(event->pos), from), e = std::min(uint32_t(event->pos) + length, to);
            for (uint32_t p = s; p < e; ++p) {
                // Set after the interval mask and regardless of reads, so a given allele makes its
                // positions active even where the mask or a lack of reads left 0.
                activity_[p - from] = 1.0;
                extent_[p - from] = 0;
            }
        }
    }
    // Done before the return for an empty read list, so the profile also receives stretches
    // without reads, including the positions that given alleles switched on.
    frame.machine.profile.add(from, to, activity_.data(), extent_.data());
    frame.machine.depthWindow.set(from, to, depth_.data());
    if (reads.empty()) return;
    // Cut to the shard so that positions in its padding are not counted. With a callable_depth of
    // 10, a position of depth 4 still counts if it is active; a stretch without reads adds
    // nothing, even with given alleles.
    const uint32_t a = std::max(from, context->shard.start), b = std::min(to, context->shard.end);
    for (uint32_t p = a; p < b; ++p)
        if (activity_[p - from] != 0 || depth_[p - from] >= callable_depth) ++callableCount;
}

void RAvozazoziri2::Engine::regionReads(uint32_t from, uint32_t to, std::vector<Read*>& reads) {
    frame.regionReads(from, to, reads);
}

void RAvozazoziri2::Engine::givenAlleles(VCFCache& given, uint32_t s, uint32_t e, uint32_t paddedEnd,
                                         CandidateMap& candidates) {
    std::vector<VCFCache::Event*> events;
    given.query(s, e, events);
    for (const VCFCache::Event* event : events) {
        // The query can return records that merely reach into the window. Only those starting in
        // [s, e) are taken, so two adjoining windows do not both add the same record.
        if (event->pos < 0 || uint32_t(event->pos) < s || uint32_t(event->pos) >= e) continue;
        (void)addGivenAlleles(uint32_t(event->pos), event->column(VcfEvent::FILTER), event->column(VcfEvent::REF),
                              int32_t(event->columnLength(VcfEvent::REF)), event->column(VcfEvent::ALT),
                              int32_t(event->columnLength(VcfEvent::ALT)), paddedEnd, given_include_all, candidates);
    }
}

void RAvozazoziri2::Engine::taskSegments(AssemblyTask& task) {
    if (frame.machine.regionShared.debugRegions.level & DebugOutput::REGION) {
        std::lock_guard<std::mutex> lock(frame.machine.regionShared.debugMutex);
        fprintf(stderr, "%s\t%d\t%d\tsize=%d\t1.00000\n", task.contig, int(task.start), int(task.end),
                int(task.end - task.start));
    }
    // Must run before the segments are built, because they are made from the reads that remain in
    // task.reads.
    filterDistantMates(task.reads, readSample);
    buildReadSegments(task.paddedStart, task.paddedEnd, min_base_qual, task.reads, task.segments,
                      int(read_segment_flags | REGION_SEGMENT_FLAG));
    if (task.debug.level() < 1) return;
    const std::unique_lock<std::mutex> lock = task.debug.hold();
    // Prints 1-based inclusive ranges from half-open ones: a region [99, 200) shows as 100-200,
    // which is why only the starts get + 1.
    fprintf(stderr, "@%s:%u-%u %s:%u-%u\n", task.contig, task.start + 1, task.end, task.contig, task.paddedStart + 1,
            task.paddedEnd);
    if (task.debug.has(DebugOutput::READS)) {
        fprintf(stderr, "c org reads for active region\n");
        dumpReadList(stderr, task.reads);
    }
    if (task.debug.has(DebugOutput::READ_LISTING)) {
        fprintf(stderr, "c reads before trim\n");
        dumpReadList(stderr, task.reads);
    }
}

void RAvozazoziri2::Engine::dumpReadList(FILE* out, const std::vector<Read*>& reads) const {
    for (size_t i = 0; i < reads.size(); ++i) {
        const Read& read = *reads[i];
        // Reads not from the normal sample are shown as T, so a run without a normal lists T
        // throughout.
        fprintf(out, "R%zu\t%c\t%s\t%u\t%d\t", i, readSample(read) == frame.normalSampleId ? 'N' : 'T',
                read.name ? read.name : "*", read.start + 1, int(read.mapq));
        // Written by length, so the sequence needs no terminator. Qualities follow as Phred+33
        // characters, and their column stays empty when the read has none.
        fwrite(read.getSeq(), 1, size_t(read.length), out);
        fputc('\t', out);
        if (const uint8_t* quals = read.getQual())
            for (int32_t k = 0; k < read.length; ++k) fputc(char(quals[k] + 33), out);
        fprintf(out, "\t%s\n", readCigarToString(read).c_str());
    }
}

void RAvozazoziri2::Engine::genotype(AssemblyTask& task) {
    // regionGiven_ borrows the task's candidates just for the duration of calcRegion. It is
    // cleared on the normal path and on an exception, which is passed on, so it cannot point into
    // a task that is already gone.
    regionGiven_ = &task.candidates;
    try {
        frame.calcRegion(task);
    } catch (...) {
        regionGiven_ = nullptr;
        throw;
    }
    regionGiven_ = nullptr;
}

void RAvozazoziri2::Engine::maskReads(const std::vector<Allele>& haplotypeSeqs,
                                      const std::vector<ReadSegment>& segments, std::vector<uint32_t>& clipstatus,
                                      double* likelihoods) {
    // Of the haplotypes only their number is passed on, not their bases. The clip status and the
    // likelihoods are the caller's own buffers, changed in place.
    maskSomaticReads(segments, haplotypeSeqs.size(), clipstatus, likelihoods);
}

void RAvozazoziri2::Engine::annotateSomaticSite(uint32_t site, const Allele& recordRef, const std::vector<Read*>& reads,
                                                const std::vector<ReadSegment>& segments,
                                                const std::vector<Allele>& siteAlts, VCFRecord& record) {
    // Read from the frame's shared site buffer, so it must already hold the values for this site
    // and its segments, and must not be refilled until the annotators are done.
    const double* likelihoods = frame.siteAlleles.readLikelihoods.data();
    const SomaticReadEvidence evidence = somaticReadEvidence(site, segments, siteAlts, likelihoods);
    // Two default entries that are not filled here; the per-read evidence reaches the annotators
    // through the likelihoods and the read fields below.
    std::vector<SampleLikelihoods> genotypes(2);
    // The context mostly holds addresses, some of them of locals such as `evidence` and
    // `genotypes`. It is valid only during this call, so an annotator must not keep it or its
    // pointers.
    SomaticAnnotationContext context;
    context.pos = int32_t(site);
    context.ref = &recordRef;
    context.alleles = &siteAlts;
    context.qual = 0;
    context.sampleLikelihoods = &genotypes;
    context.pileup = &reads;
    context.reads = &segments;
    context.likelihoods = likelihoods;
    context.refStart = refStart;
    context.refEnd = refEnd;
    context.refBases = refBases.data();
    context.samples = samples;
    context.sampleSource = sampleSource;
    context.sampleColumn = sampleColumn;
    context.header = header;
    context.driverContext = this->context;
    context.variantBits = AnnotationContext::variantBitsOf(recordRef, siteAlts);
    context.normalSampleIndex = frame.normalSampleId;
    context.tumorSampleIndex = frame.tumorSampleId;
    context.readAlleles = &evidence.readAlleles;
    context.alleleCounts = &evidence.alleleCounts;
    context.readOffsets = &evidence.readOffsets;
    // The annotators write to the same record one after the other in list order, so where two set
    // the same key the order of the list matters. An exception from one ends the loop and leaves
    // the record partly annotated.
    for (const auto& annotator : *annotators) annotator->annotate(record, context);
}
