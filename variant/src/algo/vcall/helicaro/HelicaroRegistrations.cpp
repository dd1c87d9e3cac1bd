// Registration of the Helicaro caller; compiled into the OBJECT library
// helicaro_registrations so the linker keeps it.
#include "algo/AlgoRegistry.h"
#include "algo/vcall/helicaro/Helicaro.h"

namespace {

AlgoRegistrar<Helicaro> helicaro("Helicaro");

}  // namespace
