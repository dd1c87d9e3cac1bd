/*
 * Fits, merges and reports the joint segments. fitModel runs the copy-ratio chain and then the
 * allele-fraction chain, and summarize reduces the kept samples to one summary per segment and
 * measure. The chains' vectors, the two summary vectors and segments share one index, which ties
 * the steps together. mergeSimilarSegments shortens segments and the summaries but leaves the
 * chains as they were, so fitModel has to run again after a merge, before writeResults recomputes
 * the summaries from the chains.
 */
#include "algo/cnv/tncnv/ACNVModeller.h"

#include <cerrno>
#include <cmath>
#include <cstring>

#include "algo/TextOutputFile.h"
#include "algo/cnv/segment/Segments.h"
#include "algo/cnv/tncnv/AllelicFraction.h"
#include "base/ErrorMessage.h"
#include "base/Exception.h"

namespace {

constexpr uint64_t MODEL_SEED = 25214903879ull;  // 0x5DEECE647
constexpr double SUMMARY_ALPHA = 0.05;

// Whether the posteriors of two neighbours overlap within `threshold`
// interval widths (always, when either mode is unknown).
bool similar(const PosteriorSummary& p, const PosteriorSummary& s, double threshold) {
    // A segment with a NaN mode does not block a merge on that measure; combine then keeps the
    // other side's summary.
    if (std::isnan(p.mode) || std::isnan(s.mode)) return true;
    const double distance = std::fabs(p.mode - s.mode);
    // One wide interval is enough, and equality does not count. With widths 0.2 and 0.1, modes
    // 0.15 apart and threshold 1, 0.2 > 0.15 makes the pair similar although 0.1 does not.
    return (p.hi - p.lo) * threshold > distance || (s.hi - s.lo) * threshold > distance;
}

// The precision-weighted combination of two summaries, the interval one
// standard deviation either side; the deciles are p's.
PosteriorSummary combine(const PosteriorSummary& p, const PosteriorSummary& s) {
    if (std::isnan(p.mode)) return s;
    if (std::isnan(s.mode)) return p;
    const double hp = (p.hi - p.lo) / 2, hs = (s.hi - s.lo) / 2;
    // Half-widths stand in for standard deviations. With 0.1 and 0.2 the precisions are 100 and
    // 25, v is 1 / 125 = 0.008 and the modes weigh 0.8 and 0.2; the new half-width, sqrt(0.008) =
    // 0.089, is narrower than either input.
    const double v = 1 / (1 / (hp * hp) + 1 / (hs * hs));
    PosteriorSummary result = p;
    result.mode = (p.mode / (hp * hp) + s.mode / (hs * hs)) * v;
    result.lo = result.mode - std::sqrt(v);
    result.hi = result.mode + std::sqrt(v);
    return result;
}

// Entry `index` of every kept sample vector: one segment's chain.
std::vector<double> chainOf(const std::vector<std::vector<double>>& samples, size_t index) {
    std::vector<double> chain;
    chain.reserve(samples.size());
    for (const std::vector<double>& sample : samples) chain.push_back(sample[index]);
    return chain;
}

// The header names nine deciles, so the summary must hold nine for the columns to line up. `last`
// puts the newline after the final decile in place of a tab.
void printSummary(TextOutputFile& file, const PosteriorSummary& summary, bool last) {
    file.printf("%.8f\t%.8f\t%.8f\t", summary.mode, summary.lo, summary.hi);
    for (size_t j = 0; j < summary.deciles.size(); ++j)
        file.printf(last && j + 1 == summary.deciles.size() ? "%.8f\n" : "%.8f\t", summary.deciles[j]);
}

void printParameter(TextOutputFile& file, const char* name, const std::vector<double>& samples) {
    const PosteriorSummary summary = summarizePosterior(samples, SUMMARY_ALPHA);
    file.printf("%s\t", name);
    // With `last` false the final decile is followed by a tab, so a parameter row ends in a tab
    // and then the newline.
    printSummary(file, summary, false);
    file.printf("\n");
}

void printDecileHeader(TextOutputFile& file, const char* prefix, bool last) {
    for (int j = 1; j <= 9; ++j) file.printf(last && j == 9 ? "%s%d\n" : "%s%d\t", prefix, 10 * j);
}

}  // namespace

// The AllelicFraction pointer is borrowed: the destructor does not free it, and fitModel
// dereferences it without a null check, so it must be set and outlive this object.
ACNVModeller::ACNVModeller(std::vector<AcnvSegment> segments, AllelicFraction* allelicFraction, int copyRatioSamples,
                           int copyRatioBurnIn, int alleleFractionSamples, int alleleFractionBurnIn)
    : segments(std::move(segments)),
      allelicFraction(allelicFraction),
      copyRatioSamples(copyRatioSamples),
      copyRatioBurnIn(copyRatioBurnIn),
      alleleFractionSamples(alleleFractionSamples),
      alleleFractionBurnIn(alleleFractionBurnIn) {}

ACNVModeller::~ACNVModeller() = default;

void ACNVModeller::fitModel() {
    AllelicFraction& model = *allelicFraction;
    if (!model.segmentation) model.segmentation = std::make_unique<Segments>(std::vector<CnvTarget*>(), nullptr);
    // Must come before alleleFraction.initialize, which fits the model and takes one fraction per
    // segment of this segmentation.
    model.segmentation->replaceSegments(segments);
    randomState = MODEL_SEED;
    copyRatio.initialize(segments);
    alleleFraction.initialize(segments, allelicFraction);
    copyRatio.sample(randomState, copyRatioSamples, copyRatioBurnIn);
    // Restarting the generator makes the allele-fraction chain independent of how many draws the
    // copy-ratio chain used, so changing the settings of one does not shift the random numbers of
    // the other.
    randomState = MODEL_SEED;
    alleleFraction.sample(randomState, alleleFractionSamples, alleleFractionBurnIn);
    summarize();
}

