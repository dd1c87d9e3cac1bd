/*
 * Passes each alignment to affine::alignAffine; the three engines differ only in the row-fill
 * function they supply, null for the scalar engine.
 */
#include "algo/assembler/sw/SWEngineRA.h"

#include "algo/assembler/sw/SWAffine.h"

namespace SMITHWATERMAN {

void SWEngineRA::align(SWResult& result, const char* ref, int32_t refLen, const char* alt, int32_t altLen,
                       const SWParameters& params, int strategy) {
    affine::alignAffine(false, nullptr, workspace_, result, ref, refLen, alt, altLen, params, strategy);
}

// All three use the one workspace_ their base class holds, so a single engine object must not run
// two alignments at once.
void SWEngineRASSE2::align(SWResult& result, const char* ref, int32_t refLen, const char* alt, int32_t altLen,
                           const SWParameters& params, int strategy) {
    affine::alignAffine(false, affine::fillSse2, workspace_, result, ref, refLen, alt, altLen, params, strategy);
}

void SWEngineRASSE4::align(SWResult& result, const char* ref, int32_t refLen, const char* alt, int32_t altLen,
                           const SWParameters& params, int strategy) {
    affine::alignAffine(false, affine::fillSse41, workspace_, result, ref, refLen, alt, altLen, params, strategy);
}

}  // namespace SMITHWATERMAN
