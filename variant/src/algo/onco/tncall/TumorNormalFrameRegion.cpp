// The region-likelihood step of the tumor-normal engines: from a region's
// trimmed haplotypes to everything its site genotyping reads (the site map,
// segments, likelihoods, realigned reads, status words, area statistics),
// with the area-info line and the haplotype BAM records of the region.
#include "algo/onco/tncall/TumorNormalFrame.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "algo/assembler/haplotype/Haplotype.h"
#include "algo/onco/tnannot/SomaticSiteContext.h"
#include "algo/onco/tncall/TumorNormalFrame.h"
#include "algo/vcall/annotator/Phaser.h"
#include "algo/vcall/core/CallerSegments.h"
#include "algo/vcall/core/HapBamWriter.h"
#include "algo/vcall/core/HapReads.h"
#include "algo/vcall/core/RealignReads.h"
#include "algo/vcall/core/RegionChunks.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "base/Timer.h"
#include "readdata/read/Read.h"

namespace {

// The tumor-normal engines' realignment: ties within 1e-4 keep the lower
// haplotype, end insertions stay insertions, a leading deletion is dropped.
RealignOptions tumorNormalRealignOptions() {
    RealignOptions options;
    options.bestTolerance = 1e-4;
    options.softClipEndInsertions = false;
    options.dropLeadingDeletion = true;
    return options;
}

// The second caller's: its own scores, the simpler of two haplotypes within
// 0.2, left alignment (with the reference check) only of a single indel,
// hard clips for the bases outside the segment.
RealignOptions secondCallerRealignOptions() {
    RealignOptions options = tumorNormalRealignOptions();
    options.scores = SWParameters{10, -15, -30, -5};
    options.simplicityWindow = 0.2;
    options.leftAlignReferenceCheck = true;
    options.leftAlignSingleIndelOnly = true;
    options.hardClipOutside = true;
    return options;
}

// Quality caps of the second caller's mate overlaps.
constexpr uint8_t MATE_CAP_AGREE = 20, MATE_CAP_DISAGREE = 255, MATE_CAP_INDEL = 20;
// Its debug dump before the pair HMM lists segments of at least this length.
constexpr int32_t DUMP_MIN_LENGTH = 10;
// Segments per realignment task on the pool.
constexpr size_t REALIGN_CHUNK_ROWS = 200;

}  // namespace

void TumorNormalFrame::maskByMapQual(const std::vector<Allele>& haplotypeSeqs,
                                      const std::vector<ReadSegment>& segments, std::vector<uint32_t>& clipstatus,
                                      double* likelihoods) const {
    maskTumorNormalReads(segments, haplotypeSeqs.size(), normalSampleId, regionCalc.region_min_map_qual, clipstatus,
                         likelihoods);
}

std::unique_ptr<BuggyPhaser> TumorNormalFrame::regionPhaser(const TumorNormalRegion& region,
                                                             std::vector<VCFRecord>* records) {
    int32_t refHap = -1;
    for (size_t h = 0; h < region.haplotypeSeqs.size() && refHap < 0; ++h)
        if (region.haplotypeSeqs[h].tag) refHap = int32_t(h);
    return std::make_unique<BuggyPhaser>(int32_t(region.haplotypeSeqs.size()), refHap, records);
}

void TumorNormalFrame::phaseRegion(BuggyPhaser& phaser, TumorNormalRegion& region, const char* tumorName,
                                    const char* normalName) const {
    if (tumorSampleId != -1) phaser.phase(tumorName);
    if (normalSampleId != -1) phaser.phase(normalName);
    region.phaseSpan += phaser.phasedSpan;
}

SiteReads TumorNormalFrame::siteReadsOf(TumorNormalRegion& region) {
    SiteReads reads;
    reads.segments = &region.segments;
    reads.clipstatus = &region.clipstatus;
    reads.mates = &region.mates;
    reads.hapLikelihoods = region.likelihoods.data();
    reads.haplotypes = region.haplotypeSeqs.size();
    reads.tumorSampleId = tumorSampleId;
    reads.normalSampleId = normalSampleId;
    reads.reference = region.refHaplotype->bases;
    reads.referenceStart = uint32_t(region.refHaplotype->loc.start);
    reads.referenceLength = uint32_t(region.refHaplotype->len);
    reads.givenCache = engine.givenCache != nullptr;
    reads.debugOutput = region.debug;
    reads.tumorSampleName = tnAlgo->tumor_sample.c_str();
    reads.normalSampleName = tnAlgo->normal_sample.c_str();
    return reads;
}

