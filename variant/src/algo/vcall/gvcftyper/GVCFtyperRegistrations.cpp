// Registration of the joint genotyper; compiled into the OBJECT library
// gvcftyper_registrations so the linker keeps it.
#include "algo/AlgoRegistry.h"
#include "algo/vcall/gvcftyper/GVCFtyper.h"

namespace {

AlgoRegistrar<GVCFtyper> gvcftyper("GVCFtyper");

}  // namespace
