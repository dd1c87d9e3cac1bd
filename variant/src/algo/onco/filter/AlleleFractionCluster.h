// The data and mixture components of the allele-fraction clustering model
// (SomaticClustering.h): one datum per ALT allele of a learning pass, and
// the beta-binomial and binomial components fitted to them. Likelihoods
// are natural logarithms.
#pragma once

#include <cstdint>
#include <vector>

// log10(e): x * LOG10_OF_E turns ln into log10, x / LOG10_OF_E log10 into ln.
constexpr double LOG10_OF_E = 0.4342944819032518;

// One ALT allele of one record of a learning pass.
struct SomaticDatum {
    double tumorLogOdds = 0;           // INFO TLOD / log10(e)
    int altCount = 0;                  // k: the tumor AD of the allele
    int depth = 0;                     // n: REF plus the non-symbolic ALT reads
    double artifactProbability = 0;    // a
    int lengthDifference = 0;          // ALT length minus REF length
    double nonSomaticProbability = 0;  // q, which already includes a
};

// One mixture component. A binomial component is a beta-binomial one whose
// alpha and beta follow from its mean and spread.
struct AlleleFractionCluster {
    static constexpr int BETA_BINOMIAL = 0;
    static constexpr int BINOMIAL = 1;
    static constexpr double MAX_MEAN = 0.99;  // of a binomial component

    double alpha = 1;
    double beta = 1;
    double logWeight = 0;
    double mean = 0;  // binomial components only
    double learningRate = 0.01;
    int64_t gradientIterations = 10;
    double logNormaliser = 0;  // -lnB(alpha, beta)
    double spread = 0.01;      // standard deviation of a binomial one, as a fraction of its mean
    int kind = BETA_BINOMIAL;

    static AlleleFractionCluster betaBinomial(double alpha, double beta, double logWeight);
    static AlleleFractionCluster binomial(double mean, double logWeight);

    // ln P(k of n) under this component's beta-binomial distribution.
    double logLikelihood(int k, int n) const;
    // The datum's tumor log odds re-weighed by this component's allele-
    // fraction distribution instead of a flat one; the second form takes the
    // flat one's term, flatLogBeta(datum), which all components share.
    double datumLogLikelihood(const SomaticDatum& datum) const;
    double datumLogLikelihood(const SomaticDatum& datum, double flat) const;
    // lnB(k + 1, n - k + 1) of the datum.
    static double flatLogBeta(const SomaticDatum& datum);
    // Gradient ascent of the responsibility-weighted log likelihood over the
    // data (alpha at least 1, beta at least 0.5).
    void fitBetaBinomial(const std::vector<const SomaticDatum*>& data, const std::vector<double>& responsibilities);
    // The weighted fraction of alt reads as the mean, at most 0.99.
    void fitBinomial(const std::vector<const SomaticDatum*>& data, const std::vector<double>& responsibilities);

private:
    void setMean(double m);
    void updateNormaliser();
};
