#include "algo/onco/tncall/TumorNormalRegions.h"

#include <cstddef>

#include "algo/vcall/haplo/HaplotypeRegionSettings.h"

namespace {

using Pruning = TumorNormalRules::AdaptivePruning;
using Trim = TumorNormalRules::TrimCall;

const TumorNormalRules RULES[] = {
    {"DEzarizuzazo", false, false, false, Pruning::NEVER, true, true, true, true, true, Trim::TRIM_HAPLOTYPES, 1, 2},
    {"VIrivudavivaRovuBase", true, true, true, Pruning::WHEN_PRUNE_FACTOR_ZERO, false, true, false, true, true,
     Trim::TRIM_HAPLOTYPES, 1, -1, true},
    {"RAvozazoziri2", true, true, false, Pruning::FROM_OPTIONS, false, false, false, false, false,
     Trim::TRIM_WITH_PADDING, 2, -1, false, TumorNormalRules::LikelihoodStep::SECOND_CALLER},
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
