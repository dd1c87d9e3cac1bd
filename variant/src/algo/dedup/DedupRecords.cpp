/*
 * Names the per-library counters and sums two sets slot by slot. The strings must stay in the
 * order of the Index enumerators, since nothing else links them.
 */
#include "algo/dedup/DedupRecords.h"

const char* const DedupLibraryCounters::NAMES[COUNT] = {
    "chimeric_paired",
    "duped",
    "duped_chimeric_paired",
    "duped_paired",
    "duped_unpaired",
    "isize_errors",
    "optical_dup",
    "paired",
    "reads",
    "r_errors",
    "secondary_supplementary",
    "u_errors",
    "unmapped",
    "unpaired",
    "qcfail",
};

DedupLibraryCounters& DedupLibraryCounters::operator+=(const DedupLibraryCounters& other) {
    for (size_t i = 0; i < values.size(); ++i) values[i] += other.values[i];
    return *this;
}
