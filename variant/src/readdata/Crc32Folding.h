// Internal: the carry-less-multiplication CRC-32 kernel (Crc32Folding.cpp,
// compiled for PCLMULQDQ and SSE4.1). Call only where the processor has them.
#pragma once

#include <cstddef>
#include <cstdint>

// Same contract as crc32Fast.
uint32_t crc32Folding(uint32_t crc, const unsigned char* data, size_t length);
