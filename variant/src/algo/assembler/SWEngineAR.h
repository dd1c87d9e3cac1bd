// Alternate-major engines: the alternate on the rows, the reference on the
// columns, so the reference profile can serve many alternates.
// The SSE2 and SSE4.1 forms give exactly the scalar form's result; a call
// whose scores could leave their 16-bit lanes runs the scalar form.
#pragma once

#include <cstdint>

#include "algo/assembler/SWEngine.h"

namespace SMITHWATERMAN {

class SWEngineAR : public SWEngineBase {
public:
    using SWEngineBase::align;
    SWEngine* clone() const override { return new SWEngineAR; }
    void align(SWResult& result, const char* ref, int32_t refLen, const char* alt, int32_t altLen,
               const SWParameters& params, int strategy) override;
    const char* name() const override { return "base-ar"; }
};

class SWEngineARSSE2 : public SWEngineAR {
public:
    using SWEngineAR::align;
    SWEngine* clone() const override { return new SWEngineARSSE2; }
    void align(SWResult& result, const char* ref, int32_t refLen, const char* alt, int32_t altLen,
               const SWParameters& params, int strategy) override;
    const char* name() const override { return "sse2-ar"; }
};

// Needs SSE4.1 (SMITHWATERMAN::create checks).
class SWEngineARSSE4 : public SWEngineAR {
public:
    using SWEngineAR::align;
    SWEngine* clone() const override { return new SWEngineARSSE4; }
    void align(SWResult& result, const char* ref, int32_t refLen, const char* alt, int32_t altLen,
               const SWParameters& params, int strategy) override;
    const char* name() const override { return "sse4-ar"; }
};

}  // namespace SMITHWATERMAN
