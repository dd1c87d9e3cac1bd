// The AVX-512 kernel of calcBAQBatch (see BaqBatch.inc): eight reads per
// instruction. Every function of it carries the target attribute and it is
// only called after the processor reported AVX-512 F and DQ.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "algo/qcal/BaqBatchKernels.h"
#include "algo/qcal/QualCalBuffers.h"
#include "readdata/reference/BaseCode.h"

#define BAQ_KERNEL_TARGET __attribute__((target("avx512f,avx512dq")))
#define BAQ_KERNEL_NAME baqBatchAvx512
#define BAQ_KERNEL_LANES 8
#include "algo/qcal/BaqBatch.inc"
