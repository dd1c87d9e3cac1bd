// Registration of the recalibration algo and its read transform; compiled
// into the OBJECT library qcal_registrations so the linker keeps them.
#include "algo/AlgoRegistry.h"
#include "algo/qcal/QualCal.h"
#include "algo/qcal/QualCalFilter.h"

namespace {

AlgoRegistrar<QualCal> qualCal("QualCal");
ReadFilterRegistrar<QualCalFilter> qualCalFilter("QualCalFilter");

}  // namespace