KnownSiteReaders TumorNormalFrame::knownSiteReaders() {
    return KnownSiteReaders{engine.dbsnpCache.get(), &cosmicCaches, &engine.dbsnpEvents};
}

SiteAnnotationEngine TumorNormalFrame::siteAnnotationEngine() const {
    SiteAnnotationEngine annotation;
    annotation.annotators = engine.annotators;
    annotation.samples = engine.samples;
    annotation.sampleSource = engine.sampleSource;
    annotation.sampleColumn = engine.sampleColumn;
    annotation.refStart = engine.refStart;
    annotation.refEnd = engine.refEnd;
    annotation.refBases = engine.refBases.data();
    annotation.header = engine.header;
    annotation.driverContext = context;
    annotation.tumorSampleIndex = tumorSampleId;
    annotation.normalSampleIndex = normalSampleId;
    annotation.debug = siteAlleles.annotatorDebug;
    annotation.debugMutex = &machine.regionShared.debugMutex;
    return annotation;
}

namespace {

// Step 1: the known-site caches advanced over the padded region.
void advanceKnownSites(VCFCache* dbsnp, const std::vector<std::unique_ptr<VCFCache>>& cosmic,
                       const std::vector<std::unique_ptr<VCFCache>>& pon, uint32_t ps, uint32_t pe) {
    if (dbsnp) dbsnp->advance(ps, pe);
    for (auto& cache : cosmic) cache->advance(ps, pe);
    for (auto& cache : pon) cache->advance(ps, pe);
}

// The region's extent and reads from its task.
void startRegion(const AssemblyTask& task, TumorNormalRegion& region) {
    region.contig = task.contig;
    region.regionStart = task.start;
    region.regionEnd = task.end;
    region.callStart = task.activeStart;
    region.callEnd = task.activeEnd;
    region.paddedStart = task.extendedStart;
    region.paddedEnd = task.extendedEnd;
    region.reads = &task.reads;
}

// Step 2: the site map of the region and its haplotypes' alleles; with
// givenOnly the given alleles open the positions first.
void buildSiteMap(const AssemblyTask& task, const Haplotype& refHaplotype,
                  const std::vector<const Haplotype*>& haplotypes, const SiteMapOptions& options,
                  TumorNormalRegion& region) {
    if (options.givenOnly) {
        for (const auto& [pos, alleles] : task.candidates) {
            for (const CandidateAllele& c : alleles) {
                SiteEvent given;
                given.refLength = int32_t(c.ref.size());
                given.altBases = c.alt.data();
                given.altLength = int32_t(c.alt.size());
                given.flags = c.ref.size() != c.alt.size() ? SiteEvent::NOT_MISMATCH : 0;
                region.siteEvents[pos].push_back(given);
            }
        }
    }
    collectHaplotypeEvents(refHaplotype, haplotypes, region.siteEvents, region.haplotypeSeqs, options);
}

// Step 3: the segments over [ps, pe) and their mate links into
// region.mates (the second caller's overlap links' other ends go to
// `mateSegments`, its links stay unset).
void buildRegionSegments(const AssemblyTask& task, const TumorNormalRegionSettings& settings, bool second, uint32_t ps,
                         uint32_t pe, std::vector<ReadSegment>& segments, std::deque<ReadSegment>& mateSegments,
                         std::vector<int32_t>& mates) {
    if (second) {
        buildReadSegments(ps, pe, settings.min_base_qual, task.reads, segments, settings.segmentFlags);
        buildMateReadSegmentsTN2(segments, task.reads, mateSegments, MATE_CAP_AGREE, MATE_CAP_DISAGREE, MATE_CAP_INDEL);
        mates.assign(segments.size(), -1);
    } else if (settings.clip_by_minbq) {
        buildReadSegments(ps, pe, settings.min_base_qual, task.reads, segments, settings.segmentFlags);
        linkMatesByName(segments, mates);
    } else {
        buildMateReadSegmentsTN(ps, pe, task.reads, segments, mates);
    }
}

// Step 4's dump: the reads before the pair HMM (the second caller's with
// PAIR_HMM and the haplotypes, the first's with READ_LISTING).
void dumpReadsBeforePairHmm(const DebugOutput& debug, bool second, const std::vector<ReadSegment>& segments,
                            const std::vector<const Haplotype*>& haplotypes, int32_t normalSampleId) {
    if (second && debug.has(DebugOutput::PAIR_HMM)) {
        std::string lines = "c reads before phmm\n";
        size_t n = 0;
        for (const ReadSegment& seg : segments)
            if (seg.readEnd - seg.readStart >= DUMP_MIN_LENGTH) dumpSegmentLine(lines, n++, seg, normalSampleId);
        lines += haplotypeDumpLines(haplotypes);
        debug.write(lines);
    } else if (!second && debug.has(DebugOutput::READ_LISTING)) {
        std::string lines;
        for (size_t i = 0; i < segments.size(); ++i) {
            const ReadSegment& seg = segments[i];
            dumpReadLine(lines, i, *seg.read, seg.refStart, seg.readStart, seg.readEnd, seg.read->getQual(),
                         normalSampleId);
        }
        debug.write(lines);
    }
}

// Step 5 after the masking: the filtered-reads check (and its dump: the
// second caller's with PAIR_HMM, numbering the lines, the first's with
// LIKELIHOODS),
// then the pair HMM into region.likelihoods.
// RuntimeError led by `algoName` when there are haplotypes but no pair HMM.
void scoreRegionReads(const RegionLikelihoodRun& run, bool second, int32_t normalSampleId, const std::string& algoName,
                      const std::vector<ReadSegment>& segments, TumorNormalRegion& region) {
    const size_t H = region.haplotypeSeqs.size();
    FilteredReads filter;
    filter.secondCaller = second;
    filter.dump = run.debug.has(second ? DebugOutput::PAIR_HMM : DebugOutput::LIKELIHOODS);
    filter.check = !second || filter.dump;
    filter.contig = run.contig;
    filter.callStart = run.callStart;
    filter.callEnd = run.callEnd;
    filter.normalSampleId = normalSampleId;
    const std::string filtered = filteredReadsDump(filter, segments, region.clipstatus, region.likelihoods.data(), H);
    if (filter.dump) run.debug.write(filtered);
    if (H > 0 && !run.pairHmm) throw RuntimeError(algoName + ": no pair HMM for the region likelihoods");
    if (H > 0) computeRegionLikelihoods(run, segments, region.haplotypeSeqs, region.likelihoods.data());
}

// Steps 6-7: the realignment of region.segments (a copy of the input
// segments, whose alignments stay for the BAM), ranges of segments on the
// pool; the realigned reads are returned.
std::vector<std::unique_ptr<RealignedRead>> realignRegionReads(thread_coop* pool, bool second, const DebugOutput& debug,
                                                               const std::vector<const Haplotype*>& haplotypes,
                                                               const Haplotype& refHaplotype,
                                                               TumorNormalRegion& region) {
    for (ReadSegment& seg : region.segments) seg.mate = nullptr;
    std::vector<std::unique_ptr<RealignedRead>> realigned(region.segments.size());
    const RealignOptions realignOptions = second ? secondCallerRealignOptions() : tumorNormalRealignOptions();
    runChunks(pool, region.segments.size(), REALIGN_CHUNK_ROWS, [&](size_t first, size_t last) {
        ScopedTimer timer(REALIGN_TIMER);
        realignReadChunk(haplotypes, region.likelihoods.data(), refHaplotype, region.segments, first, last, debug,
                         realigned, realignOptions);
    });
    return realigned;
}

// Steps 9-10: the first caller's area statistics over the haplotype order:
// the area-info line's (when `areaInfoOpen`) and, with ann_entropy, the
// tumor's and normal's of the region.
AreaInfo regionAreaStatistics(const std::vector<const Haplotype*>& haplotypes, bool areaInfoOpen, bool entropy,
                              int32_t tumorSampleId, TumorNormalRegion& region) {
    const size_t H = region.haplotypeSeqs.size();
    const std::vector<int32_t> order = haplotypeOrder(haplotypes);
    AreaInfo areaInfo;
    if (areaInfoOpen)
        areaInfo.valid = calc_area_info(H, order, region.likelihoods.data(), region.segments, region.clipstatus,
                                        areaInfo, AreaReads{true, true, tumorSampleId}, false);
    if (entropy) {
        region.tumorInfo.valid = calc_area_info(H, order, region.likelihoods.data(), region.segments, region.clipstatus,
                                                region.tumorInfo, AreaReads{true, false, tumorSampleId}, false);
        region.normalInfo.valid =
            calc_area_info(H, order, region.likelihoods.data(), region.segments, region.clipstatus, region.normalInfo,
                           AreaReads{false, true, tumorSampleId}, false);
    }
    return areaInfo;
}

// Step 12: the likelihood dump with LIKELIHOODS (the second caller's
// without the haplotype lines its PAIR_HMM dump already gave, in natural
// logs).
void dumpRegionLikelihoods(bool second, const std::vector<const Haplotype*>& haplotypes,
                           const TumorNormalRegion& region, int32_t tumorSampleId, int32_t normalSampleId) {
    const DebugOutput& debug = region.debug;
    if (!debug.has(DebugOutput::LIKELIHOODS)) return;
    RegionDumpStyle style;
    style.haplotypeLines = !(second && debug.has(DebugOutput::PAIR_HMM));
    style.naturalLog = second;
    debug.write(regionLikelihoodDump(haplotypes, region.segments, region.clipstatus, region.likelihoods.data(),
                                     tumorSampleId, normalSampleId, style));
}

}  // namespace

