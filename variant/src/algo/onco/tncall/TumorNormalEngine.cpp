/*
 * Builds, opens and closes the per-shard state that tumor-normal engines share. Construction
 * copies the algo's known-site caches and clones its haplotype BAM writer, so moving them to a
 * contig touches this engine's own copies. begin runs the base's begin, then derives the read
 * range from the profile's margin and opens the part files. result cuts the profile, lets
 * flushRegions finish while the area-info descriptor is still open, and only then closes the parts
 * and fills the Result.
 */
#include "algo/onco/tncall/TumorNormalEngine.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "algo/TempFile.h"
#include "algo/vcall/core/HapBamWriter.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"
#include "readdata/reference/GenomeRegion.h"

ReadRange tumorNormalReadRange(uint32_t shardStart, uint32_t shardEnd, int32_t profileMargin, uint32_t contigLength) {
    // The sum is done in 64 bits so that an end near the top of the 32-bit range cannot wrap
    // before the clamp. With margin 100, shard [50, 1000) on a contig of 1200 gives start 0 and
    // end min(1200, 1700) = 1200.
    const uint64_t m = uint64_t(std::max(TumorNormalEngine::MIN_READ_MARGIN, profileMargin));
    ReadRange range;
    range.start = shardStart > m ? uint32_t(shardStart - m) : 0;
    range.end = uint32_t(std::min<uint64_t>(contigLength, shardEnd + m + TumorNormalEngine::READ_RANGE_TAIL));
    return range;
}

TumorNormalEngine::TumorNormalEngine(const DriverContext* context, TumorNormalCaller* algo, int32_t resampleReadLen)
    : VariantCallAlgo::Engine(context, algo),
      tnAlgo(algo),
      resampleReadLen(resampleReadLen),
      tumorSampleId(algo->tumorSampleId),
      normalSampleId(algo->normalSampleId),
      bam_output(algo->bam_output) {
    if (algo->hapBamWriter) hapBamWorker = HapBamWriter::cloneForWorker(*algo->hapBamWriter);
    for (const auto& cache : algo->cosmicCaches) cosmicCaches.push_back(std::make_unique<VCFCache>(*cache));
    for (const auto& cache : algo->ponCaches) ponCaches.push_back(std::make_unique<VCFCache>(*cache));
}

TumorNormalEngine::~TumorNormalEngine() {
    if (areaInfoFd_ >= 0) close(areaInfoFd_);
}

void TumorNormalEngine::begin() {
    VariantCallAlgo::Engine::begin();
    const Shard& shard = context->shard;
    activityProfile.reset(int32_t(shard.start));
    const uint32_t contigLength = context->contig ? context->contig->end : shard.end;
    const ReadRange range = tumorNormalReadRange(shard.start, shard.end, activityProfile.margin(), contigLength);
    start = range.start;
    end = range.end;
    lastRegionStart = lastRegionEnd = shard.start;
    depthTrack.reset(shard.start, resampleReadLen);
    for (auto& cache : cosmicCaches) cache->setContig(shard.contig);
    for (auto& cache : ponCaches) cache->setContig(shard.contig);
    areaInfoPartPath.clear();
    if (!tnAlgo->area_info.empty()) {
        try {
            TempFile part = tempfileForEngine(*this, tnAlgo->area_info, 0);
            areaInfoPartPath = part.path();
            areaInfoFd_ = part.release();
        } catch (const RuntimeError&) {
            areaInfoFd_ = -1;
        }
        // A RuntimeError from the creation and a negative descriptor both end in this one message.
        if (areaInfoFd_ < 0) throw RuntimeError("Failed to open areainfo file");
    }
    if (hapBamWorker) hapBamParts.begin(*this, *hapBamWorker, bam_output);
}

void TumorNormalEngine::closeAreaInfoPart() {
    const int fd = areaInfoFd_;
    // The member is reset before the close, so when the throw below unwinds, the destructor does
    // not close the same descriptor again.
    areaInfoFd_ = -1;
    if (close(fd) != 0)
        throw RuntimeError(errorMessage("%s: Failed to close file %s: %s\n", algo->name().c_str(),
                                        areaInfoPartPath.c_str(), strerror(errno)));
}

std::unique_ptr<Algo::Result> TumorNormalEngine::result() {
    const GenomeRegion* interval = context->shard.source;
    // The cut must precede flushRegions, which works on what the profile still holds; without a
    // source interval the shard's end is the limit.
    activityProfile.truncate(interval ? interval->end : context->shard.end);
    flushRegions();
    if (areaInfoFd_ >= 0) closeAreaInfoPart();
    auto shardResult = std::make_unique<TumorNormalCaller::Result>();
    shardResult->areaInfoPart = areaInfoPartPath;
    shardResult->inner = VariantCallAlgo::Engine::result();
    if (hapBamWorker) shardResult->hapBam = hapBamParts.end(*hapBamWorker);
    return shardResult;
}
