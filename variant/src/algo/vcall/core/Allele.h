// Allele: one allele or candidate sequence of a site, as the callers, the
// likelihood layer and the annotators pass it around.
#pragma once

#include <cstdint>

struct Allele {
    const char* seq = nullptr;  // the bases; not owned, not terminated
    // Number of bases. In a site's ALT list 0 marks a dropped allele: it keeps
    // its place (likelihood column, genotype index) but is never written.
    int32_t len = 0;
    // The owner's tag: the reference flag of likelihood candidates, the merged
    // allele number of the joint genotyper, an indel's length difference.
    int32_t tag = 0;
};
