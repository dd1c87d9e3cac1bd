// Registration of the somatic pileup caller and the contamination estimate;
// compiled into the OBJECT library onco_registrations so the linker keeps it.
#include "algo/AlgoRegistry.h"
#include "algo/onco/ContaminationAssessment.h"
#include "algo/onco/VErad.h"

namespace {

AlgoRegistrar<VErad> verad("VErad");
AlgoRegistrar<ContaminationAssessment> contaminationAssessment("ContaminationAssessment");

}  // namespace
