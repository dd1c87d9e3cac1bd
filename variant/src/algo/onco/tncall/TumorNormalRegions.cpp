#include "algo/onco/tncall/TumorNormalRegions.h"

#include <cstddef>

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
