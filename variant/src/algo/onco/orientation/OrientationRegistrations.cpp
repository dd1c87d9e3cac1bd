// Registration of the OrientationBias algo; compiled into the OBJECT library
// onco_orientation_registrations so the linker keeps it.
#include "algo/AlgoRegistry.h"
#include "algo/onco/orientation/OrientationBias.h"

namespace {

AlgoRegistrar<OrientationBias> orientationBias("OrientationBias");

}  // namespace
