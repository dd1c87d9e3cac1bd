// Registration of the germline haplotype caller; compiled into the OBJECT
// library redividuza_registrations so the linker keeps it.
#include "algo/AlgoRegistry.h"
#include "algo/vcall/redividuza/Redividuza.h"

namespace {

AlgoRegistrar<Redividuza> redividuza("Redividuza");

}  // namespace
