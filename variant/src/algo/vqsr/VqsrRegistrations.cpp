// The algos of the recalibration and evaluation family.
#include "algo/AlgoRegistry.h"
#include "algo/vqsr/ApplyVarCal.h"
#include "algo/vqsr/VarCal.h"
#include "algo/vqsr/VariantEvaluator.h"

namespace {

AlgoRegistrar<VarCal> varCal("VarCal");
AlgoRegistrar<ApplyVarCal> applyVarCal("ApplyVarCal");
AlgoRegistrar<VariantEvaluator> variantEvaluator("VariantEvaluator");

}  // namespace
