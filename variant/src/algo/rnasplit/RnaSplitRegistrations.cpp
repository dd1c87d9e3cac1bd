// Registration of the RNA read-splitting algo; compiled into the OBJECT
// library rnasplit_registrations so the linker keeps it.
#include "algo/AlgoRegistry.h"
#include "algo/rnasplit/RNASplitReadsAtJunction.h"

namespace {

AlgoRegistrar<RNASplitReadsAtJunction> rnaSplitReadsAtJunction("RNASplitReadsAtJunction");

}  // namespace
