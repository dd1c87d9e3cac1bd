// DEzarizuzazo's site genotyping: per site of the call region the read
// preparation steps in their order. The decision and the records come with
// the site calls.
#include "algo/assembler/haplotype/Haplotype.h"
#include "algo/onco/tncall/DEzarizuzazo.h"

AnnotatorDebugSwitches& dezarizuzazoAnnotatorDebug() {
    static AnnotatorDebugSwitches switches;
    return switches;
}

void DEzarizuzazo::Engine::genotypeSite(TumorNormalRegion& region) {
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
    reads.givenCache = givenCache != nullptr;
    reads.debugLevel = region.debugLevel;
    reads.debugMutex = &regionShared.debugMutex;
    reads.tumorSampleName = dez->tumor_sample.c_str();
    reads.normalSampleName = dez->normal_sample.c_str();

    siteAlleles.startRegion(paddedAlleleBufferSize(region.callStart, region.callEnd, region.siteEvents));
    for (auto it = region.siteEvents.lower_bound(region.callStart);
         it != region.siteEvents.end() && it->first < region.callEnd; ++it) {
        (void)buildSiteAlleles(it->first, it->second, reads, siteAlleles);
        downsampleSiteReads(reads, siteAlleles, regionCalc.downsample);
        call_region_removeOverlap(it->first, reads, siteAlleles);
    }
}
