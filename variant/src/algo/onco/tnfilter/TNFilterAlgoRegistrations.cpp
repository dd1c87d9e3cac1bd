// Registration of the TNfilter algo; compiled into the OBJECT library
// onco_tnfilter_registrations so the linker keeps it.
#include "algo/AlgoRegistry.h"
#include "algo/onco/tnfilter/TNFilterAlgo.h"

namespace {

AlgoRegistrar<TNFilterAlgo> tnfilter("TNfilter");

}  // namespace
