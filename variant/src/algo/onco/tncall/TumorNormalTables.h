// The static tables of the tumor-normal haplotype callers, one copy for
// every caller and engine: the base codes of the candidate-locus scan, the
// per-quality likelihood terms, and log10(1/2) of site genotyping.
#pragma once

#include <cstdint>

#include "readdata/reference/BaseCode.h"

// log10(1/2).
constexpr double TN_LOG10_HALF = -0.3010299956639812;

// Columns of a qualLikelihoodTable row for base quality q, with e =
// 10^(-q/10) and c = 1 - e.
enum TNQualColumn {
    TN_LOG10_CORRECT = 0,             // log10(c)
    TN_LOG10_HALF_CORRECT = 1,        // log10(c/2 + e/6), by tableLog10Add
    TN_LOG10_ERROR_THIRD = 2,         // log10(e/3) = -q/10 - log10 3
    TN_CORRECT = 3,                   // c
    TN_CORRECT_THIRD = 4,             // c/3
    TN_ERROR_THIRD = 5,               // e/3
    TN_LOG10_TWO_THIRDS_CORRECT = 6,  // log10(2c/3)
    TN_QUAL_COLUMNS = 7,
};

struct TumorNormalTables {
    // 'A' 0, 'C' 1, 'G' 2, 'T' 3, every other byte (lower case included) 4.
    static constexpr const BaseTable& baseCodeTable = BASE_CODES_UPPER_CASE;
    // Rows for base qualities 0 .. 256.
    double qualLikelihoodTable[257][TN_QUAL_COLUMNS];
};

// The tables, built on the first call (which must come before any worker
// reads them: the algos call it while they are built). Thread-safe after.
const TumorNormalTables& tumorNormalTables();
