// Base alignment quality: a read is re-aligned to a small reference window
// with a banded glocal pair hidden Markov model (match, insertion, deletion
// states) and every base gets the phred-scaled probability that it sits
// where its CIGAR puts it. Error marks inside runs of uncertain bases are
// then spread evenly over the run (fractional errors).
#pragma once

#include <cstdint>

#include "algo/qcal/QualCalBuffers.h"
#include "algo/qcal/QualCalModel.h"

// The HMM over query bases [0, lq) with qualities `quals` against the
// reference window [0, lr): per base the best cell's state (4 x window
// position + 0 match / 1 insertion, -1 when no cell qualified) and its
// alignment quality (4 to 99). Uses `work` for the matrices. Any thread
// with its own buffers.
void calcBAQ(const QualCalModel& model, QualCalModel::Buffers& work, const char* ref, int32_t lr, const char* query,
             int32_t lq, const uint8_t* quals, int32_t* states, int32_t* baq);

// What computeFractionalErrors needs of a prepared read (offsets in the
// trimmed read, length `length`).
struct QualCalAlignment {
    int32_t length = 0;
    const uint8_t* quals = nullptr;
    const char* bases = nullptr;
    const char* ref = nullptr;  // reference window
    int32_t refLength = 0;
    const QualCalOp* ops = nullptr;  // trimmed operation list
    int32_t opCount = 0;
    int32_t alignOffset = 0;               // aligned start's position in the window
    int32_t queryStart = 0, queryEnd = 0;  // read offsets of the aligned part
    bool windowCut = false;                // window end cut at the contig end
};

// Spreads the 0/1 `marks` of `n` bases into `errors`: a base outside a run
// of nonzero `offsets` keeps its mark; a run from b0, with the base before
// it and the base with offset 0 that ends it, shares the sum of its marks
// evenly (a run reaching the end shares from b0 - 1 to the last base).
void spreadFractionalErrors(const int32_t* offsets, const int32_t* marks, int32_t n, double* errors);

// Fills work.errors (mismatch, insertion, deletion; `length` values each)
// from the marks in work.marks; false when the read must not be counted
// (empty or one-base query, window cut at the contig end, unknown
// operation).
bool computeFractionalErrors(const QualCalModel& model, QualCalModel::Buffers& work, const QualCalAlignment& read);
