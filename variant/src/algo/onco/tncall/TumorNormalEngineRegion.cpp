// The region-likelihood step of the tumor-normal engines: from a region's
// trimmed haplotypes to everything its site genotyping reads (the site map,
// segments, likelihoods, realigned reads, status words, area statistics),
// with the area-info line and the haplotype BAM records of the region.
#include "algo/onco/tncall/TumorNormalEngine.h"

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
#include "algo/onco/tncall/TumorNormalEngine.h"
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
    // Starts from the options above, so the 1e-4 tolerance, the kept end insertions and the
    // dropped leading deletion hold here too unless a line below changes them.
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

// Takes the same arguments that calcRegionLikelihoods gives steps.maskReads. The haplotype count
// goes along because the likelihoods are a bare array that does not carry its own dimensions.
void TumorNormalEngine::maskByMapQual(const std::vector<Allele>& haplotypeSeqs,
                                      const std::vector<ReadSegment>& segments, std::vector<uint32_t>& clipstatus,
                                      double* likelihoods) const {
    maskTumorNormalReads(segments, haplotypeSeqs.size(), normalSampleId, regionCalc.region_min_map_qual, clipstatus,
                         likelihoods);
}

std::unique_ptr<BuggyPhaser> TumorNormalEngine::regionPhaser(const TumorNormalRegion& region,
                                                             std::vector<VCFRecord>* records) {
    int32_t refHap = -1;
    // The first sequence with a tag is taken as the reference haplotype; the index stays -1 when
    // none has one.
    for (size_t h = 0; h < region.haplotypeSeqs.size() && refHap < 0; ++h)
        if (region.haplotypeSeqs[h].tag) refHap = int32_t(h);
    return std::make_unique<BuggyPhaser>(int32_t(region.haplotypeSeqs.size()), refHap, records);
}

void TumorNormalEngine::phaseRegion(BuggyPhaser& phaser, TumorNormalRegion& region, const char* tumorName,
                                    const char* normalName) const {
    // The tumor is phased before the normal, and a sample with id -1 is left out. The phaser's
    // span is added to the region's, so several phasers run on one region sum up there for the
    // area-info line.
    if (tumorSampleId != -1) phaser.phase(tumorName);
    if (normalSampleId != -1) phaser.phase(normalName);
    region.phaseSpan += phaser.phasedSpan;
}

// The result borrows the region's vectors, likelihood array and reference haplotype, so it must
// not outlive the region, and those containers must not be resized while it is in use.
SiteReads TumorNormalEngine::siteReadsOf(TumorNormalRegion& region) {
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
    reads.debugLevel = region.debugLevel;
    reads.debugMutex = &machine.regionShared.debugMutex;
    reads.tumorSampleName = tnAlgo->tumor_sample.c_str();
    reads.normalSampleName = tnAlgo->normal_sample.c_str();
    return reads;
}

KnownSiteReaders TumorNormalEngine::knownSiteReaders() {
    return KnownSiteReaders{engine.dbsnpCache.get(), &cosmicCaches, &engine.dbsnpEvents,
                            &machine.regionShared.debugMutex};
}