// Steps 2-10 of a region: everything its genotyping reads that depends on
// the region alone, worked out on the pool right after the assembly or in
// order. The segments point at the realigned reads and go first.
struct TumorNormalRegionWork : AssemblyTask::CallerWork {
    ~TumorNormalRegionWork() override { region.segments.clear(); }

    std::unique_ptr<Haplotype> refHaplotype;
    std::vector<const Haplotype*> haplotypeList;
    TumorNormalRegion region;
    std::vector<ReadSegment> inputSegments;
    std::deque<ReadSegment> mateSegments;  // the overlap links' other ends
    std::vector<std::unique_ptr<RealignedRead>> realigned;
    AreaInfo areaInfo;
};

void TumorNormalFrame::prepareRegion(AssemblyTask& task) const {
    if (!regionLikelihoods || int32_t(task.haplotypes.size()) < rules.minHaplotypes) return;
    // A region with dbgloc output works in order, so its dumps keep their place.
    if (task.debug.level() != 0 || callRegionDebug(task).level() != 0) return;
    task.callerWork = regionSteps(task, task.reference, task.paddedStart);
}

DebugOutput TumorNormalFrame::callRegionDebug(const AssemblyTask& task) const {
    return machine.regionShared.debugRegions.output(&machine.regionShared.debugMutex, task.contig, task.activeStart,
                                                    task.activeEnd);
}

