// Registration of the contamination model; compiled into the OBJECT library
// onco_contamination_model_registrations so the linker keeps it.
#include "algo/AlgoRegistry.h"
#include "algo/onco/contamination/model/ContaminationModel.h"

namespace {

AlgoRegistrar<ContaminationModel> contaminationModel("ContaminationModel");

}  // namespace
