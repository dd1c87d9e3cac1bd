// Registration of the repeat statistics algo; compiled into the OBJECT
// library demo_registrations so the linker keeps it.
#include "algo/AlgoRegistry.h"
#include "algo/demo/RepeatStat.h"

namespace {

AlgoRegistrar<RepeatStat> repeatStat("RepeatStat");

}  // namespace
