#include <gtest/gtest.h>

#include "base/CpuFeatures.h"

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

TEST(CpuFeaturesTest, Avx512NeedsBothInstructionSetsAndTheOsState) {
    constexpr uint32_t SSE41 = 1u << 19, OSXSAVE = 1u << 27, AVX = 1u << 28;
    constexpr uint32_t F = 1u << 16, DQ = 1u << 17, ALL1 = SSE41 | OSXSAVE | AVX;
    struct Case {
        const char* name;
        uint32_t maxLeaf, ecx1, ebx7;
        uint64_t xcr0;
        bool avx, avx512;
    };
    const Case cases[] = {
        {"all", 7, ALL1, F | DQ, 0xE7, true, true},
        {"no leaf 7", 6, ALL1, F | DQ, 0xE7, true, false},
        {"F only", 7, ALL1, F, 0xE7, true, false},
        {"DQ only", 7, ALL1, DQ, 0xE7, true, false},
        {"no ZMM state", 7, ALL1, F | DQ, 0x7, true, false},
        {"no opmask state", 7, ALL1, F | DQ, 0xC7, true, false},
        {"no AVX", 7, SSE41 | OSXSAVE, F | DQ, 0xE7, false, false},
    };
    const CpuProbe probe{FeignedCpu::cpuid, FeignedCpu::xgetbv};
    setThreadCpuProbe(&probe);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FeignedCpu::maxLeaf = c.maxLeaf;
        FeignedCpu::ecx1 = c.ecx1;
        FeignedCpu::ebx7 = c.ebx7;
        FeignedCpu::ecx7 = 0;
        FeignedCpu::xcr0 = c.xcr0;
        EXPECT_TRUE(cpuHasSse41());
        EXPECT_EQ(cpuHasAvx(), c.avx);
        EXPECT_EQ(cpuHasAvx512(), c.avx512);
    }
    setThreadCpuProbe(nullptr);
}

TEST(CpuFeaturesTest, CarryLessFoldingForms) {
    constexpr uint32_t PCLMUL = 1u << 1, SSSE3 = 1u << 9, SSE41 = 1u << 19, OSXSAVE = 1u << 27, AVX = 1u << 28;
    constexpr uint32_t CLMUL = PCLMUL | SSSE3 | SSE41, AVX2 = 1u << 5, F = 1u << 16, VPCLMUL = 1u << 10;
    struct Case {
        const char* name;
        uint32_t maxLeaf, ecx1, ebx7, ecx7;
        uint64_t xcr0;
        bool clmul, wide256, wide512;
    };
    const Case cases[] = {
        {"all", 7, CLMUL | OSXSAVE | AVX, AVX2 | F, VPCLMUL, 0xE7, true, true, true},
        {"no SSSE3", 7, PCLMUL | SSE41 | OSXSAVE | AVX, AVX2 | F, VPCLMUL, 0xE7, false, false, false},
        {"no VPCLMULQDQ", 7, CLMUL | OSXSAVE | AVX, AVX2 | F, 0, 0xE7, true, false, false},
        {"AVX2 only", 7, CLMUL | OSXSAVE | AVX, AVX2, VPCLMUL, 0xE7, true, true, false},
        {"no ZMM state", 7, CLMUL | OSXSAVE | AVX, AVX2 | F, VPCLMUL, 0x7, true, true, false},
        {"no OS vector state", 7, CLMUL | AVX, AVX2 | F, VPCLMUL, 0xE7, true, false, false},
        {"no leaf 7", 6, CLMUL | OSXSAVE | AVX, AVX2 | F, VPCLMUL, 0xE7, true, false, false},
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
        EXPECT_EQ(cpuHasClmul(), c.clmul);
        EXPECT_EQ(cpuHasVpclmulAvx2(), c.wide256);
        EXPECT_EQ(cpuHasVpclmulAvx512(), c.wide512);
    }
    setThreadCpuProbe(nullptr);
}

}  // namespace
