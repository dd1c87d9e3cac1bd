// One population site of one sample as the contamination model counts it:
// the site, its population allele frequency and the read counts. The
// segmentation and the estimate work on lists of these in genomic order.
#pragma once

#include <cstdint>
#include <string>

struct ContaminationPileupRecord {
    std::string contig;
    uint32_t position = 0;       // 0-based
    double alleleFrequency = 0;  // first value of the site's INFO AF
    int32_t refCount = 0;        // reads whose base is the first REF base
    int32_t altCount = 0;        // reads whose base is the first ALT base
    int32_t otherAltCount = 0;   // reads with any other base except N
    int32_t depth = 0;           // ref + alt + other alt, set by the depth filter
    int32_t filteredCount = 0;   // low mapping quality or a deletion at the site
};
