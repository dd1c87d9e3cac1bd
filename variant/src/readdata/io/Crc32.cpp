/*
 * Keeps one CRC-32 routine for the whole process and sends calls through it. The first call that
 * needs a routine matches ROUTINES against the detected processor features and stores the function
 * pointer in chosen, which later calls just load. crc32ForceRoutine overwrites that same pointer,
 * so its effect reaches all threads.
 */
#include "readdata/io/Crc32.h"

#include <zlib.h>

#include <atomic>

#include "base/CpuFeatures.h"
#include "readdata/io/Crc32FoldingInternal.h"

namespace {

using CrcFn = uint32_t (*)(uint32_t, const unsigned char*, size_t);

uint32_t crc32Table(uint32_t crc, const unsigned char* data, size_t length) {
    // zlib takes lengths in uInt pieces.
    while (length > 0) {
        // A 64-bit length cast straight to a 32-bit uInt would lose its high bits; 3 GiB goes
        // through as three pieces of 1 GiB, each continuing from the previous crc.
        uInt piece = length > (1u << 30) ? (1u << 30) : static_cast<uInt>(length);
        crc = static_cast<uint32_t>(crc32(crc, data, piece));
        data += piece;
        length -= piece;
    }
    return crc;
}

struct Routine {
    Crc32Routine id;
    CrcFn fn;
};

// Widest first: the order crc32Fast prefers them in.
const Routine ROUTINES[] = {
    {Crc32Routine::Folding512, crc32Folding512},
    {Crc32Routine::Folding256, crc32Folding256},
    {Crc32Routine::Folding, crc32Folding},
    {Crc32Routine::Table, crc32Table},
};

struct CpuSupport {
    bool folding = false, folding256 = false, folding512 = false;
};

CpuSupport detect() {
    CpuSupport s;
    s.folding = cpuHasClmul();
    s.folding256 = cpuHasVpclmulAvx2();
    s.folding512 = cpuHasVpclmulAvx512();
    return s;
}

const CpuSupport& cpuSupport() {
    static const CpuSupport s = detect();
    return s;
}

std::atomic<CrcFn> chosen{nullptr};

CrcFn choose() {
    CrcFn fn = crc32Table;
    for (const Routine& r : ROUTINES)
        if (crc32Supported(r.id)) {
            fn = r.fn;
            break;
        }
    // Relaxed suffices: threads racing through this search find the same routine, and the pointer
    // leads to code, not to data that must be published first.
    chosen.store(fn, std::memory_order_relaxed);
    return fn;
}

}  // namespace

bool crc32Supported(Crc32Routine routine) {
    switch (routine) {
        case Crc32Routine::Table: return true;
        case Crc32Routine::Folding: return cpuSupport().folding;
        case Crc32Routine::Folding256: return cpuSupport().folding256;
        case Crc32Routine::Folding512: return cpuSupport().folding512;
    }
    return false;
}

uint32_t crc32Fast(uint32_t crc, const void* data, size_t length) {
    // Returns before data is touched, so data may be null here.
    if (length == 0) return crc;
    CrcFn fn = chosen.load(std::memory_order_relaxed);
    if (!fn) fn = choose();
    return fn(crc, static_cast<const unsigned char*>(data), length);
}

Crc32Routine crc32Routine() {
    CrcFn fn = chosen.load(std::memory_order_relaxed);
    if (!fn) fn = choose();
    for (const Routine& r : ROUTINES)
        if (r.fn == fn) return r.id;
    return Crc32Routine::Table;
}

bool crc32ForceRoutine(Crc32Routine routine) {
    // Checked before the store, since a routine the processor lacks would stop crc32Fast with an
    // illegal instruction.
    if (!crc32Supported(routine)) return false;
    for (const Routine& r : ROUTINES)
        if (r.id == routine) chosen.store(r.fn, std::memory_order_relaxed);
    return true;
}
