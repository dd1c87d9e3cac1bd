// CRC-32 by folding with carry-less multiplication (PCLMULQDQ), in the
// reflected bit order of the gzip CRC. The message is folded 64 bytes per step
// into four 128-bit accumulators, these into one, then 16 bytes per step; a
// tail under 16 bytes is merged with byte shuffles; Barrett reduction brings
// the 128-bit state down to 32 bits. The constants are x^n mod P for the
// fold distances (bit-reflected, shifted left by one), P itself and
// floor(x^64 / P). Compiled with -mpclmul -msse4.1.
#include "readdata/Crc32Folding.h"

#include <immintrin.h>
#include <zlib.h>

namespace {

// x^(512+32), x^(512-32) mod P: fold by 64 bytes.
const uint64_t FOLD_512_LO = 0x154442bd4, FOLD_512_HI = 0x1c6e41596;
// x^(128+32), x^(128-32) mod P: fold by 16 bytes.
const uint64_t FOLD_128_LO = 0x1751997d0, FOLD_128_HI = 0x0ccaa009e;
// x^64 mod P: 64 -> 32 bits.
const uint64_t FOLD_64 = 0x163cd6124;
// P and floor(x^64 / P), reflected.
const uint64_t POLY = 0x1db710641, MU = 0x1f7011641;

// Byte-shift masks for pshufb: loading 16 bytes at SHIFT + 16 + r shifts right
// by r bytes, at SHIFT + r shifts left by 16 - r bytes (zeros shifted in).
alignas(16) const signed char SHIFT[48] = {
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,  //
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
};

inline __m128i load(const unsigned char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// state * x^128 + data, folded back into 128 bits.
inline __m128i fold(__m128i state, __m128i data, __m128i k) {
    __m128i lo = _mm_clmulepi64_si128(state, k, 0x00);
    __m128i hi = _mm_clmulepi64_si128(state, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(lo, hi), data);
}

}  // namespace

uint32_t crc32Folding(uint32_t crc, const unsigned char* data, size_t length) {
    if (length < 16) return static_cast<uint32_t>(crc32(crc, data, static_cast<uInt>(length)));

    const __m128i k128 = _mm_set_epi64x(FOLD_128_HI, FOLD_128_LO);
    // The register starts as the inverted CRC, merged into the first bytes.
    __m128i x1 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(static_cast<int>(~crc)));
    data += 16;
    length -= 16;

    if (length >= 48) {
        const __m128i k512 = _mm_set_epi64x(FOLD_512_HI, FOLD_512_LO);
        __m128i x2 = load(data), x3 = load(data + 16), x4 = load(data + 32);
        data += 48;
        length -= 48;
        while (length >= 64) {
            x1 = fold(x1, load(data), k512);
            x2 = fold(x2, load(data + 16), k512);
            x3 = fold(x3, load(data + 32), k512);
            x4 = fold(x4, load(data + 48), k512);
            data += 64;
            length -= 64;
        }
        x1 = fold(x1, x2, k128);
        x1 = fold(x1, x3, k128);
        x1 = fold(x1, x4, k128);
    }
    while (length >= 16) {
        x1 = fold(x1, load(data), k128);
        data += 16;
        length -= 16;
    }
    if (length > 0) {
        // state * x^(8r) + tail: the state's first r bytes move out past 128
        // bits and are folded back; the tail fills the last r bytes.
        int r = static_cast<int>(length);
        __m128i tail = load(data + r - 16);
        __m128i keep = _mm_cmpgt_epi8(_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                      _mm_set1_epi8(static_cast<char>(15 - r)));
        tail = _mm_and_si128(tail, keep);
        __m128i low = _mm_shuffle_epi8(x1, load(reinterpret_cast<const unsigned char*>(SHIFT) + 16 + r));
        __m128i high = _mm_shuffle_epi8(x1, load(reinterpret_cast<const unsigned char*>(SHIFT) + r));
        x1 = fold(high, _mm_xor_si128(low, tail), k128);
    }

    // 128 -> 64 bits.
    const __m128i mask32 = _mm_setr_epi32(-1, 0, -1, 0);
    __m128i x2 = _mm_clmulepi64_si128(x1, k128, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
    // 64 -> 32 bits.
    const __m128i k64 = _mm_set_epi64x(0, FOLD_64);
    x2 = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k64, 0x00), x2);
    // Barrett reduction.
    const __m128i poly = _mm_set_epi64x(MU, POLY);
    x2 = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x10);
    x2 = _mm_clmulepi64_si128(_mm_and_si128(x2, mask32), poly, 0x00);
    x1 = _mm_xor_si128(x1, x2);
    return ~static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}
