// Registrations of the framework's own algos; compiled into the OBJECT
// library algo_registrations so the linker keeps them.
#include "algo/AlgoRegistry.h"
#include "algo/ReadWriterAlgo.h"

namespace {

AlgoRegistrar<ReadWriterAlgo> readWriter("ReadWriter");

}  // namespace
