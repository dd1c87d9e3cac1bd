// The kernels of calcBAQBatch (BaqBatch.inc built for each instruction set):
// the same arguments and the same bits; calcBAQBatch picks one once.
#pragma once

#include <cstdint>

#include "algo/qcal/BaseAlignmentQuality.h"

using BaqBatchKernel = void (*)(const QualCalModel& model, QualCalModel::Buffers& work, const BaqProblem* problems,
                                int32_t count);
// Any processor: the lane vectors in SSE2 halves.
void baqBatchPlain(const QualCalModel& model, QualCalModel::Buffers& work, const BaqProblem* problems, int32_t count);
// Only where the processor and system support AVX.
void baqBatchAvx(const QualCalModel& model, QualCalModel::Buffers& work, const BaqProblem* problems, int32_t count);

// The phred-scaled alignment quality of a base whose best cell holds `best`
// of its row's posterior `sum` (4 to 100; 99 past 100).
int32_t baqAlignmentQuality(double best, double sum);
