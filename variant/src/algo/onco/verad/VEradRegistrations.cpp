// Registration of the somatic pileup caller; compiled into the OBJECT
// library onco_verad_registrations so the linker keeps it.
#include "algo/AlgoRegistry.h"
#include "algo/onco/verad/VErad.h"

namespace {

AlgoRegistrar<VErad> verad("VErad");

}  // namespace
