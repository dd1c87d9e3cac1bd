// The phred-scaled filter qualities that filters write into the output
// record (GERMQ, STRQ, ROQ): q = -10 log10 of the first probability (0 for
// an empty list); 93 when q > 93, else q rounded half away from zero and 1
// when that is 0 or less. Thread-safe.
#pragma once

#include <vector>

class VCFRecord;

int phredFilterQuality(const std::vector<double>& probabilities);
// Sets INFO `key` of `record` to phredFilterQuality with "%d", replacing
// any value it had.
void setFilterQuality(VCFRecord& record, const char* key, const std::vector<double>& probabilities);
