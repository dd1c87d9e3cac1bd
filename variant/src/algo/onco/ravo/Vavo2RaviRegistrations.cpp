// Registration of RAvozazoziri2; compiled into the OBJECT library
// ravo_registrations so the linker keeps it.
#include "algo/AlgoRegistry.h"
#include "algo/onco/ravo/Vavo2Ravi.h"

namespace {

AlgoRegistrar<RAvozazoziri2> ravozazoziri2("RAvozazoziri2");

}  // namespace
