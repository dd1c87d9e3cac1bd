// CRC-32 by folding with carry-less multiplication, in the reflected bit order
// of the gzip CRC. A 128-bit register holding part of the message stands for
// that part times x^n; multiplying its two 64-bit halves by x^(D+32) and
// x^(D-32) mod P moves it D bits further along the message, where it is XORed
// onto the data found there. The message is folded into several accumulators
// at once (four 128-bit ones, or four 256- or 512-bit ones in the wide
// kernels), these are folded into one 128-bit register, the rest of the data
// 16 bytes per step, a tail under 16 bytes merged with byte shuffles, and
// Barrett reduction brings the last 64 bits down to the 32-bit CRC.
//
// Every function carries its own target attribute, so nothing here runs on a
// processor without the instructions unless Crc32.cpp chose it.
#include "readdata/io/Crc32FoldingInternal.h"

#include <immintrin.h>
#include <zlib.h>

namespace {

// The CRC polynomial, normal (unreflected) bit order, x^32 included.
constexpr uint64_t POLY_NORMAL = 0x104C11DB7;

constexpr uint64_t reflect(uint64_t value, int bits) {
    uint64_t out = 0;
    for (int i = 0; i < bits; ++i)
        if ((value >> i) & 1) out |= uint64_t{1} << (bits - 1 - i);
    return out;
}

// x^n mod P as the multiplier of a reflected 64-bit half: the 32 remainder
// bits reflected and shifted left by one (the product of two reflected
// operands comes out one bit short).
constexpr uint64_t xPowModP(unsigned n) {
    uint64_t r = 1;
    for (unsigned i = 0; i < n; ++i) {
        r <<= 1;
        if (r >> 32) r ^= POLY_NORMAL;
    }
    return reflect(r, 32) << 1;
}

// floor(x^64 / P), reflected over its 33 bits: the Barrett constant.
constexpr uint64_t barrettMu() {
    uint64_t rest = 0, quotient = 0;  // long division of x^64, one bit at a time
    for (int bit = 64; bit >= 0; --bit) {
        rest = (rest << 1) | (bit == 64 ? 1 : 0);
        if (rest >> 32) {
            rest ^= POLY_NORMAL;
            quotient |= uint64_t{1} << bit;
        }
    }
    return reflect(quotient, 33);
}

struct FoldConstant {
    uint64_t lo, hi;  // for the low (earlier) and high 64-bit half
};

// Moves a 128-bit register `bits` bits further along the message.
constexpr FoldConstant foldBy(unsigned bits) { return {xPowModP(bits + 32), xPowModP(bits - 32)}; }

constexpr FoldConstant FOLD_128 = foldBy(128), FOLD_256 = foldBy(256), FOLD_384 = foldBy(384),
                       FOLD_512 = foldBy(512), FOLD_1024 = foldBy(1024), FOLD_2048 = foldBy(2048);
// 64 -> 32 bits: x^64 mod P.
constexpr uint64_t FOLD_64 = xPowModP(64);
// P reflected over its 33 bits, and the Barrett constant.
constexpr uint64_t POLY = reflect(POLY_NORMAL, 33), MU = barrettMu();

#define CRC_SSE __attribute__((target("pclmul,ssse3,sse4.1")))
#define CRC_AVX2 __attribute__((target("pclmul,avx2,vpclmulqdq")))
#define CRC_AVX512 __attribute__((target("pclmul,avx512f,vpclmulqdq")))

// Byte-shift masks for pshufb: loading 16 bytes at SHIFT + 16 + r shifts right
// by r bytes, at SHIFT + r shifts left by 16 - r bytes (zeros shifted in).
alignas(16) const signed char SHIFT[48] = {
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,  //
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
};

CRC_SSE inline __m128i load128(const unsigned char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

CRC_SSE inline __m128i constant128(FoldConstant k) {
    return _mm_set_epi64x(static_cast<long long>(k.hi), static_cast<long long>(k.lo));
}

// state moved by the distance of `k`, XORed onto data.
CRC_SSE inline __m128i fold(__m128i state, __m128i data, __m128i k) {
    __m128i lo = _mm_clmulepi64_si128(state, k, 0x00);
    __m128i hi = _mm_clmulepi64_si128(state, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(lo, hi), data);
}

// The CRC of a message whose first part is folded into `x1`, followed by the
// `length` bytes at `data`; at least 16 bytes of the message lie before `data`.
CRC_SSE inline uint32_t finish(__m128i x1, const unsigned char* data, size_t length) {
    const __m128i k128 = constant128(FOLD_128);
    while (length >= 16) {
        x1 = fold(x1, load128(data), k128);
        data += 16;
        length -= 16;
    }
    if (length > 0) {
        // state * x^(8r) + tail: the state's first r bytes move out past 128
        // bits and are folded back; the tail fills the last r bytes.
        int r = static_cast<int>(length);
        __m128i tail = load128(data + r - 16);
        __m128i keep = _mm_cmpgt_epi8(_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                      _mm_set1_epi8(static_cast<char>(15 - r)));
        tail = _mm_and_si128(tail, keep);
        __m128i low = _mm_shuffle_epi8(x1, load128(reinterpret_cast<const unsigned char*>(SHIFT) + 16 + r));
        __m128i high = _mm_shuffle_epi8(x1, load128(reinterpret_cast<const unsigned char*>(SHIFT) + r));
        x1 = fold(high, _mm_xor_si128(low, tail), k128);
    }

    // 128 -> 64 bits.
    const __m128i mask32 = _mm_setr_epi32(-1, 0, -1, 0);
    __m128i x2 = _mm_clmulepi64_si128(x1, k128, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
    // 64 -> 32 bits.
    const __m128i k64 = _mm_set_epi64x(0, static_cast<long long>(FOLD_64));
    x2 = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k64, 0x00), x2);
    // Barrett reduction.
    const __m128i poly = _mm_set_epi64x(static_cast<long long>(MU), static_cast<long long>(POLY));
    x2 = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x10);
    x2 = _mm_clmulepi64_si128(_mm_and_si128(x2, mask32), poly, 0x00);
    x1 = _mm_xor_si128(x1, x2);
    return ~static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

CRC_AVX2 inline __m256i load256(const unsigned char* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

CRC_AVX2 inline __m256i fold256(__m256i state, __m256i data, __m256i k) {
    __m256i lo = _mm256_clmulepi64_epi128(state, k, 0x00);
    __m256i hi = _mm256_clmulepi64_epi128(state, k, 0x11);
    return _mm256_xor_si256(_mm256_xor_si256(lo, hi), data);
}

CRC_AVX512 inline __m512i load512(const unsigned char* p) { return _mm512_loadu_si512(p); }

// The constant in all four lanes. (Set, not broadcast or extract below: GCC 12
// warns about the undefined operand inside those intrinsics.)
CRC_AVX512 inline __m512i constant512(FoldConstant k) {
    auto lo = static_cast<long long>(k.lo), hi = static_cast<long long>(k.hi);
    return _mm512_set_epi64(hi, lo, hi, lo, hi, lo, hi, lo);
}

CRC_AVX512 inline __m512i fold512(__m512i state, __m512i data, __m512i k) {
    __m512i lo = _mm512_clmulepi64_epi128(state, k, 0x00);
    __m512i hi = _mm512_clmulepi64_epi128(state, k, 0x11);
    return _mm512_ternarylogic_epi64(lo, hi, data, 0x96);  // lo ^ hi ^ data
}

}  // namespace

CRC_SSE uint32_t crc32Folding(uint32_t crc, const unsigned char* data, size_t length) {
    if (length < 16) return static_cast<uint32_t>(crc32(crc, data, static_cast<uInt>(length)));

    // The register starts as the inverted CRC, merged into the first bytes.
    __m128i x1 = _mm_xor_si128(load128(data), _mm_cvtsi32_si128(static_cast<int>(~crc)));
    data += 16;
    length -= 16;

    if (length >= 48) {
        const __m128i k512 = constant128(FOLD_512), k128 = constant128(FOLD_128);
        __m128i x2 = load128(data), x3 = load128(data + 16), x4 = load128(data + 32);
        data += 48;
        length -= 48;
        while (length >= 64) {
            x1 = fold(x1, load128(data), k512);
            x2 = fold(x2, load128(data + 16), k512);
            x3 = fold(x3, load128(data + 32), k512);
            x4 = fold(x4, load128(data + 48), k512);
            data += 64;
            length -= 64;
        }
        x1 = fold(x1, x2, k128);
        x1 = fold(x1, x3, k128);
        x1 = fold(x1, x4, k128);
    }
    return finish(x1, data, length);
}

CRC_AVX2 uint32_t crc32Folding256(uint32_t crc, const unsigned char* data, size_t length) {
    if (length < 128) return crc32Folding(crc, data, length);

    // Four 32-byte accumulators over 128 bytes per step.
    __m256i x0 = _mm256_xor_si256(load256(data), _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(~crc))));
    __m256i x1 = load256(data + 32), x2 = load256(data + 64), x3 = load256(data + 96);
    data += 128;
    length -= 128;
    const __m256i k1024 = _mm256_broadcastsi128_si256(constant128(FOLD_1024));
    while (length >= 128) {
        x0 = fold256(x0, load256(data), k1024);
        x1 = fold256(x1, load256(data + 32), k1024);
        x2 = fold256(x2, load256(data + 64), k1024);
        x3 = fold256(x3, load256(data + 96), k1024);
        data += 128;
        length -= 128;
    }
    const __m256i k256 = _mm256_broadcastsi128_si256(constant128(FOLD_256));
    x3 = fold256(fold256(fold256(x0, x1, k256), x2, k256), x3, k256);
    while (length >= 32) {
        x3 = fold256(x3, load256(data), k256);
        data += 32;
        length -= 32;
    }
    // The two 128-bit lanes into one.
    __m128i x = fold(_mm256_castsi256_si128(x3), _mm256_extracti128_si256(x3, 1), constant128(FOLD_128));
    return finish(x, data, length);
}

