// Registration of the indel-realignment algo; compiled into the OBJECT
// library realign_registrations so the linker keeps it.
#include "algo/AlgoRegistry.h"
#include "algo/realign/Realigner.h"

namespace {

AlgoRegistrar<Realigner> realigner("Realigner");

}  // namespace
