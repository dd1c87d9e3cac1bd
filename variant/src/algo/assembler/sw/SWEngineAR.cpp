/*
 * Runs alternate-major alignments, either whole through alignAffine or one alternate at a time
 * through an IncrementalAR that was given the reference beforehand. setReference decides which
 * path later short align calls take, while the full align uses just its own arguments and the
 * workspace. The SSE variants differ in the fill they hand over.
 */
#include "algo/assembler/sw/SWEngineAR.h"

#include "algo/assembler/sw/SWAffine.h"
#include "algo/assembler/sw/SWIncremental.h"

namespace SMITHWATERMAN {

SWEngineAR::SWEngineAR() : stitch_(affine::stitchSetting()) {}

SWEngineAR::~SWEngineAR() = default;

void SWEngineAR::setReference(const char* ref, int32_t refLen, int32_t maxAltLen, const SWParameters& params,
                              int strategy) {
    SWEngineBase::setReference(ref, refLen, maxAltLen, params, strategy);
    // Decided anew for each reference, so a strategy with charged borders or a score floor goes
    // through the whole alignment even after an incremental group.
    incrementalGroup_ = stitch_ != 0 && (strategy == SW_OVERHANG_CLIP || strategy == SW_OVERHANG_EXTEND);
    if (!incrementalGroup_) return;
    if (!incremental_) incremental_ = std::make_unique<affine::IncrementalAR>();
    // Of the constructors here only the SSE4 one assigns rowFill_. The IncrementalAR object is
    // kept from one reference to the next.
    incremental_->setRowFill(rowFill_);
    incremental_->setReference(ref, refLen, maxAltLen, params, strategy);
}

void SWEngineAR::align(const char* alt, int32_t altLen, SWResult& result, int32_t splitHint) {
    if (!incrementalGroup_) {
        SWEngineBase::align(alt, altLen, result, splitHint);
        return;
    }
    incremental_->align(alt, altLen, result, splitHint, stitch_ == 1);
}

uint64_t SWEngineAR::incrementalRows() const {
    // Stays 0 until a reference has first taken the incremental path.
    return incremental_ ? incremental_->rowsComputed() : 0;
}

void SWEngineAR::align(SWResult& result, const char* ref, int32_t refLen, const char* alt, int32_t altLen,
                       const SWParameters& params, int strategy) {
    affine::alignAffine(true, nullptr, workspace_, result, ref, refLen, alt, altLen, params, strategy);
}

void SWEngineARSSE2::align(SWResult& result, const char* ref, int32_t refLen, const char* alt, int32_t altLen,
                           const SWParameters& params, int strategy) {
    affine::alignAffine(true, affine::fillSse2, workspace_, result, ref, refLen, alt, altLen, params, strategy);
}

SWEngineARSSE4::SWEngineARSSE4() {
    rowFill_ = affine::fillAlternateRowSse41;
}

void SWEngineARSSE4::align(SWResult& result, const char* ref, int32_t refLen, const char* alt, int32_t altLen,
                           const SWParameters& params, int strategy) {
    affine::alignAffine(true, affine::fillSse41, workspace_, result, ref, refLen, alt, altLen, params, strategy);
}

}  // namespace SMITHWATERMAN
