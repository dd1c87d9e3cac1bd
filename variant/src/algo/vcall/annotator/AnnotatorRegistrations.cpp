// Registrations of the framework's annotators (kept by the driver through
// the annotator_registrations OBJECT library), in the framework's order.
#include "algo/vcall/annotator/AnnotatorRegistry.h"
#include "algo/vcall/annotator/CoverageAnnotators.h"
#include "algo/vcall/annotator/MedianMetricsAnnotator.h"
#include "algo/vcall/annotator/Phaser.h"
#include "algo/vcall/annotator/RankSumAnnotator.h"
#include "algo/vcall/annotator/SequenceAnnotators.h"
#include "algo/vcall/annotator/SiteStatAnnotators.h"
#include "algo/vcall/annotator/StrandBiasAnnotator.h"

namespace {

// Builders made through this alias score 1 for every algo. An AlgoSpecificAnnotatorBuilder
// registered elsewhere under one of these keys scores 10 for its own algo class and so wins there
// without a change to this list.
template <class T>
using Registrar = AnnotatorRegistrar<TemplateAnnotatorBuilder<T>>;

// The place of a line in this list sets only the sequence number. Ranks are compared first, so
// moving a line changes nothing while the ranks differ.
Registrar<AlleleCountAnnotator> alleleCount(ANNOTATOR_RANK_ALLELE_COUNT, {"AN", "AC", "AF", "MLEAC", "MLEAF"}, {});
// Final and raw keys share one builder because CoverageAnnotator::addHeaders swaps MQ with RAW_MQ
// and AS_MQ with AS_RAW_MQ by mode, so a caller may enable either name.
Registrar<CoverageAnnotator> coverage(ANNOTATOR_RANK_COVERAGE,
                                      {"DP", "UDP", "MQ", "RAW_MQ", "QD", "AS_MQ", "AS_RAW_MQ", "AS_QD"}, {"MIN_DP"});
Registrar<GQStatAnnotator> gqStat(ANNOTATOR_RANK_GQ_STAT, {"CCC", "NCC", "GQ_MEAN", "GQ_STDDEV"}, {});
Registrar<InbreedingAnnotator> inbreeding(ANNOTATOR_RANK_INBREEDING,
                                          {"InbreedingCoeff", "AS_InbreedingCoeff", "ExcessHet"}, {});
Registrar<MQZeroAnnotator> mqZero(ANNOTATOR_RANK_MQ_ZERO, {"MQ0"}, {});
Registrar<RankSumAnnotator> rankSum(ANNOTATOR_RANK_RANK_SUM,
                                    {"BaseQRankSum", "ClippingRankSum", "MQRankSum", "ReadPosRankSum",
                                     "ReadPosEndDist", "NBQ", "AS_BaseQRankSum", "AS_MQRankSum", "AS_ReadPosRankSum",
                                     "AS_RAW_BaseQRankSum", "AS_RAW_MQRankSum", "AS_RAW_ReadPosRankSum"},
                                    {});
// With keys at both levels, enabling FS and SB still gives one annotator, since createAnnotators
// matches on the builder's address.
Registrar<StrandBiasAnnotator> strandBias(ANNOTATOR_RANK_STRAND_BIAS, {"FS", "SOR", "AS_FS", "AS_SOR", "AS_SB_TABLE"},
                                          {"SB", "SAC"});
Registrar<TandemRepeatAnnotator> tandemRepeat(ANNOTATOR_RANK_TANDEM_REPEAT, {"RPA", "RU", "STR"}, {});
Registrar<GCContentAnnotator> gcContent(ANNOTATOR_RANK_GC_CONTENT, {"GC"}, {});
// The first list is INFO, the second FORMAT. Nothing is registered here for these keys at INFO
// level.
Registrar<MedianMetricsAnnotator> medianMetrics(ANNOTATOR_RANK_MEDIAN_METRICS, {}, {"MBQ", "MPOS", "MFRL", "MMQ"});
Registrar<PhaserAnnotator> phaser(ANNOTATOR_RANK_PHASER, {}, {"PGT", "PID"});
Registrar<EntropyAnnotator> entropy(ANNOTATOR_RANK_ENTROPY, {"Entropy"}, {});

}  // namespace
