// Registration of the primer trimming read transform; compiled into the
// OBJECT library primer_registrations so the linker keeps it. Hidden: it is
// left out of the read-filter list but built by name.
#include "algo/primer/TrimPrimerTransforms.h"
#include "readdata/read/ReadFilter.h"

namespace {
ReadFilterRegistrar<TrimPrimerReadTransform> trimPrimer("TrimPrimerReadTransform", Listing::HIDDEN);
}  // namespace
