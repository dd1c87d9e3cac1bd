// The AVX kernel of calcBAQBatch (see BaqBatch.inc): four reads per
// instruction. Every function of it carries the target attribute and it is
// only called after the processor reported AVX.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "algo/qcal/BaqBatchKernels.h"
#include "algo/qcal/QualCalBuffers.h"
#include "readdata/reference/BaseCode.h"

#define BAQ_KERNEL_TARGET __attribute__((target("avx")))
#define BAQ_KERNEL_NAME baqBatchAvx
#define BAQ_KERNEL_LANES 4
#include "algo/qcal/BaqBatch.inc"
