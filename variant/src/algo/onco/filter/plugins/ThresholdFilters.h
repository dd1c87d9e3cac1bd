// The seven filters that compare one annotation of the caller with a fixed
// threshold and give every ALT allele the probability 1 or 0. All are of
// the artifact class and learn nothing; clones are copies.
//   base_qual         INFO MBQ (REF first) below min_median_base_qual
//   fragment          |MFRL[1] - MFRL[0]| above max_mfrl_diff (site)
//   map_qual          INFO MMQ below min_median_map_qual; insertions of at
//                     least long_indel_length bases use the REF's value
//   low_allele_frac   tumor FORMAT AF below min_tumor_af
//   position          INFO MPOS in (-1, min_median_pos)
//   multiallelic      more than max_alt_count TLOD values above 5 / ln 10 (site)
//   clustered_events  INFO ECNT above max_event_count (site)
// Missing annotations give no opinion (an empty list). An MFRL list of one
// value, or an MMQ list longer than the record's alleles, throws
// InvalidArgument "Invalid VCF format with inconsistent number of fields at
// <contig>:<pos>".
#pragma once

#include <string>

#include "algo/AlgoOption.h"
#include "algo/onco/filter/TNFilter.h"

class BaseQualityTNFilter : public CopyableTNFilter<BaseQualityTNFilter, AlleleLevelTNFilter> {
public:
    static const char* const DESCRIPTION;
    static const AlgoOption OPTIONS[];
    struct Options {
        double minMedianBaseQual = 20;
    };
    static void bindOptions(AlgoOptionTable& table, Options& options);
    BaseQualityTNFilter(const Options& options, const TNFilterContext& context, std::string key);
    std::vector<double> predict(const VCFRecord& record, std::string_view reference,
                                int32_t referenceStart) const override;
    void headerLines(VCFHeader& header) const override;
    int errorClass() const override { return ARTIFACT; }
    bool fixedPrediction() const override { return true; }

private:
    double minMedianBaseQual_;
};

class FragmentLengthTNFilter : public CopyableTNFilter<FragmentLengthTNFilter, SiteLevelTNFilter> {
public:
    static const char* const DESCRIPTION;
    static const AlgoOption OPTIONS[];
    struct Options {
        int maxMfrlDiff = 10000;
    };
    static void bindOptions(AlgoOptionTable& table, Options& options);
    FragmentLengthTNFilter(const Options& options, const TNFilterContext& context, std::string key);
    std::vector<double> predict(const VCFRecord& record, std::string_view reference,
                                int32_t referenceStart) const override;
    void headerLines(VCFHeader& header) const override;
    int errorClass() const override { return ARTIFACT; }
    bool fixedPrediction() const override { return true; }

private:
    int maxMfrlDiff_;
};

class MappingQualityTNFilter : public CopyableTNFilter<MappingQualityTNFilter, AlleleLevelTNFilter> {
public:
    static const char* const DESCRIPTION;
    static const AlgoOption OPTIONS[];
    struct Options {
        double minMedianMapQual = 30;
        int longIndelLength = 5;
    };
    static void bindOptions(AlgoOptionTable& table, Options& options);
    MappingQualityTNFilter(const Options& options, const TNFilterContext& context, std::string key);
    std::vector<double> predict(const VCFRecord& record, std::string_view reference,
                                int32_t referenceStart) const override;
    void headerLines(VCFHeader& header) const override;
    int errorClass() const override { return ARTIFACT; }
    bool fixedPrediction() const override { return true; }

private:
    double minMedianMapQual_;
    int longIndelLength_;
};

class AlleleFractionTNFilter : public CopyableTNFilter<AlleleFractionTNFilter, AlleleLevelTNFilter> {
public:
    static const char* const DESCRIPTION;
    static const AlgoOption OPTIONS[];
    struct Options {
        double minTumorAf = 0;
    };
    static void bindOptions(AlgoOptionTable& table, Options& options);
    AlleleFractionTNFilter(const Options& options, const TNFilterContext& context, std::string key);
    std::vector<double> predict(const VCFRecord& record, std::string_view reference,
                                int32_t referenceStart) const override;
    void headerLines(VCFHeader& header) const override;
    int errorClass() const override { return ARTIFACT; }
    bool fixedPrediction() const override { return true; }

private:
    double minTumorAf_;
    std::string tumorSample_;
};

class ReadPositionTNFilter : public CopyableTNFilter<ReadPositionTNFilter, AlleleLevelTNFilter> {
public:
    static const char* const DESCRIPTION;
    static const AlgoOption OPTIONS[];
    struct Options {
        int minMedianPos = 1;
    };
    static void bindOptions(AlgoOptionTable& table, Options& options);
    ReadPositionTNFilter(const Options& options, const TNFilterContext& context, std::string key);
    std::vector<double> predict(const VCFRecord& record, std::string_view reference,
                                int32_t referenceStart) const override;
    void headerLines(VCFHeader& header) const override;
    int errorClass() const override { return ARTIFACT; }
    bool fixedPrediction() const override { return true; }

private:
    int minMedianPos_;
};

class MultiAllelicFilter : public CopyableTNFilter<MultiAllelicFilter, SiteLevelTNFilter> {
public:
    static const char* const DESCRIPTION;
    static const AlgoOption OPTIONS[];
    struct Options {
        int maxAltCount = 1;
    };
    static void bindOptions(AlgoOptionTable& table, Options& options);
    MultiAllelicFilter(const Options& options, const TNFilterContext& context, std::string key);
    std::vector<double> predict(const VCFRecord& record, std::string_view reference,
                                int32_t referenceStart) const override;
    void headerLines(VCFHeader& header) const override;
    int errorClass() const override { return ARTIFACT; }
    bool fixedPrediction() const override { return true; }

private:
    int maxAltCount_;
    double tumorLodThreshold_ = 2.171472409516259;  // 5 / ln 10; not an option
};

class ClusteredEventsTNFilter : public CopyableTNFilter<ClusteredEventsTNFilter, SiteLevelTNFilter> {
public:
    static const char* const DESCRIPTION;
    static const AlgoOption OPTIONS[];
    struct Options {
        int maxEventCount = 2;
    };
    static void bindOptions(AlgoOptionTable& table, Options& options);
    ClusteredEventsTNFilter(const Options& options, const TNFilterContext& context, std::string key);
    std::vector<double> predict(const VCFRecord& record, std::string_view reference,
                                int32_t referenceStart) const override;
    void headerLines(VCFHeader& header) const override;
    int errorClass() const override { return ARTIFACT; }
    bool fixedPrediction() const override { return true; }

private:
    int maxEventCount_;
};
