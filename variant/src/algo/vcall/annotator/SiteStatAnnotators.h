// Four small annotators of a called site:
// - GQStatAnnotator: NCC (samples without a call), GQ_MEAN and GQ_STDDEV.
// - InbreedingAnnotator: InbreedingCoeff and AS_InbreedingCoeff of the called
//   diploid samples from their genotype likelihoods (ten samples at least),
//   and ExcessHet, the phred-scaled exact test of excess heterozygosity.
// - MQZeroAnnotator: MQ0, the reads of mapping quality 0 over the site.
// - EntropyAnnotator: Entropy, how evenly the site's reads spread over the
//   haplotypes they were realigned to (haplotype callers).
// All are stateless and run concurrently on shared objects.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "algo/vcall/annotator/Annotator.h"
#include "algo/vcall/annotator/RawData.h"

class GQStatAnnotator : public Annotator {
public:
    using Annotator::Annotator;
    static const AnnotationDef DEFS[];
    // CCC has a header row but is never written.
    void annotate(VCFRecord& record, const AnnotationContext& context) const override;
};

class InbreedingAnnotator : public Annotator {
public:
    using Annotator::Annotator;
    static const AnnotationDef DEFS[];
    // A coefficient whose denominator is 0 (allele frequency 0 or 1) is not
    // written; for AS_InbreedingCoeff that allele's value is ".".
    void annotate(VCFRecord& record, const AnnotationContext& context) const override;
};

class MQZeroAnnotator : public Annotator {
public:
    using Annotator::Annotator;
    static const AnnotationDef DEFS[];
    static std::unique_ptr<Annotator::RawData> createRawData(const std::string& key) {
        return std::make_unique<SumRawData>(key);
    }
    void annotate(VCFRecord& record, const AnnotationContext& context) const override;
};

class EntropyAnnotator : public Annotator {
public:
    using Annotator::Annotator;
    static const AnnotationDef DEFS[];
    static std::unique_ptr<Annotator::RawData> createRawData(const std::string& key) {
        return std::make_unique<SumRawData>(key);
    }
    // Nothing with a pileup, without a read list, or without a read over the site.
    void annotate(VCFRecord& record, const AnnotationContext& context) const override;
};

// The exact Hardy-Weinberg test of excess heterozygosity, one-sided, with
// half the probability of the observed het count: 0.5 when fewer than two
// rare alleles. Counts must not be negative.
double hweExcessHetPValue(int32_t homRef, int32_t het, int32_t homVar);
