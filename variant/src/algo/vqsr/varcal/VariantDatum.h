// VariantDatum: one call of the recalibration's input, a mixture Datum with
// the labels the resources give it and where it lies.
#pragma once

#include <cstdint>

#include "algo/vqsr/mixture/Datum.h"

class VariantDatum : public Datum {
public:
    VariantDatum() = default;
    explicit VariantDatum(bool fromAggregate) : aggregate(fromAggregate) {}

    bool knownSite = false;
    bool truthSite = false;
    bool trainingSite = false;
    bool negativeTrainSite = false;  // a bad resource at its start, or the negative training set
    bool transition = false;         // biallelic SNP A<->G or C<->T
    bool biallelicSnp = false;
    bool outlier = false;    // a normalised value beyond std_thresh
    bool aggregate = false;  // from an aggregate_data file
    uint16_t typeBits = 0;   // classifyAlleles: 1 SNP, 2 INDEL, 4 MNP
    uint16_t altCount = 0;   // comma-separated ALT pieces, empty ones included
    int32_t start = 0;       // 0-based POS
    int32_t length = 0;      // REF length
    int32_t contig = -1;     // index in the reference contig list, -1 when not in it
};
