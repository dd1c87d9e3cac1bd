/*
 * Holds the per-engine differences as one constant table, looked up by engine kind, and readies
 * the per-locus tables for a new stretch. The lookup hands out a reference into the table, so
 * callers share one immutable row that lives as long as the program.
 */
#include "algo/onco/tncall/TumorNormalRegions.h"

#include <cstddef>

namespace {

using Pruning = TumorNormalRules::AdaptivePruning;
using Trim = TumorNormalRules::TrimCall;

// Rows stand in the order of the TumorNormalKind enumerators, because the lookup uses the enum
// value as the index: SECOND_CALLER is 2 and gets the third row. Reordering either side alone
// would silently give an engine another's rules.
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

const TumorNormalRules& tumorNormalRules(TumorNormalKind kind) {
    return RULES[static_cast<int>(kind)];
}

// Works for any n, including 0; assign overwrites old values and reuses capacity when n fits. The
// reference bases and the pileup window are left as they were.
void LocusScratch::reset(uint32_t n) {
    evidence.assign(n, LocusEvidence{});
    // Zero means candidate, so every locus starts as one until a test sets a bit.
    status.assign(n, 0);
    // Emptied, not sized to n, as their length depends on how many loci pass.
    firstCandidates.clear();
    secondCandidates.clear();
    activity.assign(n, 0.0);
    extent.assign(n, 0);
    depth.assign(n, 0);
    inside.assign(n, 0);
}
