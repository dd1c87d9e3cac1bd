// The read-orientation filter (orientation): scores substitutions for
// artifacts whose alt reads come only from F1R2 or only from F2R1 read
// pairs, with the per-context priors of an orientation prior table
// (option orientation_priors; without it the filter has no opinion and
// writes nothing). The model is read once at construction; clones share it
// and only read it. Site level, artifact class; writes INFO ROQ. TLOD, F1R2
// or F2R1 lists too short for the allele judged throw InvalidArgument
// "Invalid VCF format with inconsistent number of fields at <contig>:<pos>".
#pragma once

#include <memory>
#include <string>

#include "algo/AlgoOption.h"
#include "algo/onco/filter/TNFilter.h"

class OrientationPriorModel;

class ReadOrientationTNFilter : public CopyableTNFilter<ReadOrientationTNFilter, SiteLevelTNFilter> {
public:
    static const char* const DESCRIPTION;
    static const AlgoOption OPTIONS[];
    // Reads the table of orientation_priors for the tumor sample (its
    // failures are readOrientationPriorTable's).
    struct Options {
        std::string orientationPriors;  // a path; read when given
        bool orientationPriorsGiven = false;
    };
    static void bindOptions(AlgoOptionTable& table, Options& options);
    ReadOrientationTNFilter(const Options& options, const TNFilterContext& context, std::string key);

    // The largest artifact posterior over the bases of the ALT with the
    // largest TLOD, for every ALT; empty for records that are not plain
    // substitutions, lack TLOD, F1R2 or F2R1, or whose context has no prior.
    std::vector<double> predict(const VCFRecord& record, std::string_view reference,
                                int32_t referenceStart) const override;
    void headerLines(VCFHeader& header) const override;
    // Sets ROQ (setFilterQuality) once a model is loaded.
    void annotate(VCFRecord& record, const std::vector<double>& probabilities, double threshold) const override;
    int errorClass() const override { return ARTIFACT; }
    bool fixedPrediction() const override { return true; }
    bool readsReference() const override { return true; }

private:
    std::string tumorSample_;
    std::shared_ptr<const OrientationPriorModel> model_;
};
