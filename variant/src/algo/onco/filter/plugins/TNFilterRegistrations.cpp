// Registrations of the somatic filters; compiled into the OBJECT library
// onco_filter_registrations so the linker keeps them.
#include "algo/onco/filter/plugins/EvidenceFilters.h"
#include "algo/onco/filter/plugins/GermlineFilters.h"
#include "algo/onco/filter/plugins/ReadEvidenceFilters.h"
#include "algo/onco/filter/plugins/ReadOrientationFilter.h"
#include "algo/onco/filter/plugins/StrandBiasFilters.h"
#include "algo/onco/filter/TNFilterRegistry.h"
#include "algo/onco/filter/plugins/ThresholdFilters.h"

namespace {

// Nothing refers to these objects again, so a registrar acts only through its constructor, which
// runs during static initialization. The string carries the filter's key; the variable name is
// free to differ, as baseQual and base_qual do, and the unnamed namespace keeps it out of other
// translation units.
TNFilterRegistrar<BaseQualityTNFilter> baseQual("base_qual");
TNFilterRegistrar<ClusteredEventsTNFilter> clusteredEvents("clustered_events");
TNFilterRegistrar<FragmentLengthTNFilter> fragment("fragment");
TNFilterRegistrar<AlleleFractionTNFilter> lowAlleleFrac("low_allele_frac");
TNFilterRegistrar<MappingQualityTNFilter> mapQual("map_qual");
TNFilterRegistrar<MultiAllelicFilter> multiallelic("multiallelic");
TNFilterRegistrar<ReadPositionTNFilter> position("position");
TNFilterRegistrar<ReadOrientationTNFilter> orientation("orientation");
TNFilterRegistrar<StrandBiasTNFilter> strandBias("strand_bias");
TNFilterRegistrar<StrictStrandBiasTNFilter> strictStrand("strict_strand");

// Construction follows declaration order within this translation unit, so these registrars run
// after the ten above. Against static objects of other translation units the order is not fixed,
// so nothing here can count on one there being ready.
TNFilterRegistrar<ContaminationTNFilter> contamination("contamination");
TNFilterRegistrar<DuplicateReadTNFilter> duplicate("duplicate");
TNFilterRegistrar<GermlineTNFilter> germline("germline");
TNFilterRegistrar<FilteredHaplotypeTNFilter> haplotype("haplotype");
TNFilterRegistrar<NRatioTNFilter> nRatio("n_ratio");
TNFilterRegistrar<NormalTNFilter> normalArtifact("normal_artifact");
TNFilterRegistrar<PanelofNormalTNFilter> panelOfNormals("panel_of_normals");
TNFilterRegistrar<PolymeraseSlippageTNFilter> slippage("slippage");
TNFilterRegistrar<TumorEvidenceTNFilter> weakEvidence("weak_evidence");

}  // namespace
