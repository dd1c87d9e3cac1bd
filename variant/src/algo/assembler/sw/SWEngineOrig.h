// The reference Smith-Waterman engine: full score and traceback matrices with
// the gap lengths in the traceback. Every other engine reproduces its
// alignments; `swimpl=orig` selects it. `swcap=N` dumps the first N
// alignments' inputs and results in FASTA form on standard error.
#pragma once

#include <cstdint>

#include "algo/assembler/sw/SWEngine.h"

namespace SMITHWATERMAN {

class SWEngineOrig : public SWEngine {
public:
    using SWEngine::align;
    SWEngine* clone() const override { return new SWEngineOrig; }
    void align(SWResult& result, const char* ref, int32_t refLen, const char* alt, int32_t altLen,
               const SWParameters& params, int strategy) override;
    void setReference(const char* ref, int32_t refLen, int32_t maxAltLen, const SWParameters& params,
                      int strategy) override;
    void align(const char* alt, int32_t altLen, SWResult& result, int32_t splitHint) override;
    const char* name() const override { return "orig"; }

private:
    const char* ref_ = nullptr;
    int32_t refLen_ = 0;
    const SWParameters* params_ = nullptr;
    int strategy_ = 0;
};

// The reference engine's alignment plus tie marks: tieFlag is set when the
// traced path passes a cell whose choice had an equally scoring alternative,
// tieFlagLow when a gap on the path could equally have been opened or
// extended. No dumps; used for stitched middles and prefixes.
void align(int strategy, SWResult& result, const char* ref, int32_t refLen, const char* alt, int32_t altLen,
           const SWParameters& params);

}  // namespace SMITHWATERMAN
