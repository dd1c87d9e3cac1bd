// Registration of the repeat caller and its model builder; compiled into
// the OBJECT library hifihp_registrations so the linker keeps them.
#include "algo/AlgoRegistry.h"
#include "algo/vcall/hifihp/HiFiHPCaller.h"
#include "algo/vcall/hifihp/HiFiHPModeler.h"

namespace {

AlgoRegistrar<HiFiHPCaller> helicaroHP("HelicaroHP");
AlgoRegistrar<HiFiHPModeler> repeatModel("RepeatModel");

}  // namespace
