// TumorNormalEngine: the life cycle every tumor-normal caller's engine
// shares. It owns the worker's copies of the known-site readers and of the
// haplotype BAM writer, the activity profile and the depth track of the
// shard, and per shard the part files: the part VCF (base), the area-info
// part and the haplotype-BAM part. A caller's engine derives from it (with
// its algo's parameter block as a second base), fills exec and, for its
// region step, flushRegions. One worker thread.
//
//   constructed -> (begin -> exec* -> result)* -> destroyed
//
// result closes every part and hands their names to the algo's merge; the
// next shard gets new part names.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/onco/tncall/TumorNormalCaller.h"
#include "algo/vcall/caller/ActivityProfile.h"
#include "algo/vcall/caller/ActivityTracks.h"

class HapBamWriter;

// The needed read range of a shard [shardStart, shardEnd): `margin` (the
// larger of 100 and the profile's margin) before it and margin + 600 after
// it, clamped to [0, contigLength).
struct ReadRange {
    uint32_t start = 0;
    uint32_t end = 0;
};
ReadRange tumorNormalReadRange(uint32_t shardStart, uint32_t shardEnd, int32_t profileMargin, uint32_t contigLength);

class TumorNormalEngine : public VariantCallAlgo::Engine {
public:
    // Reads after the shard's end beyond the margin.
    static constexpr uint32_t READ_RANGE_TAIL = 600;
    static constexpr int32_t MIN_READ_MARGIN = 100;

    // `resampleReadLen` is the depth track's width.
    TumorNormalEngine(const DriverContext* context, TumorNormalCaller* algo, int32_t resampleReadLen);
    ~TumorNormalEngine() override;

    // The base's begin (part VCF), the profile and depth track reset, the
    // read range, the readers on the shard's contig, the area-info part
    // ("Failed to open areainfo file" when it cannot be made) and the
    // haplotype-BAM part.
    void begin() override;
    // The profile cut at the traversal interval's end, flushRegions, the
    // parts closed ("<name>: Failed to close file <part>: <error>" for the
    // area-info part) and handed over in a TumorNormalCaller::Result.
    std::unique_ptr<Algo::Result> result() override;
    // The regions still pending at the end of the shard; nothing here.
    virtual void flushRegions() {}

    // The shard's area-info part: open descriptor (-1 when none) and name.
    int areaInfoFd() const { return areaInfoFd_; }

    TumorNormalCaller* const tnAlgo;
    ActivityProfile activityProfile{50, 17.0, 0.00001};
    DepthWindow depthTrack;
    int32_t resampleReadLen;
    uint32_t lastRegionStart = 0;
    uint32_t lastRegionEnd = 0;
    std::vector<std::unique_ptr<VCFCache>> cosmicCaches;
    std::vector<std::unique_ptr<VCFCache>> ponCaches;
    int32_t tumorSampleId;
    int32_t normalSampleId;
    std::string areaInfoPartPath;
    std::string bam_output;
    HapBamParts hapBamParts;
    std::unique_ptr<HapBamWriter> hapBamWorker;

private:
    // Closes the area-info part; RuntimeError when the close fails.
    void closeAreaInfoPart();
    int areaInfoFd_ = -1;
};
