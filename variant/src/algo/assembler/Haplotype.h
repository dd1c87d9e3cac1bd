// Haplotype: one candidate sequence of an active region with its alignment
// against the reference, and parseCigar, the CIGAR text reader of local
// assembly. A plain value type until the assemblers fill it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "readdata/bam/BamRecord.h"

struct Haplotype {
    std::string bases;           // upper-case bases
    uint32_t refStart = 0;       // 0-based start of the alignment on the reference
    uint32_t refEnd = 0;         // exclusive end of the alignment
    std::vector<CigarOp> cigar;  // the alignment against the reference

    int32_t length() const { return int32_t(bases.size()); }
};

// The operations of a CIGAR text ("MIDNSHP=XB"), equal neighbours merged into
// one. An empty list for an empty text, a zero or missing length, a length
// that does not fit an operation, or an unknown letter.
std::vector<CigarOp> parseCigar(std::string_view text);
