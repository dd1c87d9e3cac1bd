#include "base/CpuFeatures.h"

#include <gtest/gtest.h>

namespace {

// A processor made of five values: the highest basic leaf, ECX of leaf 1,
// EBX and ECX of leaf 7 and XCR0.
struct FeignedCpu {
    static inline uint32_t maxLeaf, ecx1, ebx7, ecx7;
    static inline uint64_t xcr0;
    static void cpuid(uint32_t leaf, uint32_t r[4]) {
        r[0] = leaf == 0 ? maxLeaf : 0;
        r[1] = leaf == 7 ? ebx7 : 0;
        r[2] = leaf == 1 ? ecx1 : leaf == 7 ? ecx7 : 0;
        r[3] = 0;
    }
    static uint64_t xgetbv(uint32_t) { return xcr0; }
};

// The wide forms: AVX-512 (F and DQ) and the carry-less folding of CRC32
// (CLMUL with SSSE3 and SSE4.1, then VPCLMULQDQ with AVX2 or AVX-512F), each
// needing the instruction sets and the OS-enabled register state.
TEST(CpuFeaturesTest, WideFormsNeedTheirInstructionSetsAndTheOsState) {
    constexpr uint32_t PCLMUL = 1u << 1, SSSE3 = 1u << 9, SSE41 = 1u << 19, OSXSAVE = 1u << 27, AVX = 1u << 28;
    constexpr uint32_t AVX2 = 1u << 5, F = 1u << 16, DQ = 1u << 17, VPCLMUL = 1u << 10;
    constexpr uint32_t ALL1 = PCLMUL | SSSE3 | SSE41 | OSXSAVE | AVX, ALL7 = AVX2 | F | DQ;
    struct Case {
        const char* name;
        uint32_t maxLeaf, ecx1, ebx7, ecx7;
        uint64_t xcr0;
        bool avx, avx512, clmul, fold256, fold512;
    };
    const Case cases[] = {
        {"all", 7, ALL1, ALL7, VPCLMUL, 0xE7, true, true, true, true, true},
        {"no leaf 7", 6, ALL1, ALL7, VPCLMUL, 0xE7, true, false, true, false, false},
        {"F only", 7, ALL1, AVX2 | F, VPCLMUL, 0xE7, true, false, true, true, true},
        {"DQ only", 7, ALL1, AVX2 | DQ, VPCLMUL, 0xE7, true, false, true, true, false},
        {"no ZMM state", 7, ALL1, ALL7, VPCLMUL, 0x7, true, false, true, true, false},
        {"no opmask state", 7, ALL1, ALL7, VPCLMUL, 0xC7, true, false, true, true, false},
        {"no OS vector state", 7, ALL1 & ~OSXSAVE, ALL7, VPCLMUL, 0xE7, false, false, true, false, false},
        {"no AVX", 7, ALL1 & ~AVX, ALL7, VPCLMUL, 0xE7, false, false, true, false, false},
        {"no SSSE3", 7, ALL1 & ~SSSE3, ALL7, VPCLMUL, 0xE7, true, true, false, false, false},
        {"no VPCLMULQDQ", 7, ALL1, ALL7, 0, 0xE7, true, true, true, false, false},
    };
    const CpuProbe probe{FeignedCpu::cpuid, FeignedCpu::xgetbv};
    setThreadCpuProbe(&probe);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FeignedCpu::maxLeaf = c.maxLeaf;
        FeignedCpu::ecx1 = c.ecx1;
        FeignedCpu::ebx7 = c.ebx7;
        FeignedCpu::ecx7 = c.ecx7;
        FeignedCpu::xcr0 = c.xcr0;
        EXPECT_TRUE(cpuHasSse41());
        EXPECT_EQ(cpuHasAvx(), c.avx);
        EXPECT_EQ(cpuHasAvx512(), c.avx512);
        EXPECT_EQ(cpuHasClmul(), c.clmul);
        EXPECT_EQ(cpuHasVpclmulAvx2(), c.fold256);
        EXPECT_EQ(cpuHasVpclmulAvx512(), c.fold512);
    }
    setThreadCpuProbe(nullptr);
}

}  // namespace
