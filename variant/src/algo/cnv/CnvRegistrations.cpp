// The algos of the copy-number family.
#include "algo/AlgoRegistry.h"
#include "algo/cnv/CNV.h"

namespace {

AlgoRegistrar<CNV> cnv("CNV");

}  // namespace
