// CRC-32 of the gzip and zlib formats (reflected polynomial 0xEDB88320,
// initial value and final XOR all ones).
#pragma once

#include <cstddef>
#include <cstdint>

// The CRC-32 of `data` continuing from `crc` (0 starts a new one); length 0
// returns `crc` unchanged. Uses the widest carry-less-multiplication routine
// the processor and OS support (chosen once, on the first call with data),
// zlib's table routine otherwise. Safe from any thread.
[[nodiscard]] uint32_t crc32Fast(uint32_t crc, const void* data, size_t length);

// Table: zlib's crc32. Folding: PCLMULQDQ on 128-bit registers (with SSSE3,
// SSE4.1). Folding256: VPCLMULQDQ on 256-bit registers (with AVX2).
// Folding512: VPCLMULQDQ on 512-bit registers (with AVX-512F).
enum class Crc32Routine { Table, Folding, Folding256, Folding512 };

// True when this processor and OS can run `routine`. Any thread.
[[nodiscard]] bool crc32Supported(Crc32Routine routine);
// The routine crc32Fast uses (choosing it if no call has yet).
[[nodiscard]] Crc32Routine crc32Routine();
// Makes crc32Fast use `routine` from now on (tests and benchmarks); false,
// changing nothing, when the processor cannot run it.
bool crc32ForceRoutine(Crc32Routine routine);
