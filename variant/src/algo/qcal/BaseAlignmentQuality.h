// Base alignment quality: a read is re-aligned to a small reference window
// with a banded glocal pair hidden Markov model (match, insertion, deletion
// states) and every base gets the phred-scaled probability that it sits
// where its CIGAR puts it. Error marks inside runs of uncertain bases are
// then spread evenly over the run (fractional errors).
#pragma once

#include <cstdint>

#include "algo/qcal/QualCalBuffers.h"
#include "algo/qcal/QualCalModel.h"

// The most reads one calcBAQBatch call takes.
constexpr int32_t BAQ_BATCH = 8;

// One read of the HMM: query bases [0, lq) with qualities `quals` against
// the reference window [0, lr); per base `states` gets the best cell's state
// (4 x window position + 0 match / 1 insertion, -1 when no cell qualified)
// and `baq` its alignment quality (4 to 100).
struct BaqProblem {
    const char* ref;
    int32_t lr;
    const char* query;
    int32_t lq;
    const uint8_t* quals;
    int32_t* states;
    int32_t* baq;
};

// The HMM of `count` (1 to BAQ_BATCH) reads with the same lq and lr, one
// read per vector lane (in runs of baqBatchWidth() reads): each read gets
// the values it gets alone. Uses `work` for the matrices. Any thread with its
// own buffers.
void calcBAQBatch(const QualCalModel& model, QualCalModel::Buffers& work, const BaqProblem* problems, int32_t count);
// Reads the kernel picked for this processor aligns side by side (4 or 8):
// the batch size worth waiting for.
int32_t baqBatchWidth();
// The HMM of one read (a batch of one).
void calcBAQ(const QualCalModel& model, QualCalModel::Buffers& work, const char* ref, int32_t lr, const char* query,
             int32_t lq, const uint8_t* quals, int32_t* states, int32_t* baq);

// Spreads the 0/1 `marks` of `n` bases into `errors`: a base outside a run
// of nonzero `offsets` keeps its mark; a run from b0, with the base before
// it and the base with offset 0 that ends it, shares the sum of its marks
// evenly (a run reaching the end shares from b0 - 1 to the last base).
void spreadFractionalErrors(const int32_t* offsets, const int32_t* marks, int32_t n, double* errors);

// Fills work.errors (mismatch, insertion, deletion; `length` values each)
// from the marks in work.marks; false when the read must not be counted
// (empty or one-base query, window cut at the contig end, unknown
// operation). The three steps below in a row.
bool computeFractionalErrors(const QualCalModel& model, QualCalModel::Buffers& work, const QualCalAlignment& read);
// Sizes work's per-base buffers for `read`; false (with the warning of a
// one-base query) when the read must not be counted.
bool startFractionalErrors(QualCalModel::Buffers& work, const QualCalAlignment& read);
// The HMM problem of the read's aligned part, writing into work's states
// and alignment qualities.
BaqProblem baqProblem(QualCalModel::Buffers& work, const QualCalAlignment& read);
// After the HMM: the alignment-quality offsets and the spread errors; false
// on an unknown operation.
bool spreadAlignmentErrors(const QualCalModel& model, QualCalModel::Buffers& work, const QualCalAlignment& read);
