// The allele-fraction clustering model of a TNfilter run: a mixture of
// beta-binomial and binomial components over the tumor alt fractions of the
// calls that look somatic, and the priors of a somatic variant by indel
// length and of a called site being somatic. Likelihoods, priors and
// weights are natural logarithms.
//
// Life: built from the callable-site count; every learning engine works on
// its own copy (accumulate per record) and the algo's model takes the
// copies in with merge; fit after each learning pass (the first fit with
// data discovers the binomial components); then read by the filters.
// Threads: a model is used by one thread at a time, except the run's model
// in the output traversal, which all workers read through its const
// operations (the lookup forms below never store).
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "algo/onco/filter/AlleleFractionCluster.h"

struct Contig;
class VCFRecord;
class thread_coop;

// The probability that a call is not somatic, from the natural-log odds `a`
// of somatic against not somatic and the natural-log somatic prior `b`:
// (1 - e^b) / (e^(a+b) + 1 - e^b).
double artifactPosterior(double a, double b);

class SomaticClustering {
public:
    // Contig name -> 0-based POS -> the data of that record in ALT order.
    using Data = std::map<std::string, std::map<uint32_t, std::vector<SomaticDatum>>>;
    // (allele fraction, area) of one peak of a density over a grid.
    using Peak = std::pair<double, double>;

    explicit SomaticClustering(double callableSites);

    // Adds one datum per ALT allele of a learning pass's record from its INFO
    // TLOD and the tumor's FORMAT AD, with the class-0 (`artifact`) and
    // class-1 (`nonSomatic`) maxima of each allele. A record without either
    // list adds nothing; alleles above the training threshold are skipped
    // (artifacts are counted), as are symbolic alleles and depth 0. Lists
    // that do not fit the record throw InvalidArgument "Invalid VCF format
    // with inconsistent number of fields at <contig>:<pos>".
    void accumulate(const VCFRecord& record, const std::string& tumorSample, const std::vector<double>& artifact,
                    const std::vector<double>& nonSomatic);
    // The same with the record's tumor AD and TLOD already read (empty when
    // missing), as infoDoubles and formatInts read them.
    void accumulate(const VCFRecord& record, const std::vector<int>& ad, const std::vector<double>& tlod,
                    const std::vector<double>& artifact, const std::vector<double>& nonSomatic);
    // Takes in the data, variant priors and artifact count of a copy. The
    // second form moves the data's nodes over, leaving `other` without data.
    void merge(const SomaticClustering& other);
    void merge(SomaticClustering&& other);
    // Takes in the variant priors of a copy only.
    void mergePriors(const SomaticClustering& other);
    // Fits the model to the data gathered since the last fit, walking them
    // in the order of `contigs` (data of other contigs are left out), then
    // empties the data. Without data only the contig order changes. With a
    // pool, the per-datum terms are computed on it into arrays and summed in
    // walk order, so the fit is the same bit for bit.
    void fit(const std::vector<Contig>& contigs, thread_coop* pool = nullptr);

    // ln of the mixture's likelihood of k alt reads out of n.
    double logLikelihood(int k, int n) const;
    // Per component, its log weight plus ln P(k of n); times log10(e) when
    // either flag is set; with `normalise`, the components' posteriors.
    std::vector<double> clusterLogLikelihoods(int k, int n, bool normalise, bool log10Scale) const;
    // The ln prior of a somatic variant of that length difference (less ln 3
    // for a substitution). An unseen length takes the smallest prior known,
    // which this form stores; the lookup form gives the same value without
    // storing it (for a model that other threads read).
    double logVariantPrior(int lengthDifference);
    double lookupLogVariantPrior(int lengthDifference) const;
    // The probability that the datum's allele is a sequencing error rather
    // than a somatic variant, with the stored priors.
    double lookupSequencingErrorProbability(const SomaticDatum& datum) const;
    // The metadata lines of the statistics file: the 21 variant priors of
    // lengths -10 to 10, then one line per component.
    void writeMetadata(FILE* out) const;

    // Segments the grid `fractions` at the local minima of `densities` and
    // gives each segment's (fraction of its maximum, trapezoid area).
    // Grids of different length throw RuntimeError.
    static std::vector<Peak> identify_peaks(const std::vector<double>& fractions, const std::vector<double>& densities);

    // ln prior that a called site is a somatic variant rather than an artifact.
    double logSomaticPrior;

    const std::vector<AlleleFractionCluster>& clusters() const { return clusters_; }
    // Names the components as they are: copies share it, a fit gives a new
    // one (a RecordValueMemo source of logLikelihood).
    uint64_t clustersSource() const { return clustersSource_; }
    const std::map<int, double>& variantLogPriors() const { return variantLogPriors_; }
    int artifactCount() const { return artifactCount_; }
    const Data& data() const { return data_; }
    bool fitted() const { return fitted_; }

private:
    std::vector<const SomaticDatum*> orderedData() const;
    double smallestPrior() const;
    // clusters_[c].betaTerm(k, n), through the thread's RecordValueMemo.
    double componentBetaTerm(size_t c, int k, int n) const;
    double errorProbability(const SomaticDatum& datum, double logPrior) const;
    // The datum's share of being a real somatic variant, with the current model.
    double datumWeight(const SomaticDatum& datum) const;
    // Stores, in walk order, the prior of every length the data have, so
    // that the per-datum terms can use the lookup forms on the pool.
    void storeVariantPriors(const std::vector<const SomaticDatum*>& data);
    // datumWeight of every datum, computed on the fit's pool.
    std::vector<double> datumWeights(const std::vector<const SomaticDatum*>& data) const;
    std::vector<double> alleleFractionQuantiles(int count);
    void discoverClusters();
    void emStep(bool updatePriors);

    int maxIndelLength_ = 10;
    std::map<int, double> variantLogPriors_;
    std::vector<AlleleFractionCluster> clusters_;
    int discoveryAttempts_ = 5;
    int emIterations_ = 5;
    double quantileFraction_ = 0.1;
    int quantileCount_ = 50;
    double maxNewClusterWeight_ = 0.9;
    double callableSites_;
    double initialHighAfAlpha_ = 10;
    double initialHighAfBeta_ = 1;
    double initialHighAfWeight_ = 0.01;
    int artifactCount_ = 0;
    double trainingThreshold_ = 0.9;
    Data data_;
    bool fitted_ = false;
    std::vector<std::string> contigOrder_;
    thread_coop* pool_ = nullptr;  // during fit only
    uint64_t clustersSource_;
};
