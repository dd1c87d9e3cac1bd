// The filters that ask whether a call is real but not somatic, or is seen
// in the normal or in a panel of normals. All three judge the site from the
// ALT allele with the largest TLOD and give every ALT allele the same value.
//   germline          germline rather than somatic, from POPAF, the tumor's
//                     counts, the segment's minor allele fraction and the
//                     model (non-somatic class); writes INFO GERMQ
//   normal_artifact   the alt allele is in the normal beyond what errors
//                     explain
//   panel_of_normals  the caller found the site in a panel of normals (PON)
// Lists shorter than the index read from them throw InvalidArgument
// "Invalid VCF format with inconsistent number of fields at <contig>:<pos>".
#pragma once

#include <map>
#include <string>
#include <vector>

#include "algo/AlgoOption.h"
#include "algo/onco/contamination/model/ContaminationTables.h"
#include "algo/onco/filter/FilterModel.h"
#include "algo/onco/filter/TNFilter.h"

class GermlineTNFilter : public CopyableTNFilter<GermlineTNFilter, SiteLevelTNFilter> {
public:
    static const char* const DESCRIPTION;
    static const AlgoOption OPTIONS[];
    // Reads the segmentation table of `tumor_segments` (its faults throw).
    struct Options {
        std::string tumorSegments;  // a path; read when given
        bool tumorSegmentsGiven = false;
    };
    static void bindOptions(AlgoOptionTable& table, Options& options);
    GermlineTNFilter(const Options& options, const TNFilterContext& context, std::string key);
    std::vector<double> predict(const VCFRecord& record, std::string_view reference,
                                int32_t referenceStart) const override;
    void headerLines(VCFHeader& header) const override;
    // GERMQ, on records with TLOD and POPAF.
    void annotate(VCFRecord& record, const std::vector<double>& probabilities, double threshold) const override;
    int errorClass() const override { return NON_SOMATIC; }

    // The fraction of the first segment of the record's contig that overlaps
    // it; 0.5 without one.
    double segmentMinorAlleleFraction(const VCFRecord& record) const;

private:
    std::string tumorSample_;
    std::vector<SegmentationTableEntry> segments_;
    // Contig -> the indexes of its segments in table order.
    std::map<std::string, std::vector<size_t>> contigSegments_;
    double minHomAltAlleleFraction_ = 0.9;
    double defaultMinorAlleleFraction_ = 0.5;
    FilterModel model_;
};

class NormalTNFilter : public CopyableTNFilter<NormalTNFilter, SiteLevelTNFilter> {
public:
    static const char* const DESCRIPTION;
    static const AlgoOption OPTIONS[];
    struct Options {
        double normalPValue = 0.001;
    };
    static void bindOptions(AlgoOptionTable& table, Options& options);
    NormalTNFilter(const Options& options, const TNFilterContext& context, std::string key);
    std::vector<double> predict(const VCFRecord& record, std::string_view reference,
                                int32_t referenceStart) const override;
    void headerLines(VCFHeader& header) const override;
    int errorClass() const override { return ARTIFACT; }

private:
    std::string tumorSample_;
    std::string normalSample_;
    double normalPValue_;
    double minAlleleFractionRatio_ = 0.1;
    int defaultMedianBaseQuality_ = 30;
    FilterModel model_;
};

class PanelofNormalTNFilter : public CopyableTNFilter<PanelofNormalTNFilter, SiteLevelTNFilter> {
public:
    static const char* const DESCRIPTION;
    static const AlgoOption OPTIONS[];
    PanelofNormalTNFilter(const Options& options, const TNFilterContext& context, std::string key);
    std::vector<double> predict(const VCFRecord& record, std::string_view reference,
                                int32_t referenceStart) const override;
    void headerLines(VCFHeader& header) const override;
    int errorClass() const override { return ARTIFACT; }
    bool fixedPrediction() const override { return true; }
};
