// Fisher's exact test of a 2x2 table, shared by the strand-bias annotator and
// the somatic callers. Pure; any thread.
#pragma once

#include <cstdint>

struct FisherResult {
    double p;         // the p-value capped at 1
    double uncapped;  // the sum before the cap
};

// Table cells a, b (row one) and c, d (row two). A table of more than
// 2 * cap reads is first scaled to about cap reads (each cell times cap / n,
// truncated); `table` holds the scaled cells afterwards. Two-sided: the
// probabilities of every table with the same margins that is not more
// probable than the observed one. One-sided: the observed probability plus
// the tail on the side of lower probabilities (the smaller tail when both
// sides fall away). Cells must not be negative.
FisherResult fisherExactTest(int32_t cap, int32_t table[4], bool oneSided);
