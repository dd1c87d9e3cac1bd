// Registration of the pileup genotyper; compiled into the OBJECT library
// genotyper_registrations so the linker keeps it.
#include "algo/AlgoRegistry.h"
#include "algo/vcall/genotyper/Genotyper.h"

namespace {

AlgoRegistrar<Genotyper> genotyper("Genotyper");

}  // namespace
