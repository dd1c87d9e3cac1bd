// Registrations of the somatic filters; compiled into the OBJECT library
// onco_filter_registrations so the linker keeps them.
#include "algo/onco/filter/ReadOrientationFilter.h"
#include "algo/onco/filter/StrandBiasFilters.h"
#include "algo/onco/filter/TNFilterRegistry.h"
#include "algo/onco/filter/ThresholdFilters.h"

namespace {

// The key is also the id the filter writes to the FILTER column, so changing one alters the output
// as well as the lookup. The order of these lines does not matter, as keys are walked in byte
// order.
TNFilterRegistrar<BaseQualityTNFilter> baseQual("base_qual");
TNFilterRegistrar<ClusteredEventsTNFilter> clusteredEvents("clustered_events");
TNFilterRegistrar<FragmentLengthTNFilter> fragment("fragment");
TNFilterRegistrar<AlleleFractionTNFilter> lowAlleleFrac("low_allele_frac");
TNFilterRegistrar<MappingQualityTNFilter> mapQual("map_qual");
TNFilterRegistrar<MultiAllelicFilter> multiallelic("multiallelic");
TNFilterRegistrar<ReadPositionTNFilter> position("position");
TNFilterRegistrar<ReadOrientationTNFilter> orientation("orientation");
TNFilterRegistrar<StrandBiasTNFilter> strandBias("strand_bias");
// Needs a key distinct from strand_bias: under a shared key only one of the two builders could be
// found.
TNFilterRegistrar<StrictStrandBiasTNFilter> strictStrand("strict_strand");

}  // namespace
