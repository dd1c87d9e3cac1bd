// Registration of the repeat caller, its model builder and the repeat
// statistics algo; compiled into
// the OBJECT library helicarohp_registrations so the linker keeps them.
#include "algo/AlgoRegistry.h"
#include "algo/vcall/helicarohp/HiFiHPCaller.h"
#include "algo/vcall/helicarohp/HiFiHPModeler.h"
#include "algo/vcall/helicarohp/RepeatStat.h"

namespace {

AlgoRegistrar<HiFiHPCaller> helicaroHP("HelicaroHP");
AlgoRegistrar<HiFiHPModeler> repeatModel("RepeatModel");
AlgoRegistrar<RepeatStat> repeatStat("RepeatStat");

}  // namespace
