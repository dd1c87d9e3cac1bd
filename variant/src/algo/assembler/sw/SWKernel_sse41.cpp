// SSE4.1 fill of the RA and AR engines (see SWKernel.inc). Every function of
// this file carries the target attribute, and it is only called after the
// processor reported SSE4.1, so the rest of the program runs on SSE2-only
// processors.
#include <smmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "algo/assembler/sw/SWAffine.h"

#define SW_KERNEL_TARGET __attribute__((target("sse4.1")))

namespace {

// Lane shifts by byte alignment across two vectors.
struct Shift {
    __m128i negative = _mm_set1_epi16(-32768);

    SW_KERNEL_TARGET static __m128i carry1(__m128i x, __m128i previous) { return _mm_alignr_epi8(x, previous, 14); }
    template <int K>
    SW_KERNEL_TARGET __m128i up(__m128i x) const {
        return _mm_alignr_epi8(x, negative, 16 - 2 * K);
    }
    SW_KERNEL_TARGET static __m128i broadcastLast(__m128i x) {
        return _mm_shuffle_epi32(_mm_shufflehi_epi16(x, 0xFF), 0xFF);
    }
};

}  // namespace

#include "algo/assembler/sw/SWKernel.inc"

namespace SMITHWATERMAN::affine {

SW_KERNEL_TARGET void fillSse41(FillJob& job, uint8_t* scratch) {
    fillDispatch<Shift>(job, scratch);
}

}  // namespace SMITHWATERMAN::affine
