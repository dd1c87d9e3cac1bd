// Internal: the carry-less-multiplication CRC-32 kernels (Crc32Folding.cpp),
// each compiled for its instruction set by a target attribute. Call one only
// where the processor (and the OS, for the vector registers) supports it;
// Crc32.cpp checks that.
#pragma once

#include <cstddef>
#include <cstdint>

// Same contract as crc32Fast. Needs PCLMULQDQ, SSSE3 and SSE4.1.
uint32_t crc32Folding(uint32_t crc, const unsigned char* data, size_t length);
// 256-bit registers, 128 bytes per step. Needs AVX2 and VPCLMULQDQ as well.
uint32_t crc32Folding256(uint32_t crc, const unsigned char* data, size_t length);
// 512-bit registers, 256 bytes per step. Needs AVX-512F and VPCLMULQDQ as well.
uint32_t crc32Folding512(uint32_t crc, const unsigned char* data, size_t length);
