// The allelic-fraction model of the tumor's counts at the normal's
// heterozygous sites: a minor-allele fraction per site and per SNP segment,
// a gamma-distributed reference bias (mean and variance) and an outlier
// share. Estimates a fraction per site, segments them along each contig
// with the circular binary segmentation of Segments, fits the global
// parameters and the segment fractions by Brent searches, and repeats until
// the breakpoints repeat (snpSegmentation).
//
// Call order: set inputSites, groupSitesByContig, initSiteEstimates,
// snpSegmentation. Errors are exceptions (RuntimeError). One thread: the
// segmentation reads process-wide tables.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algo/cnv/matrix/Matrix.h"
#include "algo/cnv/tncnv/AcnvSegment.h"
#include "algo/cnv/tncnv/HetPileup.h"
#include "base/math/BrentOptimizer.h"

class Segments;
struct CnvSegment;

// The log-likelihood of alt and ref reads at one site with reference bias
// `bias` and minor-allele fraction f, either allele on the minor haplotype.
double siteLogLikelihood(int32_t alt, int32_t ref, double bias, double f);

// The stopping rule of the segmentation passes: true when `breakpoints`
// equal a list of `history` (two empty lists are equal), else appends them
// and returns false.
bool repeatsEarlierPass(std::vector<std::vector<int32_t>>& history, std::vector<int32_t> breakpoints);

// One bound of one input segment of the joins.
struct BreakpointEvent {
    std::string contig;
    uint32_t position = 0;
    int source = 0;  // 0 copy-ratio segment, 1 SNP segment
    bool isStart = false;
    const CnvSegment* segment = nullptr;  // the segment that starts here; null at a pure end
};

// How strongly a middle segment belongs with its left and with its right
// neighbour; (-1, -1) when the test does not apply.
struct Affinity {
    double toLeft = -1;
    double toRight = -1;
};

// The two-sample Kolmogorov-Smirnov distance of x and y, with the counts of
// tied values taken from a binary search that tells equal values apart by
// their bit patterns (AllelicFractionJoin.cpp).
double ksStatistic(std::vector<double> x, std::vector<double> y);
// alt / (ref + alt); RuntimeError "Failed to estimate Alt allele fraction."
// when both are 0.
double altFraction(int32_t ref, int32_t alt);
// "contig:start:end", the key of a copy-ratio segment's bounds.
std::string segmentKey(const std::string& contig, uint32_t start, uint32_t end);

class AllelicFraction {
public:
    AllelicFraction();
    virtual ~AllelicFraction();
    AllelicFraction(const AllelicFraction&) = delete;
    AllelicFraction& operator=(const AllelicFraction&) = delete;

    // `sites` from `inputSites`, grouped by contig in byte order of the
    // contig names; the sites of a contig that come in several runs stay
    // together in input order.
    void groupSitesByContig();
    // The probes of the segmentation, the tie-break state and the site
    // estimates at `siteBias`.
    void initSiteEstimates();
    // One estimate per site at reference bias `bias` (cached at siteBias).
    std::vector<double> siteMinorFractions(double bias);
    // A new segmentation of the estimates at meanBias.
    void segmentSites();
    // Segment fractions from the site counts. RuntimeError "TNcnv:
    // incomplete beta function failed for SNP segment <i>." on overflow.
    void initialMinorFractions();
    // Over the sites of SNP segment k; 0 for a segment without sites.
    double segmentLogLikelihood(size_t k, double meanBias, double biasVariance, double outlierProbability, double f);
    // Sum over the segments, each at its entry of segmentFractions.
    double totalLogLikelihood(double meanBias, double biasVariance, double outlierProbability);
    double fitMeanBias();
    double fitBiasVariance();
    double fitOutlierProbability();
    std::vector<double> fitMinorFractions();
    void resetParameters();
    // Alternating fits until the total changes by less than 0.5 (two passes
    // at least, 50 at most).
    void fitGlobalParameters();
    // Segmentation passes, each after a global fit but the first, until the
    // breakpoints repeat an earlier pass or maxIterations passes are done.
    void snpSegmentation(int maxIterations);

