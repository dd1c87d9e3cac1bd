// The algos of the copy-number family.
#include "algo/AlgoRegistry.h"
#include "algo/cnv/CNV.h"
#include "algo/cnv/tncnv/TNcnv.h"

namespace {

AlgoRegistrar<CNV> cnv("CNV");
AlgoRegistrar<TNcnv> tncnv("TNcnv");

}  // namespace
