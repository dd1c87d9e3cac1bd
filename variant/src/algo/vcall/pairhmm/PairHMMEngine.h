// PairHMM::Engine: the abstract pair-HMM kernel. A caller sizes it for a
// batch with setup, loads each read position with loadRead and computes one
// log10 likelihood per haplotype with compute. An engine belongs to one
// thread and is never shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "algo/vcall/pairhmm/PairHMM.h"

class PairHMM::Engine {
public:
    Engine() = default;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Sizes the engine for reads of up to maxReadLength bases and haplotypes
    // of up to maxHaplotypeLength bases, and the scratch area to scratchBytes
    // bytes (new bytes zero). Call between reads, before a batch's first
    // loadRead. Kernels override it to carve their matrices.
    virtual void setup(int32_t maxReadLength, int32_t maxHaplotypeLength, int32_t scratchBytes);

    // Loads the parameters of read position `position` (0 .. readLength - 1,
    // position 0 first; each quality a phred value 0..127). Position 0 starts
    // a new read: the next compute reuses nothing.
    virtual void loadRead(int32_t readLength, int32_t position, int32_t baseQuality, int32_t insertionGapOpen,
                          int32_t deletionGapOpen, int32_t gapContinuation) = 0;

    virtual ~Engine();

    // log10 P(read | haplotype). Lengths between 1 and the setup maxima; the
    // read loaded, its bases the same in every compute until the next
    // loadRead; the previous haplotype of this read still in place and
    // unchanged. With debug set the terms of the sum go to standard error.
    virtual double compute(int32_t readLength, const uint8_t* readBases, int32_t haplotypeLength,
                           const uint8_t* haplotypeBases, bool debug) = 0;

    // The model's per-read scratch area (setup's third argument); the kernel
    // never reads it.
    uint8_t* scratchData() { return scratch.data(); }
    size_t scratchSize() const { return scratch.size(); }
    int32_t maxReadLengthOfSetup() const { return maxReadLength; }
    int32_t maxHaplotypeLengthOfSetup() const { return maxHaplotypeLength; }

protected:
    // Grows workBuffer to at least `bytes` plus 15 (new bytes zero; it never
    // shrinks, so a smaller setup clears nothing) and returns its first
    // 16-byte aligned address.
    void* alignedWork(size_t bytes);

    std::vector<uint8_t> workBuffer;
    std::vector<uint8_t> scratch;
    int32_t maxReadLength = 0;
    int32_t maxHaplotypeLength = 0;
};
