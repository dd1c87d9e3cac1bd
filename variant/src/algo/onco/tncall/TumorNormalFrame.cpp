/*
 * Carries one worker through its shards for a tumor-normal caller: begin sets the read range, the
 * known-site readers and the part files, exec steps the region machine window by window, and
 * result drains the machine before it closes the parts and hands over their names. In between,
 * regions get their reads and segments here and pass their trimmed haplotypes on to the likelihood
 * step. The engine's read start is shared state: begin sets it and exec holds it back for regions
 * that are still pending. Per-shard state is renewed in begin, so one frame serves shard after
 * shard.
 */
#include "algo/onco/tncall/TumorNormalFrame.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "algo/AlgoReadFilterChain.h"
#include "algo/TempFile.h"
#include "algo/assembler/haplotype/Haplotype.h"
#include "algo/vcall/annotator/ReadRules.h"
#include "algo/vcall/core/DebugOutput.h"
#include "algo/vcall/core/HapBamWriter.h"
#include "algo/vcall/haplo/AssemblyTask.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "readdata/read/Read.h"
#include "readdata/read/ReadCache.h"
#include "readdata/reference/GenomeRegion.h"

ReadRange tumorNormalReadRange(uint32_t shardStart, uint32_t shardEnd, int32_t profileMargin, uint32_t contigLength) {
    // The sums run in 64 bits, so a shard near the top of the 32-bit range cannot wrap before the
    // clamp. With a profile margin of 50 the margin becomes 100: on a long contig the shard [1000,
    // 2000) reads [900, 2700), and a shard starting at 80 reads from 0.
    const uint64_t m = uint64_t(std::max(TumorNormalFrame::MIN_READ_MARGIN, profileMargin));
    ReadRange range;
    range.start = shardStart > m ? uint32_t(shardStart - m) : 0;
    range.end = uint32_t(std::min<uint64_t>(contigLength, shardEnd + m + TumorNormalFrame::READ_RANGE_TAIL));
    return range;
}

namespace {

// The dbgloc traces of a region (its reads, the assembly, the likelihoods)
// come out in region order only when the engine's thread assembles.
HaplotypeRegionSettings withTraceAssembly(HaplotypeRegionSettings settings, const DebugRegions& debug) {
    if (debug.level != 0) settings.assembleQueueLength = 0;
    return settings;
}

}  // namespace

// algo must not be null, as its sample ids and debug regions are read while the members are
// initialized.
TumorNormalFrame::TumorNormalFrame(VariantCallAlgo::Engine& engine, RegionCaller& caller, TumorNormalSteps& steps,
                                     TumorNormalCaller* algo, const HaplotypeRegionSettings& settings,
                                     const TumorNormalLociSettings& loci, const TumorNormalRules& rules)
    : engine(engine),
      context(engine.context),
      steps(steps),
      tnAlgo(algo),
      loci(loci),
      rules(rules),
      tumorSampleId(algo->tumorSampleId),
      normalSampleId(algo->normalSampleId),
      bam_output(algo->bam_output),
      machine(engine, caller, withTraceAssembly(settings, algo->regionShared.debugRegions), algo->regionShared) {
    machine.ownership = PieceOwnership::ONCE_ACROSS_EDGES;
    // The lambda keeps this, so the frame must stay at its address; its copy operations are
    // deleted. It runs on the pool beside the engine's thread, hence prepareRegion is const.
    machine.afterAssembly = [this](AssemblyTask& task) { prepareRegion(task); };
    AssemblyTuning& assemblyTuning = machine.assemblyTuning;
    assemblyTuning.tumorNormal = true;
    assemblyTuning.indelPadding = TRIM_INDEL_PADDING;
    assemblyTuning.snpPadding = TRIM_SNP_PADDING;
    assemblyTuning.strPadding = TRIM_STR_PADDING;
    assemblyTuning.extension = assemblyTuning.givenExtension = TRIM_EXTENSION;
    assemblyTuning.minDanglingLength = 0;
    // Both conditions are needed: a nonzero prune factor turns adaptive pruning off even where the
    // rules allow it.
    assemblyTuning.adaptivePruning =
        rules.adaptivePruning == TumorNormalRules::AdaptivePruning::WHEN_PRUNE_FACTOR_ZERO &&
        settings.assembly.prune_factor == 0;
    if (algo->hapBamWriter) hapBamWorker = HapBamWriter::cloneForWorker(*algo->hapBamWriter);
    // The worker gets its own cache objects because begin sets a contig on them for each shard,
    // which workers on different contigs could not share.
    for (const auto& cache : algo->cosmicCaches) cosmicCaches.push_back(std::make_unique<VCFCache>(*cache));
    for (const auto& cache : algo->ponCaches) ponCaches.push_back(std::make_unique<VCFCache>(*cache));
}

