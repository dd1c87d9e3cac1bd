// Reference-major engines: the reference on the rows, the alternate on the
// columns; the score profile is built from the alternate at every call.
// The SSE2 and SSE4.1 forms give exactly the scalar form's result; a call
// whose scores could leave their 16-bit lanes runs the scalar form.
#pragma once

#include <cstdint>

#include "algo/assembler/sw/SWEngine.h"

namespace SMITHWATERMAN {

class SWEngineRA : public SWEngineBase {
public:
    using SWEngineBase::align;
    SWEngine* clone() const override { return new SWEngineRA; }
    void align(SWResult& result, const char* ref, int32_t refLen, const char* alt, int32_t altLen,
               const SWParameters& params, int strategy) override;
    const char* name() const override { return "base-ra"; }
};

class SWEngineRASSE2 : public SWEngineRA {
public:
    using SWEngineRA::align;
    SWEngine* clone() const override { return new SWEngineRASSE2; }
    void align(SWResult& result, const char* ref, int32_t refLen, const char* alt, int32_t altLen,
               const SWParameters& params, int strategy) override;
    const char* name() const override { return "sse2-ra"; }
};

// Needs SSE4.1 (SMITHWATERMAN::create checks).
class SWEngineRASSE4 : public SWEngineRA {
public:
    using SWEngineRA::align;
    SWEngine* clone() const override { return new SWEngineRASSE4; }
    void align(SWResult& result, const char* ref, int32_t refLen, const char* alt, int32_t altLen,
               const SWParameters& params, int strategy) override;
    const char* name() const override { return "sse4-ra"; }
};

}  // namespace SMITHWATERMAN
