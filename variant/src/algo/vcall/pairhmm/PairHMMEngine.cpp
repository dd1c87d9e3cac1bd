/*
 * Sizes the storage that the kernels share and finds an aligned start in it.
 */
#include "algo/vcall/pairhmm/PairHMMEngine.h"

PairHMM::Engine::~Engine() = default;

void PairHMM::Engine::setup(int32_t maxRead, int32_t maxHaplotype, int32_t scratchBytes) {
    maxReadLength = maxRead;
    maxHaplotypeLength = maxHaplotype;
    scratch.resize(scratchBytes > 0 ? static_cast<size_t>(scratchBytes) : 0);
}

void* PairHMM::Engine::alignedWork(size_t bytes) {
    if (workBuffer.size() < bytes + 15) workBuffer.resize(bytes + 15);
    const auto address = reinterpret_cast<uintptr_t>(workBuffer.data());
    // An address with remainder 5 moves up 11 bytes; the outer modulo keeps an aligned one in
    // place.
    return workBuffer.data() + ((16 - address % 16) % 16);
}
