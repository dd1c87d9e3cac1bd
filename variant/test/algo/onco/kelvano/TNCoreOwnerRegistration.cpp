// The test-only owner of the caller core, registered for driver_onco_testkit
// and the tests only.
#include "TNCoreOwner.h"
#include "algo/AlgoRegistry.h"

namespace {
AlgoRegistrar<TNCoreOwner> tnCoreOwner("_TNCoreOwner");
}  // namespace
