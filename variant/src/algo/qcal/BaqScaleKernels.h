// The row-scaling kernels of the base-alignment-quality HMM: every value of
// [values, values + count) divided by `by`. The kernels divide element by
// element, so each gives the same bits as the plain loop.
#pragma once

#include <cstdint>

// The plain loop; any processor.
void baqScaleScalar(double* values, int32_t count, double by);
// Four values per instruction; only where the processor and system support AVX.
void baqScaleAvx(double* values, int32_t count, double by);