CRC_AVX512 uint32_t crc32Folding512(uint32_t crc, const unsigned char* data, size_t length) {
    if (length < 256) return crc32Folding(crc, data, length);

    // Four 64-byte accumulators over 256 bytes per step.
    __m512i x0 = _mm512_xor_si512(load512(data), _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(~crc))));
    __m512i x1 = load512(data + 64), x2 = load512(data + 128), x3 = load512(data + 192);
    data += 256;
    length -= 256;
    const __m512i k2048 = constant512(FOLD_2048);
    while (length >= 256) {
        x0 = fold512(x0, load512(data), k2048);
        x1 = fold512(x1, load512(data + 64), k2048);
        x2 = fold512(x2, load512(data + 128), k2048);
        x3 = fold512(x3, load512(data + 192), k2048);
        data += 256;
        length -= 256;
    }
    const __m512i k512 = constant512(FOLD_512);
    x3 = fold512(fold512(fold512(x0, x1, k512), x2, k512), x3, k512);
    while (length >= 64) {
        x3 = fold512(x3, load512(data), k512);
        data += 64;
        length -= 64;
    }
    // The four 128-bit lanes into the last one.
    __m128i lane[4];
    _mm512_storeu_si512(lane, x3);
    __m128i x = fold(lane[0], lane[3], constant128(FOLD_384));
    x = fold(lane[1], x, constant128(FOLD_256));
    x = fold(lane[2], x, constant128(FOLD_128));
    return finish(x, data, length);
}
