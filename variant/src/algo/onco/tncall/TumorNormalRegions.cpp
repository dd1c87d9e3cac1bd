#include "algo/onco/tncall/TumorNormalRegions.h"

#include <cstddef>

#include "algo/vcall/haplo/HaplotypeRegionSettings.h"

namespace {

using Pruning = TumorNormalRules::AdaptivePruning;
using Trim = TumorNormalRules::TrimCall;

const TumorNormalRules RULES[] = {
    {.engine = "DEzarizuzazo",
     .readsFromFilterChain = false,
     .advanceChainInExec = false,
     .fisherTest = false,
     .adaptivePruning = Pruning::NEVER,
     .asmBaseQualIsMinBaseQual = true,
     .dropsLowMapQualSegments = true,
     .regionMapQualIsMinMapQual = true,
     .maskWalksEarlierIntervals = true,
     .givenAllelesForceReadThreading = true,
     .trim = Trim::TRIM_HAPLOTYPES,
     .minHaplotypes = 1,
     .likelihoodSegmentFlags = 2,
     .hapBamMapqOnlyFitting = false,
     .likelihoodStep = TumorNormalRules::LikelihoodStep::TUMOR_NORMAL},
    {.engine = "VIrivudavivaRovuBase",
     .readsFromFilterChain = true,
     .advanceChainInExec = true,
     .fisherTest = true,
     .adaptivePruning = Pruning::WHEN_PRUNE_FACTOR_ZERO,
     .asmBaseQualIsMinBaseQual = false,
     .dropsLowMapQualSegments = true,
     .regionMapQualIsMinMapQual = false,
     .maskWalksEarlierIntervals = true,
     .givenAllelesForceReadThreading = true,
     .trim = Trim::TRIM_HAPLOTYPES,
     .minHaplotypes = 1,
     .likelihoodSegmentFlags = -1,
     .hapBamMapqOnlyFitting = true,
     .likelihoodStep = TumorNormalRules::LikelihoodStep::TUMOR_NORMAL},
    {.engine = "RAvozazoziri2",
     .readsFromFilterChain = true,
     .advanceChainInExec = true,
     .fisherTest = false,
     .adaptivePruning = Pruning::FROM_OPTIONS,
     .asmBaseQualIsMinBaseQual = false,
     .dropsLowMapQualSegments = false,
     .regionMapQualIsMinMapQual = false,
     .maskWalksEarlierIntervals = false,
     .givenAllelesForceReadThreading = false,
     .trim = Trim::TRIM_WITH_PADDING,
     .minHaplotypes = 2,
     .likelihoodSegmentFlags = -1,
     .hapBamMapqOnlyFitting = false,
     .likelihoodStep = TumorNormalRules::LikelihoodStep::SECOND_CALLER},
};

}  // namespace

void setFeatureGraphSettings(const FeatureGraphOptions& fg, HaplotypeRegionSettings& s) {
    s.fgMinMapQual = fg.fg_min_map_qual;
    s.fgMinReadLen = fg.fg_min_read_len;
    s.fgAlignHaplotype = fg.fg_align_haplotype;
    s.fgMinBaseQual = fg.fg_min_base_qual;
    s.fgMinDepth = fg.fg_min_depth;
    s.fgMinIndelSupport = fg.fg_min_indel_support;
    s.fgMinIndelRatio = fg.fg_min_indel_ratio;
    s.fgMinSnpSupport = fg.fg_min_snp_support;
    s.fgMinSnpRatio = fg.fg_min_snp_ratio;
    s.fgMinScaffoldSupport = fg.fg_min_scaffold_support;
    s.fgMaxHaplotype = fg.fg_max_haplotype;
    s.fgExtendSoftclip = fg.fg_extend_softclip;
    s.fgExtendSoftclipThresh = fg.fg_extend_softclip_thresh;
}

const TumorNormalRules& tumorNormalRules(TumorNormalKind kind) {
    return RULES[static_cast<int>(kind)];
}

void LocusScratch::reset(uint32_t n) {
    evidence.assign(n, LocusEvidence{});
    status.assign(n, 0);
    firstCandidates.clear();
    secondCandidates.clear();
    firstPrefix.assign(size_t(n) + 1, 0);
    secondPrefix.assign(size_t(n) + 1, 0);
    activity.assign(n, 0.0);
    extent.assign(n, 0);
    depth.assign(n, 0);
    inside.assign(n, 0);
}
