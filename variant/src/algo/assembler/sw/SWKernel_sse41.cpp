// SSE4.1 fill of the RA and AR engines (see SWKernel.inc). Every function of
// this file carries the target attribute, and it is only called after the
// processor reported SSE4.1, so the rest of the program runs on SSE2-only
// processors.
#include <smmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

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

namespace {

// Lane k takes lane k - K of x; the first K lanes take those of `fill`.
template <int K>
SW_KERNEL_TARGET __m128i laneUp(__m128i x, __m128i fill) {
    return _mm_alignr_epi8(x, fill, 16 - 4 * K);
}

}  // namespace

namespace SMITHWATERMAN::affine {

// Four cells at a time. With dv = max(diagonal, vertical) the horizontal gap
// entering column c + 1 is max(dv[c] + open, G[c] + max(open, extend)), a
// prefix maximum along the row (shifts by 1 and 2 lanes) fed by the gap
// entering the block; H, the trace byte and the vertical gap are then per
// cell. Integer maxima are exact, so every value and byte is the scalar
// fill's; the last cols % 4 cells run through the scalar row.
SW_KERNEL_TARGET void fillAlternateRowSse41(const int32_t* profile, const int32_t* hPrev, int32_t* hOut,
                                            const int32_t* vIn, int32_t* vOut, int32_t cols, int32_t open,
                                            int32_t extend, uint8_t* trace) {
    // Far below any score and far enough above INT32_MIN that adding three
    // gap steps stays in range.
    constexpr int32_t FAR_BELOW = -(1 << 29);
    constexpr int32_t STEP_LIMIT = 1 << 26;
    if (open < -STEP_LIMIT || extend < -STEP_LIMIT || open > STEP_LIMIT || extend > STEP_LIMIT) {
        fillAlternateRow(profile, hPrev, hOut, vIn, vOut, cols, open, extend, trace);
        return;
    }
    const int32_t step = std::max(open, extend);
    const __m128i openv = _mm_set1_epi32(open), extendv = _mm_set1_epi32(extend);
    const __m128i step1 = _mm_set1_epi32(step), step2 = _mm_set1_epi32(2 * step);
    const __m128i stepsIn = _mm_setr_epi32(step, 2 * step, 3 * step, 4 * step);
    const __m128i farBelow = _mm_set1_epi32(FAR_BELOW);
    const __m128i one = _mm_set1_epi32(1), two = _mm_set1_epi32(2);
    const __m128i seven = _mm_set1_epi32(7), fifteen = _mm_set1_epi32(15);
    // The diagonal and the gap entering the first column of the block, in
    // lane 3.
    __m128i hCarry = _mm_setzero_si128();
    __m128i gCarry = _mm_set1_epi32(open);
    const int32_t whole = cols & ~3;
    for (int32_t c = 0; c < whole; c += 4) {
        const __m128i hp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hPrev + c));
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(vIn + c));
        const __m128i pr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(profile + c));
        const __m128i d = _mm_add_epi32(laneUp<1>(hp, hCarry), pr);
        const __m128i dv = _mm_max_epi32(d, v);
        __m128i x = _mm_add_epi32(dv, openv);
        x = _mm_max_epi32(x, _mm_add_epi32(laneUp<1>(x, farBelow), step1));
        x = _mm_max_epi32(x, _mm_add_epi32(laneUp<2>(x, farBelow), step2));
        const __m128i gIn = _mm_shuffle_epi32(gCarry, 0xFF);
        const __m128i gNext = _mm_max_epi32(x, _mm_add_epi32(gIn, stepsIn));
        const __m128i g = laneUp<1>(gNext, gCarry);
        const __m128i h = _mm_max_epi32(dv, g);
        // Base code: 0 diagonal, 1 vertical, 2 or 3 horizontal (2 when the
        // vertical gap had beaten the diagonal).
        const __m128i beatDiag = _mm_cmpgt_epi32(v, d);
        const __m128i fromG = _mm_cmpgt_epi32(g, dv);
        __m128i code = _mm_or_si128(_mm_and_si128(fromG, two), _mm_and_si128(_mm_xor_si128(beatDiag, fromG), one));
        const __m128i opened = _mm_add_epi32(h, openv);
        const __m128i ve = _mm_add_epi32(v, extendv), ge = _mm_add_epi32(g, extendv);
        code = _mm_xor_si128(code, _mm_and_si128(_mm_cmpgt_epi32(opened, ve), seven));
        code = _mm_xor_si128(code, _mm_and_si128(_mm_cmpgt_epi32(opened, ge), fifteen));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(hOut + c), h);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(vOut + c), _mm_max_epi32(opened, ve));
        const __m128i words = _mm_packs_epi32(code, code);
        const __m128i bytes = _mm_packus_epi16(words, words);
        const int32_t packed = _mm_cvtsi128_si32(bytes);
        std::memcpy(trace + c, &packed, sizeof packed);
        hCarry = hp;
        gCarry = gNext;
    }
    if (whole == cols) return;
    const int32_t diag = whole == 0 ? 0 : _mm_extract_epi32(hCarry, 3);
    const int32_t g = _mm_extract_epi32(gCarry, 3);
    fillAlternateRowTail(profile + whole, hPrev + whole, hOut + whole, vIn + whole, vOut + whole, cols - whole, diag, g,
                         open, extend, trace + whole);
}

}  // namespace SMITHWATERMAN::affine
