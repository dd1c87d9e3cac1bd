/*
 * Each align override hands its arguments to the shared affine::alignAffine with the first flag
 * true, and the three engines differ only in the fill kernel they pass.
 */
#include "algo/assembler/SWEngineAR.h"

#include "algo/assembler/SWAffine.h"

namespace SMITHWATERMAN {

void SWEngineAR::align(SWResult& result, const char* ref, int32_t refLen, const char* alt, int32_t altLen,
                       const SWParameters& params, int strategy) {
    // The null kernel selects the scalar fill, whose results the two vector engines below must
    // reproduce.
    affine::alignAffine(true, nullptr, workspace_, result, ref, refLen, alt, altLen, params, strategy);
}

void SWEngineARSSE2::align(SWResult& result, const char* ref, int32_t refLen, const char* alt, int32_t altLen,
                           const SWParameters& params, int strategy) {
    affine::alignAffine(true, affine::fillSse2, workspace_, result, ref, refLen, alt, altLen, params, strategy);
}

void SWEngineARSSE4::align(SWResult& result, const char* ref, int32_t refLen, const char* alt, int32_t altLen,
                           const SWParameters& params, int strategy) {
    affine::alignAffine(true, affine::fillSse41, workspace_, result, ref, refLen, alt, altLen, params, strategy);
}

}  // namespace SMITHWATERMAN
