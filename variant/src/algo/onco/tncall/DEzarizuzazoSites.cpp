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
    const SiteReads reads = siteReadsOf(region);

    siteAlleles.startRegion(paddedAlleleBufferSize(region.callStart, region.callEnd, region.siteEvents));
    for (auto it = region.siteEvents.lower_bound(region.callStart);
         it != region.siteEvents.end() && it->first < region.callEnd; ++it) {
        (void)buildSiteAlleles(it->first, it->second, reads, siteAlleles);
        downsampleSiteReads(reads, siteAlleles, regionCalc.downsample);
        call_region_removeOverlap(it->first, reads, siteAlleles);
    }
}
