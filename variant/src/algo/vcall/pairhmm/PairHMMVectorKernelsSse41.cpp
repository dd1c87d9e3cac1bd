// SSE4.1 forms of the kernels (compiled with -msse4.1): 2 doubles or 4 floats
// per block. The single-precision base test is the byte-sign test; the
// double-precision one tests each of the two lanes with integer arithmetic.
#include "algo/vcall/pairhmm/PairHMMVectorKernels.h"

#include <immintrin.h>

#include <cstring>

namespace {
#include "algo/vcall/pairhmm/PairHMMPasses.inc"

#include "algo/vcall/pairhmm/PairHMMByteSign.inc"

struct SseFloat {
    using T = float;
    using R = __m128;
    static constexpr int W = 4;
    static R load(const T* p) { return _mm_loadu_ps(p); }
    static void store(T* p, R v) { _mm_storeu_ps(p, v); }
    // Lanes from values just computed one at a time, in registers.
    static R fromLanes(const T* l) { return _mm_setr_ps(l[0], l[1], l[2], l[3]); }
    // [c, v0, v1, v2]: the lanes moved up one, c in lane 0.
    static R shiftIn(R v, T c) {
        const R s = _mm_shuffle_ps(_mm_set1_ps(c), v, _MM_SHUFFLE(0, 0, 0, 0));
        return _mm_shuffle_ps(s, v, _MM_SHUFFLE(2, 1, 2, 0));
    }
    static R set1(T v) { return _mm_set1_ps(v); }
    static R add(R a, R b) { return _mm_add_ps(a, b); }
    static R mul(R a, R b) { return _mm_mul_ps(a, b); }
    static R blend(R mismatch, R match, R mask) { return _mm_blendv_ps(mismatch, match, mask); }
    static R matchMask(const uint8_t* bytes, uint8_t other, bool reversed) {
        return _mm_castsi128_ps(_mm_cvtepi8_epi32(byteMatch(loadBases(bytes, 4, reversed), other)));
    }
};

struct SseDouble {
    using T = double;
    using R = __m128d;
    static constexpr int W = 2;
    static R load(const T* p) { return _mm_loadu_pd(p); }
    static void store(T* p, R v) { _mm_storeu_pd(p, v); }
    // Lanes from values just computed one at a time, in registers.
    static R fromLanes(const T* l) { return _mm_setr_pd(l[0], l[1]); }
    // [c, v0]: the lanes moved up one, c in lane 0.
    static R shiftIn(R v, T c) { return _mm_shuffle_pd(_mm_set1_pd(c), v, 0); }
    static R set1(T v) { return _mm_set1_pd(v); }
    static R add(R a, R b) { return _mm_add_pd(a, b); }
    static R mul(R a, R b) { return _mm_mul_pd(a, b); }
    static R blend(R mismatch, R match, R mask) { return _mm_blendv_pd(mismatch, match, mask); }
    static R matchMask(const uint8_t* bytes, uint8_t other, bool reversed) {
        const uint8_t first = bytes[reversed ? 1 : 0], second = bytes[reversed ? 0 : 1];
        const long long lane0 = basesMatch(first, other) ? -1 : 0, lane1 = basesMatch(second, other) ? -1 : 0;
        return _mm_castsi128_pd(_mm_set_epi64x(lane1, lane0));
    }
};

template <class T>
struct SseLanes;
template <>
struct SseLanes<float> {
    using V = SseFloat;
};
template <>
struct SseLanes<double> {
    using V = SseDouble;
};

}  // namespace

PAIRHMM_DEFINE_COMPUTE(EngineRHSSE, rhForward, rhBackward, SseLanes)
PAIRHMM_DEFINE_COMPUTE(EngineHRSSE, hrForward, hrBackward, SseLanes)
PAIRHMM_INSTANTIATE_COMPUTE(EngineRHSSE)
PAIRHMM_INSTANTIATE_COMPUTE(EngineHRSSE)

uint32_t sse41MatchLanes(bool doublePrecision, const uint8_t* bytes, uint8_t other, bool reversed) {
    if (doublePrecision) return static_cast<uint32_t>(_mm_movemask_pd(SseDouble::matchMask(bytes, other, reversed)));
    return static_cast<uint32_t>(_mm_movemask_ps(SseFloat::matchMask(bytes, other, reversed)));
}
