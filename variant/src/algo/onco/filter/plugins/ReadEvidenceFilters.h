// Four filters over values the caller wrote about the reads:
//   haplotype   a call on the phase set of a call that other filters reject,
//               within max_haplotype_distance of it (site; learns from the
//               pass before)
//   duplicate   fewer unique alt reads than unique_alt_reads (per allele)
//   slippage    a one-unit repeat change in a long enough short tandem
//               repeat may be polymerase slippage (site); writes INFO STRQ
//   n_ratio     too many N bases against the alt reads (site)
// All are of the artifact class. n_ratio's tumor AD must have its REF
// value, else InvalidArgument "Invalid VCF format with inconsistent number
// of fields at <contig>:<pos>".
#pragma once

#include <map>
#include <string>

#include "algo/AlgoOption.h"
#include "algo/onco/filter/FilterModel.h"
#include "algo/onco/filter/TNFilter.h"

class FilteredHaplotypeTNFilter : public CopyableTNFilter<FilteredHaplotypeTNFilter, SiteLevelTNFilter> {
public:
    static const char* const DESCRIPTION;
    static const AlgoOption OPTIONS[];
    // Phase key -> (record start, strongest rejection by the other filters),
    // ordered by position, equal positions kept.
    using PhaseSets = std::map<std::string, std::multimap<int32_t, double>>;

    struct Options {
        int maxHaplotypeDistance = 100;
    };
    static void bindOptions(AlgoOptionTable& table, Options& options);
    FilteredHaplotypeTNFilter(const Options& options, const TNFilterContext& context, std::string key);
    // Files the record's strongest probability of the filters of classes 0
    // and 1 other than this one under its phase key, in the current pass.
    void collect(const VCFRecord& record, const std::vector<double>& combined, const TNFilterClassMaxima& classMaxima,
                 const TNFilterProbabilities& all) override;
    void mergeFrom(const TNFilter& other) override;
    // The current pass becomes the one predict reads.
    void learn() override;
    std::vector<double> predict(const VCFRecord& record, std::string_view reference,
                                int32_t referenceStart) const override;
    void headerLines(VCFHeader& header) const override;
    int errorClass() const override { return ARTIFACT; }

    // The tumor's first PGT value followed by its first PID value; empty
    // when either is missing.
    std::string phaseKey(const VCFRecord& record) const;

private:
    std::string tumorSample_;
    int maxHaplotypeDistance_;
    PhaseSets previousPass_;
    PhaseSets currentPass_;
};

class DuplicateReadTNFilter : public CopyableTNFilter<DuplicateReadTNFilter, AlleleLevelTNFilter> {
public:
    static const char* const DESCRIPTION;
    static const AlgoOption OPTIONS[];
    struct Options {
        int uniqueAltReads = 0;
    };
    static void bindOptions(AlgoOptionTable& table, Options& options);
    DuplicateReadTNFilter(const Options& options, const TNFilterContext& context, std::string key);
    std::vector<double> predict(const VCFRecord& record, std::string_view reference,
                                int32_t referenceStart) const override;
    void headerLines(VCFHeader& header) const override;
    int errorClass() const override { return ARTIFACT; }
    bool fixedPrediction() const override { return true; }

private:
    int uniqueAltReads_;
};

class PolymeraseSlippageTNFilter : public CopyableTNFilter<PolymeraseSlippageTNFilter, SiteLevelTNFilter> {
public:
    static const char* const DESCRIPTION;
    static const AlgoOption OPTIONS[];
    struct Options {
        int minSlippageLength = 8;
        double slippageRate = 0.1;
    };
    static void bindOptions(AlgoOptionTable& table, Options& options);
    PolymeraseSlippageTNFilter(const Options& options, const TNFilterContext& context, std::string key);
    std::vector<double> predict(const VCFRecord& record, std::string_view reference,
                                int32_t referenceStart) const override;
    void headerLines(VCFHeader& header) const override;
    // STRQ, on records with RPA.
    void annotate(VCFRecord& record, const std::vector<double>& probabilities, double threshold) const override;
    int errorClass() const override { return ARTIFACT; }

private:
    std::string tumorSample_;
    int minSlippageLength_;
    double slippageRate_;
    FilterModel model_;
};

class NRatioTNFilter : public CopyableTNFilter<NRatioTNFilter, SiteLevelTNFilter> {
public:
    static const char* const DESCRIPTION;
    static const AlgoOption OPTIONS[];
    // max_n_ratio when not given: 1 or more leaves the filter inactive.
    static constexpr double INACTIVE_N_RATIO = 2;
    struct Options {
        double maxNRatio = INACTIVE_N_RATIO;
    };
    static void bindOptions(AlgoOptionTable& table, Options& options);
    NRatioTNFilter(const Options& options, const TNFilterContext& context, std::string key);
    std::vector<double> predict(const VCFRecord& record, std::string_view reference,
                                int32_t referenceStart) const override;
    void headerLines(VCFHeader& header) const override;
    int errorClass() const override { return ARTIFACT; }
    bool fixedPrediction() const override { return true; }

private:
    std::string tumorSample_;
    double maxNRatio_;  // 2 when not given: inactive
};
