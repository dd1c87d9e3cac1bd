// Registration of the tumor-normal haplotype callers; compiled into the
// OBJECT library tncall_registrations so the linker keeps it.
#include "algo/AlgoRegistry.h"
#include "algo/onco/tncall/DEzarizuzazo.h"

namespace {

AlgoRegistrar<DEzarizuzazo> dezarizuzazo("DEzarizuzazo");

}  // namespace
