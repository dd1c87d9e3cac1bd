// The kernel segmentation over one sample's pileup records: per contig, the
// heterozygous-looking records are segmented by their folded alt fraction
// and every record of the contig between a segment's first and last het
// site joins that segment.
#pragma once

#include <vector>

#include "algo/onco/contamination/model/KernelSegmentation.h"

class ContaminationSegmentation : public KernelSegmentation {
public:
    ContaminationSegmentation() { approximationSamples = 100; }

    // exp(-(f(x) - f(y))^2 / (2 * kernelVariance)), f the alt fraction
    // folded to [0, 0.5].
    double kernel(const ContaminationPileupRecord& x, const ContaminationPileupRecord& y) const override;

    // Segments `records` (one sample, genomic order) into resultSegments;
    // records outside every segment's het range are left out. Throws
    // RuntimeError when the decomposition fails.
    void segmentRecords(const std::vector<ContaminationPileupRecord>& records);

    double minimumHetFraction = 0.1;
    double maximumHetFraction = 0.9;
    double kernelVariance = 0.025;
    std::vector<std::vector<ContaminationPileupRecord>> resultSegments;
};
