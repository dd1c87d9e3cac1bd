// The kernels of calcBAQBatch (BaqBatch.inc built for each instruction set):
// the same arguments and the same bits; calcBAQBatch picks one once.
#pragma once

#include <cstdint>
#include <vector>

#include "algo/qcal/BaseAlignmentQuality.h"

using BaqBatchKernel = void (*)(const QualCalModel& model, QualCalModel::Buffers& work, const BaqProblem* problems,
                                int32_t count);
// Any processor: four reads per call, the lane vectors in SSE2 halves.
void baqBatchPlain(const QualCalModel& model, QualCalModel::Buffers& work, const BaqProblem* problems, int32_t count);
// Only where the processor and system support AVX; four reads per call.
void baqBatchAvx(const QualCalModel& model, QualCalModel::Buffers& work, const BaqProblem* problems, int32_t count);
// Only where the processor and system support AVX-512 F and DQ; eight reads
// per call.
void baqBatchAvx512(const QualCalModel& model, QualCalModel::Buffers& work, const BaqProblem* problems, int32_t count);

// A kernel and the reads it takes per call (`count` 1 to `lanes`).
struct BaqBatchKernelInfo {
    BaqBatchKernel run;
    int32_t lanes;
    const char* name;
};
// The kernels this processor can run, the slowest first; the last is the
// one calcBAQBatch uses.
std::vector<BaqBatchKernelInfo> baqBatchKernels();

// The phred-scaled alignment quality of a base whose best cell holds `best`
// of its row's posterior `sum` (4 to 100; 99 past 100).
int32_t baqAlignmentQuality(double best, double sum);
