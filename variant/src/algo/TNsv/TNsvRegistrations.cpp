// Registration of the structural-variant evidence collector; compiled into
// the OBJECT library tnsv_registrations so the linker keeps it.
#include "algo/AlgoRegistry.h"
#include "algo/TNsv/TNsv.h"

namespace {

AlgoRegistrar<TNsv> tnsv("TNsv");

}  // namespace