std::unique_ptr<TumorNormalRegionWork> TumorNormalFrame::regionSteps(const AssemblyTask& task,
                                                                     const std::vector<char>& reference,
                                                                     uint32_t refStart) const {
    const TumorNormalRegionSettings& settings = regionCalc;
    const bool second = rules.likelihoodStep == TumorNormalRules::LikelihoodStep::SECOND_CALLER;
    const uint32_t ps = task.extendedStart, pe = task.extendedEnd;
    auto work = std::make_unique<TumorNormalRegionWork>();
    TumorNormalRegion& region = work->region;
    startRegion(task, region);
    // The padded window's bases (the task's, or the engine's window once the
    // machine has moved them there: the same buffer).
    const uint32_t windowLength = uint32_t(reference.size());
    work->refHaplotype = std::make_unique<Haplotype>(
        reference.data(), windowLength, GenomeLoc{int32_t(refStart), int32_t(refStart + windowLength), task.contig},
        true, 0, std::vector<CigarOp>{makeCigarOp(windowLength, CIGAR_MATCH)});
    const Haplotype& refHaplotype = *work->refHaplotype;
    region.refHaplotype = &refHaplotype;
    std::vector<const Haplotype*>& haplotypeList = work->haplotypeList;
    for (const auto& h : task.haplotypes) haplotypeList.push_back(h.get());

    // 2. The site map.
    SiteMapOptions siteMap;
    siteMap.givenOnly = engine.givenCache != nullptr && !second;
    siteMap.maxMnpDistance = second ? settings.max_mnp_distance : 0;
    siteMap.spanMarkers = second;
    buildSiteMap(task, refHaplotype, haplotypeList, siteMap, region);

    // 3. Segments over the padded region and their mate links.
    std::vector<ReadSegment>& inputSegments = work->inputSegments;
    buildRegionSegments(task, settings, second, ps, pe, inputSegments, work->mateSegments, region.mates);

    // 4. The debug output of the call region.
    const DebugOutput& debug = region.debug = callRegionDebug(task);
    dumpReadsBeforePairHmm(debug, second, inputSegments, haplotypeList, normalSampleId);

    // 5. The pair HMM after the masking.
    const size_t R = inputSegments.size(), H = region.haplotypeSeqs.size();
    region.clipstatus.assign(R, 0);
    region.likelihoods.assign(R * H, 0.0);
    if (H > 0) steps.maskReads(region.haplotypeSeqs, inputSegments, region.clipstatus, region.likelihoods.data());
    RegionLikelihoodRun run;
    run.pairHmm = regionPairHmm;
    run.pool = context->pool;
    run.chunkSize = settings.phmm_chunk_size;
    run.debug = debug;
    run.contig = task.contig;
    run.callStart = task.activeStart;
    run.callEnd = task.activeEnd;
    run.summaryLine = !second;
    scoreRegionReads(run, second, normalSampleId, tnAlgo->name(), inputSegments, region);

    // 6-7. Realignment of a copy; the input alignments stay for the BAM.
    region.segments = inputSegments;
    work->realigned = realignRegionReads(context->pool, second, debug, haplotypeList, refHaplotype, region);

    // 8-10. Fit marks, the haplotype order, the area statistics.
    markFittingReads(region.segments, H, region.likelihoods.data(), settings.max_error_per_read, region.clipstatus);
    if (!second)
        work->areaInfo = regionAreaStatistics(haplotypeList, areaInfoOpen(), settings.ann_entropy, tumorSampleId, region);
    return work;
}

