// Registrations of the framework's own algos; compiled into the OBJECT
// library algo_registrations so the linker keeps them.
#include "algo/AlgoRegistry.h"
#include "algo/ReadWriterAlgo.h"

namespace {

TemplateAlgoBuilder<ReadWriterAlgo> readWriterBuilder("ReadWriter");
AlgoRegistrar readWriter("ReadWriter", &readWriterBuilder);

}  // namespace
