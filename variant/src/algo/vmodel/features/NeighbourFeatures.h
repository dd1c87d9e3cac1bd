// Neighbourhood features of the variant model: each record compared with the
// previous and the next record of its list, and the counts and means of the
// records within 20, 100, 200 and 1000 bases.
#pragma once

#include <cstdint>
#include <vector>

#include "algo/vmodel/features/RecordFeatures.h"

// `value` truncated toward zero to a 32-bit integer; -2147483648 for NaN
// and for values whose truncation lies outside the 32-bit range (what the
// processor's conversion gives, reached without undefined behaviour).
int32_t truncateToInt32(double value);

// Fills the comparison, count and mean fields of every record of
// `records` (one contig, ascending pos) from the records around it; the
// window sums wrap modulo 2^32 as 32-bit integers. Linear in the list, no
// allocation. Call after setDbPresent and before encoding.
void computeNeighbourFeatures(std::vector<RecordFeatures>& records);
