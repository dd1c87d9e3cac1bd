// The window pass of the Redividuza engine: pileup genotype likelihoods of
// every position, turned into an activity probability per position.
#include "algo/vcall/redividuza/RedividuzaEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "readdata/read/Read.h"
#include "readdata/read/ReadCache.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFCache.h"

void Redividuza::Engine::activity(uint32_t from, uint32_t to) {
    if (from >= to) return;
    const size_t G = size_t(table->activityLength());
    evidence.prepare(to - from, samples->size(), G);
    refBases.resize(to - from);
    const int64_t n = context->reference->fetch(context->shard.contig, from, to, refBases.data());
    if (n <= 0) return;
    to = from + uint32_t(n);
    refBases.resize(size_t(n));
    refStart = from;
    refEnd = to;

    std::vector<Read*> reads;
    if (context->readCache) context->readCache->fetch(from, to, param.readFlagMask, reads);
    // evidenceSettings must be called after the fetch and resize, as it captures the address of
    // refBases and refStart.
    if (!reads.empty()) accumulatePileupLikelihoods(evidenceSettings(), from, to, reads, evidence);

    // No activity outside the traversal intervals.
    std::vector<char> inside(to - from, 0);
    const GenomeRegion* own = machine.traversalInterval();
    if (!own) std::fill(inside.begin(), inside.end(), 1);
    for (const GenomeRegion* interval : machine.intervalsAfter(from))
        for (uint32_t p = std::max(from, interval->start); p < std::min(to, interval->end); ++p) inside[p - from] = 1;
    // A cleared depth has no NON_REF_EVIDENCE bit either, which makes computeActivity skip the
    // position.
    for (uint32_t k = 0; k < to - from; ++k)
        if (!inside[k]) evidence.depth[k] = 0;

    if (!reads.empty()) computeActivity(from, to);

    if (givenCache) {
        givenCache->advance(start, to);
        std::vector<VCFCache::Event*> events;
        givenCache->query(from, to, events);
        for (const VCFCache::Event* event : events) {
            if (event->pos < 0 || uint32_t(event->pos) < from || uint32_t(event->pos) >= to) continue;
            const char* filter = event->column(VcfEvent::FILTER);
            // Only unfiltered or passing events count; one with another FILTER text leaves the
            // computed activity as it is.
            if (strcmp(filter, ".") == 0 || strcmp(filter, "PASS") == 0) evidence.values[uint32_t(event->pos) - from] = 1.0;
        }
    }
    machine.profile.add(from, to, evidence.values.data(), evidence.counts.data());
    // The evidence bit must be gone by now, or the track would receive it as part of the depth.
    machine.depthWindow.set(from, to, evidence.depth.data());
    machine.activityWindow.set(from, to, evidence.values.data());
}

void Redividuza::Engine::computeActivity(uint32_t from, uint32_t to) {
    const int32_t G = table->activityLength();
    const int32_t ploidy = G - 1;
    std::vector<SampleLikelihoods> genotypes(samples->size());
    for (SampleLikelihoods& sample : genotypes) sample.ploidy = ploidy;
    std::vector<Allele> alts;
    for (uint32_t k = 0; k < to - from; ++k) {
        // On entry this slot holds the mean clipped-base count, read here before the activity
        // takes its place.
        const double clipMean = evidence.values[k];
        evidence.values[k] = 0.0;
        evidence.counts[k] = 0;
        if (!(evidence.depth[k] & NON_REF_EVIDENCE)) continue;
        evidence.depth[k] &= ~NON_REF_EVIDENCE;
        bool any = false;
        for (size_t s = 0; s < genotypes.size(); ++s) {
            const double* g = evidence.row(s, k);
            std::vector<double>& gl = genotypes[s].gl;
            gl.clear();
            if (g[0] == 0.0) continue;
            const double best = *std::max_element(g, g + G);
            for (int32_t m = 0; m < G; ++m) gl.push_back(std::round((g[m] - best) * -10.0) * -0.1);
            any = true;
        }
        // With no sample holding evidence there is nothing to call, and the position keeps 0.0.
        if (!any) continue;
        alts.assign(1, Allele{"", 0, 0});
        const Allele ref{refBases.data() + k, 1, 0};
        double qual = 0;
        // Both thresholds are capped at 4.0, so a stricter calling setting does not hide weak
        // activity at this stage: 30 becomes 4, while 2 stays 2.
        const int32_t called = calcVariantQual(ref, alts, genotypes, qual, EMIT_VARIANT, std::min(call_conf, 4.0),
                                               std::min(emit_conf, 4.0), GENOTYPE_COALESCENT, true);
        if (called > 0) {
            // A qual of 10 gives 0.9 and one of 20 gives 0.99.
            evidence.values[k] = 1.0 - std::pow(10.0, -qual / 10.0);
            evidence.counts[k] = clipMean > 6.0 ? int32_t(clipMean) : 0;
        } else {
            evidence.values[k] = -qual;
        }
    }
}
