// AVX row scaling; compiled with -mavx alone (see CMakeLists.txt).
#include <immintrin.h>

#include "algo/qcal/BaqScaleKernels.h"

void baqScaleAvx(double* values, int32_t count, double by) {
    const __m256d divisor = _mm256_set1_pd(by);
    int32_t j = 0;
    for (; j + 4 <= count; j += 4) _mm256_storeu_pd(values + j, _mm256_div_pd(_mm256_loadu_pd(values + j), divisor));
    for (; j < count; ++j) values[j] /= by;
}
