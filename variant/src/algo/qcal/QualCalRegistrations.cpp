// Registration of the recalibration algo; compiled into the OBJECT library
// qcal_registrations so the linker keeps it.
#include "algo/AlgoRegistry.h"
#include "algo/qcal/QualCal.h"

namespace {

AlgoRegistrar<QualCal> qualCal("QualCal");

}  // namespace