// Captures the machinery's current reference window, including a bare pointer to its bases. Build
// a new one for each region, since a kept one does not follow when the window moves.
SiteAnnotationEngine TumorNormalEngine::siteAnnotationEngine() const {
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

// Runs one assembled region from its haplotypes to the site genotyping. The numbered steps depend
// on their order: masking comes before the pair HMM, the HMM before the realignment, the fit marks
// before the statistics and the BAM, and genotyping before the area-info line. Nearly everything
// is held in locals that later steps point into, so nothing borrowed from the region may be kept
// after the return.
void TumorNormalEngine::calcRegionLikelihoods(AssemblyTask& task) {
    const TumorNormalRegionSettings& settings = regionCalc;
    const bool second = rules.likelihoodStep == TumorNormalRules::LikelihoodStep::SECOND_CALLER;
    // Reads, segments and known sites use this padded range, while the debug output and the
    // area-info line use the narrower active range of the task.
    const uint32_t ps = task.extendedStart, pe = task.extendedEnd;
    // 1. Known sites over the padded region.
    if (!second) {
        if (engine.dbsnpCache) engine.dbsnpCache->advance(ps, pe);
        for (auto& cache : cosmicCaches) cache->advance(ps, pe);
        for (auto& cache : ponCaches) cache->advance(ps, pe);
    }

    TumorNormalRegion region;
    region.contig = task.contig;
    region.regionStart = task.start;
    region.regionEnd = task.end;
    region.callStart = task.activeStart;
    region.callEnd = task.activeEnd;
    region.paddedStart = ps;
    region.paddedEnd = pe;
    region.reads = &task.reads;
    // The machinery has moved the padded window's bases to refBases.
    const uint32_t windowLength = uint32_t(engine.refBases.size()), refStart = engine.refStart;
    // The reference becomes a haplotype over the whole window with a single match operation: 500
    // bases from 1000 give the location 1000 to 1500 and the CIGAR 500M. The region and the
    // realignment refer to this local object, so it has to stay alive until the function ends.
    const Haplotype refHaplotype(engine.refBases.data(), windowLength,
                                 GenomeLoc{int32_t(refStart), int32_t(refStart + windowLength), task.contig}, true, 0,
                                 {makeCigarOp(windowLength, CIGAR_MATCH)});
    region.refHaplotype = &refHaplotype;
    std::vector<const Haplotype*> haplotypeList;
    for (const auto& h : task.haplotypes) haplotypeList.push_back(h.get());

    // 2. The site map; given alleles open the positions first.
    SiteMapOptions siteMap;
    // Given alleles seed the map only for the first kind of caller; the second ignores the given
    // cache at this point.
    siteMap.givenOnly = engine.givenCache != nullptr && !second;
    siteMap.maxMnpDistance = second ? settings.max_mnp_distance : 0;
    siteMap.spanMarkers = second;
    if (siteMap.givenOnly) {
        for (const auto& [pos, alleles] : task.candidates) {
            for (const CandidateAllele& c : alleles) {
                SiteEvent given;
                given.refLength = int32_t(c.ref.size());
                // The event points at the candidate's string without copying it, so
                // task.candidates must stay unchanged for as long as the site map is used.
                given.altBases = c.alt.data();
                given.altLength = int32_t(c.alt.size());
                // Any length difference sets the flag: AC to A is marked, while A to G and AC to
                // GT are not.
                given.flags = c.ref.size() != c.alt.size() ? SiteEvent::NOT_MISMATCH : 0;
                region.siteEvents[pos].push_back(given);
            }
        }
    }
    // Also fills region.haplotypeSeqs, whose size is the haplotype count for masking, the HMM and
    // the statistics, so nothing that needs this count can run earlier.
    collectHaplotypeEvents(refHaplotype, haplotypeList, region.siteEvents, region.haplotypeSeqs, siteMap);

    // 3. Segments over the padded region and their mate links.
    std::vector<ReadSegment> inputSegments;
    // A deque, because appending to one leaves the addresses of its elements valid, and the
    // segments' mate pointers must survive while further ones are added.
    std::deque<ReadSegment> mateSegments;  // the overlap links' other ends
    if (second) {
        buildReadSegments(ps, pe, settings.min_base_qual, task.reads, inputSegments, settings.segmentFlags);
        buildMateReadSegmentsTN2(inputSegments, task.reads, mateSegments, MATE_CAP_AGREE, MATE_CAP_DISAGREE,
                                 MATE_CAP_INDEL);
        // The overlaps are carried by the mate pointers in this mode. The index list is still
        // filled, with -1 for no partner, so that siteReadsOf can hand out one entry per segment
        // in either mode.
        region.mates.assign(inputSegments.size(), -1);
    } else if (settings.clip_by_minbq) {
        buildReadSegments(ps, pe, settings.min_base_qual, task.reads, inputSegments, settings.segmentFlags);
        linkMatesByName(inputSegments, region.mates);
    } else {
        buildMateReadSegmentsTN(ps, pe, task.reads, inputSegments, region.mates);
    }

    // 4. The debug level of the call region.
    const int32_t debug = dbglocLevel(machine.regionShared.debugRegions, task.contig, task.activeStart, task.activeEnd);
    region.debugLevel = debug;
    if (second && (debug & 0x8)) {
        std::string lines = "c reads before phmm\n";
        size_t n = 0;
        // The counter moves only for listed segments, so a printed number is a line number and not
        // an index into inputSegments. The other dump below prints the index itself.
        for (const ReadSegment& seg : inputSegments)
            if (seg.readEnd - seg.readStart >= DUMP_MIN_LENGTH) dumpSegmentLine(lines, n++, seg, normalSampleId);
        lines += haplotypeDumpLines(haplotypeList);
        writeDebugLines(&machine.regionShared.debugMutex, lines);
    } else if (!second && (debug & 0x20)) {
        std::string lines;
        for (size_t i = 0; i < inputSegments.size(); ++i) {
            const ReadSegment& seg = inputSegments[i];
            dumpReadLine(lines, i, *seg.read, seg.refStart, seg.readStart, seg.readEnd, seg.read->getQual(),
                         normalSampleId);
        }
        writeDebugLines(&machine.regionShared.debugMutex, lines);
    }

    // 5. The pair HMM after the masking.
    const size_t R = inputSegments.size(), H = region.haplotypeSeqs.size();
    // Both arrays are sized and zeroed first because masking writes into them through plain
    // references and a bare pointer: one status word per segment, and one likelihood for each pair
    // of segment and haplotype.
    region.clipstatus.assign(R, 0);
    region.likelihoods.assign(R * H, 0.0);
    // Masking has to precede the HMM, which receives the same likelihood array. Without haplotypes
    // that array is empty, so both steps are skipped.
    if (H > 0) steps.maskReads(region.haplotypeSeqs, inputSegments, region.clipstatus, region.likelihoods.data());
    // The second caller dumps (and checks) at bit 0x8, numbering the lines.
    FilteredReads filter;
    filter.secondCaller = second;
    filter.dump = second ? (debug & 0x8) != 0 : (debug & 0x10) != 0;
    // The first kind of caller checks in every region, the second only when it also dumps.
    filter.check = !second || filter.dump;
    filter.contig = task.contig;
    filter.callStart = task.activeStart;
    filter.callEnd = task.activeEnd;
    filter.normalSampleId = normalSampleId;
    // The call is made whether or not a dump is wanted, since the check is part of it; only the
    // writing depends on the debug level.
    const std::string filtered =
        filteredReadsDump(filter, inputSegments, region.clipstatus, region.likelihoods.data(), H);
    if (filter.dump) writeDebugLines(&machine.regionShared.debugMutex, filtered);
    RegionLikelihoodRun run;
    run.pairHmm = regionPairHmm;
    run.pool = context->pool;
    run.chunkSize = settings.phmm_chunk_size;
    run.debugLevel = debug;
    run.debugMutex = &machine.regionShared.debugMutex;
    run.contig = task.contig;
    run.callStart = task.activeStart;
    run.callEnd = task.activeEnd;
    run.summaryLine = !second;
    // The missing HMM is an error only when there is something to compute; a region without
    // haplotypes goes on with an empty likelihood array.
    if (H > 0 && !regionPairHmm) throw RuntimeError(tnAlgo->name() + ": no pair HMM for the region likelihoods");
    if (H > 0) computeRegionLikelihoods(run, inputSegments, region.haplotypeSeqs, region.likelihoods.data());

    // 6-7. Realignment of a copy; the input alignments stay for the BAM.
    region.segments = inputSegments;
    // The links of the input lead to segments with the original alignments, so the copies that are
    // about to be realigned must not keep them. inputSegments still has them, and the HMM has
    // already run with them.
    for (ReadSegment& seg : region.segments) seg.mate = nullptr;
    // Owns the realigned reads, one slot per segment, empty where no new read was made. Segments
    // may point into these objects, so this vector has to outlive their last use.
    std::vector<std::unique_ptr<RealignedRead>> realigned(R);
    const RealignOptions realignOptions = second ? secondCallerRealignOptions() : tumorNormalRealignOptions();
    // Each segment is realigned on its own: ranges of them run on the pool.
    runChunks(context->pool, R, REALIGN_CHUNK_ROWS, [&](size_t first, size_t last) {
        ScopedTimer timer(REALIGN_TIMER);
        realignReadChunk(haplotypeList, region.likelihoods.data(), refHaplotype, region.segments, first, last, debug,
                         realigned, realignOptions);
    });

    // 8-10. Fit marks, the haplotype order, the area statistics.
    markFittingReads(region.segments, H, region.likelihoods.data(), settings.max_error_per_read, region.clipstatus);
    // Only the area statistics use the order, and the second caller computes none, so its list
    // stays empty.
    const std::vector<int32_t> order = second ? std::vector<int32_t>() : haplotypeOrder(haplotypeList);
    AreaInfo areaInfo;
    // The statistics are taken now but the line is written after genotyping, when the phase span
    // is known. This call covers tumor and normal reads together.
    if (!second && areaInfoOpen())
        areaInfo.valid = calc_area_info(H, order, region.likelihoods.data(), region.segments, region.clipstatus,
                                        areaInfo, AreaReads{true, true, tumorSampleId}, false);
    // Here the same figures are computed for each sample separately, tumor reads first and then
    // normal ones. This depends on the entropy setting alone and happens without an open area-info
    // part as well.
    if (!second && settings.ann_entropy) {
        region.tumorInfo.valid = calc_area_info(H, order, region.likelihoods.data(), region.segments, region.clipstatus,
                                                region.tumorInfo, AreaReads{true, false, tumorSampleId}, false);
        region.normalInfo.valid =
            calc_area_info(H, order, region.likelihoods.data(), region.segments, region.clipstatus, region.normalInfo,
                           AreaReads{false, true, tumorSampleId}, false);
    }

    // 11. The haplotype BAM records.
    if (hapBamWorker && R > 0) {
        RegionHapBam bam;
        bam.regionStart = task.start;
        bam.refHaplotype = &refHaplotype;
        bam.haplotypes = &haplotypeList;
        bam.inputSegments = &inputSegments;
        bam.realignedSegments = &region.segments;
        bam.realigned = &realigned;
        bam.clipstatus = &region.clipstatus;
        bam.likelihoods = region.likelihoods.data();
        bam.mapqOnlyRealignedFitting = settings.mapqOnlyRealignedFitting;
        writeRegionHapBam(*hapBamWorker, bam);
    }
    // 12. The likelihood dump.
    if (debug & 0x10) {
        RegionDumpStyle style;
        // The second caller has already listed the haplotypes when bit 0x8 is set. Level 0x18
        // therefore leaves them out here, while 0x10 alone prints them.
        style.haplotypeLines = !(second && (debug & 0x8));
        style.naturalLog = second;
        writeDebugLines(&machine.regionShared.debugMutex,
                        regionLikelihoodDump(haplotypeList, region.segments, region.clipstatus,
                                             region.likelihoods.data(), tumorSampleId, normalSampleId, style));
    }

    // 13-14. The site genotyping, then the region's area-info line.
    steps.genotypeSite(region);
    if (areaInfoOpen() && areaInfo.valid) {
        // Read only after genotypeSite, because phaseRegion adds to the span during that step;
        // copied earlier, it would miss that phasing.
        areaInfo.phase_span = region.phaseSpan;
        writeAreaInfo(areaInfoLine(task.contig, task.activeStart, task.activeEnd, areaInfo));
    }
    // 15. The realigned reads go with `realigned`; the segments that point
    // at them go first.
    region.segments.clear();
}
