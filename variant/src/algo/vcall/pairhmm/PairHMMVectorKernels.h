// The SSE4.1 and AVX forms of the two kernel layouts, in double and single
// precision. Each derives from the scalar kernel of its layout and precision
// and replaces only compute, which runs the inner loop of the layout W cells
// at a time (SSE: 2 doubles or 4 floats; AVX: 4 doubles or 8 floats). Forward
// cells equal the scalar kernel's bit for bit; backward blocks group their
// products differently, so results may differ from the scalar ones in the
// last bits. No instruction beyond AVX (no AVX2, no FMA) is used.
//
// The constructors check the processor and throw RuntimeError("SSE4.1
// instructions are not supported") or RuntimeError("AVX instructions are not
// supported") when it lacks the instruction set.
#pragma once

#include <cstdint>

#include "algo/vcall/pairhmm/PairHMMKernels.h"

#define PAIRHMM_VECTOR_KERNEL(Name, Base)                                                       \
    template <class T>                                                                          \
    class Name final : public Base<T> {                                                         \
    public:                                                                                     \
        Name();                                                                                 \
        double compute(int32_t readLength, const uint8_t* readBases, int32_t haplotypeLength,   \
                       const uint8_t* haplotypeBases, bool debug) override;                     \
    };

PAIRHMM_VECTOR_KERNEL(EngineRHSSE, EngineRH)
PAIRHMM_VECTOR_KERNEL(EngineHRSSE, EngineHR)
PAIRHMM_VECTOR_KERNEL(EngineRHAVX, EngineRH)
PAIRHMM_VECTOR_KERNEL(EngineHRAVX, EngineHR)

#undef PAIRHMM_VECTOR_KERNEL

// The lanes of a vector base-match test that take the match prior (bit l for
// lane l): `bytes` holds the lane count's bases (taken in reverse order when
// reversed), each compared with `other`. For tests of the vector forms; call
// only where the processor has the instruction set.
uint32_t sse41MatchLanes(bool doublePrecision, const uint8_t* bytes, uint8_t other, bool reversed);
uint32_t avxMatchLanes(bool doublePrecision, const uint8_t* bytes, uint8_t other, bool reversed);
