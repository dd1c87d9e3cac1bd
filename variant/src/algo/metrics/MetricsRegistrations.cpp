// The read-metrics algos.
#include "algo/AlgoRegistry.h"
#include "algo/metrics/reads/AlignmentStat.h"
#include "algo/metrics/reads/BaseDistributionByCycle.h"
#include "algo/metrics/coverage/CoverageMetrics.h"
#include "algo/metrics/reads/GCBias.h"
#include "algo/metrics/coverage/HsMetricAlgo.h"
#include "algo/metrics/reads/InsertSizeMetricAlgo.h"
#include "algo/metrics/reads/MeanQualityByCycle.h"
#include "algo/metrics/reads/QualDistribution.h"
#include "algo/metrics/reads/QualityYield.h"
#include "algo/metrics/coverage/WgsMetricsAlgo.h"
#include "algo/metrics/artifacts/SequenceArtifactMetricsAlgo.h"
#include "algo/metrics/vc/CollectVCMetrics.h"

namespace {

// These objects exist for their constructors, which run during static initialization and tie each
// class to the quoted name. Other code has no need to refer to them, so a linker taking this
// object file from a static library could drop it, and the algos with it.
AlgoRegistrar<AlignmentStat> alignmentStat("AlignmentStat");
AlgoRegistrar<BaseDistributionByCycle> baseDistributionByCycle("BaseDistributionByCycle");
AlgoRegistrar<QualityYield> qualityYield("QualityYield");
AlgoRegistrar<MeanQualityByCycle> meanQualityByCycle("MeanQualityByCycle");
AlgoRegistrar<QualDistribution> qualDistribution("QualDistribution");
AlgoRegistrar<InsertSizeMetricAlgo> insertSizeMetricAlgo("InsertSizeMetricAlgo");
AlgoRegistrar<GCBias> gcBias("GCBias");
AlgoRegistrar<WgsMetricsAlgo> wgsMetricsAlgo("WgsMetricsAlgo");
AlgoRegistrar<HsMetricAlgo> hsMetricAlgo("HsMetricAlgo");
AlgoRegistrar<SequenceArtifactMetricsAlgo> sequenceArtifactMetricsAlgo("SequenceArtifactMetricsAlgo");
AlgoRegistrar<CollectVCMetrics> collectVCMetrics("CollectVCMetrics");
// The quoted name, not the variable, is what users select the algo by, so changing the string
// breaks existing command lines. The variables are local to this namespace.
AlgoRegistrar<CoverageMetrics> coverageMetrics("CoverageMetrics");

}  // namespace
