// The Smith-Waterman engine interface and the base of the affine-gap engines.
// One engine per thread (SMITHWATERMAN::create); engines are never shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "algo/assembler/sw/SWParameters.h"

// |a - b| of two matrix indexes: ties between best cells go to the one
// nearest the diagonal.
inline int32_t indexDistance(int32_t a, int32_t b) {
    return a > b ? a - b : b - a;
}

namespace SMITHWATERMAN {

class SWEngine {
public:
    virtual ~SWEngine() = default;
    // A new engine of the same class with empty state; the caller owns it.
    virtual SWEngine* clone() const = 0;
    // One full alignment of `alt` against `ref` into `result` (whose CIGAR
    // the caller passes empty). Both lengths must be positive.
    virtual void align(SWResult& result, const char* ref, int32_t refLen, const char* alt, int32_t altLen,
                       const SWParameters& params, int strategy) = 0;
    // Stores the reference (by pointer) and parameters for later alternates;
    // both must outlive the alternates' alignments.
    virtual void setReference(const char* ref, int32_t refLen, int32_t maxAltLen, const SWParameters& params,
                              int strategy) = 0;
    // Aligns one alternate against the stored reference. `splitHint` only
    // changes speed.
    virtual void align(const char* alt, int32_t altLen, SWResult& result, int32_t splitHint) = 0;
    // The engine's `swimpl` name.
    virtual const char* name() const = 0;
};

// Base of the reference-major and alternate-major engines: stored reference
// and a byte workspace that only grows.
class SWEngineBase : public SWEngine {
public:
    using SWEngine::align;
    void setReference(const char* ref, int32_t refLen, int32_t maxAltLen, const SWParameters& params,
                      int strategy) override;
    void align(const char* alt, int32_t altLen, SWResult& result, int32_t splitHint) override;

    size_t workspaceSize() const { return workspace_.size(); }

protected:
    const char* ref_ = nullptr;
    int32_t refLen_ = 0;
    const SWParameters* params_ = nullptr;
    int strategy_ = 0;
    std::vector<uint8_t> workspace_;  // scratch of the last alignment; grows, never shrinks
};

// Throws RuntimeError "Smith-Waterman: <what> does not hold" unless `ok`:
// the callers' contract (non-empty sequences, no matrix when stitching).
void require(bool ok, const char* what);

// Appends `length` of `op` to a CIGAR, merging into a last run of the same
// operation; a zero length appends nothing.
void appendCigar(std::vector<CigarOp>& cigar, uint32_t op, uint32_t length);

}  // namespace SMITHWATERMAN
