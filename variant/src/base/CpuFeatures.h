// Processor feature tests of the vector kernels (Smith-Waterman, pair HMM,
// base alignment quality, CRC32 folding), read through a per-thread probe: by default the
// cpuid and xgetbv instructions; a test may install its own to feign a
// processor. Each test asks the probe anew; callers that pick a kernel once
// keep the answer themselves.
#pragma once

#include <cstdint>

struct CpuProbe {
    // Fills eax, ebx, ecx, edx of cpuid for the leaf (sub-leaf 0).
    void (*cpuid)(uint32_t leaf, uint32_t registers[4]);
    // The extended control register of that index (xgetbv).
    uint64_t (*xgetbv)(uint32_t index);
};

// Installs probe for the calling thread; nullptr restores the instructions.
// The probe must outlive its use.
void setThreadCpuProbe(const CpuProbe* probe);

// cpuid reports a basic leaf and SSE4.1 (leaf 1, ECX bit 19).
bool cpuHasSse41();
// cpuid reports a basic leaf, OSXSAVE (ECX bit 27) and AVX (bit 28), and
// XCR0, read only once OSXSAVE is seen, enables SSE and AVX state (bits 1, 2).
bool cpuHasAvx();
// cpuHasAvx, and leaf 7 reports AVX-512F (EBX bit 16) and AVX-512DQ (bit
// 17), and XCR0 enables the opmask and ZMM state as well (bits 5, 6, 7).
bool cpuHasAvx512();
// Carry-less multiplication with the SSE forms the CRC32 folding needs:
// PCLMULQDQ (leaf 1, ECX bit 1), SSSE3 (bit 9) and SSE4.1 (bit 19).
bool cpuHasClmul();
// cpuHasClmul and cpuHasAvx, and leaf 7 reports VPCLMULQDQ (ECX bit 10) and
// AVX2 (EBX bit 5).
bool cpuHasVpclmulAvx2();
// cpuHasClmul and cpuHasAvx, and leaf 7 reports VPCLMULQDQ and AVX-512F
// (EBX bit 16), and XCR0 enables the opmask and ZMM state (bits 5, 6, 7).
bool cpuHasVpclmulAvx512();