// Defined here because the header only forward-declares some types held by unique_ptr, and
// deleting them needs the full type.
TumorNormalFrame::~TumorNormalFrame() = default;

void TumorNormalFrame::begin() {
    machine.begin();
    const Shard& shard = context->shard;
    const ReadRange range =
        tumorNormalReadRange(shard.start, shard.end, machine.profile.margin(), machine.contigLength());
    uint32_t& marginStart = machine.marginStart;
    // Comes after machine.begin, whose margin start may only be moved further left here. A shard
    // starting at 10000 gets at most 9400, and one starting at 600 or less gets 0. The profile and
    // the depth window are then reset to this same start.
    marginStart = std::min(marginStart, shard.start > LEAD_MARGIN ? shard.start - LEAD_MARGIN : 0);
    machine.profile.reset(int32_t(marginStart));
    // Reads must reach back to whichever comes first, the read margin or the analysed activity, or
    // the first profile positions would lack reads.
    engine.start = std::min(range.start, marginStart);
    engine.end = range.end;
    machine.depthWindow.reset(marginStart, machine.regionSettings.assembly.resample_read_len, true);
    for (auto& cache : cosmicCaches) cache->setContig(shard.contig);
    for (auto& cache : ponCaches) cache->setContig(shard.contig);
    // Cleared first, so that a shard without area info hands an empty path to the result instead
    // of the last shard's name.
    areaInfoPartPath.clear();
    if (!tnAlgo->area_info.empty()) {
        // An open that returns false and one that throws RuntimeError end in the same message;
        // other exceptions pass through.
        bool opened = false;
        try {
            opened = areaInfoPart_.open(tempfileForEngine(engine, tnAlgo->area_info, 0));
            areaInfoPartPath = areaInfoPart_.path();
        } catch (const RuntimeError&) {
            opened = false;
        }
        if (!opened) throw RuntimeError("Failed to open areainfo file");
    }
    if (hapBamWorker) hapBamParts.begin(engine, *hapBamWorker, bam_output);
}

void TumorNormalFrame::exec(uint32_t windowStart, uint32_t windowEnd) {
    uint32_t& start = engine.start;
    // Must come before the window step, which may fetch its reads from this chain.
    if (rules.advanceChainInExec && filterChain) filterChain->advance(start);
    const uint32_t shown = start;  // what the walker last read
    machine.exec(windowStart, windowEnd);
    // The pending region starts at or after the first unsettled position;
    // its widened reads begin 100 bases before it. Regions still assembling
    // on the pool keep their reads from their padded start on.
    const uint32_t x = uint32_t(machine.regionSettings.regionExtension), profileEnd = machine.profileEnd;
    // Example: start 5000, profileEnd 5300 and an extension of 100 give 5200; a front pending task
    // padded from 4900 lowers that to 4900. The final maximum with shown keeps the start from
    // falling below its value before the step. Looking at the front task alone counts on the queue
    // being in position order.
    uint32_t keep = std::max(start, profileEnd > x ? profileEnd - x : 0);
    if (!machine.pendingTasks.empty()) keep = std::min(keep, machine.pendingTasks.front()->paddedStart);
    start = std::max(shown, keep);
}

// The read filter mask applies on the cache path only. With neither source present, reads is left
// as it came.
void TumorNormalFrame::regionReads(uint32_t from, uint32_t to, std::vector<Read*>& reads) {
    if (rules.readsFromFilterChain && filterChain)
        filterChain->fetch(from, to, reads);
    else if (context->readCache)
        context->readCache->fetch(from, to, loci.read_filter_mask, reads);
}

