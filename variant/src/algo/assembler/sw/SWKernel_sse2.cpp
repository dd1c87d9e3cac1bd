// SSE2 fill of the RA and AR engines (see SWKernel.inc).
#include <emmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "algo/assembler/sw/SWAffine.h"

#define SW_KERNEL_TARGET

namespace {

// Lane shifts by byte shifts and a constant fill.
struct Shift {
    __m128i fill1 = _mm_srli_si128(_mm_set1_epi16(-32768), 14);
    __m128i fill2 = _mm_srli_si128(_mm_set1_epi16(-32768), 12);
    __m128i fill4 = _mm_srli_si128(_mm_set1_epi16(-32768), 8);

    // Lane k takes lane k - 1; lane 0 takes the last lane of `previous`.
    static __m128i carry1(__m128i x, __m128i previous) {
        return _mm_or_si128(_mm_slli_si128(x, 2), _mm_srli_si128(previous, 14));
    }
    // Lane k takes lane k - K; the first K lanes hold -32768.
    template <int K>
    __m128i up(__m128i x) const {
        const __m128i fill = K == 1 ? fill1 : K == 2 ? fill2 : fill4;
        return _mm_or_si128(_mm_slli_si128(x, 2 * K), fill);
    }
    static __m128i broadcastLast(__m128i x) { return _mm_shuffle_epi32(_mm_shufflehi_epi16(x, 0xFF), 0xFF); }
};

}  // namespace

#include "algo/assembler/sw/SWKernel.inc"

namespace SMITHWATERMAN::affine {

void fillSse2(FillJob& job, uint8_t* scratch) {
    fillDispatch<Shift>(job, scratch);
}

size_t simdScratchBytes(const FillJob& job) {
    const size_t blocks = (size_t(job.cols) + 7) / 8;
    return (2 + size_t(job.params->profileRows())) * blocks * sizeof(__m128i) + (blocks + 1) * sizeof(int32_t);
}

}  // namespace SMITHWATERMAN::affine
