// Registration of the duplicate-marking algos; compiled into the OBJECT
// library dedup_registrations so the linker keeps them.
#include "algo/AlgoRegistry.h"
#include "algo/dedup/Dedup.h"
#include "algo/dedup/LocusCollector.h"

namespace {

AlgoRegistrar<LocusCollector> locusCollector("LocusCollector");
AlgoRegistrar<Dedup> dedup("Dedup");

}  // namespace
