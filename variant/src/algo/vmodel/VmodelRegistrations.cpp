// The algos of the machine-learned variant model.
#include "algo/AlgoRegistry.h"
#include "algo/vmodel/DNAModelApply.h"

namespace {

AlgoRegistrar<DNAModelApply> dnaModelApply("DNAModelApply");

}  // namespace
