// The strand-bias filters, from the per-allele forward and reverse read
// counts of INFO AS_SB_TABLE ("refF,refR|altF,altR|..."): strict_strand,
// a hard rule on the alt reads of each strand, and strand_bias, a
// three-state model per ALT allele (artifact on forward reads, on reverse
// reads, none) whose prior and artifact allele-fraction distribution are
// learned from the calls over the learning passes. Both judge each allele
// and are of the artifact class. A table whose groups do not fit the
// record's ALT alleles throws InvalidArgument "Invalid VCF format with
// inconsistent number of fields at <contig>:<pos>"; a count that is no
// integer RuntimeError "TNfilter: invalid AS_SB_TABLE value <text> at
// <contig>:<pos>".
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "algo/AlgoOption.h"
#include "algo/onco/filter/TNFilter.h"
#include "algo/onco/orientation/BetaBinomial.h"

// The strand table's groups: group 0 the REF's counts, group j + 1 those of
// ALT j, forward count first. Brackets are ignored; a separator at the end
// adds nothing ("20,15|5,3" and "[20,15]|[5,3]" give [[20, 15], [5, 3]]).
// Throws RuntimeError "invalid count <token>" for a token that is no
// decimal integer.
std::vector<std::vector<int>> parseAlleleStrandTable(const std::string& text);

class StrictStrandBiasTNFilter : public CopyableTNFilter<StrictStrandBiasTNFilter, AlleleLevelTNFilter> {
public:
    static const char* const DESCRIPTION;
    static const AlgoOption OPTIONS[];
    struct Options {
        int minAltReadsPerStrand = 0;
    };
    static void bindOptions(AlgoOptionTable& table, Options& options);
    StrictStrandBiasTNFilter(const Options& options, const TNFilterContext& context, std::string key);
    // 1 for an ALT allele with fewer than min_alt_reads_per_strand alt reads
    // on a strand, 0 for one with enough and for a symbolic one; empty when
    // the option is 0, without a table, or when every ALT is symbolic.
    std::vector<double> predict(const VCFRecord& record, std::string_view reference,
                                int32_t referenceStart) const override;
    void headerLines(VCFHeader& header) const override;
    int errorClass() const override { return ARTIFACT; }
    bool fixedPrediction() const override { return true; }

private:
    int minAltReadsPerStrand_;
};

class StrandBiasTNFilter : public CopyableTNFilter<StrandBiasTNFilter, AlleleLevelTNFilter> {
public:
    // The strand record of one ALT allele; all zero for a symbolic one.
    struct VarRecord {
        int totalForward = 0;  // REF plus every non-symbolic ALT
        int totalReverse = 0;
        int altForward = 0;
        int altReverse = 0;
        double pForwardArtifact = 0;
        double pReverseArtifact = 0;
    };

    static const char* const DESCRIPTION;
    static const AlgoOption OPTIONS[];
    StrandBiasTNFilter(const Options& options, const TNFilterContext& context, std::string key);

    // Per ALT allele the probability of either artifact state; empty
    // without a table of two groups or without a non-symbolic ALT.
    std::vector<double> predict(const VCFRecord& record, std::string_view reference,
                                int32_t referenceStart) const override;
    void collect(const VCFRecord& record, const std::vector<double>& combined, const TNFilterClassMaxima& classMaxima,
                 const TNFilterProbabilities& all) override;
    void mergeFrom(const TNFilter& other) override;
    // Refits the prior and the artifact distribution from the gathered
    // records, taken in (contig index, POS, ALT index) order whatever the
    // order the clones met them in, and empties the list.
    void learn() override;
    void headerLines(VCFHeader& header) const override;
    int errorClass() const override { return ARTIFACT; }

    // One record per ALT allele (empty as predict is).
    std::vector<VarRecord> strandRecords(const VCFRecord& record) const;
    // P(forward artifact), P(reverse artifact), P(none) of alt counts
    // (altForward, altReverse) among totals (forward, reverse), for an
    // allele whose length differs from the REF's by `lengthDifference`.
    std::array<double, 3> statePosteriors(int forward, int reverse, int altForward, int altReverse,
                                          int lengthDifference) const;

    double artifactPrior() const { return artifactPrior_; }
    const BetaBinomial& artifactComponent() const { return components_[ARTIFACT_COMPONENT]; }

private:
    static constexpr size_t ARTIFACT_COMPONENT = 4;
    // A gathered record with its place in a one-thread walk, and its
    // pForwardArtifact + pReverseArtifact; above the selection threshold
    // (the fit reads the whole record) `selected` indexes selectedRecords_,
    // else it is -1.
    struct Gathered {
        int32_t contig;
        int32_t pos;
        int32_t alt;
        int32_t selected;
        double artifact;
    };

    double fitObjective(const std::vector<const VarRecord*>& selected, double alpha, double mean) const;

    const std::map<std::string, int32_t>* contigIndex_;
    int maxIndelLength_ = 4;
    int longIndelLength_ = 3;
    double artifactPrior_ = 0.001;
    double selectionThreshold_ = 0.1;
    double priorArtifactSites_ = 1;
    double priorCleanSites_ = 1000;
    double priorAltReads_ = 1;
    double priorRefReads_ = 20;
    // Beta(1, 1), the three backgrounds by indel length, the artifact.
    std::array<BetaBinomial, 5> components_;
    std::vector<Gathered> records_;
    std::vector<VarRecord> selectedRecords_;
};
