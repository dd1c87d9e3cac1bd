// The allele-specific modellers of TNcnv over its joint segments, fitted by
// Markov chain Monte Carlo (slice sampling inside a Gibbs scan):
// CopyRatioModeller (a mean log2 copy ratio per segment, one variance,
// uniform outliers) and AllelicFractionModeller (a minor-allele fraction
// per segment with the reference-bias and outlier parameters of
// AllelicFraction). ACNVModeller runs both from a fixed generator state,
// summarises each segment's posteriors, merges neighbours whose posteriors
// overlap and writes the segment table and the two parameter tables.
//
// Errors are exceptions: InvalidArgument from the summaries (no kept
// samples), RuntimeError from the merges (two contigs) and the files.
// One thread: the thread that runs the TNcnv finish step.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/cnv/tncnv/AcnvSegment.h"
#include "algo/cnv/tncnv/PosteriorSampling.h"

class AllelicFraction;
class TextOutputFile;

// What one chain did: its iterations, the per-target or per-site terms its
// log densities evaluated, and its CPU seconds.
struct ChainCost {
    int iterations = 0;
    uint64_t evaluations = 0;
    double seconds = 0;
};

class CopyRatioModeller {
public:
    virtual ~CopyRatioModeller() = default;

    // The targets' log2 ratios per segment, the starting means and variance.
    void initialize(const std::vector<AcnvSegment>& segments);
    // Iterations 1..samples - 1, keeping those from burnIn on.
    void sample(uint64_t& state, int samples, int burnIn);

    std::vector<double> means;
    double variance = 0;
    double outlierProbability = 0.05;
    std::vector<std::vector<double>> targetValues;
    std::vector<std::vector<uint8_t>> outlierFlags;
    std::vector<double> varianceSamples;
    std::vector<double> outlierProbabilitySamples;
    std::vector<std::vector<double>> meansSamples;
    std::vector<std::vector<std::vector<uint8_t>>> outlierFlagSamples;
    double initialVariance = 0;
    double varianceWidth = 0;
    double meanWidth = 0;
    double minValue = 0;
    double maxValue = 0;
    double logOutlierDensity = 0;
    int targetTotal = 0;
    ChainCost cost;

private:
    double varianceLogDensity(double s);
    double meanLogDensity(size_t segment, double mu);
    void drawOutlierFlags(uint64_t& state);
};

class AllelicFractionModeller {
public:
    virtual ~AllelicFractionModeller() = default;

    // Fits the global parameters of `model` (whose site segmentation holds
    // one segment per joint segment) and sets the slice widths.
    void initialize(const std::vector<AcnvSegment>& jointSegments, AllelicFraction* model);
    void sample(uint64_t& state, int samples, int burnIn);

    double meanBias = 0;
    double biasVariance = 0;
    double outlierProbability = 0;
    std::vector<double> minorFractions;
    std::vector<double> meanBiasSamples;
    std::vector<double> biasVarianceSamples;
    std::vector<double> outlierProbabilitySamples;
    std::vector<std::vector<double>> minorFractionSamples;
    std::vector<AcnvSegment> segments;
    AllelicFraction* allelicFraction = nullptr;
    double meanBiasWidth = 0;
    double biasVarianceWidth = 0;
    double outlierWidth = 0;
    std::vector<double> fractionWidths;
    ChainCost cost;
};

class ACNVModeller {
public:
    // The four counts in the order of the TNcnv options num_copyratio_samples,
    // num_copyratio_burnin, num_allelefraction_samples,
    // num_allelefraction_burnin.
    ACNVModeller(std::vector<AcnvSegment> segments, AllelicFraction* allelicFraction, int copyRatioSamples,
                 int copyRatioBurnIn, int alleleFractionSamples, int alleleFractionBurnIn);
    virtual ~ACNVModeller();

    // Runs both chains from the fixed state and recomputes the summaries.
    void fitModel();
    // One left-to-right pass merging neighbours of one contig whose two
    // summaries overlap within the thresholds' interval widths.
    void mergeSimilarSegments(double copyRatioThreshold, double alleleFractionThreshold);
    // Writes outputPath + ".seg", ".af.param" and ".cr.param", all three
    // opened before anything is written; returns them finished, not yet
    // moved into place. RuntimeError "Failed to open file <path>" and
    // "Failed to close file <path>: <reason>".
    std::vector<std::unique_ptr<TextOutputFile>> writeResults(const std::string& outputPath,
                                                              const std::string& sampleName);

    std::vector<AcnvSegment> segments;
    AllelicFraction* allelicFraction;
    uint64_t randomState = 0;
    int copyRatioSamples;
    int copyRatioBurnIn;
    int alleleFractionSamples;
    int alleleFractionBurnIn;
    std::vector<PosteriorSummary> copyRatioSummaries;
    std::vector<PosteriorSummary> alleleFractionSummaries;
    CopyRatioModeller copyRatio;
    AllelicFractionModeller alleleFraction;

private:
    void summarize();
};
