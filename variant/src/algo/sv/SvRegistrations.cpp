// Registration of the breakend pairing algo; compiled into the OBJECT
// library sv_registrations so the linker keeps it.
#include "algo/AlgoRegistry.h"
#include "algo/sv/VEVazavo.h"

namespace {

AlgoRegistrar<VEVazavo> vevazavo("VEVazavo");

}  // namespace
