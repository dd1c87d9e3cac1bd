// The filters that weigh the tumor's evidence against the allele-fraction
// model; both judge each ALT allele and write nothing into the record.
//   contamination   the alt reads come from another person's DNA, at the
//                   tumor's fraction of the contamination table and the
//                   population frequency INFO POPAF (non-somatic class)
//   weak_evidence   the allele is a sequencing error (class of its own)
// Their clones own a copy of the model; mergeFrom hands the variant priors
// a clone stored back to the run's model. Lists shorter than the alleles
// need throw InvalidArgument "Invalid VCF format with inconsistent number
// of fields at <contig>:<pos>".
#pragma once

#include <string>

#include "algo/AlgoOption.h"
#include "algo/onco/filter/FilterModel.h"
#include "algo/onco/filter/TNFilter.h"

class ContaminationTNFilter : public CopyableTNFilter<ContaminationTNFilter, AlleleLevelTNFilter> {
public:
    static const char* const DESCRIPTION;
    static const AlgoOption OPTIONS[];
    // Reads the table of `contamination` (its faults throw); a tumor sample
    // missing from it, or no table, gives the fraction 0: no opinion.
    struct Options {
        std::string contamination;  // a path; read when given
        bool contaminationGiven = false;
    };
    static void bindOptions(AlgoOptionTable& table, Options& options);
    ContaminationTNFilter(const Options& options, const TNFilterContext& context, std::string key);
    void mergeFrom(const TNFilter& other) override;
    std::vector<double> predict(const VCFRecord& record, std::string_view reference,
                                int32_t referenceStart) const override;
    void headerLines(VCFHeader& header) const override;
    int errorClass() const override { return NON_SOMATIC; }

    double contamination() const { return contamination_; }

private:
    std::string tumorSample_;
    double contamination_ = 0;
    double log10Contamination_ = 0;
    double log10HalfContamination_ = 0;
    FilterModel model_;
};

class TumorEvidenceTNFilter : public CopyableTNFilter<TumorEvidenceTNFilter, AlleleLevelTNFilter> {
public:
    static const char* const DESCRIPTION;
    static const AlgoOption OPTIONS[];
    TumorEvidenceTNFilter(const Options& options, const TNFilterContext& context, std::string key);
    void mergeFrom(const TNFilter& other) override;
    std::vector<double> predict(const VCFRecord& record, std::string_view reference,
                                int32_t referenceStart) const override;
    void headerLines(VCFHeader& header) const override;
    int errorClass() const override { return WEAK_EVIDENCE; }

private:
    std::string tumorSample_;
    FilterModel model_;
};
