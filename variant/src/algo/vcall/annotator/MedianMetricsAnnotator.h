// MedianMetricsAnnotator: per sample, the medians of fragment length per
// allele (MFRL) and of base quality, distance from the read end and mapping
// quality per ALT allele (MBQ, MPOS, MMQ) over the reads that support each
// allele. Needs the read list with per-allele likelihoods of the haplotype
// callers; writes nothing without it. Stateless; concurrent.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "algo/vcall/annotator/Annotator.h"
#include "algo/vcall/annotator/RawData.h"

class MedianMetricsAnnotator : public Annotator {
public:
    using Annotator::Annotator;
    static const AnnotationDef DEFS[];
    static std::unique_ptr<Annotator::RawData> createRawData(const std::string& key) { return newMedianRawData(key); }
    void annotate(VCFRecord& record, const AnnotationContext& context) const override;
};

// The median of `values`: 0 when empty, the middle value of an odd count,
// (v[n/2 - 1] + v[n/2] + 1) / 2 (integer division toward zero) of the two
// middle values of an even count. Lists of more than 1000 values from 0 to
// 499999 are counted and keep their order; others are sorted in place.
int medianOf(std::vector<int>& values);
