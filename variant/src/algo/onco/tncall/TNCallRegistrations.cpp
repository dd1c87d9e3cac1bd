// Registration of the tumor-normal haplotype callers; compiled into the
// OBJECT library tncall_registrations so the linker keeps it.
#include "algo/AlgoRegistry.h"
#include "algo/onco/tncall/DEzarizuzazo.h"
#include "algo/onco/tncall/Kelvano.h"

namespace {

AlgoRegistrar<DEzarizuzazo> dezarizuzazo("DEzarizuzazo");
AlgoRegistrar<Kelvano> kelvano("Kelvano");

}  // namespace
