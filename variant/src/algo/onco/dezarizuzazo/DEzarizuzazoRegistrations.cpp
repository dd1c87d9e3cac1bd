// Registration of the tumor-normal haplotype caller DEzarizuzazo and of its
// somatic annotators; compiled into the OBJECT library
// onco_dezarizuzazo_registrations so the linker keeps it.
#include "algo/AlgoRegistry.h"
#include "algo/onco/tnannot/SomaticAnnotators.h"
#include "algo/onco/dezarizuzazo/DEzarizuzazo.h"
#include "algo/onco/dezarizuzazo/DEzarizuzazo.h"
#include "algo/vcall/annotator/AnnotatorRegistry.h"

namespace {

// Registers the caller and its six annotators with the shared registries, purely through the
// constructors of the namespace-scope objects below. Nothing refers to these variables by name, so
// the lookup goes by the strings and key lists given here. Within this file construction runs top
// to bottom, so the algorithm is registered before its annotators. Each annotator template is
// instantiated for this caller's family and tied to the algorithm's class by DezBuilder.
AlgoRegistrar<DEzarizuzazo> dezarizuzazo("DEzarizuzazo");

// DEzarizuzazo's own annotators win over the generic ones of the same keys.
template <template <TumorNormalFamily> class X>
using DezBuilder = AlgoSpecificAnnotatorBuilder<X<TumorNormalFamily::DEZARIZUZAZO>, DEzarizuzazo>;

// Keys go into one of two lists: here and for the tandem repeats the first is filled and the
// second left empty, for the other four annotators the reverse.
AnnotatorRegistrar<DezBuilder<PositionInReadAnnotator>> dezPositionInRead(
    ANNOTATOR_RANK_LATER, {"MEDIAN_LEFT_OFFSET", "MEDIAN_RIGHT_OFFSET", "MAD_LEFT_OFFSET", "MAD_RIGHT_OFFSET"}, {});
AnnotatorRegistrar<DezBuilder<OxoGReadCountsAnnotator>> dezOxoGReadCounts(ANNOTATOR_RANK_LATER, {},
                                                                          {"ALT_F1R2", "ALT_F2R1", "FOXOG", "REF_F1R2",
                                                                           "REF_F2R1"});
AnnotatorRegistrar<DezBuilder<RankSumPerSampleAnnotator>> dezRankSumPerSample(ANNOTATOR_RANK_LATER, {},
                                                                              {"BaseQRankSumPS", "ClippingRankSumPS",
                                                                               "MQRankSumPS", "ReadPosRankSumPS",
                                                                               "ReadPosEndDistPS", "NBQPS"});
AnnotatorRegistrar<DezBuilder<BaseQualSumPerAlleleAnnotator>> dezBaseQualSumPerAllele(ANNOTATOR_RANK_LATER, {},
                                                                                      {"QSS"});
AnnotatorRegistrar<DezBuilder<DepthPerAlleleAnnotator>> dezDepthPerAllele(ANNOTATOR_RANK_LATER, {}, {"AD"});
AnnotatorRegistrar<DezBuilder<TandemRepeatAnnotator>> dezTandemRepeat(ANNOTATOR_RANK_LATER, {"RPA", "RU", "STR"}, {});

}  // namespace
