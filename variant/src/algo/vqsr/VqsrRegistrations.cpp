// The algos of the recalibration and evaluation family.
#include "algo/AlgoRegistry.h"
#include "algo/vqsr/apply/ApplyVarCal.h"
#include "algo/vqsr/evaluator/VariantEvaluator.h"
#include "algo/vqsr/varcal/VarCal.h"

namespace {

AlgoRegistrar<VarCal> varCal("VarCal");
AlgoRegistrar<ApplyVarCal> applyVarCal("ApplyVarCal");
AlgoRegistrar<VariantEvaluator> variantEvaluator("VariantEvaluator");

}  // namespace