    // Cuts the genome at the bounds of the copy-ratio segments and of the SNP
    // segmentation: one joint segment per piece with targets or sites, with
    // copy-ratio slivers before and after a SNP segment folded into it and
    // the spurious middles merged away. Draws tie-break coins.
    std::vector<AcnvSegment> joinWithCnvSegments(const Segments& cnvSegments);
    // The bounds of both segmentations sorted by contig (byte order) and
    // position, copy-ratio bounds first among equals; a copy-ratio segment
    // that starts where the previous one ends shares its event. The keys of
    // the copy-ratio segments' bounds go to cnvKeys.
    std::vector<BreakpointEvent> breakpointEvents(const Segments& cnvSegments, std::set<std::string>& cnvKeys) const;
    // Merges every piece that is neither a whole copy-ratio segment (a key
    // of `cnvKeys`) nor holds a site into the neighbour it resembles most.
    void removeSpuriousMiddles(std::vector<AcnvSegment>& segments, const std::set<std::string>& cnvKeys);
    // Merges every segment with fewer than minTargets targets into a
    // same-contig neighbour; a contig's only segment stays.
    std::vector<AcnvSegment> mergeSmallSegments(std::vector<AcnvSegment> segments, int minTargets);
    // By allele fractions, else copy ratios, else distance.
    Affinity neighbourAffinity(AcnvSegment left, AcnvSegment middle, AcnvSegment right);
    // Over the sites' alt fractions; (-1, -1) when a segment has no site.
    // RuntimeError from altFraction for a site without reads.
    Affinity alleleFractionAffinity(const AcnvSegment& left, const AcnvSegment& middle, const AcnvSegment& right);
    // Over the targets' working-copy values; (-1, -1) when one has none.
    Affinity copyRatioAffinity(const AcnvSegment& left, const AcnvSegment& middle, const AcnvSegment& right);
    // From the medians of the pairwise differences left - middle and
    // middle - right; every array non-empty.
    static Affinity shiftAffinity(const std::vector<double>& left, const std::vector<double>& middle,
                                  const std::vector<double>& right);
    // The next tie-break coin (0 or 1) from tieBreakState.
    int tieBreakCoin();

    // The current segmentation (segments over site indices), or null.
    Segments* snpSegments() const { return segmentation.get(); }
    // The number of passes of the last fitGlobalParameters.
    int globalFitPasses() const { return globalFitPasses_; }
    // Site terms evaluated by segmentLogLikelihood since construction.
    uint64_t siteEvaluations() const { return siteEvaluations_; }

    std::vector<HetPileup> sites;
    std::vector<HetPileup> inputSites;
    std::vector<std::string> contigsSeen;
    std::vector<std::string> contigsSorted;
    std::vector<std::unique_ptr<CnvTarget>> siteIntervals;
    std::unique_ptr<Segments> segmentation;
    std::vector<double> segmentFractions;
    std::vector<double> siteFractions;
    double siteBias = 1.0;
    double meanBias = 1.0;
    double biasVariance = 0.1;
    double outlierProbability = 0.01;

    // The state of the tie-break generator of the segment joins.
    uint64_t tieBreakState = 0;
    // Non-zero: the debug files and the segmentation lines on stderr.
    int debugLevel = 0;
    // Where the debug files are made (tempfile); none when empty.
    std::string debugDirectory;

private:
    void writeSignal(const std::vector<double>& signal) const;
    void writeSegments() const;

    BrentOptimizer optimizer_;
    // lgamma(alt + 1) + lgamma(ref + 1) - lgamma(n + 2) per site.
    std::vector<double> siteTerms_;
    int globalFitPasses_ = 0;
    uint64_t siteEvaluations_ = 0;
};
