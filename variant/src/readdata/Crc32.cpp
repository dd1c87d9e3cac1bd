/*
 * Computes CRC-32 through one of two routines with equal results, zlib's table code or the folding
 * code. The first call with data checks the processor and stores a pointer to the routine, which
 * later calls load and run; a forced choice replaces the same pointer.
 */
#include "readdata/Crc32.h"

#include <cpuid.h>
#include <zlib.h>

#include <atomic>

#include "readdata/Crc32Folding.h"

namespace {

using CrcFn = uint32_t (*)(uint32_t, const unsigned char*, size_t);

uint32_t crc32Table(uint32_t crc, const unsigned char* data, size_t length) {
    // zlib takes lengths in uInt pieces.
    while (length > 0) {
        // uInt may be narrower than size_t; 2.5 GiB goes in as pieces of 1, 1 and 0.5 GiB.
        uInt piece = length > (1u << 30) ? (1u << 30) : static_cast<uInt>(length);
        crc = static_cast<uint32_t>(crc32(crc, data, piece));
        data += piece;
        length -= piece;
    }
    return crc;
}

// Relaxed order is enough: threads racing through choose store the same value, and the pointer
// guards no other data.
std::atomic<CrcFn> chosen{nullptr};

CrcFn choose() {
    CrcFn fn = crc32HaveFolding() ? crc32Folding : crc32Table;
    chosen.store(fn, std::memory_order_relaxed);
    return fn;
}

}  // namespace

bool crc32HaveFolding() {
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(0, &eax, &ebx, &ecx, &edx) || eax == 0) return false;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    // PCLMULQDQ (bit 1), SSSE3 (bit 9), SSE4.1 (bit 19).
    return (ecx & 0x80202) == 0x80202;
}

uint32_t crc32Fast(uint32_t crc, const void* data, size_t length) {
    if (length == 0) return crc;
    CrcFn fn = chosen.load(std::memory_order_relaxed);
    if (!fn) fn = choose();
    return fn(crc, static_cast<const unsigned char*>(data), length);
}

Crc32Routine crc32Routine() {
    CrcFn fn = chosen.load(std::memory_order_relaxed);
    if (!fn) fn = choose();
    return fn == crc32Folding ? Crc32Routine::Folding : Crc32Routine::Table;
}

bool crc32ForceRoutine(Crc32Routine routine) {
    if (routine == Crc32Routine::Folding && !crc32HaveFolding()) return false;
    chosen.store(routine == Crc32Routine::Folding ? crc32Folding : crc32Table, std::memory_order_relaxed);
    return true;
}
