// The algos of the recalibration and evaluation family.
#include "algo/AlgoRegistry.h"
#include "algo/vqsr/VariantEvaluator.h"

namespace {

AlgoRegistrar<VariantEvaluator> variantEvaluator("VariantEvaluator", Listing::HIDDEN);

}  // namespace
