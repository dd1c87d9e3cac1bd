// Allele counts and coverage of a called site.
//
// AlleleCountAnnotator: AN, AC, AF of the called genotypes and MLEAC, MLEAF
// of the site's allele-frequency estimate.
//
// CoverageAnnotator: depth (DP, UDP), RMS mapping quality (MQ, its raw sum
// RAW_MQ in gvcf mode), quality by depth (QD) and their allele-specific
// forms, from one of three inputs: the pileup of the pileup caller, the read
// list with per-read likelihoods of the haplotype callers, or neither (joint
// genotyping), where the merged raw values RAW_MQ, AS_RAW_MQ and the
// samples' DP and MIN_DP become the final keys and the raw keys leave the
// record. Both are stateless and run concurrently on shared objects.
#pragma once

#include <memory>
#include <string>

#include "algo/vcall/annotator/Annotator.h"
#include "algo/vcall/annotator/RawData.h"

class AlleleCountAnnotator : public Annotator {
public:
    using Annotator::Annotator;
    static const AnnotationDef DEFS[];
    void annotate(VCFRecord& record, const AnnotationContext& context) const override;
};

class CoverageAnnotator : public Annotator {
public:
    using Annotator::Annotator;
    static const AnnotationDef DEFS[];
    // DP, RAW_MQ, UDP: SumRawData; AS_RAW_MQ: ASSumRawData<double> of one
    // value per allele; QD, AS_QD: none; any other key: MedianRawData.
    static std::unique_ptr<Annotator::RawData> createRawData(const std::string& key);

    void annotate(VCFRecord& record, const AnnotationContext& context) const override;
    // gvcf: DP brings FORMAT MIN_DP, MQ becomes RAW_MQ, AS_MQ AS_RAW_MQ;
    // otherwise MIN_DP becomes QD, RAW_MQ MQ, AS_RAW_MQ AS_MQ. Then the
    // rows as the base does.
    void addHeaders(VCFHeader& header) override;
};
