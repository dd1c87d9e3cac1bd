// Alternate-major engines: the alternate on the rows, the reference on the
// columns, so the reference profile can serve many alternates.
// The SSE2 and SSE4.1 forms give exactly the scalar form's result; a call
// whose scores could leave their 16-bit lanes runs the scalar form.
#pragma once

#include <cstdint>
#include <memory>

#include "algo/assembler/sw/SWEngine.h"

namespace SMITHWATERMAN {

namespace affine {
class IncrementalAR;
}

// Against a stored reference (setReference, then the second align) with
// strategy 0 or 3 and `stitch` non-zero, alternates are aligned
// incrementally (SWIncremental.h): the same scores as the first form, the
// same CIGARs whenever the optimum is unique. Its matrices are the engine's
// own, so pairwise alignments in between leave a group intact.
class SWEngineAR : public SWEngineBase {
public:
    using SWEngineBase::align;
    SWEngineAR();
    ~SWEngineAR() override;
    SWEngine* clone() const override { return new SWEngineAR; }
    void align(SWResult& result, const char* ref, int32_t refLen, const char* alt, int32_t altLen,
               const SWParameters& params, int strategy) override;
    void setReference(const char* ref, int32_t refLen, int32_t maxAltLen, const SWParameters& params,
                      int strategy) override;
    void align(const char* alt, int32_t altLen, SWResult& result, int32_t splitHint) override;
    const char* name() const override { return "base-ar"; }

    // The incremental mode of later groups: 0 off, 1 with reuse of shared
    // rows, other values without reuse (default: the `stitch` environment value).
    void setStitch(int stitch) { stitch_ = stitch; }
    // Dynamic-programming rows the incremental mode has computed.
    uint64_t incrementalRows() const;

protected:
    // The incremental mode's forward-row fill (null: the scalar row).
    void (*rowFill_)(const int32_t*, const int32_t*, int32_t*, const int32_t*, int32_t*, int32_t, int32_t, int32_t,
                     uint8_t*) = nullptr;

private:
    int stitch_;
    bool incrementalGroup_ = false;
    std::unique_ptr<affine::IncrementalAR> incremental_;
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
    SWEngineARSSE4();
    SWEngine* clone() const override { return new SWEngineARSSE4; }
    void align(SWResult& result, const char* ref, int32_t refLen, const char* alt, int32_t altLen,
               const SWParameters& params, int strategy) override;
    const char* name() const override { return "sse4-ar"; }
};

}  // namespace SMITHWATERMAN