void TumorNormalFrame::calcRegionLikelihoods(AssemblyTask& task) {
    const TumorNormalRegionSettings& settings = regionCalc;
    const bool second = rules.likelihoodStep == TumorNormalRules::LikelihoodStep::SECOND_CALLER;
    // 1. Known sites over the padded region.
    if (!second) advanceKnownSites(engine.dbsnpCache.get(), cosmicCaches, ponCaches, task.extendedStart, task.extendedEnd);

    // 2-10, unless the pool did them after the assembly. The machinery has
    // moved the padded window's bases to refBases.
    std::unique_ptr<TumorNormalRegionWork> owned;
    auto* work = dynamic_cast<TumorNormalRegionWork*>(task.callerWork.get());
    if (!work) {
        owned = regionSteps(task, engine.refBases, engine.refStart);
        work = owned.get();
    }
    TumorNormalRegion& region = work->region;
    const std::vector<const Haplotype*>& haplotypeList = work->haplotypeList;
    const size_t R = work->inputSegments.size();

    // 11. The haplotype BAM records.
    if (hapBamWorker && R > 0) {
        writeRegionHapBam(*hapBamWorker, {.regionStart = task.start,
                                          .refHaplotype = work->refHaplotype.get(),
                                          .haplotypes = &haplotypeList,
                                          .inputSegments = &work->inputSegments,
                                          .realignedSegments = &region.segments,
                                          .realigned = &work->realigned,
                                          .clipstatus = &region.clipstatus,
                                          .likelihoods = region.likelihoods.data(),
                                          .mapqOnlyRealignedFitting = settings.mapqOnlyRealignedFitting});
    }
    // 12. The likelihood dump.
    dumpRegionLikelihoods(second, haplotypeList, region, tumorSampleId, normalSampleId);

    // 13-14. The site genotyping, then the region's area-info line.
    steps.genotypeSite(region);
    AreaInfo& areaInfo = work->areaInfo;
    if (areaInfoOpen() && areaInfo.valid) {
        areaInfo.phase_span = region.phaseSpan;
        writeAreaInfo(areaInfoLine(task.contig, task.activeStart, task.activeEnd, areaInfo));
    }
    // 15. The realigned reads and the segments that point at them go with
    // the work.
    task.callerWork.reset();
}
