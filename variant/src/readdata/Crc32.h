// CRC-32 of the gzip and zlib formats (reflected polynomial 0xEDB88320,
// initial value and final XOR all ones).
#pragma once

#include <cstddef>
#include <cstdint>

// The CRC-32 of `data` continuing from `crc` (0 starts a new one); length 0
// returns `crc` unchanged. Uses carry-less multiplication where the processor
// has PCLMULQDQ, SSSE3 and SSE4.1 (chosen once, on the first call with data),
// zlib's table routine otherwise. Safe from any thread.
[[nodiscard]] uint32_t crc32Fast(uint32_t crc, const void* data, size_t length);

enum class Crc32Routine { Table, Folding };

// True when the processor can run the folding routine.
[[nodiscard]] bool crc32HaveFolding();
// The routine crc32Fast uses (choosing it if no call has yet).
[[nodiscard]] Crc32Routine crc32Routine();
// Makes crc32Fast use `routine` from now on (tests and benchmarks); false,
// changing nothing, when the processor cannot run it.
bool crc32ForceRoutine(Crc32Routine routine);
