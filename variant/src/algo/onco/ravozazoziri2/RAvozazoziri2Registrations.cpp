// Registration of RAvozazoziri2 and of its own annotators; compiled into the
// OBJECT library onco_ravozazoziri2_registrations so the linker keeps it.
#include "algo/AlgoRegistry.h"
#include "algo/onco/ravozazoziri2/RAvozazoziri2.h"
#include "algo/onco/ravozazoziri2/RAvozazoziri2Annotators.h"
#include "algo/onco/ravozazoziri2/RAvozazoziri2.h"
#include "algo/onco/ravozazoziri2/RAvozazoziri2Annotators.h"
#include "algo/vcall/annotator/AnnotatorRegistry.h"

namespace {

// RAvozazoziri2's annotators win over the generic ones of the same keys.
template <class X>
using RavoBuilder = AlgoSpecificAnnotatorBuilder<X, RAvozazoziri2>;

// The registrars below are namespace-scope objects built during static initialization, before main
// runs. None of them is used again by name here, so the constructor call is their whole effect:
// deleting a line still compiles and only loses that registration. The two brace lists are
// separate arguments and their order matters; DP stands in both, the other keys in just one.
AnnotatorRegistrar<RavoBuilder<ravo::CoverageAnnotator>> ravoCoverage(ANNOTATOR_RANK_LATER, {"DP"}, {"DP"});
AnnotatorRegistrar<RavoBuilder<ravo::AlleleDepthAnnotator>> ravoAlleleDepth(ANNOTATOR_RANK_LATER, {}, {"AD"});
AnnotatorRegistrar<RavoBuilder<ravo::StrandArtifactAnnotator>> ravoStrandArtifact(ANNOTATOR_RANK_LATER, {},
                                                                                  {"SA_POST_PROB", "SA_MAP_AF"});
AnnotatorRegistrar<RavoBuilder<ravo::OxoGReadCountsAnnotator>> ravoOxoGReadCounts(ANNOTATOR_RANK_LATER, {},
                                                                                  {"F1R2", "F2R1"});
AnnotatorRegistrar<RavoBuilder<ravo::MedianMetricsAnnotator>> ravoMedianMetrics(ANNOTATOR_RANK_LATER,
                                                                                {"MBQ", "MPOS", "MFRL", "MMQ"}, {});
AnnotatorRegistrar<RavoBuilder<ravo::StrandBiasAnnotator>> ravoStrandBias(ANNOTATOR_RANK_LATER, {"AS_SB_TABLE"},
                                                                          {"SB"});

// Objects in one source file are constructed in the order they are declared, so this constructor
// runs after those of the annotators above. The quoted text is an argument of its own, independent
// of the variable's name.
AlgoRegistrar<RAvozazoziri2> ravozazoziri2("RAvozazoziri2");

}  // namespace
