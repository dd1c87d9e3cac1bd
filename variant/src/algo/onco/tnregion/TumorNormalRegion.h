// What the region-likelihood step of a tumor-normal engine hands to the
// engine's site genotyping (genotypeSite): the region's bounds and
// reference haplotype, its realigned segments with their status words,
// mate indexes and likelihoods, the haplotype sequences and area
// statistics, the site map; and the settings the step reads, named by the
// options that set them. Lives for one region on the engine's thread.
#pragma once

#include <cstdint>
#include <vector>

#include "algo/onco/tnregion/TumorNormalLikelihoods.h"
#include "algo/onco/tnregion/TumorNormalReadPrep.h"
#include "algo/onco/tnregion/TumorNormalSites.h"
#include "algo/vcall/core/Allele.h"
#include "readdata/read/ReadSegment.h"

class Haplotype;
class Read;

struct TumorNormalRegionSettings {
    bool clip_by_minbq = false;
    int32_t min_base_qual = 10;
    int32_t segmentFlags = 2;  // of the region's segments
    int32_t phmm_chunk_size = 1000;
    double max_error_per_read = 2.0;
    bool ann_entropy = false;
    int32_t region_min_map_qual = 20;
    DownsampleSettings downsample;
    bool mapqOnlyRealignedFitting = false;
    int32_t max_mnp_distance = 0;  // the second caller's site map
};

struct TumorNormalRegion {
    const char* contig = "";
    uint32_t regionStart = 0, regionEnd = 0;  // the region
    uint32_t callStart = 0, callEnd = 0;      // the trimmed region whose sites are called
    uint32_t paddedStart = 0, paddedEnd = 0;  // the segments' window
    const Haplotype* refHaplotype = nullptr;
    const std::vector<Read*>* reads = nullptr;
    std::vector<ReadSegment> segments;  // realigned
    std::vector<Allele> haplotypeSeqs;
    AreaInfo tumorInfo, normalInfo;
    DebugOutput debug;  // of the call region
    std::vector<int32_t> mates;
    std::vector<double> likelihoods;  // segments x haplotypes
    SiteEventMap siteEvents;
    std::vector<uint32_t> clipstatus;
    int32_t phaseSpan = 0;  // set by the site genotyping
};
