// The tumor-normal copy-number algo.
#include "algo/AlgoRegistry.h"
#include "algo/cnv/tncnv/TNcnv.h"

namespace {

AlgoRegistrar<TNcnv> tncnv("TNcnv");

}  // namespace
