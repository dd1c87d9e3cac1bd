#pragma once
// The feature-graph assembler: the local assembler without k-mers. For one
// region it records what the reads show at every window position
// (FeatureSite.h), optionally extends soft-clipped read ends
// (SoftClipExtension.h), links the features single reads show together into
// scaffolds and colours and builds one haplotype per colour
// (FeatureScaffold.h). Made on the stack per region; `run` works on the
// calling thread and reports nothing: a region without usable reads gives
// only the reference haplotype.

#include <vector>

#include "algo/assembler/feature/FeatureGraphParam.h"

class Haplotype;
class AssemblyResultSet;
struct ReadSegment;

class FeatureGraphAssembler {
public:
    // `params` is not owned and must outlive the assembler. Debug value 4
    // turns on the listings on standard error; any non-zero value also the
    // colour coverage listing.
    FeatureGraphAssembler(const FeatureGraphParam* params, int debugFlags) : params_(params), debugFlags_(debugFlags) {}
    virtual ~FeatureGraphAssembler() = default;

    // Adds the reference haplotype and the candidates, in candidate order
    // (reference first, then higher score in units of 1e-6, shorter, bases),
    // to `result`, whose add refuses bases it holds. The reference haplotype
    // gives the window (its loc) and the window's bases.
    void run(const Haplotype& refHaplotype, const std::vector<ReadSegment>& segs, AssemblyResultSet& result) const;

private:
    const FeatureGraphParam* params_;
    int debugFlags_;
};

// Candidate order of the assembler: isRef first, then score at a resolution
// of one millionth (higher first), shorter bases, bases bytewise. Stable.
void sortFeatureCandidates(std::vector<Haplotype*>& haplotypes);
