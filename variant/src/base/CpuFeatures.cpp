/*
 * Answers processor feature questions by combining cpuid bits with the register state that the
 * operating system enables in XCR0. The tests read through the calling thread's probe pointer and
 * look at the highest leaf before using a later one. Wider tests start from narrower ones, and
 * that order matters because xgetbv may run only after OSXSAVE has been seen.
 */
#include "base/CpuFeatures.h"

#include <cpuid.h>

namespace {

void cpuidInstruction(uint32_t leaf, uint32_t registers[4]) {
    __cpuid_count(leaf, 0, registers[0], registers[1], registers[2], registers[3]);
}

// xgetbv exists only where OSXSAVE is reported; callers check first.
uint64_t xgetbvInstruction(uint32_t index) {
    uint32_t lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(index));
    return (static_cast<uint64_t>(hi) << 32) | lo;
}

constexpr CpuProbe INSTRUCTIONS{cpuidInstruction, xgetbvInstruction};
// Per thread, so a probe installed on one thread changes no answer on another.
thread_local const CpuProbe* threadProbe = &INSTRUCTIONS;

// The highest basic leaf the processor reports.
uint32_t maxLeaf() {
    uint32_t registers[4] = {0, 0, 0, 0};
    threadProbe->cpuid(0, registers);
    return registers[0];
}

// ECX of leaf 1, or 0 when the processor reports no basic leaf beyond 0.
uint32_t featureEcx() {
    if (maxLeaf() == 0) return 0;
    uint32_t registers[4] = {0, 0, 0, 0};
    threadProbe->cpuid(1, registers);
    return registers[2];
}

// EBX and ECX of leaf 7 (sub-leaf 0), or zeros when the processor has no leaf 7.
void leaf7(uint32_t& ebx, uint32_t& ecx) {
    uint32_t registers[4] = {0, 0, 0, 0};
    // Some processors answer a leaf above the maximum with data of another leaf, so without this
    // check stray bits could pass as features; the zeros make the later bit tests fail.
    if (maxLeaf() >= 7) threadProbe->cpuid(7, registers);
    ebx = registers[1];
    ecx = registers[2];
}

}  // namespace

void setThreadCpuProbe(const CpuProbe* probe) {
    threadProbe = probe ? probe : &INSTRUCTIONS;
}

bool cpuHasSse41() {
    return (featureEcx() >> 19) & 1;
}

bool cpuHasAvx() {
    const uint32_t ecx = featureEcx();
    constexpr uint32_t OSXSAVE = 1u << 27, AVX = 1u << 28;
    // Leaving here keeps xgetbv from running without OSXSAVE, where it raises an illegal
    // instruction fault.
    if ((ecx & OSXSAVE) == 0 || (ecx & AVX) == 0) return false;
    return (threadProbe->xgetbv(0) & 6) == 6;
}

bool cpuHasAvx512() {
    if (!cpuHasAvx()) return false;
    uint32_t ebx = 0, ecx = 0;
    leaf7(ebx, ecx);
    constexpr uint32_t AVX512F = 1u << 16, AVX512DQ = 1u << 17;
    if ((ebx & (AVX512F | AVX512DQ)) != (AVX512F | AVX512DQ)) return false;
    // 0xE6 is 0x06 (bits 1 and 2) plus 0xE0 (bits 5 to 7). An XCR0 of 0x07 passes the AVX test but
    // fails here, since 0x07 & 0xE6 is 0x06.
    return (threadProbe->xgetbv(0) & 0xE6) == 0xE6;
}

bool cpuHasClmul() {
    constexpr uint32_t PCLMUL = 1u << 1, SSSE3 = 1u << 9, SSE41 = 1u << 19;
    return (featureEcx() & (PCLMUL | SSSE3 | SSE41)) == (PCLMUL | SSSE3 | SSE41);
}

bool cpuHasVpclmulAvx2() {
    if (!cpuHasClmul() || !cpuHasAvx()) return false;
    uint32_t ebx = 0, ecx = 0;
    leaf7(ebx, ecx);
    return ((ecx >> 10) & 1) && ((ebx >> 5) & 1);
}

bool cpuHasVpclmulAvx512() {
    if (!cpuHasClmul() || !cpuHasAvx()) return false;
    uint32_t ebx = 0, ecx = 0;
    leaf7(ebx, ecx);
    if (!((ecx >> 10) & 1) || !((ebx >> 16) & 1)) return false;
    return (threadProbe->xgetbv(0) & 0xE6) == 0xE6;
}
