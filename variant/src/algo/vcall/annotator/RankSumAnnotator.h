// RankSumAnnotator: Mann-Whitney rank-sum z-scores of reads supporting an
// ALT allele against reads supporting REF, on base quality, clipped-base
// count, mapping quality and position in the read; the mean distance from
// the read end (ReadPosEndDist) and the mean neighbouring base quality of
// ALT reads (NBQ); per ALT allele the allele-specific z-scores, written in
// gvcf mode as mergeable value counts (AS_RAW_*) that joint genotyping turns
// back into z-scores on a record without reads. Stateless; concurrent.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "algo/vcall/annotator/Annotator.h"
#include "algo/vcall/annotator/RawData.h"

class RankSumAnnotator : public Annotator {
public:
    using Annotator::Annotator;
    static const AnnotationDef DEFS[];
    // AS_RAW_*: ASKVRawData<int, int>; any other key: MedianRawData.
    static std::unique_ptr<Annotator::RawData> createRawData(const std::string& key);

    void annotate(VCFRecord& record, const AnnotationContext& context) const override;
    // gvcf: each enabled AS_ z-score key becomes its AS_RAW_ form; otherwise
    // each enabled AS_RAW_ form becomes the AS_ key. Then the base rows.
    void addHeaders(VCFHeader& header) override;

    int continuity = -1;  // continuity mode of rankSumZScore
};

// The rank-sum z-score of the ALT values against the REF values (positive
// when ALT ranks higher); NaN when either list is empty.
double rankSumFromInts(int continuity, const std::vector<int>& alt, const std::vector<int>& ref);
// The same over doubles: the z-score of `first` against `second`.
double rankSumFromValues(int continuity, const std::vector<double>& first, const std::vector<double>& second);
