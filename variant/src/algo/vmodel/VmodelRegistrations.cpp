// The algos of the machine-learned variant model.
#include "algo/AlgoRegistry.h"
#include "algo/vmodel/apply/DNAModelApply.h"
#include "algo/vmodel/train/DNAModelTrain.h"

namespace {

AlgoRegistrar<DNAModelApply> dnaModelApply("DNAModelApply");
AlgoRegistrar<DNAModelTrain> dnaModelTrain("DNAModelTrain");

}  // namespace