void TumorNormalFrame::taskSegments(AssemblyTask& task) {
    buildReadSegments(task.paddedStart, task.paddedEnd, loci.min_base_qual, task.reads, task.segments,
                      loci.read_segment_flags);
    // Drops segments only: task.reads keeps the reads, so the "org reads" dump can list reads that
    // have no segment line.
    if (rules.dropsLowMapQualSegments)
        std::erase_if(task.segments, [&](const ReadSegment& seg) { return seg.read->mapq < loci.region_min_map_qual; });
    if (task.debug.level() < 1) return;
    // One group of dump lines under the lock; the assembly trace and the
    // "#" line are groups of their own.
    const std::unique_lock<std::mutex> lock = task.debug.hold();
    FILE* out = stderr;
    fprintf(out, "@%s:%u-%u %s:%u-%u\n", task.contig, task.start + 1, task.end, task.contig, task.paddedStart + 1,
            task.paddedEnd);
    if (!task.debug.has(DebugOutput::READS)) return;
    const auto mark = [&](const Read& read) { return readSample(read) == normalSampleId ? 'N' : 'T'; };
    fprintf(out, "org reads\n");
    for (size_t i = 0; i < task.reads.size(); ++i) {
        const Read& read = *task.reads[i];
        fprintf(out, "R%zu\t%c\t%s\t%u\t%d\t", i, mark(read), read.name ? read.name : "*", read.start + 1,
                int(read.mapq));
        fwrite(read.getSeq(), 1, size_t(read.length), out);
        fputc('\t', out);
        // Qualities are printed as characters offset by 33, as in SAM text; a read without
        // qualities leaves the column empty.
        if (const uint8_t* quals = read.getQual())
            for (int32_t k = 0; k < read.length; ++k) fputc(char(quals[k] + 33), out);
        fprintf(out, "\t%s\n", readCigarToString(read).c_str());
    }
    std::string lines;
    for (size_t i = 0; i < task.segments.size(); ++i) {
        const ReadSegment& seg = task.segments[i];
        dumpReadLine(lines, i, *seg.read, seg.refStart, seg.readStart, seg.readEnd, seg.read->getQual(),
                     normalSampleId);
    }
    fputs(lines.c_str(), out);
}

void TumorNormalFrame::calcRegion(AssemblyTask& task) {
    // Too few haplotypes end the region before the "#" line and the likelihoods.
    if (int32_t(task.haplotypes.size()) < rules.minHaplotypes) return;
    if (task.debug.level() >= 1) {
        const std::unique_lock<std::mutex> lock = task.debug.hold();
        fprintf(stderr, "#%s:%u-%u\n", task.contig, task.activeStart + 1, task.activeEnd);
    }
    if (regionLikelihoods) calcRegionLikelihoods(task);
    task.haplotypes.clear();
}

void TumorNormalFrame::writeAreaInfo(const std::string& line) {
    if (!areaInfoPart_.write(line))
        throw RuntimeError(errorMessage("%s: Failed to write to %s: %s\n", tnAlgo->name().c_str(),
                                        areaInfoPartPath.c_str(), strerror(errno)));
}

void TumorNormalFrame::closeAreaInfoPart() {
    // The lines still buffered go out first: a failure there is a write fault.
    if (!areaInfoPart_.flush()) {
        // Saved before the close, which may overwrite errno; the message must name the write
        // error.
        const int error = errno;
        (void)areaInfoPart_.close();
        throw RuntimeError(errorMessage("%s: Failed to write to %s: %s\n", tnAlgo->name().c_str(),
                                        areaInfoPartPath.c_str(), strerror(error)));
    }
    if (!areaInfoPart_.close())
        throw RuntimeError(errorMessage("%s: Failed to close file %s: %s\n", tnAlgo->name().c_str(),
                                        areaInfoPartPath.c_str(), strerror(errno)));
}

std::unique_ptr<Algo::Result> TumorNormalFrame::result() {
    // Comes first because finishing the pending regions can still add area-info lines and
    // haplotype BAM records, which need open parts.
    machine.finish();
    if (areaInfoPart_.isOpen()) closeAreaInfoPart();
    auto shardResult = std::make_unique<TumorNormalCaller::Result>();
    shardResult->areaInfoPart = areaInfoPartPath;
    // The qualified name bypasses virtual dispatch, so the base engine's result runs and not an
    // override in the caller's engine.
    shardResult->inner = engine.VariantCallAlgo::Engine::result();
    if (hapBamWorker) shardResult->hapBam = hapBamParts.end(*hapBamWorker);
    return shardResult;
}