// Index j reads the same segment in both chains, so segments must be the list last given to
// fitModel. A chain keeps samples only if its sample count exceeds both 1 and its burn-in;
// otherwise the summary of an empty chain throws.
void ACNVModeller::summarize() {
    copyRatioSummaries.clear();
    alleleFractionSummaries.clear();
    for (size_t j = 0; j < segments.size(); ++j) {
        copyRatioSummaries.push_back(summarizePosterior(chainOf(copyRatio.meansSamples, j), SUMMARY_ALPHA));
        alleleFractionSummaries.push_back(
            summarizePosterior(chainOf(alleleFraction.minorFractionSamples, j), SUMMARY_ALPHA));
    }
}

// Needs the summaries of the current segments, so fitModel comes first. The pass is greedy: after
// A absorbs B, C is compared with the combined summary of A and B, not with B alone.
void ACNVModeller::mergeSimilarSegments(double copyRatioThreshold, double alleleFractionThreshold) {
    if (segments.empty()) return;
    std::vector<AcnvSegment> merged{segments[0]};
    std::vector<PosteriorSummary> copyRatios{copyRatioSummaries[0]};
    std::vector<PosteriorSummary> fractions{alleleFractionSummaries[0]};
    for (size_t s = 1; s < segments.size(); ++s) {
        AcnvSegment& p = merged.back();
        // The contig test comes first and keeps AcnvSegment::merge from being handed two contigs,
        // for which it throws.
        if (p.contig == segments[s].contig && similar(copyRatios.back(), copyRatioSummaries[s], copyRatioThreshold) &&
            similar(fractions.back(), alleleFractionSummaries[s], alleleFractionThreshold)) {
            p = AcnvSegment::merge(p, segments[s]);
            copyRatios.back() = combine(copyRatios.back(), copyRatioSummaries[s]);
            fractions.back() = combine(fractions.back(), alleleFractionSummaries[s]);
        } else {
            merged.push_back(segments[s]);
            copyRatios.push_back(copyRatioSummaries[s]);
            fractions.push_back(alleleFractionSummaries[s]);
        }
    }
    segments = std::move(merged);
    copyRatioSummaries = std::move(copyRatios);
    alleleFractionSummaries = std::move(fractions);
}

std::vector<std::unique_ptr<TextOutputFile>> ACNVModeller::writeResults(const std::string& outputPath,
                                                                        const std::string& sampleName) {
    std::vector<std::unique_ptr<TextOutputFile>> files;
    // The order fixes the indices used below: 0 is the segment table, 1 the allele-fraction
    // parameters, 2 the copy-ratio parameters.
    for (const char* suffix : {".seg", ".af.param", ".cr.param"}) {
        const std::string path = outputPath + suffix;
        files.push_back(std::make_unique<TextOutputFile>(path));
        if (!files.back()->isOpen()) throw RuntimeError("Failed to open file " + path);
    }
    // Replaces whatever summaries are held, including combined ones left by a merge, with ones
    // taken from the chains.
    summarize();
    TextOutputFile& seg = *files[0];
    seg.printf(
        "Sample\tChromosome\tStart\tEnd\tNum_Targets\tNum_SNPs\tSegment_Mean_Post_Mode\tSegment_Mean_Post_Lo\t"
        "Segment_Mean_Post_Hi\t");
    printDecileHeader(seg, "Segment_Mean_Post_", false);
    seg.printf("MAF_Post_Mode\tMAF_Post_Lo\tMAF_Post_Hi\t");
    printDecileHeader(seg, "MAF_Post_", true);
    for (size_t j = 0; j < segments.size(); ++j) {
        const AcnvSegment& segment = segments[j];
        seg.printf("%s\t%s\t%u\t%u\t%d\t%d\t", sampleName.c_str(), segment.contig.c_str(), segment.start, segment.end,
                   segment.targetCount, segment.siteCount);
        printSummary(seg, copyRatioSummaries[j], false);
        printSummary(seg, alleleFractionSummaries[j], true);
    }
    for (size_t k = 1; k < files.size(); ++k) {
        files[k]->printf("Parameter\tPost_Mode\tPost_Lo\tPost_Hi\t");
        printDecileHeader(*files[k], "Post_", true);
    }
    printParameter(*files[1], "MEAN_BIAS", alleleFraction.meanBiasSamples);
    printParameter(*files[1], "BIAS_VARIANCE", alleleFraction.biasVarianceSamples);
    printParameter(*files[1], "OUTLIER_PROBABILITY", alleleFraction.outlierProbabilitySamples);
    printParameter(*files[2], "VARIANCE", copyRatio.varianceSamples);
    printParameter(*files[2], "OUTLIER_PROBABILITY", copyRatio.outlierProbabilitySamples);
    // Buffered write errors can surface as late as the close, so each file is finished and checked
    // before the list is returned. errno is read only after a failed finish.
    for (const std::unique_ptr<TextOutputFile>& file : files)
        if (!file->finish())
            throw RuntimeError(errorMessage("Failed to close file %s: %s\n", file->path().c_str(), strerror(errno)));
    return files;
}
