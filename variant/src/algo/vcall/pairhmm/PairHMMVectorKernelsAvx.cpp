// AVX forms of the kernels (compiled with -mavx, no AVX2, no FMA): 4 doubles
// or 8 floats per block in 256-bit registers; the byte-sign base test runs on
// 4 or 8 bytes in 128-bit registers and is widened to the value lanes.
#include "algo/vcall/pairhmm/PairHMMVectorKernels.h"

#include <immintrin.h>

#include <cstring>

namespace {
#include "algo/vcall/pairhmm/PairHMMPasses.inc"

#include "algo/vcall/pairhmm/PairHMMByteSign.inc"

// match where the mask lane's sign bit is set, else mismatch. Written as the
// instruction itself: the compiler turns the intrinsic into a select on the
// mask's sign and, lacking 256-bit integer compares without AVX2, takes a
// branch per lane.
inline __m256 blendLanes(__m256 mismatch, __m256 match, __m256 mask) {
    __m256 out;
    asm("vblendvps %3, %2, %1, %0" : "=x"(out) : "x"(mismatch), "x"(match), "x"(mask));
    return out;
}

inline __m256d blendLanes(__m256d mismatch, __m256d match, __m256d mask) {
    __m256d out;
    asm("vblendvpd %3, %2, %1, %0" : "=x"(out) : "x"(mismatch), "x"(match), "x"(mask));
    return out;
}

struct AvxFloat {
    using T = float;
    using R = __m256;
    static constexpr int W = 8;
    static R load(const T* p) { return _mm256_loadu_ps(p); }
    static void store(T* p, R v) { _mm256_storeu_ps(p, v); }
    // Lanes from values just computed one at a time, in registers.
    static R fromLanes(const T* l) { return _mm256_setr_ps(l[0], l[1], l[2], l[3], l[4], l[5], l[6], l[7]); }
    // [c, v0 .. v6]: the lanes moved up one, c in lane 0.
    static R shiftIn(R v, T c) {
        const R w = _mm256_permute2f128_ps(v, _mm256_set1_ps(c), 0x02);  // [c c c c | v0 v1 v2 v3]
        const R s = _mm256_shuffle_ps(w, v, _MM_SHUFFLE(0, 0, 3, 3));     // [w3 w3 v0 v0] per half
        return _mm256_shuffle_ps(s, v, _MM_SHUFFLE(2, 1, 2, 0));
    }
    static R set1(T v) { return _mm256_set1_ps(v); }
    static R add(R a, R b) { return _mm256_add_ps(a, b); }
    static R mul(R a, R b) { return _mm256_mul_ps(a, b); }
    static R blend(R mismatch, R match, R mask) { return blendLanes(mismatch, match, mask); }
    static R matchMask(const uint8_t* bytes, uint8_t other, bool reversed) {
        const __m128i m = byteMatch(loadBases(bytes, 8, reversed), other);
        const __m128i lo = _mm_cvtepi8_epi32(m), hi = _mm_cvtepi8_epi32(_mm_srli_si128(m, 4));
        return _mm256_castsi256_ps(_mm256_insertf128_si256(_mm256_castsi128_si256(lo), hi, 1));
    }
};

struct AvxDouble {
    using T = double;
    using R = __m256d;
    static constexpr int W = 4;
    static R load(const T* p) { return _mm256_loadu_pd(p); }
    static void store(T* p, R v) { _mm256_storeu_pd(p, v); }
    // Lanes from values just computed one at a time, in registers.
    static R fromLanes(const T* l) { return _mm256_setr_pd(l[0], l[1], l[2], l[3]); }
    // [c, v0, v1, v2]: the lanes moved up one, c in lane 0.
    static R shiftIn(R v, T c) {
        return _mm256_shuffle_pd(_mm256_permute2f128_pd(v, _mm256_set1_pd(c), 0x02), v, 0x5);
    }
    static R set1(T v) { return _mm256_set1_pd(v); }
    static R add(R a, R b) { return _mm256_add_pd(a, b); }
    static R mul(R a, R b) { return _mm256_mul_pd(a, b); }
    static R blend(R mismatch, R match, R mask) { return blendLanes(mismatch, match, mask); }
    static R matchMask(const uint8_t* bytes, uint8_t other, bool reversed) {
        const __m128i m = byteMatch(loadBases(bytes, 4, reversed), other);
        const __m128i lo = _mm_cvtepi8_epi64(m), hi = _mm_cvtepi8_epi64(_mm_srli_si128(m, 2));
        return _mm256_castsi256_pd(_mm256_insertf128_si256(_mm256_castsi128_si256(lo), hi, 1));
    }
};

template <class T>
struct AvxLanes;
template <>
struct AvxLanes<float> {
    using V = AvxFloat;
};
template <>
struct AvxLanes<double> {
    using V = AvxDouble;
};

}  // namespace

PAIRHMM_DEFINE_COMPUTE(EngineRHAVX, rhForward, rhBackward, AvxLanes)
PAIRHMM_DEFINE_COMPUTE(EngineHRAVX, hrForward, hrBackward, AvxLanes)
PAIRHMM_INSTANTIATE_COMPUTE(EngineRHAVX)
PAIRHMM_INSTANTIATE_COMPUTE(EngineHRAVX)

uint32_t avxMatchLanes(bool doublePrecision, const uint8_t* bytes, uint8_t other, bool reversed) {
    if (doublePrecision)
        return static_cast<uint32_t>(_mm256_movemask_pd(AvxDouble::matchMask(bytes, other, reversed)));
    return static_cast<uint32_t>(_mm256_movemask_ps(AvxFloat::matchMask(bytes, other, reversed)));
}
