// MedianMetricsAnnotator: per sample, the medians of fragment length per
// allele (MFRL) and of base quality, distance from the read end and mapping
// quality per ALT allele (MBQ, MPOS, MMQ) over the reads that support each
// allele. Needs the read list with per-allele likelihoods of the haplotype
// callers; writes nothing without it. Stateless; concurrent.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "algo/annotator/Annotator.h"
#include "algo/annotator/RawData.h"

class MedianMetricsAnnotator : public Annotator {
public:
    using Annotator::Annotator;
    static const AnnotationDef DEFS[];
    static std::unique_ptr<Annotator::RawData> createRawData(const std::string& key) { return newMedianRawData(key); }
    void annotate(VCFRecord& record, const AnnotationContext& context) const override;
};

// The median of `values` (sorted in place): 0 when empty, the middle value of
// an odd count, the rounded-up mean of the two middle values of an even count.
int medianOf(std::vector<int>& values);
