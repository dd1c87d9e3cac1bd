// Registration of Kelvano, the caller core's owning algo, and of the core's
// somatic annotators (the VOVIDE family of the tumor-normal annotator
// templates): the core has no algo name of its own, so its annotators are
// registered here and the core runs under any owner. Compiled into the
// OBJECT library onco_kelvano_registrations so the linker keeps it.
#include "algo/AlgoRegistry.h"
#include "algo/onco/tnannot/SomaticAnnotators.h"
#include "algo/onco/kelvano/Kelvano.h"
#include "algo/onco/kelvano/VIrivudavivaRovu.h"
#include "algo/onco/kelvano/Kelvano.h"
#include "algo/onco/kelvano/VIrivudavivaRovu.h"
#include "algo/vcall/annotator/AnnotatorRegistry.h"

namespace {

AlgoRegistrar<Kelvano> kelvano("Kelvano");

// The core's own annotators win over the generic ones of the same keys.
template <template <TumorNormalFamily> class X>
using CoreBuilder = AlgoSpecificAnnotatorBuilder<X<TumorNormalFamily::VOVIDE>, VIrivudavivaRovuBase>;

AnnotatorRegistrar<CoreBuilder<PositionInReadAnnotator>> corePositionInRead(
    ANNOTATOR_RANK_LATER, {"MEDIAN_LEFT_OFFSET", "MEDIAN_RIGHT_OFFSET", "MAD_LEFT_OFFSET", "MAD_RIGHT_OFFSET"}, {});
AnnotatorRegistrar<CoreBuilder<OxoGReadCountsAnnotator>> coreOxoGReadCounts(ANNOTATOR_RANK_LATER, {},
                                                                            {"ALT_F1R2", "ALT_F2R1", "FOXOG",
                                                                             "REF_F1R2", "REF_F2R1"});
AnnotatorRegistrar<CoreBuilder<RankSumPerSampleAnnotator>> coreRankSumPerSample(ANNOTATOR_RANK_LATER, {},
                                                                                {"BaseQRankSumPS", "ClippingRankSumPS",
                                                                                 "MQRankSumPS", "ReadPosRankSumPS",
                                                                                 "ReadPosEndDistPS", "NBQPS"});
AnnotatorRegistrar<CoreBuilder<BaseQualSumPerAlleleAnnotator>> coreBaseQualSumPerAllele(ANNOTATOR_RANK_LATER, {},
                                                                                        {"QSS"});
AnnotatorRegistrar<CoreBuilder<DepthPerAlleleAnnotator>> coreDepthPerAllele(ANNOTATOR_RANK_LATER, {}, {"AD"});
AnnotatorRegistrar<CoreBuilder<TandemRepeatAnnotator>> coreTandemRepeat(ANNOTATOR_RANK_LATER, {"RPA", "RU", "STR"}, {});

}  // namespace
