// The read-metrics algos.
#include "algo/AlgoRegistry.h"
#include "algo/metrics/AlignmentStat.h"
#include "algo/metrics/BaseDistributionByCycle.h"
#include "algo/metrics/CoverageMetrics.h"
#include "algo/metrics/GCBias.h"
#include "algo/metrics/HsMetricAlgo.h"
#include "algo/metrics/InsertSizeMetricAlgo.h"
#include "algo/metrics/QualityByCycle.h"
#include "algo/metrics/QualityYield.h"
#include "algo/metrics/WgsMetricsAlgo.h"
#include "algo/metrics/SequenceArtifactMetricsAlgo.h"
#include "algo/metrics/CollectVCMetrics.h"

namespace {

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
AlgoRegistrar<CoverageMetrics> coverageMetrics("CoverageMetrics");

}  // namespace
