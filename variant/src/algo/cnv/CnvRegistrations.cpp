// The single-sample copy-number algo.
#include "algo/AlgoRegistry.h"
#include "algo/cnv/CNV.h"

namespace {

AlgoRegistrar<CNV> cnv("CNV");

}  // namespace
