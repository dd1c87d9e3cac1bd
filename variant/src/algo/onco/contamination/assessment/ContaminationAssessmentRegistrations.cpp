// Registration of the contamination estimate; compiled into the OBJECT
// library onco_contamination_assessment_registrations so the linker keeps it.
#include "algo/AlgoRegistry.h"
#include "algo/onco/contamination/assessment/ContaminationAssessment.h"

namespace {

AlgoRegistrar<ContaminationAssessment> contaminationAssessment("ContaminationAssessment");

}  // namespace
