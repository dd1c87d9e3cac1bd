// The phred-scaled quality that a filter writes into INFO (ROQ and the
// like): q = -10 log10 of the first probability of its list (none: no
// artifact); 93 when q > 93, else q rounded to the nearest integer (halves
// away from zero) and 1 when that is 0 or less. Thread-safe.
#pragma once

#include <vector>

int filterQuality(const std::vector<double>& probabilities);
