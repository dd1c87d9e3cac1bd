// The ways into the Smith-Waterman module: SWPairwiseAlignment (one
// alternate against one reference), SWMultipleAlignment (many alternates
// against one stored reference) and the stitched SMITHWATERMAN::align, which
// settles equal prefixes and suffixes without dynamic programming. All of
// them run on the calling thread's engine (SWEngineFactory.h).
#pragma once

#include <cstdint>

#include "algo/assembler/sw/SWParameters.h"

namespace SMITHWATERMAN {

class SWEngine;

class SWPairwiseAlignment {
public:
    // Takes the calling thread's engine (may throw as create() does).
    explicit SWPairwiseAlignment(int strategy);
    virtual ~SWPairwiseAlignment() = default;
    // The engine's alignment with the stored strategy; both lengths > 0.
    void align(SWResult& result, const char* ref, int32_t refLen, const char* alt, int32_t altLen,
               const SWParameters& params);

private:
    int strategy_;
    SWEngine* engine_;
};

class SWMultipleAlignment {
public:
    explicit SWMultipleAlignment(int strategy);
    virtual ~SWMultipleAlignment() = default;
    // Stores the reference and parameters by pointer: both must stay alive
    // and unchanged until the last alternate is aligned.
    void setReference(const char* ref, int32_t refLen, int32_t maxAltLen, const SWParameters& params);
    // One alternate against the stored reference; `splitHint` (the position
    // from which the next alternate shares this one's suffix, -1 for the last)
    // only changes speed.
    void align(const char* alt, int32_t altLen, SWResult& result, int32_t splitHint);

private:
    int strategy_;
    SWEngine* engine_;
};

// Stitched alignment: common prefix and suffix as M runs around an aligned
// middle. Strategy 1 stitches both ends, 2 the start only, the others both
// ends when the reference starts with ten 'N' and otherwise go straight to
// the engine. Only `cigar`, `alignmentOffset` and (where a middle was
// aligned) `score` are defined on the stitched path; `score` is added to.
// Throws RuntimeError when `params` carries a weight matrix.
void align(const SWStitchOptions& options, SWResult& result, const char* ref, int32_t refLen, const char* alt,
           int32_t altLen, const SWParameters& params);

}  // namespace SMITHWATERMAN
